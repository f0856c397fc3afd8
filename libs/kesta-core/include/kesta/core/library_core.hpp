#pragma once
// The handle of one open library file and what its areas share: the file's path, one write
// connection behind a mutex, a pool of reader connections, the locks of folder-wide work and the
// folders' online flags. The library owns one object per area (library/*.hpp), reached by name
// (`lib.tags().rename_tag(…)`); a caller includes this header and the headers of the areas it calls,
// and only code that opens a library needs library.hpp. Areas reach the connections, the locks and
// each other through the core they are built on; the store's free helpers through StoreAccess,
// tests through LibraryTesting. Locks are ranked (LockRank) and taken in that order only; a lock
// taken out of order aborts.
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
class LibraryArea;
enum class LockView;   // folder_locks.hpp
struct VolumeProbe;    // folders.hpp
struct StoreAccess;    // the store's own sources, src/store_access.hpp
struct LibraryTesting; // tests and benchmarks, testing/kesta/core/library_testing.hpp

// The areas, one header each under library/.
class AutoImportOps;
class CullOps;
class DorskOps;
class DropOps;
class EditOps;
class FolderOps;
class GroupOps;
class HashOps;
class IconOps;
class IptcOps;
class ItemOps;
class ListingOps;
class LockOps;
class MergeOps;
class QuickAccessOps;
class ScanOps;
class TagOps;
class VFolderOps;
class XmpOps;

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

    // The whole library, whose accessors lead to every area.
    virtual Library& library() = 0;

    using WriterLock = Guarded<Connection, LockRank::writer>::Guard;
    using OnlineLock = Guarded<std::unordered_map<std::int64_t, bool>, LockRank::online>::Guard;
    using ProbeLock = Guarded<std::shared_ptr<const VolumeProbe>, LockRank::probe>::Guard;

    WriterLock lock_writer() { return writer_.lock(); }
    OnlineLock lock_online() { return online_.lock(); }
    ProbeLock lock_probe() { return probe_.lock(); }
    // Runs `f` holding the folder-operations lock, isolated (RankedMutex::with): folder-wide work
    // reads sidecars and files on the data-parallel pool while it holds the lock.
    template <class F>
    std::invoke_result_t<F&> with_folder_ops(F&& f) {
        return folder_ops_.with(std::forward<F>(f));
    }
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
    friend class LibraryArea;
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

// What every area is built on: the core of its library, with the core's connections and locks
// under the names the area's code uses, and the library for the other areas.
class LibraryArea {
public:
    LibraryArea(const LibraryArea&) = delete;
    LibraryArea& operator=(const LibraryArea&) = delete;

protected:
    explicit LibraryArea(LibraryCore& core) : core_(core), path(core.path), read_only(core.read_only) {}
    ~LibraryArea() = default;

    LibraryCore& core() { return core_; }
    Library& library() { return core_.library(); }
    LockView lock_view() const { return core_.lock_view(); }

    LibraryCore::WriterLock lock_writer() { return core_.lock_writer(); }
    LibraryCore::OnlineLock lock_online() { return core_.lock_online(); }
    LibraryCore::ProbeLock lock_probe() { return core_.lock_probe(); }
    template <class F>
    std::invoke_result_t<F&> with_folder_ops(F&& f) {
        return core_.with_folder_ops(std::forward<F>(f));
    }
    auto lock_xmp() { return core_.lock_xmp(); }
    auto lock_bookmarks() { return core_.lock_bookmarks(); }
    template <class F>
    auto with_reader(F&& read) -> std::invoke_result_t<F, Connection&> {
        return core_.with_reader(std::forward<F>(read));
    }

private:
    LibraryCore& core_;

protected:
    const std::filesystem::path& path; // the library's, as given to the opening
    const bool read_only;
};

class Library final : public LibraryCore {
    struct Private {};

public:
    // Opens or creates the file at `path` and brings its schema to the current version. A file of
    // version 1 to 6 is first copied into a backup folder beside it; a newer file is refused
    // untouched. Volumes are not probed.
    static Result<std::shared_ptr<Library>, CoreError> open_deferred(const std::filesystem::path& path);
    // Opens like open_deferred, then probes the volumes of the folders (init_volume_status) with
    // `probe`, or with the system's when none is given.
    static Result<std::shared_ptr<Library>, CoreError>
    open(const std::filesystem::path& path, std::shared_ptr<const VolumeProbe> probe = nullptr);
    // Opens an existing file of exactly the current schema for reading only, for a process other
    // than the application: nothing is created, migrated, switched or probed, and every connection
    // refuses writes. Any other schema version is refused.
    static Result<std::shared_ptr<Library>, CoreError> open_read_only(const std::filesystem::path& path);

    Library(Private, std::filesystem::path path, std::string open_path, Connection writer, bool read_only);
    ~Library() override;

    AutoImportOps& auto_import() { return *auto_import_; }
    CullOps& cull() { return *cull_; }
    DorskOps& dorsk() { return *dorsk_; }
    DropOps& drop() { return *drop_; }
    EditOps& edits() { return *edits_; }
    FolderOps& folders() { return *folders_; }
    GroupOps& groups() { return *groups_; }
    HashOps& hashes() { return *hashes_; }
    IconOps& icons() { return *icons_; }
    IptcOps& iptc() { return *iptc_; }
    ItemOps& items() { return *items_; }
    ListingOps& listing() { return *listing_; }
    LockOps& locks() { return *locks_; }
    MergeOps& merge() { return *merge_; }
    QuickAccessOps& quick_access() { return *quick_access_; }
    ScanOps& scan() { return *scan_; }
    TagOps& tags() { return *tags_; }
    VFolderOps& vfolders() { return *vfolders_; }
    XmpOps& xmp() { return *xmp_; }

private:
    friend struct LibraryTesting; // opens a file read-only whatever its schema
    Library& library() override { return *this; }

    // Built once by the constructor and never replaced: a reference taken from an accessor holds
    // as long as the library.
    const std::unique_ptr<AutoImportOps> auto_import_;
    const std::unique_ptr<CullOps> cull_;
    const std::unique_ptr<DorskOps> dorsk_;
    const std::unique_ptr<DropOps> drop_;
    const std::unique_ptr<EditOps> edits_;
    const std::unique_ptr<FolderOps> folders_;
    const std::unique_ptr<GroupOps> groups_;
    const std::unique_ptr<HashOps> hashes_;
    const std::unique_ptr<IconOps> icons_;
    const std::unique_ptr<IptcOps> iptc_;
    const std::unique_ptr<ItemOps> items_;
    const std::unique_ptr<ListingOps> listing_;
    const std::unique_ptr<LockOps> locks_;
    const std::unique_ptr<MergeOps> merge_;
    const std::unique_ptr<QuickAccessOps> quick_access_;
    const std::unique_ptr<ScanOps> scan_;
    const std::unique_ptr<TagOps> tags_;
    const std::unique_ptr<VFolderOps> vfolders_;
    const std::unique_ptr<XmpOps> xmp_;
};

} // namespace kesta::core
