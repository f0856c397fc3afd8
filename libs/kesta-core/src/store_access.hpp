#pragma once
// The store's own door to a library's connections and locks, for the helpers of its sources that
// are not members of Library. Locks come as guards of their rank: take them in LockRank's order.
#include "kesta/base/try.hpp"
#include "kesta/core/library_core.hpp"

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace kesta::core {

struct StoreAccess {
    static auto writer(LibraryCore& lib) { return lib.lock_writer(); }
    static auto online(LibraryCore& lib) { return lib.lock_online(); }
    template <class F>
    static std::invoke_result_t<F&> with_folder_ops(LibraryCore& lib, F&& f) {
        return lib.with_folder_ops(std::forward<F>(f));
    }
    static auto xmp(LibraryCore& lib) { return lib.lock_xmp(); }
    // The library, whose accessors lead to its other areas.
    static Library& library(LibraryCore& lib) { return lib.library(); }
    template <class F>
    static auto with_reader(LibraryCore& lib, F&& read) -> std::invoke_result_t<F, Connection&> {
        return lib.with_reader(std::forward<F>(read));
    }

    // A pooled read connection kept across several steps of one operation, given back to the pool
    // when the lease ends.
    class ReaderLease {
    public:
        ReaderLease(const ReaderLease&) = delete;
        ReaderLease& operator=(const ReaderLease&) = delete;
        ~ReaderLease() {
            if (conn_)
                lib_->return_reader(std::move(*conn_));
        }
        Connection& conn() { return *conn_; }

    private:
        friend struct StoreAccess;
        ReaderLease(LibraryCore& lib, Connection conn) : lib_(&lib), conn_(std::move(conn)) {}
        LibraryCore* lib_;
        std::optional<Connection> conn_;
    };
    static Result<std::unique_ptr<ReaderLease>, CoreError> lease_reader(LibraryCore& lib) {
        KESTA_TRY(conn, lib.take_reader());
        return std::unique_ptr<ReaderLease>(new ReaderLease(lib, std::move(conn)));
    }
};

} // namespace kesta::core
