#pragma once
// The store's own door to a library's connections and locks, for the helpers of its sources that
// are not members of Library. Locks come as guards of their rank: take them in LockRank's order.
#include "kesta/core/library.hpp"

#include <type_traits>
#include <utility>

namespace kesta::core {

struct StoreAccess {
    static auto writer(Library& lib) { return lib.lock_writer(); }
    static auto online(Library& lib) { return lib.lock_online(); }
    static auto folder_ops(Library& lib) { return lib.lock_folder_ops(); }
    static auto xmp(Library& lib) { return lib.lock_xmp(); }
    template <class F>
    static auto with_reader(Library& lib, F&& read) -> std::invoke_result_t<F, Connection&> {
        return lib.with_reader(std::forward<F>(read));
    }
};

} // namespace kesta::core
