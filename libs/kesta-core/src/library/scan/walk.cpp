// The parallel walk of a source folder. Directories are read on the data-parallel pool, each by
// whichever thread claims it first; the calling thread collects the results depth first in walk
// order and reads any directory it reaches before a pool thread did, so the walk never waits on
// work that has not started (which also keeps it going when the pool is busy or has one thread).
#include "kesta/base/ascii.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/processors.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/auto_import.hpp"
#include "kesta/core/scan.hpp"
#include "kesta/core/text.hpp"

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace kesta::core {

namespace {

constexpr std::string_view kWalkLog = "kesta_core::scan";

// The text after the last dot; none without a dot or when the only dot leads the name.
std::string_view extension_of(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return name.substr(dot + 1);
}

WalkEntry::Type type_of(platform::FileType t) {
    switch (t) {
    case platform::FileType::Regular:
        return WalkEntry::Type::File;
    case platform::FileType::Directory:
        return WalkEntry::Type::Dir;
    case platform::FileType::Symlink:
        return WalkEntry::Type::Symlink;
    case platform::FileType::Other:
        break;
    }
    return WalkEntry::Type::Other;
}

WalkEntry::Type type_of_dirent(unsigned char t) {
    switch (t) {
    case DT_REG:
        return WalkEntry::Type::File;
    case DT_DIR:
        return WalkEntry::Type::Dir;
    case DT_LNK:
        return WalkEntry::Type::Symlink;
    case DT_UNKNOWN:
        return WalkEntry::Type::Unknown;
    default:
        return WalkEntry::Type::Other;
    }
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// The names of an open directory, read to its end.
Result<std::vector<WalkEntry>, std::error_code> read_names(DIR* d) {
    std::vector<WalkEntry> out;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) {
            if (errno != 0)
                return fail(std::error_code(errno, std::system_category()));
            return out;
        }
        const std::string_view name(e->d_name);
        if (name == "." || name == "..")
            continue;
        out.push_back(WalkEntry{std::string(name), type_of_dirent(e->d_type)});
    }
}

Result<std::vector<WalkEntry>, std::error_code> list_dir(const std::filesystem::path& dir) {
    UniqueDir d(::opendir(dir.c_str()));
    if (!d)
        return fail(std::error_code(errno, std::system_category()));
    return read_names(d.get());
}

struct Meta {
    std::int64_t size, mtime_ms, dev, inode, created_ms;
};

struct Node;

struct Entry {
    enum class Kind : std::uint8_t { File, Dir, Error } kind;
    std::string name;      // File, Dir
    Meta meta{};           // File
    Node* child = nullptr; // Dir
    std::string error;     // Error: the walker's text
    std::string error_rel; // Error: root-relative path of what failed
};

struct Node {
    Node(std::filesystem::path p, std::string r) : path(std::move(p)), rel(std::move(r)) {}
    std::filesystem::path path;
    std::string rel; // "" for the root
    // 0 waiting, 1 being read, 2 done
    std::atomic<int> state{0};
    std::optional<std::string> list_error;
    // The directory as it was before its listing, when the lister stamps.
    std::optional<platform::ListingStamp> stamp;
    bool sidecar_free = false; // no name in the listing can be an XMP sidecar
    std::vector<Entry> entries;
    std::vector<std::unique_ptr<Node>> children;
};

// A name the sidecar index could take for a sidecar: one ending in ".xmp" in any case, and,
// to be safe, any name beyond ASCII, whose folded form the index alone decides.
bool may_be_sidecar(std::string_view name) {
    if (!utf8::is_ascii(name))
        return true;
    return name.size() >= 4 && ascii_lower(name.substr(name.size() - 4)) == ".xmp";
}

// `rel` is `prefix` or lies below it ("" holds everything).
bool within(std::string_view rel, std::string_view prefix) {
    if (prefix.empty())
        return true;
    return rel.starts_with(prefix) && (rel.size() == prefix.size() || rel[prefix.size()] == '/');
}

std::string join_rel(std::string_view dir_rel, std::string_view name) {
    if (dir_rel.empty())
        return std::string(name);
    std::string out;
    out.reserve(dir_rel.size() + 1 + name.size());
    out.append(dir_rel).push_back('/');
    out.append(name);
    return out;
}

// Everything the tasks share; kept alive by them, since a task given to a caller's `spawn` may run
// after the walk ended.
struct WalkState : std::enable_shared_from_this<WalkState> {
    WalkFs fs;
    bool direct = false; // fs is the system's: directories are read through their handles
    bool import_folder = false;
    bool bookmark_folder = false;
    std::function<void(std::function<void()>)> spawn;
    std::stop_token stop;
    std::unique_ptr<Node> root;
    std::mutex mu;
    std::condition_variable cv;

    void finish(Node& node) {
        {
            std::lock_guard lock(mu);
            node.state.store(2, std::memory_order_release);
        }
        cv.notify_all();
    }

    // The directory's names, and its stamp taken before them. On the system's file system the
    // directory stays open in `dir`, so that statuses are asked of a name in it rather than of a
    // whole path the kernel walks again for every file.
    Result<std::vector<WalkEntry>, std::error_code> list(Node& node, UniqueDir& dir) {
        if (!direct) {
            if (fs.stamp)
                if (auto stamp = fs.stamp(node.path))
                    node.stamp = *stamp;
            return fs.list(node.path);
        }
        dir.reset(::opendir(node.path.c_str()));
        if (!dir)
            return fail(std::error_code(errno, std::system_category()));
        if (auto stamp = platform::listing_stamp_at(::dirfd(dir.get())))
            node.stamp = *stamp;
        return read_names(dir.get());
    }

    Result<platform::FileStatus, std::error_code> lstat_in(const Node& node, DIR* dir,
                                                           const std::string& name) {
        if (dir)
            return platform::file_status_at(::dirfd(dir), name.c_str(), false);
        return fs.lstat(node.path / name);
    }

    // Reads the node's directory: keep_entry and the status of every kept regular file.
    void read(Node& node) {
        // A stopped walk leaves the rest of the tree unread: its queued tasks only finish their node.
        if (stop.stop_requested()) {
            finish(node);
            return;
        }
        UniqueDir dir;
        auto listed = list(node, dir);
        if (!listed) {
            node.list_error = listed.error().message();
            finish(node);
            return;
        }
        node.entries.reserve(listed->size());
        node.sidecar_free =
            node.stamp && std::none_of(listed->begin(), listed->end(),
                                       [](const WalkEntry& e) { return may_be_sidecar(e.name); });
        const auto unreadable = [&](const WalkEntry& e, const std::error_code& error) {
            node.entries.push_back(Entry{Entry::Kind::Error,
                                         {},
                                         {},
                                         nullptr,
                                         lossy_utf8((node.path / e.name).native()) + ": " + error.message(),
                                         join_rel(node.rel, e.name)});
        };
        for (WalkEntry& e : *listed) {
            std::optional<platform::FileStatus> status;
            if (e.type == WalkEntry::Type::Unknown) {
                // Hidden names never cost a status call.
                if (!e.name.empty() && e.name.front() == '.')
                    continue;
                auto st = lstat_in(node, dir.get(), e.name);
                if (!st) {
                    unreadable(e, st.error());
                    continue;
                }
                e.type = type_of(st->type);
                status = *st;
            }
            const bool kept = utf8::is_valid(e.name)
                                  ? keep_entry(import_folder, bookmark_folder, e.name, e.type)
                                  : keep_entry(import_folder, bookmark_folder, lossy_utf8(e.name), e.type);
            if (!kept)
                continue;
            if (e.type == WalkEntry::Type::Dir) {
                node.children.push_back(
                    std::make_unique<Node>(node.path / e.name, join_rel(node.rel, e.name)));
                node.entries.push_back(
                    Entry{Entry::Kind::Dir, std::move(e.name), {}, node.children.back().get(), {}, {}});
                continue;
            }
            if (e.type != WalkEntry::Type::File)
                continue;
            if (!status) {
                auto st = lstat_in(node, dir.get(), e.name);
                if (!st) {
                    // A file we cannot examine now (a share hiccup) is not a file that is gone:
                    // its item must keep its state, so it counts as unreadable.
                    unreadable(e, st.error());
                    continue;
                }
                status = *st;
            }
            if (status->type != platform::FileType::Regular)
                continue;
            Meta meta{status->size, status->mtime_ms(), static_cast<std::int64_t>(status->dev),
                      static_cast<std::int64_t>(status->inode), status->created_ms()};
            node.entries.push_back(Entry{Entry::Kind::File, std::move(e.name), meta, nullptr, {}, {}});
        }
        dir.reset();
        std::vector<Node*> kids;
        kids.reserve(node.children.size());
        for (auto& c : node.children)
            kids.push_back(c.get());
        finish(node);
        for (Node* kid : kids)
            schedule(kid);
    }

    void schedule(Node* node);

    // Reads the node when nobody has started it; true when this call read it.
    bool claim_and_read(Node& node) {
        int expected = 0;
        if (!node.state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
            return false;
        read(node);
        return true;
    }
};

void WalkState::schedule(Node* node) {
    // A task that runs after its node was read finds it done.
    spawn([self = shared_from_this(), node] { self->claim_and_read(*node); });
}

// The process-wide pool, for callers outside any arena: as wide as the processors the process may use
// (oneTBB's own default ignores a cgroup's quota).
tbb::task_arena& shared_arena() {
    static tbb::task_arena arena(static_cast<int>(kesta::processor_count()));
    return arena;
}

// The walk's tasks on an arena, joined before the walk answers: an arena frees no task it never
// ran (the process-wide one at exit, a caller's own one when it is dropped), and a task queued
// past its walk would keep the walk's state with it.
class ArenaTasks {
public:
    // Inside an arena, its tasks go to the same workers.
    ArenaTasks()
        : arena_(tbb::this_task_arena::current_thread_index() != tbb::task_arena::not_initialized
                     ? &here_.emplace(tbb::task_arena::attach{})
                     : &shared_arena()) {}
    ArenaTasks(const ArenaTasks&) = delete;
    ArenaTasks& operator=(const ArenaTasks&) = delete;
    // Drops the tasks that have not started and waits for the running ones, which read at most
    // their own directory. The caller takes the queued ones off itself from inside the arena, so
    // a worker busy with other work does not hold the walk up.
    ~ArenaTasks() {
        group_.cancel();
        arena_->execute([this] { group_.wait(); });
    }

    void spawn(std::function<void()> task) { arena_->enqueue(group_.defer(std::move(task))); }

private:
    std::optional<tbb::task_arena> here_;
    tbb::task_arena* arena_;
    tbb::task_group group_;
};

std::string_view last_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

const WalkFs& WalkFs::system() {
    static const WalkFs fs{
        list_dir,
        [](const std::filesystem::path& p) { return platform::file_status(p, false); },
        [](const std::filesystem::path& p) { return platform::listing_stamp(p); },
    };
    return fs;
}

bool keep_entry(bool import_folder, bool bookmark_folder, std::string_view name, WalkEntry::Type type) {
    if (!name.empty() && name.front() == '.')
        return false;
    if (type == WalkEntry::Type::Symlink)
        return false;
    if (type == WalkEntry::Type::Dir)
        return !ascii_iequals(name, "CaptureOne");
    if (import_folder) {
        // Lower-casing an ASCII suffix test needs only the last bytes.
        constexpr std::string_view suffix = "_thumbnail.png";
        if (name.size() >= suffix.size() && ascii_iequals(name.substr(name.size() - suffix.size()), suffix))
            return false;
    }
    const std::string_view ext = extension_of(name);
    if (ext.empty())
        return false;
    if (bookmark_folder)
        return ascii_iequals(ext, "url");
    return is_media_ext(ext);
}

namespace {

// The second look at the files `looks` names in result.found, once the settling time has passed
// since `last` (the latest first look): those whose size or time changed meanwhile, or that went,
// move to `unsettled`. False when the walk's stop came while it waited.
template <class Look>
bool look_again(WalkState& state, const std::filesystem::path& root, const WalkOptions& options,
                std::chrono::steady_clock::time_point last, const std::vector<Look>& looks,
                WalkResult& result) {
    const auto due = last + options.settle_for;
    while (std::chrono::steady_clock::now() < due) {
        if (options.stop.stop_requested()) {
            result.stopped = true;
            return false;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            due - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
    }
    std::vector<bool> drop(result.found.size(), false);
    for (const auto& look : looks) {
        const Found& f = result.found[look.at];
        auto st = state.fs.lstat(root / f.rel_path);
        if (st && st->type == platform::FileType::Regular && st->size == f.size &&
            st->mtime_ms() == f.mtime_ms)
            continue;
        drop[look.at] = true;
        result.unsettled.push_back(f.rel_path);
    }
    std::size_t k = 0;
    std::erase_if(result.found, [&](const Found&) { return drop[k++]; });
    return true;
}

} // namespace

WalkResult walk_folder(const std::filesystem::path& root, bool import_folder, bool bookmark_folder,
                       const ScanProgress& progress) {
    WalkOptions options;
    options.import_folder = import_folder;
    options.bookmark_folder = bookmark_folder;
    return walk_folder(root, options, progress);
}

WalkResult walk_folder(const std::filesystem::path& root, const WalkOptions& options,
                       const ScanProgress& progress) {
    WalkResult result;
    std::uint64_t count = 0;
    auto report = [&] {
        if (progress)
            progress(count);
    };

    auto state = std::make_shared<WalkState>();
    // Declared after the state, so that its tasks end before the state is let go.
    std::optional<ArenaTasks> pool;
    state->fs = options.fs ? *options.fs : WalkFs::system();
    state->direct = !options.fs || options.fs == &WalkFs::system();
    state->import_folder = options.import_folder;
    state->bookmark_folder = options.bookmark_folder;
    state->stop = options.stop;

    // The filter applies to the root like to any entry.
    {
        auto st = state->fs.lstat(root);
        if (!st) {
            log::warn(kWalkLog, "scan: {}", lossy_utf8(root.native()) + ": " + st.error().message());
            result.unreadable.emplace_back();
            report();
            return result;
        }
        const WalkEntry::Type type = type_of(st->type);
        if (type != WalkEntry::Type::Dir || !keep_entry(options.import_folder, options.bookmark_folder,
                                                        lossy_utf8(last_component(root.native())), type)) {
            report();
            return result;
        }
    }

    // The settling folder as a root-relative prefix ("" is the whole root), when it lies in this root
    // or holds it.
    std::optional<std::string> settling;
    if (options.settling) {
        const auto trimmed = [](std::string p) {
            while (p.size() > 1 && p.back() == '/')
                p.pop_back();
            return p;
        };
        const std::string inner = trimmed(options.settling->lexically_normal().string());
        const std::string outer = trimmed(root.lexically_normal().string());
        if (within(outer, inner))
            settling = std::string();
        else if (inner.size() > outer.size() && inner.starts_with(outer) &&
                 (outer == "/" || inner[outer.size()] == '/'))
            settling = inner.substr(outer == "/" ? 1 : outer.size() + 1);
    }

    state->root = std::make_unique<Node>(root, std::string());
    Node& top = *state->root;

    // A caller that is the only thread of its pool reads everything itself.
    const bool alone = tbb::this_task_arena::current_thread_index() != tbb::task_arena::not_initialized &&
                       tbb::this_task_arena::max_concurrency() <= 1 && !options.spawn;
    if (alone) {
        state->spawn = [](std::function<void()>) {};
        if (options.meanwhile)
            options.meanwhile();
        state->claim_and_read(top);
    } else {
        if (options.spawn) {
            state->spawn = options.spawn;
        } else {
            state->spawn = [&tasks = pool.emplace()](std::function<void()> task) {
                tasks.spawn(std::move(task));
            };
        }
        state->schedule(&top);
        if (options.meanwhile)
            options.meanwhile();
        std::unique_lock lock(state->mu);
        const bool started = state->cv.wait_for(
            lock, options.start_timeout, [&] { return top.state.load(std::memory_order_acquire) != 0; });
        lock.unlock();
        // A pool busy with other folders must not turn this one into an empty walk (a first scan
        // would find nothing, a rescan would call the folder offline): the caller reads every
        // directory the pool has not claimed, starting with the root.
        if (!started)
            log::warn(
                kWalkLog, "scan: {}",
                "the data-parallel pool did not start the walk within its time-out; walking on the caller");
    }

    // Depth first: a directory's entries right after it.
    struct Frame {
        Node* node;
        std::size_t next;
    };
    std::vector<Frame> stack;
    auto enter = [&](Node* node) {
        if (!state->claim_and_read(*node)) {
            std::unique_lock lock(state->mu);
            state->cv.wait(lock, [&] { return node->state.load(std::memory_order_acquire) == 2; });
        }
        if (node->list_error) {
            log::warn(kWalkLog, "scan: cannot read {}: {}", lossy_utf8(node->path.native()),
                      *node->list_error);
            result.unreadable.push_back(node->rel);
            return;
        }
        stack.push_back(Frame{node, 0});
        if (node->sidecar_free)
            result.sidecar_free_dirs.emplace_back(node->rel, *node->stamp);
    };
    // Files under the settling folder written too recently to tell whether they are done: their
    // place in `found` and when they were seen.
    struct Look {
        std::size_t at;
        std::chrono::steady_clock::time_point seen;
    };
    std::vector<Look> second_look;
    const auto recent = [&](std::int64_t mtime_ms) {
        const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        return mtime_ms > now || now - mtime_ms < options.settle_for.count();
    };

    enter(&top);
    while (!stack.empty()) {
        if (options.stop.stop_requested()) {
            result.stopped = true;
            return result;
        }
        Frame& frame = stack.back();
        if (frame.next == frame.node->entries.size()) {
            // Collected: its entries go now rather than with the tree, which leaves room for the
            // scan's own rows read meanwhile. The node stays for any task still queued for it.
            std::vector<Entry>().swap(frame.node->entries);
            stack.pop_back();
            continue;
        }
        Node* node = frame.node;
        Entry& e = node->entries[frame.next++];
        switch (e.kind) {
        case Entry::Kind::Error:
            log::warn(kWalkLog, "scan: {}", e.error);
            result.unreadable.push_back(std::move(e.error_rel));
            break;
        case Entry::Kind::Dir:
            enter(e.child);
            break;
        case Entry::Kind::File: {
            std::string rel = join_rel(node->rel, e.name);
            if (!utf8::is_valid(rel))
                break;
            const bool settles = settling && within(rel, *settling);
            if (settles && (e.meta.size == 0 || is_temp_name(e.name))) {
                result.unsettled.push_back(std::move(rel));
                break;
            }
            if (settles && options.settle_for.count() > 0 && recent(e.meta.mtime_ms))
                second_look.push_back(Look{result.found.size(), std::chrono::steady_clock::now()});
            const std::string_view ext = extension_of(e.name);
            Found f;
            f.ext = utf8::is_ascii(ext) ? ascii_lower(ext) : utf8::to_lower_full(ext);
            f.rel_path = std::move(rel);
            f.name = std::move(e.name);
            f.size = e.meta.size;
            f.mtime_ms = e.meta.mtime_ms;
            f.dev = e.meta.dev;
            f.inode = e.meta.inode;
            f.created_ms = e.meta.created_ms;
            result.found.push_back(std::move(f));
            if (++count % kProgressStep == 0)
                report();
            break;
        }
        }
    }
    if (!second_look.empty() &&
        !look_again(*state, root, options, second_look.back().seen, second_look, result))
        return result;
    report();
    return result;
}

} // namespace kesta::core
