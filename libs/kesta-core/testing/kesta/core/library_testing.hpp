#pragma once
// The one door of tests, benchmarks and the seed tool into a library's connections: fixtures
// write rows the operations cannot make, and checks read what the operations do not show. Locks
// come as guards of their rank, so a fixture that takes them out of order aborts as the store would.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/sqlite.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace kesta::core {

struct LibraryTesting {
    using WriterLock = Guarded<Connection, LockRank::writer>::Guard;

    // The write connection, held until the guard goes.
    static WriterLock writer(Library& lib) { return lib.lock_writer(); }

    // A transaction on the held write connection: commit() keeps it, anything else rolls it back.
    class WriteTransaction {
    public:
        Connection& operator*() const { return *lock_; }
        Connection* operator->() const { return &*lock_; }
        Result<void, CoreError> commit() { return tx_.commit(); }

    private:
        friend struct LibraryTesting;
        WriteTransaction(WriterLock lock, Transaction tx) : lock_(std::move(lock)), tx_(std::move(tx)) {}
        WriterLock lock_; // declared first: the transaction ends before the lock goes
        Transaction tx_;
    };

    static Result<WriteTransaction, CoreError>
    transaction(Library& lib, Transaction::Mode mode = Transaction::Mode::Deferred) {
        WriterLock lock = lib.lock_writer();
        auto tx = Transaction::begin(*lock, mode);
        if (!tx)
            return fail(std::move(tx).error());
        return WriteTransaction(std::move(lock), std::move(*tx));
    }

    // `read` on a pooled reader connection, as the operations read.
    template <class F>
    static auto with_reader(Library& lib, F&& read) -> std::invoke_result_t<F, Connection&> {
        return lib.with_reader(std::forward<F>(read));
    }

    static std::size_t idle_readers(Library& lib) { return lib.idle_readers(); }

    // An existing library file behind a handle whose read_only flag is set, with every connection
    // opened read-only; the schema is taken as it is (Library::open_read_only refuses all but the current).
    static Result<std::shared_ptr<Library>, CoreError> open_read_only(const std::filesystem::path& path) {
        std::error_code ec;
        const std::string open_path = std::filesystem::weakly_canonical(std::filesystem::absolute(path), ec);
        if (ec)
            return fail(CoreError(IoError{ec, {}}));
        auto conn = Connection::open(open_path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
        if (!conn)
            return fail(std::move(conn).error());
        if (auto r = register_vfold(*conn); !r)
            return fail(std::move(r).error());
        if (sqlite3_busy_timeout(conn->get(), Library::kBusyTimeoutMs) != SQLITE_OK)
            return fail(conn->error());
        if (auto r = conn->execute_batch("PRAGMA foreign_keys=ON;"); !r)
            return fail(std::move(r).error());
        return std::make_shared<Library>(Library::Private{}, path, open_path, std::move(*conn), true);
    }

    // A copy of the folders' online flags as they were set.
    static std::unordered_map<std::int64_t, bool> online_flags(Library& lib) { return *lib.lock_online(); }
};

} // namespace kesta::core
