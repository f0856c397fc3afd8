#pragma once
// AppState, the one shared state of the running application, and LibCtx, the context of the
// library open now. Switching the library builds a new LibCtx and swaps the handle, then stops and
// joins the old context's runtime; work still holding the old context asks is_current before it
// reports anything.
#include "kesta/app/threads.hpp"
#include "kesta/base/pool.hpp"
#include "kesta/core/guarded.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/records.hpp"
#include "kesta/decode/cache.hpp"
#include "kesta/decode/tiles.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

namespace kesta::core {
class FolderWatcher;
} // namespace kesta::core

namespace kesta::app {

class App;
class LibraryRegistry; // kesta/app/libraries.hpp
class LifoPool;        // the last-in-first-out pools "view" and "view-net"

// What serving an item's file needs without a database query.
struct Known {
    std::filesystem::path path; // for a saved web bookmark, its cover picture
    std::uint64_t size = 0;
    std::int64_t mtime_ms = 0;

    static Known from_item(const core::Item& item);
    friend bool operator==(const Known&, const Known&) = default;
};

// A running automatic import: the watcher of its folder, the stop of its importer thread (which
// the library's runtime owns) and the resolved folder. Ending it asks the importer to stop first,
// then drops the watcher, which closes the importer's channel.
struct AutoImportRun {
    std::filesystem::path folder;
    std::shared_ptr<core::FolderWatcher> watcher;
    std::stop_source stop;

    AutoImportRun() = default;
    AutoImportRun(const AutoImportRun&) = delete;
    AutoImportRun& operator=(const AutoImportRun&) = delete;
    ~AutoImportRun();
};

// The background work of one open library: its scan queue, its watchers and the threads that
// serve them (the start, the scans, the watch loops), all stopped together.
struct LibRuntime {
    LibRuntime() = default;
    LibRuntime(const LibRuntime&) = delete;
    LibRuntime& operator=(const LibRuntime&) = delete;
    // stop() without a deadline.
    ~LibRuntime();

    // Asks every thread to stop, closes the watchers (which ends the watch loops), then joins by
    // `deadline`; answers the names of the threads still running.
    std::vector<std::string> stop(Deadline deadline);

    // The running folder scans by folder id; the flag asks a running scan to go once more.
    core::Guarded<std::unordered_map<std::int64_t, bool>, core::LockRank::scan_queue> scanning;
    // The file watchers of the source folders by folder id.
    core::Guarded<std::unordered_map<std::int64_t, std::shared_ptr<core::FolderWatcher>>,
                  core::LockRank::watchers>
        watchers;
    // Held across a whole restart of automatic import, so two restarts never interleave.
    core::RankedMutex<core::LockRank::auto_import_run> auto_import_mu;
    // The automatic import running now, if any; taken out under the lock, ended outside it.
    core::Guarded<std::unique_ptr<AutoImportRun>, core::LockRank::auto_import> auto_import;
    ThreadGroup threads;
};

class LibCtx {
public:
    LibCtx(std::shared_ptr<core::Library> lib, std::string name, std::filesystem::path path);
    LibCtx(const LibCtx&) = delete;
    LibCtx& operator=(const LibCtx&) = delete;

    const std::shared_ptr<core::Library> lib;
    const std::string name;
    const std::filesystem::path path;
    const std::string key; // lib_key(path)

    // The facts of at most this many items are kept; past it the least recently used go, an eighth
    // of the bound at a time (about 100 bytes and a path each: some 15 MB at the bound).
    static constexpr std::size_t kKnownLimit = 100'000;

    // From memory when the item was met before; otherwise read from the library (no lock held
    // meanwhile) and kept. Nothing, and nothing kept, for an unknown id or a failed read.
    std::optional<Known> known(std::int64_t id) const;
    // From memory only; nothing when the item was not met yet. The picture schemes choose their
    // pool with it without touching the library.
    std::optional<Known> known_cached(std::int64_t id) const;
    // Keeps the facts of freshly listed items, replacing older ones.
    void remember(std::span<const core::Item> items) const;
    // The paths of the folders on network volumes become the network roots, in order.
    void refresh_net_roots(std::span<const core::Folder> folders) const;
    // True when `path` lies at or below a network root, by component.
    bool on_net_root(const std::filesystem::path& path) const;
    std::vector<std::filesystem::path> net_roots() const;
    // Items whose facts are in memory now.
    std::size_t known_count() const;

