/*
 * Watches a directory tree with inotify and turns the kernel's records into batches of raw events.
 * Since inotify watches single directories, the stream keeps one watch for each directory it can
 * and maps watch descriptors to paths and back; both maps must change together. watch_recursive
 * sets up the tree, then wait polls, reads and decodes, adding, renaming or dropping watches as
 * directories come and go. Errors and rescan requests from the setup are carried over into the
 * next batch. interrupt ends a wait through an eventfd.
 */
#include "kesta/platform/file_events.hpp"

#include "kesta/base/log.hpp"
#include "kesta/base/os_error.hpp"
#include "kesta/base/path_text.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace kesta::platform {
namespace {

constexpr const char* kFileEventsLog = "kesta_platform::file_events";

// The last three flags steer the watch and are not events: IN_ONLYDIR and IN_DONT_FOLLOW make
// adding a non-directory or a link fail with ENOTDIR, and IN_EXCL_UNLINK silences files that are
// unlinked but still open. They hold for the root too, so a root that is itself a link is refused.
constexpr std::uint32_t kMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Subdirectories of `dir`, links not followed; an unreadable directory has none.
std::vector<std::filesystem::path> child_dirs(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent* e = readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..")
            continue;
        bool is_dir = e->d_type == DT_DIR;
        // Some filesystems don't give the type in the directory entry. lstat, not stat, so that a
        // link to a directory still doesn't count as one.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            is_dir = lstat((dir / name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (is_dir)
            out.push_back(dir / name);
    }
    closedir(d);
    return out;
}

} // namespace

Result<FileEventStream, std::error_code> FileEventStream::open(Options options) {
    // Must be non-blocking: wait reads until EAGAIN and would hang on the last read otherwise.
    UniqueFd fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd)
        return fail(last_os_error());
    UniqueFd wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake)
        return fail(last_os_error());
    return FileEventStream(Private{}, std::move(fd), std::move(wake), options);
}

FileEventStream::FileEventStream(Private, UniqueFd inotify, UniqueFd wake, Options options)
    : fd_(std::move(inotify)), wake_(std::move(wake)), options_(options) {}

Result<void, std::string> FileEventStream::watch_recursive(const std::filesystem::path& root) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(root, ec);
    if (ec)
        return fail(fmt::format("{} about [\"{}\"]", ec.message(), root.string()));
    // Event paths are built by appending names to this one and compared with it as they stand, so
    // it has to be absolute and in one fixed form.
    root_ = abs.lexically_normal();
    if (root_.has_filename() == false && root_ != root_.root_path())
        root_ = root_.parent_path(); // drop the trailing separator
    // Our own limit is reported with ENOSPC, the error the kernel gives for its limit, so callers
    // see one kind of failure.
    if (by_wd_.size() >= options_.max_watches)
        return fail(fmt::format("{} about [\"{}\"]", os_error_text(ENOSPC), root_.string()));
    int wd = inotify_add_watch(fd_.get(), root_.c_str(), kMask);
    if (wd < 0)
        return fail(fmt::format("{} about [\"{}\"]", os_error_text(errno), root_.string()));
    by_wd_[wd] = root_;
    by_path_[root_.string()] = wd;
    // The root is watched; what fails below it is reported with the next batch.
    for (const auto& child : child_dirs(root_))
        if (!add_tree(child, carried_))
            break;
    return {};
}

FileEventStream::AddResult FileEventStream::add_one(const std::filesystem::path& dir, RawBatch& pending) {
    if (by_wd_.size() >= options_.max_watches)
        return AddResult::Limit;
    int wd = inotify_add_watch(fd_.get(), dir.c_str(), kMask);
    if (wd < 0) {
        int err = errno;
        if (err == ENOSPC)
            return AddResult::Limit;
        // A directory that is already gone again, or was a link, needs no report.
        if (err != ENOENT && err != ENOTDIR)
            pending.errors.push_back(fmt::format("{} about [\"{}\"]", os_error_text(err), dir.string()));
        return AddResult::Skipped;
    }
    // The kernel returns the existing descriptor when a directory is already watched, so this can
    // be a repeat. The old path has to leave by_path_, or it would go on pointing at this
    // descriptor.
    if (auto old = by_wd_.find(wd); old != by_wd_.end())
        by_path_.erase(old->second.string()); // the same directory seen under a new name
    by_wd_[wd] = dir;
    by_path_[dir.string()] = wd;
    return AddResult::Added;
}

