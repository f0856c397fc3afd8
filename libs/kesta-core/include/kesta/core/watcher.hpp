#pragma once
// Watching one folder tree for changes that may concern the library.
//
// A FolderWatcher reads the tree's raw events (platform/file_events.hpp) on a thread of its own,
// debounces them (500 ms time-out, 125 ms tick), merges them per path, pairs the two halves of a
// rename, and sends the changes of wanted paths to the caller's channel as WatchEvent values.
// Dropping the watcher stops the thread; events already sent stay in the channel.
#include "kesta/base/channel.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/platform/file_events.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kesta::core {

// One change of one wanted path. Paths are absolute, as the system reports them.
struct WatchEvent {
    enum class Kind { Created, Modified, Removed, Moved, Rescan };

    Kind kind = Kind::Rescan;
    std::filesystem::path path; // Created, Modified, Removed; the old path of Moved
    std::filesystem::path to;   // Moved only: the new path

    static WatchEvent created(std::filesystem::path p) { return {Kind::Created, std::move(p), {}}; }
    static WatchEvent modified(std::filesystem::path p) { return {Kind::Modified, std::move(p), {}}; }
    static WatchEvent removed(std::filesystem::path p) { return {Kind::Removed, std::move(p), {}}; }
    static WatchEvent moved(std::filesystem::path from, std::filesystem::path to) {
        return {Kind::Moved, std::move(from), std::move(to)};
    }
    static WatchEvent rescan() { return {}; }

    const std::filesystem::path& from() const { return path; }
    friend bool operator==(const WatchEvent&, const WatchEvent&) = default;
};

using WatchSender = Sender<WatchEvent>;
using WatchReceiver = Receiver<WatchEvent>;

// Whether `path` may concern the library: no hidden component (".x", but "." and ".." are fine)
// and no "CaptureOne" folder (any ASCII case) below `root`, and a last name that has no
// extension or a media one. A path outside `root` is tested whole. Pure; touches no disk.
bool is_wanted_path(const std::filesystem::path& root, const std::filesystem::path& path);

// A debounced event, as the debouncer delivers it.
enum class FsKind { Any, Access, Create, Modify, Remove, Other };
enum class ModifyKind { Any, Data, Metadata, Name, Other };
enum class RenameMode { Any, To, From, Both, Other };

struct FsEvent {
    FsKind kind = FsKind::Any;
    ModifyKind modify = ModifyKind::Any;      // for Modify
    RenameMode rename = RenameMode::Any;      // for Modify with ModifyKind::Name
    std::vector<std::filesystem::path> paths; // a paired rename: old, then new
    bool need_rescan = false;
    friend bool operator==(const FsEvent&, const FsEvent&) = default;
};

// One delivery: either errors (display texts) or events.
struct FsBatch {
    std::vector<std::string> errors;
    std::vector<FsEvent> events;
};

// The WatchEvent values one debounced event makes, in the order of its paths.
std::vector<WatchEvent> translate_event(const std::filesystem::path& root, const FsEvent& event);

// Handles one delivered batch: errors are logged as warnings ("watcher: {}", target
// kesta_core::watcher) and answered with one Rescan; events are translated and sent in order.
// Sends to a closed channel are dropped.
void handle_batch(const std::filesystem::path& root, const FsBatch& batch, const WatchSender& sender);

using Instant = std::chrono::steady_clock::time_point;

// Collects raw events and hands them out once their path has been quiet for the time-out. The
// clock is the caller's: every call carries its own `now`.
//
// Merging per path, while events are held: a repeated Modify of the same kind, or any Modify after
// a Create, is absorbed; a Create followed by a Delete cancels both (the file never showed). The
// halves of a rename with the same cookie become one rename of mode Both (old path, new path); a
// MovedFrom whose partner does not come within the time-out is delivered as mode From, a lone
// MovedTo as mode To. Rescan reports are delivered at the next flush.
class Debouncer {
public:
    static constexpr std::chrono::milliseconds kTimeout{500};
    static constexpr std::chrono::milliseconds kTick{125};

    explicit Debouncer(std::chrono::milliseconds timeout = kTimeout) : timeout_(timeout) {}

    void add(const platform::RawEvent& raw, Instant now);
    void add_error(std::string message);

    // What is due at `now`: a batch of errors first when there are any, then a batch of the
    // events whose paths have been quiet for the time-out, in order of arrival. Empty batches are
    // left out.
    std::vector<FsBatch> flush(Instant now);

    bool empty() const;

private:
    struct Held {
        FsEvent event;
        std::string key;      // the path whose quiet time counts; empty: due at once
        std::uint32_t cookie; // non-zero while a MovedFrom waits for its partner
        bool live = true;
    };
    void push(FsEvent event, const std::string& key, std::uint32_t cookie, Instant now);
    // The key's live held events, newest last.
    std::vector<std::size_t> live_for(const std::string& key) const;

    std::chrono::milliseconds timeout_;
    std::vector<Held> held_; // in arrival order; dead entries are swept at flush
    std::unordered_map<std::string, Instant> quiet_since_;
    std::unordered_map<std::string, std::vector<std::size_t>> by_key_;
    std::unordered_map<std::uint32_t, std::size_t> by_cookie_;
    std::vector<std::string> errors_;
};

class FolderWatcher {
public:
    // Watches `folder` recursively and sends its changes to `sender` from a thread of its own.
    // Fails with the Watch error ("watcher: …") when the stream cannot be created or `folder`
    // cannot be watched; nothing keeps running then.
    static Result<FolderWatcher, CoreError> start(const std::filesystem::path& folder, WatchSender sender);
    // Same, with a stream configured by the caller.
    static Result<FolderWatcher, CoreError> start(const std::filesystem::path& folder, WatchSender sender,
                                                  platform::FileEventStream::Options options);

    FolderWatcher(FolderWatcher&&) noexcept;
    FolderWatcher& operator=(FolderWatcher&&) noexcept;
    // Stops the stream and joins the debouncing thread.
    ~FolderWatcher();

    struct Impl;

private:
    explicit FolderWatcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace kesta::core
