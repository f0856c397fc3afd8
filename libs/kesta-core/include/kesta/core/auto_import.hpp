#pragma once
// Automatic import: the library's three settings, the choice of which changed paths under the
// watched folder become candidates, and the rule by which a candidate counts as stable and is
// imported. The worker runs on the application's "auto-import" thread; the tracker and the
// remembered imports belong to it alone.
#include "kesta/core/watcher.hpp"

#include "kesta/base/json.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kesta::core {

struct AutoImportSettings {
    bool enabled = false;              // "auto_import_enabled"
    std::optional<std::string> folder; // "auto_import_folder"; stored as "" when none
    bool notify = true;                // "auto_import_notify"
    friend bool operator==(const AutoImportSettings&, const AutoImportSettings&) = default;
};

// The last look at a candidate file.
struct Seen {
    std::uint64_t size = 0;
    std::optional<std::int64_t> mtime_ns; // none when the system reports an invalid time
    Instant since;                        // when this size and mtime were first seen
    friend bool operator==(const Seen&, const Seen&) = default;
};

// Candidate paths with their last look; paths compare component by component.
class StableTracker {
public:
    using Entries = std::map<std::filesystem::path, std::optional<Seen>>;

    // Adds the path unlooked-at unless it is held already (then its look is kept).
    void touch(const std::filesystem::path& path);
    void forget(const std::filesystem::path& path);

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    bool contains(const std::filesystem::path& path) const { return entries_.contains(path); }
    const Entries& entries() const { return entries_; }
    Entries& entries() { return entries_; }

private:
    Entries entries_;
};

struct FileState {
    enum class Kind {
        Ready,    // a regular file that could be opened for reading
        Gone,     // missing, not a regular file, or not readable for lack of permission
        NotReady, // there, but opening it failed otherwise
    };
    Kind kind = Kind::Gone;
    std::uint64_t size = 0;               // Ready only
    std::optional<std::int64_t> mtime_ns; // Ready only
    friend bool operator==(const FileState&, const FileState&) = default;
};

// Looks at a candidate (links followed), opening it for reading and closing it at once.
FileState stat_file(const std::filesystem::path& path);
// How a failed open of an existing file counts: not-found and permission errors as Gone, every
// other error as NotReady.
FileState::Kind open_failure_kind(int errnum);

// A last name that begins with "~" or "." or ends with "~" (editors' and copiers' temporaries).
bool is_temp_name(const std::filesystem::path& path);

// Appends every wanted, non-temporary regular file under `dir` (any depth, hidden entries and
// links skipped, unreadable entries ignored), listed in parallel, in the walker's order.
void media_under(const std::filesystem::path& root, const std::filesystem::path& dir,
                 std::vector<std::filesystem::path>& out);

// Turns one changed path into candidates: a directory gives its media files, a file with an
// extension and a non-temporary name gives itself; links and unreadable paths give nothing.
void feed_path(const std::filesystem::path& root, StableTracker& tracker, const std::filesystem::path& path);

// The worker's state and its stability rule. `pass` and `handle` take no time of their own, so the
// rule can be driven with any clock; `run` is the worker loop over a channel.
class AutoImporter {
public:
    static constexpr std::chrono::milliseconds kStableFor{800};
    static constexpr std::chrono::milliseconds kWaitWithCandidates{200};
    static constexpr std::chrono::milliseconds kWaitIdle{500};
    static constexpr std::chrono::seconds kRememberImports{60};
    static constexpr std::chrono::seconds kEmptyFileLimit{300};

    using Clock = std::function<Instant()>;
    // Imports one batch (sorted by path); the application imports through the library and reports.
    using ImportBatch = std::function<void(const std::vector<std::filesystem::path>&)>;
    // False once the library the worker belongs to is no longer the open one.
    using StillCurrent = std::function<bool()>;

    explicit AutoImporter(std::filesystem::path root, std::chrono::milliseconds stable_for = kStableFor);

    // One watch event: Created and Modified feed the path, Removed forgets it, Moved forgets the
    // old path and feeds the new one, Rescan changes nothing.
    void handle(const WatchEvent& event);

    // One look at every candidate at `now`; the paths found stable, sorted by path. They count as
    // imported (remembered for 60 s) from here on.
    std::vector<std::filesystem::path> pass(Instant now);

    // The worker loop: waits for events (200 ms with candidates, 500 ms without), runs a pass after
    // each wake-up while there are candidates, and hands each non-empty batch to `import` unless
    // a stop was asked or the library is no longer current (the batch is dropped then). Ends when
    // a stop is asked or the channel is closed and empty. An exception out of `import` is logged
    // ("auto-import: handler panicked") and costs that batch only.
    void run(WatchReceiver& events, std::stop_token stop, const ImportBatch& import,
             const StillCurrent& still_current, const Clock& clock = {});

    const StableTracker& tracker() const { return tracker_; }
    StableTracker& tracker() { return tracker_; }
    std::size_t remembered() const { return imported_.size(); }

private:
    struct Imported {
        std::uint64_t size;
        std::optional<std::int64_t> mtime_ns;
        Instant at;
    };

    std::filesystem::path root_;
    std::chrono::milliseconds stable_for_;
    StableTracker tracker_;
    std::map<std::filesystem::path, Imported> imported_;
};

} // namespace kesta::core

// The commands' and the event's form: "folder" null when none, both switches required.
template <>
struct kesta::json::Record<kesta::core::AutoImportSettings> {
    using S = kesta::core::AutoImportSettings;
    static constexpr std::string_view name = "AutoImportSettings";
    static constexpr auto fields =
        StaticList{req("enabled", &S::enabled), opt("folder", &S::folder), req("notify", &S::notify)};
};