bool FileEventStream::add_tree(const std::filesystem::path& dir, RawBatch& pending) {
    std::vector<std::filesystem::path> stack{dir};
    while (!stack.empty()) {
        auto next = std::move(stack.back());
        stack.pop_back();
        // The watch is set before the children are listed. A subdirectory made in between is then
        // found by the listing, by an event or by both, and a repeated add is harmless; the other
        // order could miss it.
        auto r = add_one(next, pending);
        if (r == AddResult::Limit) {
            limit_reached(next, pending);
            return false;
        }
        if (r == AddResult::Added)
            for (auto& child : child_dirs(next))
                stack.push_back(std::move(child));
    }
    return true;
}

void FileEventStream::limit_reached(const std::filesystem::path& dir, RawBatch& pending) {
    // The warning is logged once per stream, the rescan event is sent each time.
    if (!limit_logged_) {
        limit_logged_ = true;
        log::warn(kFileEventsLog,
                  "inotify watch limit reached at {} ({} watches); changes in folders without a watch are "
                  "found by rescans",
                  dir.string(), by_wd_.size());
    }
    pending.events.push_back(RawEvent{RawKind::Rescan, dir, 0, true});
}

void FileEventStream::remove_tree(const std::filesystem::path& dir) {
    const std::string prefix = dir.string();
    for (auto it = by_wd_.begin(); it != by_wd_.end();) {
        if (path_within(it->second.string(), prefix, {.compare = Within::Compare::text})) {
            // The kernel answers with IN_IGNORED for this descriptor; decode no longer finds it in
            // by_wd_ and skips it.
            inotify_rm_watch(fd_.get(), it->first);
            by_path_.erase(it->second.string());
            it = by_wd_.erase(it);
        } else {
            ++it;
        }
    }
}

void FileEventStream::rename_tree(const std::filesystem::path& from, const std::filesystem::path& to) {
    const std::string old_prefix = from.string();
    const std::string new_prefix = to.string();
    // A watch follows the directory itself, not its name, so the descriptors stay valid and just
    // the paths change. From /r/a to /r/b, the entry /r/a/x becomes "/r/b" + "/x". The loop may
    // change by_path_ freely because it walks by_wd_.
    for (auto& [wd, path] : by_wd_) {
        std::string p = path.string();
        // As texts, since the leading text is swapped for another.
        if (!path_within(p, old_prefix, {.compare = Within::Compare::text}))
            continue;
        by_path_.erase(p);
        p = new_prefix + p.substr(old_prefix.size());
        path = p;
        by_path_[p] = wd;
    }
}

