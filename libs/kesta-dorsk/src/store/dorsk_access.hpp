#pragma once
// The Dorsk library's door to a library's connections, which the store's Dorsk area keeps for it.
#include "kesta/core/library.hpp"
#include "kesta/core/library/dorsk.hpp"
#include "kesta/core/sqlite.hpp"

#include <type_traits>
#include <utility>

namespace kesta::core {

struct DorskAccess {
    // Runs `read(Connection&)`, returning a Result<T, CoreError>, on an idle reader connection.
    template <class F>
    static auto read(Library& lib, F&& read) -> std::invoke_result_t<F, Connection&> {
        return lib.dorsk().read(std::forward<F>(read));
    }
    // The write connection, held until the guard goes: for a step that is one statement.
    static auto writer(Library& lib) { return lib.dorsk().writer(); }
};

} // namespace kesta::core