    // Ends before the library handle above does.
    LibRuntime runtime;

private:
    // The clock advances with each insert (under the exclusive lock); a lookup marks its entry
    // with the clock's time under the shared lock. The eviction keeps the entries with the
    // latest marks.
    struct KnownEntry {
        Known known;
        mutable std::atomic<std::uint64_t> used{0};
    };
    void keep_known(std::int64_t id, Known k) const; // under known_mu_, exclusive
    mutable std::shared_mutex known_mu_;
    mutable std::unordered_map<std::int64_t, KnownEntry> known_;
    mutable std::atomic<std::uint64_t> known_tick_{0};
    mutable std::shared_mutex net_roots_mu_;
    mutable std::vector<std::filesystem::path> net_roots_;
};

std::shared_ptr<LibCtx> new_ctx(std::shared_ptr<core::Library> lib, std::string name,
                                std::filesystem::path path);

class AppState {
public:
    struct Parts {
        std::filesystem::path data_dir{};
        std::shared_ptr<decode::ThumbCache> thumbs{};
        std::shared_ptr<decode::ThumbCache> large{};
        // A store of the default bounds when none is given.
        std::shared_ptr<decode::TileStore> tiles{};
        std::shared_ptr<LifoPool> view{};
        std::shared_ptr<LifoPool> view_net{};
        std::shared_ptr<ThreadPool> warm{};
        std::shared_ptr<ThreadPool> warm_net{};
        std::shared_ptr<LibCtx> current{};
    };
    explicit AppState(Parts parts);
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // A new reference to the current context; the lock is held only for the copy.
    std::shared_ptr<LibCtx> ctx() const;
    // Puts a new context in place (the library switch); answers the old one.
    std::shared_ptr<LibCtx> replace_ctx(std::shared_ptr<LibCtx> next);
    // True while work still holds a switched-away context of the library at `path` (same path by
    // components): its lazily opened connections would bring the file back if it went away.
    bool retired_in_use(const std::filesystem::path& path) const;

    const std::filesystem::path data_dir;
    const std::shared_ptr<decode::ThumbCache> thumbs;
    const std::shared_ptr<decode::ThumbCache> large;
    // The tiles of large pictures at 100 %, in memory.
    const std::shared_ptr<decode::TileStore> tiles;
    const std::shared_ptr<LifoPool> view;
    const std::shared_ptr<LifoPool> view_net;
    const std::shared_ptr<ThreadPool> warm;
    const std::shared_ptr<ThreadPool> warm_net;

    // The registry of libraries, libraries.json in data_dir, with its locks.
    LibraryRegistry& registry() const { return *registry_; }

    // The last rescan of network folders on window focus.
    std::mutex last_focus_rescan_mu;
    std::chrono::steady_clock::time_point last_focus_rescan;
    std::atomic<bool> volume_check_running{false};

    // ONE_AT_A_TIME of the folder-lock password commands (commands/folder_lock.hpp); the
    // application lock has its own, so neither waits for the other.
    std::mutex folder_lock_one;
    // Counts the folder locks closed by the user's hand. A browser may hold pictures of such a
    // folder from before it had a password: serve mode has it forget them when this moves.
    std::atomic<std::uint64_t> locks_closed{0};

private:
    const std::unique_ptr<LibraryRegistry> registry_;
    mutable std::shared_mutex current_mu_;
    std::shared_ptr<LibCtx> current_;
    mutable std::mutex retired_mu_;
    std::vector<std::weak_ptr<LibCtx>> retired_;
};

// True while `ctx` is the very context AppState holds (identity, not key or path); false when no
// AppState is registered.
bool is_current(const App& app, const std::shared_ptr<LibCtx>& ctx);

// Why an item's file cannot be handed over: the item is unknown or locked, or its file is out of
// reach; the text is what the user reads.
struct ItemFileError {
    enum class Kind { NotFound, Unreachable };
    Kind kind = Kind::NotFound;
    std::string message;
    const std::string& text() const { return message; }
    friend bool operator==(const ItemFileError&, const ItemFileError&) = default;
};

// The file of item `id` for the commands that open, reveal or hand over files: the bookmark file
// itself rather than its cover. Fails NotFound "không tìm thấy ảnh" for an unknown or locked item
// and Unreachable "Không thấy file {path} (ổ chưa gắn?)" when the file cannot be reached.
Result<std::filesystem::path, ItemFileError> item_path(const AppState& state, std::int64_t id);

// Why the picture schemes refuse item `id`, from the library itself and not the remembered facts:
// 404 "unknown id" for an item it no longer holds (purged, its folder removed), 403 "folder
// locked" for one under a closed lock (an unreadable lock state counts as closed); nothing when
// the item may be served.
struct ItemRefusal {
    int status;
    std::string_view text;
};
std::optional<ItemRefusal> scheme_refusal(const LibCtx& ctx, std::int64_t id);

// Whether the pictures of item `id` must stay out of every cache: it lies in a folder that has a
// password, open or closed, or below one, so a cache would give it back once the lock closes. An
// unreadable lock state counts as a password.
bool picture_guarded(const LibCtx& ctx, std::int64_t id);

// Stops the current library's runtime and everything the App owns within kStopBudget; names each
// thread that did not stop in the log ("[exit] thread did not stop: {name}"). True when every
// thread ended.
bool stop_app_threads(App& app);
// The same against a deadline the caller set.
bool stop_app_threads(App& app, Deadline deadline);

} // namespace kesta::app