void FileEventStream::decode(const char* buf, std::size_t len, RawBatch& out) {
    // Directories moved away in this buffer, by cookie; a partner in the same buffer makes it a
    // rename inside the tree, no partner a departure.
    std::vector<std::pair<std::uint32_t, std::filesystem::path>> dirs_moved_away;
    std::size_t off = 0;
    while (off + sizeof(inotify_event) <= len) {
        inotify_event ev;
        std::memcpy(&ev, buf + off, sizeof ev);
        const char* name_ptr = buf + off + sizeof(inotify_event);
        // ev.len counts the NUL padding after the name: with a 16-byte header, "abc" padded to 16
        // bytes moves off by 32. This is also why the name is measured with strnlen below.
        off += sizeof(inotify_event) + ev.len;
        if (off > len)
            break;

        // Has to come before the lookup: an overflow record belongs to no watch and would be
        // skipped there. Events were lost, so the whole root needs a rescan.
        if (ev.mask & IN_Q_OVERFLOW) {
            out.events.push_back(RawEvent{RawKind::Rescan, root_, 0, false});
            continue;
        }
        auto dir_it = by_wd_.find(ev.wd);
        // The last record of a descriptor, sent after its watch was removed or its directory went
        // away. The path is erased only if it still maps to this descriptor: if wd 3 ends after a
        // new directory at the same path got wd 7, the entry for 7 must stay.
        if (ev.mask & IN_IGNORED) {
            if (dir_it != by_wd_.end()) {
                auto p = by_path_.find(dir_it->second.string());
                if (p != by_path_.end() && p->second == ev.wd)
                    by_path_.erase(p);
                by_wd_.erase(dir_it);
            }
            continue;
        }
        if (dir_it == by_wd_.end())
            continue; // a watch dropped a moment ago
        const std::filesystem::path dir = dir_it->second;
        const bool is_dir = (ev.mask & IN_ISDIR) != 0;
        std::filesystem::path path = dir;
        if (ev.len > 0) {
            std::string_view name(name_ptr, strnlen(name_ptr, ev.len));
            path = dir / name;
        }
        const bool is_root = dir == root_ && ev.len == 0;

        if (ev.mask & IN_UNMOUNT) {
            out.events.push_back(RawEvent{RawKind::Rescan, path, 0, true});
        } else if (ev.mask & IN_CREATE) {
            out.events.push_back(RawEvent{RawKind::Create, path, 0, is_dir});
            if (is_dir)
                add_tree(path, out);
        } else if (ev.mask & IN_MODIFY) {
            out.events.push_back(RawEvent{RawKind::Modify, path, 0, is_dir});
        } else if (ev.mask & IN_ATTRIB) {
            out.events.push_back(RawEvent{RawKind::Attrib, path, 0, is_dir});
        } else if (ev.mask & IN_MOVED_FROM) {
            out.events.push_back(RawEvent{RawKind::MovedFrom, path, ev.cookie, is_dir});
            if (is_dir)
                dirs_moved_away.emplace_back(ev.cookie, path);
        } else if (ev.mask & IN_MOVED_TO) {
            out.events.push_back(RawEvent{RawKind::MovedTo, path, ev.cookie, is_dir});
            if (is_dir) {
                // The event ends in a flexible array, which a lambda can't capture.
                const std::uint32_t cookie = ev.cookie;
                // With a partner the watches are kept and renamed. Without one the directory came
                // from outside the tree, or its departure was in an earlier buffer and its watches
                // are already gone, so it is added afresh.
                auto from = std::find_if(dirs_moved_away.begin(), dirs_moved_away.end(),
                                         [cookie](const auto& m) { return m.first == cookie; });
                if (from != dirs_moved_away.end()) {
                    rename_tree(from->second, path);
                    dirs_moved_away.erase(from);
                } else {
                    add_tree(path, out);
                }
            }
        } else if (ev.mask & IN_DELETE) {
            // The maps stay as they are here; the IN_IGNORED record of the deleted directory
            // clears its entry.
            out.events.push_back(RawEvent{RawKind::Delete, path, 0, is_dir});
        } else if (is_root && (ev.mask & IN_DELETE_SELF)) {
            out.events.push_back(RawEvent{RawKind::Delete, root_, 0, true});
        } else if (is_root && (ev.mask & IN_MOVE_SELF)) {
            out.events.push_back(RawEvent{RawKind::MovedFrom, root_, 0, true});
        }
        // DELETE_SELF and MOVE_SELF of directories below the root repeat what their parent said.
    }
    // Done after the loop because a partner may come later in the buffer, and records from inside
    // these directories still need their paths until then.
    for (const auto& gone : dirs_moved_away)
        remove_tree(gone.second);
}

RawBatch FileEventStream::wait(std::chrono::milliseconds timeout) {
    RawBatch out = std::move(carried_);
    carried_ = {};
    std::array<pollfd, 2> fds{pollfd{fd_.get(), POLLIN, 0}, pollfd{wake_.get(), POLLIN, 0}};
    // Carried results are returned without waiting. A negative timeout becomes 0, since poll would
    // take it as no time limit.
    int ms = out.events.empty() && out.errors.empty()
                 ? static_cast<int>(std::max<std::int64_t>(0, timeout.count()))
                 : 0;
    int n = poll(fds.data(), fds.size(), ms);
    // A signal is no error, but it ends the wait early, so an empty batch can come back before the
    // timeout.
    if (n < 0 && errno != EINTR) {
        out.errors.push_back(fmt::format("poll failed: {}", os_error_text(errno)));
        return out;
    }
    // Reading sets the counter back to 0; otherwise each later poll would return at once. Several
    // interrupts before this read count as one.
    if (fds[1].revents & POLLIN) {
        std::uint64_t v = 0;
        (void)!::read(wake_.get(), &v, sizeof v);
    }
    // The kernel hands out whole events; a buffer of this size holds at least one of any length.
    alignas(inotify_event) static thread_local std::array<char, 64 * 1024> buf;
    for (;;) {
        ssize_t got = ::read(fd_.get(), buf.data(), buf.size());
        if (got > 0) {
            decode(buf.data(), static_cast<std::size_t>(got), out);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno != EAGAIN)
            out.errors.push_back(fmt::format("reading events failed: {}", os_error_text(errno)));
        break;
    }
    return out;
}

void FileEventStream::interrupt() {
    // The counter stays raised until wait reads it, so an interrupt sent before wait is called
    // isn't lost: the next poll returns at once.
    std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
}

} // namespace kesta::platform
