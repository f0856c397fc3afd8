#pragma once
// What every area of a library shares: the file's path, one write connection behind a mutex, a
// pool of reader connections, the locks of folder-wide work and the folders' online flags. The
// areas (library/*.hpp) derive from it and reach the connections and locks through its protected
// members; the store's free helpers through StoreAccess, tests through LibraryTesting. Locks are
// ranked (LockRank) and taken in that order only; a lock taken out of order aborts.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/guarded.hpp"
#include "kesta/core/sqlite.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kesta::core {

class Library;
enum class LockView;   // folder_locks.hpp
struct VolumeProbe;    // folders.hpp
struct StoreAccess;    // the store's own sources, src/store_access.hpp
struct LibraryTesting; // tests and benchmarks, testing/kesta/core/library_testing.hpp

class LibraryCore {
public:
    // Idle reader connections kept for reuse; extras are closed as they come back.
    static constexpr std::size_t kMaxIdleReaders = 4;
    static constexpr int kBusyTimeoutMs = 10000;

    LibraryCore(const LibraryCore&) = delete;
    LibraryCore& operator=(const LibraryCore&) = delete;

    const std::filesystem::path path; // as given to the opening
    const bool read_only;

    // Whose view of the lock flags this handle takes: the stored flags when opened for writing (the
    // running application), every lock closed when opened read-only (another process).
    LockView lock_view() const;

protected:
    LibraryCore(std::filesystem::path path, std::string open_path, Connection writer, bool read_only);
    virtual ~LibraryCore();

    // The whole library, for helpers that take one.
    virtual Library& library() = 0;
    // Another area of the same library; its header is all the caller needs.
    template <class Area>
    Area& area() {
        return dynamic_cast<Area&>(*this);
    }

    using WriterLock = Guarded<Connection, LockRank::writer>::Guard;
    using OnlineLock = Guarded<std::unordered_map<std::int64_t, bool>, LockRank::online>::Guard;
    using ProbeLock = Guarded<std::shared_ptr<const VolumeProbe>, LockRank::probe>::Guard;

    WriterLock lock_writer() { return writer_.lock(); }
    OnlineLock lock_online() { return online_.lock(); }
    ProbeLock lock_probe() { return probe_.lock(); }
    RankedMutex<LockRank::folder_ops>::Guard lock_folder_ops() { return folder_ops_.lock(); }
    RankedMutex<LockRank::xmp>::Guard lock_xmp() { return xmp_.lock(); }
    RankedMutex<LockRank::bookmark>::Guard lock_bookmarks() { return bookmark_.lock(); }

    // Runs `read` (a function of Connection& returning a Result<T, CoreError>) on an idle reader
    // connection, opening one when none is idle; the connection goes back to the pool afterwards,
    // also after a failure.
    template <class F>
    auto with_reader(F&& read) -> std::invoke_result_t<F, Connection&> {
        auto conn = take_reader();
        if (!conn)
            return fail(std::move(conn).error());
        struct Return {
            LibraryCore* lib;
            Connection* conn;
            ~Return() { lib->return_reader(std::move(*conn)); }
        } give_back{this, &*conn};
        return std::forward<F>(read)(*conn);
    }
    std::size_t idle_readers();

private:
    friend struct StoreAccess;
    friend struct LibraryTesting;
    template <class F>
    friend auto edit_transaction(LibraryCore& lib, F&& body) -> std::invoke_result_t<F, Connection&>;

    Result<Connection, CoreError> take_reader();
    void return_reader(Connection conn);

    std::string open_path_; // canonical absolute path every connection opens
    Guarded<Connection, LockRank::writer> writer_;
    Guarded<std::vector<Connection>, LockRank::readers> readers_;
    RankedMutex<LockRank::bookmark> bookmark_;     // from a URL's lookup to its bookmark's storing
    RankedMutex<LockRank::folder_ops> folder_ops_; // folder-wide writes: scans, removal, imports
    RankedMutex<LockRank::xmp> xmp_;               // a whole write_xmp_inner
    Guarded<std::unordered_map<std::int64_t, bool>, LockRank::online> online_;
    Guarded<std::shared_ptr<const VolumeProbe>, LockRank::probe> probe_; // null: the system's
};

} // namespace kesta::core
