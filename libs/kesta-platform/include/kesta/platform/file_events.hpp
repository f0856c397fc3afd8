#pragma once
// Raw file-system events of one folder tree over inotify.
//
// inotify has no recursion of its own: the stream keeps one watch per directory, adds watches for
// directories that appear (created or moved in) and drops them for directories that go. Events
// inside a new directory that happen before its watch exists are lost; the directory's own
// creation event is always reported, so a receiver that lists new directories misses nothing.
//
// When the watch limit (fs.inotify.max_user_watches) is hit, the stream logs it once and reports a
// rescan: the directories left unwatched are only found by looking at the tree again.
//
// A stream is used by one thread at a time, except interrupt(), which may be called from any.
#include "kesta/base/handles.hpp"
#include "kesta/base/result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace kesta::platform {

enum class RawKind {
    Create,    // a name appeared in a watched directory
    Modify,    // a file's content was written
    Attrib,    // metadata changed (permissions, times, links)
    MovedFrom, // a name left a watched directory; `cookie` ties it to its MovedTo
    MovedTo,   // a name arrived in a watched directory
    Delete,    // a name was removed, or the watched root itself went
    Rescan,    // events were lost (queue overflow, unwatched directories, an unmount)
};

struct RawEvent {
    RawKind kind = RawKind::Rescan;
    std::filesystem::path path; // absolute, the watched root joined with the names below it
    std::uint32_t cookie = 0;   // non-zero for the two halves of one rename
    bool is_dir = false;
    friend bool operator==(const RawEvent&, const RawEvent&) = default;
};

// What one read of the stream produced: events in kernel order, and the errors met on the way
// (watches that could not be added, a failed read), as display texts.
struct RawBatch {
    std::vector<RawEvent> events;
    std::vector<std::string> errors;
};

class FileEventStream {
    struct Private {};

public:
    struct Options {
        // The stream never holds more watches than this; reaching it is handled like the
        // system's watch limit. Lets a caller keep one stream from taking the whole quota.
        std::size_t max_watches = std::numeric_limits<std::size_t>::max();
    };

    // A new inotify instance with nothing watched; the error is the system's.
    static Result<FileEventStream, std::error_code> open(Options options);
    static Result<FileEventStream, std::error_code> open() { return open(Options{}); }

    FileEventStream(Private, UniqueFd inotify, UniqueFd wake, Options options);
    FileEventStream(FileEventStream&&) noexcept = default;
    FileEventStream& operator=(FileEventStream&&) noexcept = default;

    // Watches `root` and every directory below it (links not followed). The error text, when the
    // root itself cannot be watched, is the system's with the path; directories below it that
    // cannot be watched are reported by the next wait() instead.
    Result<void, std::string> watch_recursive(const std::filesystem::path& root);

    // Waits at most `timeout` for events (zero: only what is queued) and reads what is queued.
    // Returns early, with what was read so far, when interrupt() is called.
    RawBatch wait(std::chrono::milliseconds timeout);

    // Wakes a wait() in progress, or the next one; safe from any thread.
    void interrupt();

    std::size_t watch_count() const { return by_wd_.size(); }

private:
    enum class AddResult { Added, Skipped, Limit };
    // Adds a watch for `dir` and every directory below it; `pending` collects what the caller's
    // next batch reports. False once the watch limit stopped it.
    bool add_tree(const std::filesystem::path& dir, RawBatch& pending);
    AddResult add_one(const std::filesystem::path& dir, RawBatch& pending);
    void remove_tree(const std::filesystem::path& dir);
    void rename_tree(const std::filesystem::path& from, const std::filesystem::path& to);
    void limit_reached(const std::filesystem::path& dir, RawBatch& pending);
    void decode(const char* buf, std::size_t len, RawBatch& out);

    UniqueFd fd_;
    UniqueFd wake_; // eventfd that interrupt() writes
    Options options_;
    std::filesystem::path root_;
    std::unordered_map<int, std::filesystem::path> by_wd_;
    std::unordered_map<std::string, int> by_path_;
    bool limit_logged_ = false;
    RawBatch carried_; // reports of add_tree made outside wait()
};

} // namespace kesta::platform
