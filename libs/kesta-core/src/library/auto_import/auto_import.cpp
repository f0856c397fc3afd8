/*
 * Finds new media files and hands them to an import callback once they have stopped changing, and
 * reads and stores the settings for this. The worker loop turns watch events into candidate paths
 * in a tracker; each pass then checks the candidates on disk and lets through those whose size and
 * modification time have held still long enough. A record of recent imports keeps the same content
 * from being handed over again soon after. Tracker and record are used without a lock, so handle,
 * pass and run belong on one thread.
 */
#include "kesta/core/auto_import.hpp"

#include "kesta/base/log.hpp"
#include "kesta/base/try.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/library/auto_import.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tbb/parallel_for_each.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace kesta::core {
namespace {

constexpr const char* kEnabledKey = "auto_import_enabled";
constexpr const char* kFolderKey = "auto_import_folder";
constexpr const char* kNotifyKey = "auto_import_notify";

// A missing row gives no value, which is not the same as a stored empty text: the defaults in
// auto_import_settings rest on that difference.
Result<std::optional<std::string>, CoreError> read_setting(Connection& conn, const char* key) {
    KESTA_TRY(st, conn.prepare_cached("SELECT value FROM settings WHERE key=?"));
    KESTA_CHECK(st.bind(1, key));
    KESTA_TRY(row, st.step());
    if (!row)
        return std::optional<std::string>{};
    KESTA_TRY(value, st.get_bytes(0));
    return std::optional<std::string>(std::move(value));
}

Result<void, CoreError> write_setting(Connection& conn, const char* key, std::string_view value) {
    KESTA_TRY(st, conn.prepare_cached("INSERT INTO settings(key,value) VALUES(?,?) ON CONFLICT(key) DO "
                                      "UPDATE SET value=excluded.value"));
    KESTA_CHECK(st.bind_all(key, value));
    KESTA_TRY(n, st.run());
    (void)n;
    return {};
}

// The modification time in nanoseconds since the epoch; none when the system's value is not a
// valid time or does not fit.
std::optional<std::int64_t> mtime_of(const struct stat& st) {
    if (st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1'000'000'000)
        return std::nullopt;
    std::int64_t ns = 0;
    // 2 s and 5 ns give 2,000,000,005. Signed 64 bits hold about 292 years of nanoseconds on
    // either side of the epoch; a time beyond that overflows and gives none.
    if (__builtin_mul_overflow(static_cast<std::int64_t>(st.st_mtim.tv_sec), 1'000'000'000LL, &ns) ||
        __builtin_add_overflow(ns, static_cast<std::int64_t>(st.st_mtim.tv_nsec), &ns))
        return std::nullopt;
    return ns;
}

// "~a.jpg", ".a.jpg" and "a.jpg~" count as temporary, "a.tmp" does not.
bool temp_like(std::string_view name) {
    return !name.empty() && (name.front() == '~' || name.front() == '.' || name.back() == '~');
}

// The last component when it is a plain name; none for "", "/", "." and "..". The bytes are
// tested directly: "." and "~" never come out of a replaced invalid sequence.
std::optional<std::string> plain_name(const std::filesystem::path& path) {
    std::string text = path.native();
    // "/a/b//" is cut to "/a/b" and gives "b". The size test keeps "/" whole, which then gives an
    // empty name and so none.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    std::size_t slash = text.rfind('/');
    std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    return name;
}

} // namespace

// --- Settings ----------------------------------------------------------------------------------

Result<AutoImportSettings, CoreError> AutoImportOps::auto_import_settings() {
    return with_reader([](Connection& conn) -> Result<AutoImportSettings, CoreError> {
        KESTA_TRY(enabled, read_setting(conn, kEnabledKey));
        KESTA_TRY(folder, read_setting(conn, kFolderKey));
        KESTA_TRY(notify, read_setting(conn, kNotifyKey));
        AutoImportSettings s;
        // With no row stored, importing is off but notifying is on. A stored value other than "1"
        // means off for both.
        s.enabled = enabled && *enabled == "1";
        // The setter stores "no folder" as an empty text, so that reads back as none.
        if (folder && !folder->empty())
            s.folder = std::move(*folder);
        s.notify = !notify || *notify == "1";
        return s;
    });
}

Result<void, CoreError> AutoImportOps::set_auto_import_settings(const AutoImportSettings& settings) {
    return edit_transaction(core(), [&](Connection& conn) -> Result<void, CoreError> {
        KESTA_CHECK(write_setting(conn, kEnabledKey, settings.enabled ? "1" : "0"));
        KESTA_CHECK(write_setting(conn, kFolderKey, settings.folder.value_or(std::string())));
        KESTA_CHECK(write_setting(conn, kNotifyKey, settings.notify ? "1" : "0"));
        return {};
    });
}

// --- Candidates --------------------------------------------------------------------------------

void StableTracker::touch(const std::filesystem::path& path) {
    // An entry that exists is left as it is, so repeated events for a file do not restart its
    // wait; only a change that pass sees does.
    entries_.try_emplace(path);
}

void StableTracker::forget(const std::filesystem::path& path) {
    entries_.erase(path);
}

// Gone drops the candidate, NotReady keeps it for the next pass. A file without read permission is
// dropped too, and needs a new event to become a candidate again.
FileState::Kind open_failure_kind(int errnum) {
    switch (errnum) {
    case ENOENT:
    case EACCES:
    case EPERM:
        return FileState::Kind::Gone;
    default:
        return FileState::Kind::NotReady;
    }
}

FileState stat_file(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return FileState{FileState::Kind::Gone, 0, std::nullopt};
    // Opened only to learn whether it can be read now; the content is left alone. The check for a
    // regular file comes first, as opening a pipe could block.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return FileState{open_failure_kind(errno), 0, std::nullopt};
    ::close(fd);
    return FileState{FileState::Kind::Ready, static_cast<std::uint64_t>(st.st_size), mtime_of(st)};
}

bool is_temp_name(const std::filesystem::path& path) {
    auto name = plain_name(path);
    return name && temp_like(*name);
}

// Appends the wanted files below dir to out, in no fixed order because directories are listed in
// parallel. The tasks share only the found list; out itself is touched after they have all ended.
void media_under(const std::filesystem::path& root, const std::filesystem::path& dir,
                 std::vector<std::filesystem::path>& out) {
    std::mutex mu;
    std::vector<std::filesystem::path> found;
    std::vector<std::filesystem::path> start{dir};
    // Each directory is listed by one task; the subdirectories it finds are fed back as new tasks.
    tbb::parallel_for_each(
        start.begin(), start.end(),
        [&](const std::filesystem::path& d, tbb::feeder<std::filesystem::path>& feeder) {
            DIR* h = opendir(d.c_str());
            if (!h)
                return; // unreadable: skipped
            std::vector<std::filesystem::path> files;
            while (dirent* e = readdir(h)) {
                std::string_view name = e->d_name;
                if (name.empty() || name.front() == '.')
                    continue; // hidden, and "." and ".."
                unsigned char type = e->d_type;
                // Some file systems leave the type out of the listing, so it is asked for here.
                // Links are not followed, and whatever is neither a directory nor a regular file
                // is filed as a link, which the tests below ignore. A link back to a parent
                // therefore cannot make the walk endless.
                if (type == DT_UNKNOWN) {
                    struct stat st{};
                    if (lstat((d / name).c_str(), &st) != 0)
                        continue;
                    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
                }
                if (type == DT_DIR) {
                    feeder.add(d / name);
                } else if (type == DT_REG) {
                    auto p = d / name;
                    if (!temp_like(name) && is_wanted_path(root, p))
                        files.push_back(std::move(p));
                }
            }
            closedir(h);
            if (!files.empty()) {
                // Each task gathers its files without the lock and takes it once per directory,
                // not once per file.
                std::lock_guard lock(mu);
                for (auto& f : files)
                    found.push_back(std::move(f));
            }
        });
    for (auto& f : found)
        out.push_back(std::move(f));
}

void feed_path(const std::filesystem::path& root, StableTracker& tracker, const std::filesystem::path& path) {
    struct stat st{};
    // The path may be gone by the time its event is handled; then there is nothing to add.
    if (::lstat(path.c_str(), &st) != 0)
        return;
    // A directory is walked in full, since it may already have held files when the event was made.
    if (S_ISDIR(st.st_mode)) {
        std::vector<std::filesystem::path> files;
        media_under(root, path, files);
        for (const auto& f : files)
            tracker.touch(f);
        return;
    }
    if (S_ISLNK(st.st_mode))
        return;
    auto name = plain_name(path);
    if (!name || temp_like(*name))
        return;
    // Any extension will do, even an empty one: the watcher let only wanted paths through.
    if (name->find('.', 1) != std::string::npos)
        tracker.touch(path);
}

// --- The worker --------------------------------------------------------------------------------

AutoImporter::AutoImporter(std::filesystem::path root, std::chrono::milliseconds stable_for)
    : root_(std::move(root)), stable_for_(stable_for) {}

void AutoImporter::handle(const WatchEvent& event) {
    switch (event.kind) {
    case WatchEvent::Kind::Created:
    case WatchEvent::Kind::Modified:
        feed_path(root_, tracker_, event.path);
        break;
    case WatchEvent::Kind::Removed:
        // This drops the exact path only. Candidates below a removed directory go in the next
        // pass, when stat_file reports them as Gone.
        tracker_.forget(event.path);
        break;
    case WatchEvent::Kind::Moved:
        tracker_.forget(event.from());
        feed_path(root_, tracker_, event.to);
        break;
    case WatchEvent::Kind::Rescan:
        break;
    }
}

// Takes the files that are ready out of the tracker and returns them. With a wait of 2 s, a file
// first seen at 0 s, found larger at 1 s and unchanged since is returned by the first pass at 3 s
// or later.
std::vector<std::filesystem::path> AutoImporter::pass(Instant now) {
    // Old records go first, so that a match further down is always a recent one and the map does
    // not grow without end.
    std::erase_if(imported_, [&](const auto& kv) { return now - kv.second.at >= kRememberImports; });

    std::vector<std::filesystem::path> stable;
    auto& entries = tracker_.entries();
    for (auto it = entries.begin(); it != entries.end();) {
        const FileState state = stat_file(it->first);
        if (state.kind == FileState::Kind::Gone) {
            it = entries.erase(it);
            continue;
        }
        if (state.kind == FileState::Kind::NotReady) {
            // Earlier observations no longer count: once the file can be opened again, its wait
            // starts from zero.
            it->second.reset();
            ++it;
            continue;
        }
        auto& seen = it->second;
        // The first look only records what it saw, so a file needs at least two passes even with a
        // wait of zero.
        if (!seen || seen->size != state.size || seen->mtime_ns != state.mtime_ns) {
            seen = Seen{state.size, state.mtime_ns, now};
            ++it;
            continue;
        }
        const auto held = now - seen->since;
        // Tested ahead of the normal wait, so that a file created but not yet written is held back
        // however short that wait is. When bytes arrive the size differs and the wait starts over.
        if (state.size == 0) {
            // An empty file is never imported; one that stays empty is given up on.
            it = held >= kEmptyFileLimit ? entries.erase(it) : std::next(it);
            continue;
        }
        if (held < stable_for_) {
            ++it;
            continue;
        }
        // Copied before the erase, which destroys the key that it->first refers to.
        std::filesystem::path path = it->first;
        it = entries.erase(it);
        auto done = imported_.find(path);
        // Both size and time must match. A file rewritten under the same path differs in one of
        // them, so it is handed over again and replaces the record.
        if (done != imported_.end() && done->second.size == state.size &&
            done->second.mtime_ns == state.mtime_ns)
            continue; // the same content was imported less than a minute ago
        imported_.insert_or_assign(path, Imported{state.size, state.mtime_ns, now});
        stable.push_back(std::move(path));
    }
    std::sort(stable.begin(), stable.end());
    return stable;
}

// Runs until a stop is requested or the event channel closes. A stop is noticed when the current
// wait or import ends, not in the middle of it.
void AutoImporter::run(WatchReceiver& events, std::stop_token stop, const ImportBatch& import,
                       const StillCurrent& still_current, const Clock& clock) {
    auto now = [&] { return clock ? clock() : std::chrono::steady_clock::now(); };
    while (!stop.stop_requested()) {
        // With candidates pending the loop has to wake up without an event, because a file that
        // has stopped changing sends none.
        auto first = events.recv_for(tracker_.empty() ? kWaitIdle : kWaitWithCandidates);
        if (first) {
            handle(*first);
            // Everything already queued is taken in before the pass, so a burst of events costs
            // one look at the disk and not one per event.
            while (auto more = events.try_recv())
                handle(*more);
        } else if (first.error() == RecvError::Closed) {
            // A wait that merely runs out falls through to the pass below; only a closed channel
            // ends the worker.
            return;
        }
        if (tracker_.empty())
            continue;
        auto batch = pass(now());
        if (batch.empty())
            continue;
        if (stop.stop_requested() || (still_current && !still_current()))
            continue; // dropped: the library moved on or the worker is stopping
        // A handler that throws loses its batch only; the worker keeps watching.
        try {
            import(batch);
        } catch (...) {
            log::error("kesta_core::auto_import", "auto-import: handler panicked");
        }
    }
}

} // namespace kesta::core
