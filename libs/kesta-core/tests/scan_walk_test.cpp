/*
 * Runs walk_folder over real temporary trees and over a tree scripted in memory, and checks which
 * files it finds, in which order, what it lists as unreadable and when it reports progress. A
 * scripted test fills a ScriptedFs, takes a WalkFs from it and hands that over by pointer in the
 * WalkOptions, so both have to live until the walk has ended. The spawn function decides the
 * threading: inline_spawn keeps the reading on the caller, an empty one leaves it to the pool.
 * Tests that use the pool without being about its start time-out allow it minutes, so a loaded
 * machine does not change the result.
 */
#include "scan_support.hpp"

#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

// A set, because a real directory lists its entries in no fixed order; a path found twice would
// not show here.
std::set<std::string> rel_paths(const WalkResult& r) {
    std::set<std::string> out;
    for (const auto& f : r.found)
        out.insert(f.rel_path);
    return out;
}

// Keeps the walk's own order and any repeated path, for scripted trees where both are known.
std::vector<std::string> in_order(const WalkResult& r) {
    std::vector<std::string> out;
    for (const auto& f : r.found)
        out.push_back(f.rel_path);
    return out;
}

// A scripted file system: listings per directory (or an error), statuses per path (or an error).
struct ScriptedFs {
    // Keyed by the full path as norm() writes it, such as "/r/sub/deep"; a path with a key here
    // also has the status of a directory.
    std::map<std::string, std::vector<WalkEntry>> dirs;
    // Full paths, not relative to the root; tests insert them already in the form norm() gives.
    std::set<std::string> unlistable;
    std::set<std::string> unstatable;
    std::filesystem::path root = "/r";

    // Joining "/r" with an empty relative path gives "/r/", and lexically_normal keeps that slash,
    // so it is cut off to make both spellings one key. The size check leaves "/" itself alone.
    static std::string norm(const std::filesystem::path& p) {
        std::string s = p.lexically_normal().string();
        while (s.size() > 1 && s.back() == '/')
            s.pop_back();
        return s;
    }
    void dir(const std::string& rel, std::vector<WalkEntry> entries) {
        dirs[norm(root / rel)] = std::move(entries);
    }

    // The functions hold `this`, so the ScriptedFs must stay in place while they are in use. In
    // return, a change to the sets or to `root` shows at once through a WalkFs made earlier.
    WalkFs fs() {
        return WalkFs{
            [this](const std::filesystem::path& p) -> kesta::Result<std::vector<WalkEntry>, std::error_code> {
                const std::string key = norm(p);
                if (unlistable.contains(key))
                    return kesta::fail(std::make_error_code(std::errc::permission_denied));
                // A directory named in its parent's listing but never given one of its own is an
                // error, not an empty folder.
                auto it = dirs.find(key);
                if (it == dirs.end())
                    return kesta::fail(std::make_error_code(std::errc::no_such_file_or_directory));
                return it->second;
            },
            [this](const std::filesystem::path& p)
                -> kesta::Result<kesta::platform::FileStatus, std::error_code> {
                const std::string key = norm(p);
                if (unstatable.contains(key))
                    return kesta::fail(std::make_error_code(std::errc::io_error));
                kesta::platform::FileStatus st;
                // A path nobody scripted counts as a regular file, so a status fails only for what
                // is in `unstatable`.
                st.type = dirs.contains(key) || key == norm(root) ? kesta::platform::FileType::Directory
                                                                  : kesta::platform::FileType::Regular;
                // Size and inode come from the path alone and so are the same at each look:
                // "/r/a.jpg" has size 8.
                st.size = static_cast<std::int64_t>(key.size());
                st.mtime_sec = 1000;
                st.inode = std::hash<std::string>()(key);
                st.dev = 7;
                return st;
            },
            {}, // a made-up tree has no stamps
        };
    }
};

WalkEntry file(std::string name) {
    return {std::move(name), WalkEntry::Type::File};
}
WalkEntry dir(std::string name) {
    return {std::move(name), WalkEntry::Type::Dir};
}

// Runs each task at once on the calling thread: a walk without any pool.
void inline_spawn(std::function<void()> task) {
    task();
}

} // namespace

TEST(Walk, EntryFilterByFolderKind) {
    struct Case {
        std::string name;
        WalkEntry::Type type;
        // The expected answers of keep_entry for (false, false), (true, false) and (false, true),
        // in this order.
        bool ordinary, import, bookmarks;
    };
    using T = WalkEntry::Type;
    // CaptureOne is matched in any letter case but only as the whole name, so CaptureOne2 stays. A
    // thumbnail suffix matters in an import folder only. An ordinary directory is kept for
    // bookmarks too, or the walk could not reach the .url files below it.
    const std::vector<Case> cases = {
        {".DS_Store", T::File, false, false, false},
        {"._IMG_0001.JPG", T::File, false, false, false},
        {".thumbnails", T::Dir, false, false, false},
        {"CaptureOne", T::Dir, false, false, false},
        {"captureONE", T::Dir, false, false, false},
        {"CaptureOne2", T::Dir, true, true, true},
        {"photo.JPG", T::File, true, true, false},
        {"archive.tar.gz", T::File, false, false, false},
        {"README", T::File, false, false, false},
        {"link.jpg", T::Symlink, false, false, false},
        {"IMG_1_thumbnail.png", T::File, true, false, false},
        {"IMG_1_THUMBNAIL.PNG", T::File, true, false, false},
        {"IMG_1.png", T::File, true, true, false},
        {"site.URL", T::File, false, false, true},
        {"clip.mov", T::File, true, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keep_entry(false, false, c.name, c.type), c.ordinary) << c.name;
        EXPECT_EQ(keep_entry(true, false, c.name, c.type), c.import) << c.name;
        EXPECT_EQ(keep_entry(false, true, c.name, c.type), c.bookmarks) << c.name;
    }
}

TEST(Walk, RealTreeKeepsMediaAndSkipsHiddenLinksAndCaptureOne) {
    kesta::TempDir tmp;
    const auto root = tmp / "photos";
    for (const char* rel :
         {"a.jpg", "photo.JPG", ".DS_Store", "._IMG_0001.JPG", ".thumbnails/t.jpg", "CaptureOne/c.jpg",
          "CaptureOne2/d.jpg", "archive.tar.gz", "sub/deeper/e.cr2", "IMG_1_thumbnail.png", "bm.url"})
        write_file(root / rel, 16);
    // By name alone the first link would pass as media, and the second would bring the files of
    // sub in again as linked/deeper/e.cr2.
    std::filesystem::create_symlink(root / "a.jpg", root / "alias.jpg");
    std::filesystem::create_directory_symlink(root / "sub", root / "linked");

    const auto ordinary = walk_folder(root, patient(), {});
    EXPECT_EQ(rel_paths(ordinary), (std::set<std::string>{"a.jpg", "photo.JPG", "CaptureOne2/d.jpg",
                                                          "sub/deeper/e.cr2", "IMG_1_thumbnail.png"}));
    EXPECT_TRUE(ordinary.unreadable.empty());
    const auto photo = std::find_if(ordinary.found.begin(), ordinary.found.end(),
                                    [](const Found& f) { return f.name == "photo.JPG"; });
    ASSERT_NE(photo, ordinary.found.end());
    // The extension is lower-cased and has no dot, while the name keeps its capitals.
    EXPECT_EQ(photo->ext, "jpg");

    struct stat st{};
    // Inode and device differ on each machine, so the expected values are read from the system
    // here.
    ASSERT_EQ(::lstat((root / "photo.JPG").c_str(), &st), 0);
    EXPECT_EQ(photo->size, 16);
    EXPECT_EQ(photo->mtime_ms, 1'600'000'000'000);
    EXPECT_EQ(photo->inode, static_cast<std::int64_t>(st.st_ino));
    EXPECT_EQ(photo->dev, static_cast<std::int64_t>(st.st_dev));

    EXPECT_EQ(rel_paths(walk_folder(root, patient(true), {})),
              (std::set<std::string>{"a.jpg", "photo.JPG", "CaptureOne2/d.jpg", "sub/deeper/e.cr2"}));
    EXPECT_EQ(rel_paths(walk_folder(root, patient(false, true), {})), (std::set<std::string>{"bm.url"}));
}

// The entry rules hold for the root's own name as well. Such a root is not an error: nothing is
// found and nothing is listed as unreadable.
TEST(Walk, RootThatIsHiddenOrALinkYieldsNothing) {
    kesta::TempDir tmp;
    write_file(tmp / ".hidden" / "a.jpg");
    write_file(tmp / "CaptureOne" / "a.jpg");
    write_file(tmp / "real" / "a.jpg");
    std::filesystem::create_directory_symlink(tmp / "real", tmp / "link");
    for (const char* root : {".hidden", "CaptureOne", "link"}) {
        const auto r = walk_folder(tmp / root, patient(), {});
        EXPECT_TRUE(r.found.empty()) << root;
        EXPECT_TRUE(r.unreadable.empty()) << root;
    }
    // The link's target walks normally under its own name, so it was the link that stopped the
    // walk above.
    EXPECT_EQ(walk_folder(tmp / "real", patient(), {}).found.size(), 1u);
}

TEST(Walk, DirectoryEntriesFollowTheirDirectoryDepthFirst) {
    ScriptedFs s;
    s.dir("", {file("a.jpg"), dir("sub"), file("b.jpg"), dir("two")});
    s.dir("sub", {file("c.jpg"), dir("deep"), file("d.jpg")});
    s.dir("sub/deep", {file("e.jpg")});
    s.dir("two", {file("f.jpg")});
    const WalkFs fs = s.fs();
    // The files of a directory stand where its name stood in the parent's listing: b.jpg is listed
    // after sub, so it follows everything below sub.
    const std::vector<std::string> expected = {"a.jpg",     "sub/c.jpg", "sub/deep/e.jpg",
                                               "sub/d.jpg", "b.jpg",     "two/f.jpg"};
    const WalkOptions inline_walk = walk_with(&fs, inline_spawn);
    EXPECT_EQ(in_order(walk_folder(s.root, inline_walk, {})), expected);
    // The pool's threads read ahead in any order; the result keeps walk order all the same.
    const WalkOptions pooled = walk_with(&fs, {}, std::chrono::minutes(5));
    // Thread timing differs from run to run, so a single pass could come out in order by luck.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(in_order(walk_folder(s.root, pooled, {})), expected);
}

TEST(Walk, UnreadablePlacesAreListedAndLogged) {
    LogCapture log;
    ScriptedFs s;
    // Three kinds of failure: a directory that cannot be listed, a file whose status fails, and an
    // entry whose listing gives no type and whose status fails too.
    s.dir(
        "",
        {file("a.jpg"), dir("locked"), file("flaky.jpg"), {"odd.jpg", WalkEntry::Type::Unknown}, dir("ok")});
    s.dir("ok", {file("b.jpg")});
    s.unlistable.insert("/r/locked");
    s.unstatable.insert("/r/flaky.jpg");
    s.unstatable.insert("/r/odd.jpg");
    const WalkFs fs = s.fs();
    const auto r = walk_folder(s.root, walk_with(&fs, inline_spawn), {});
    EXPECT_EQ(in_order(r), (std::vector<std::string>{"a.jpg", "ok/b.jpg"}));
    // A file whose status cannot be read now counts as unreadable, not as gone.
    EXPECT_EQ(r.unreadable, (std::vector<std::string>{"locked", "flaky.jpg", "odd.jpg"}));
    // The prefix stops before the error text, whose wording belongs to the system.
    const auto cannot = log.starting("scan: cannot read /r/locked: ");
    EXPECT_EQ(cannot.size(), 1u);
    EXPECT_EQ(log.starting("scan: /r/flaky.jpg: ").size(), 1u);
    for (const auto& l : log.lines())
        EXPECT_EQ(l.target, "kesta_core::scan");

    // The root itself.
    s.unlistable.insert("/r");
    const auto top = walk_folder(s.root, walk_with(&fs, inline_spawn), {});
    EXPECT_TRUE(top.found.empty());
    EXPECT_EQ(top.unreadable, (std::vector<std::string>{""}));
}

TEST(Walk, ProgressAtEveryFiveHundredAndAtTheEnd) {
    ScriptedFs s;
    std::vector<WalkEntry> many;
    for (int i = 0; i < 1000; ++i)
        many.push_back(file("f" + std::to_string(i) + ".jpg"));
    s.dir("", many);
    // The root's listing does not name this directory, so the first walk never gets to it; it
    // serves as the root of the second.
    s.dir("empty", {});
    const WalkFs fs = s.fs();
    std::vector<std::uint64_t> calls;
    auto r = walk_folder(s.root, walk_with(&fs, inline_spawn), [&](std::uint64_t n) { calls.push_back(n); });
    EXPECT_EQ(r.found.size(), 1000u);
    // The count is a running total. The closing call comes even when it repeats the last step, so
    // 1000 files give 500, 1000 and 1000 again.
    EXPECT_EQ(calls, (std::vector<std::uint64_t>{500, 1000, 1000}));

    calls.clear();
    s.root = "/r/empty";
    walk_folder(s.root, walk_with(&fs, inline_spawn), [&](std::uint64_t n) { calls.push_back(n); });
    // An empty folder still gets its closing call, with zero.
    EXPECT_EQ(calls, (std::vector<std::uint64_t>{0}));
}

TEST(Walk, AStopEndsTheWalkAtOnceAndMarksItStopped) {
    ScriptedFs s;
    std::vector<WalkEntry> many;
    for (int i = 0; i < 1000; ++i)
        many.push_back(file("f" + std::to_string(i) + ".jpg"));
    many.push_back(dir("later"));
    s.dir("", many);
    s.dir("later", {file("z.jpg")});
    const WalkFs fs = s.fs();
    std::stop_source stop;
    WalkOptions options = walk_with(&fs, inline_spawn);
    options.stop = stop.get_token();
    std::vector<std::uint64_t> calls;
    // Asking for the stop from inside the progress call fixes the moment: with the walk on this
    // thread, file 501 must not be taken any more.
    auto r = walk_folder(s.root, options, [&](std::uint64_t n) {
        calls.push_back(n);
        stop.request_stop();
    });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.found.size(), 500u);
    // No closing count: the walk did not finish.
    EXPECT_EQ(calls, (std::vector<std::uint64_t>{500}));

    // Asked before it starts: no directory is read, not even the root's.
    auto none = walk_folder(s.root, options, {});
    // A stop request cannot be withdrawn, so the same options now start out stopped. The unread
    // root is not reported as unreadable.
    EXPECT_TRUE(none.stopped);
    EXPECT_TRUE(none.found.empty());
    EXPECT_TRUE(none.unreadable.empty());
}

TEST(Walk, PoolThatNeverStartsLeavesTheWalkToTheCaller) {
    LogCapture log;
    ScriptedFs s;
    s.dir("", {file("a.jpg"), dir("sub")});
    s.dir("sub", {file("b.jpg")});
    const WalkFs fs = s.fs();
    std::vector<std::function<void()>> parked; // never run until the walk has ended
    std::vector<std::uint64_t> calls;
    // No task ever starts, so after 20 ms the caller has to read both directories itself, with the
    // same order and count as usual.
    const auto r = walk_folder(s.root,
                               walk_with(
                                   &fs, [&](std::function<void()> t) { parked.push_back(std::move(t)); },
                                   std::chrono::milliseconds(20)),
                               [&](std::uint64_t n) { calls.push_back(n); });
    EXPECT_EQ(in_order(r), (std::vector<std::string>{"a.jpg", "sub/b.jpg"}));
    EXPECT_TRUE(r.unreadable.empty());
    EXPECT_EQ(calls, (std::vector<std::uint64_t>{2}));
    EXPECT_EQ(log.starting("scan: ").size(), 1u);
    // These run after walk_folder has returned, so they must not touch anything that ended with
    // it; `s` and `fs` are still alive.
    for (auto& t : parked)
        t(); // a late task finds its directory read already and does nothing
}

// The caller's own work given to the walk runs once, on the calling thread, whether the pool
// reads beside it or the caller walks alone; a root that is not walked runs none.
TEST(Walk, TheCallersOwnWorkRunsOnceOnTheCallingThread) {
    kesta::TempDir tmp;
    for (int i = 0; i < 6; ++i)
        write_file(tmp / ("d" + std::to_string(i % 3)) / (std::to_string(i) + ".jpg"), 8);
    // Inside the first two roots this file is skipped as hidden, which is why they find 6 and not
    // 7; its folder is the third root.
    write_file(tmp / ".hidden" / "a.jpg", 8);
    struct Case {
        std::string name;
        std::filesystem::path root;
        int arena_width;
        int runs;
        std::size_t found;
    };
    for (const Case& c : {Case{"pooled", tmp.path(), 2, 1, 6}, Case{"alone", tmp.path(), 1, 1, 6},
                          Case{"not walked", tmp / ".hidden", 2, 0, 0}}) {
        int runs = 0;
        bool here = true;
        const auto caller = std::this_thread::get_id();
        WalkOptions options = patient();
        options.meanwhile = [&] {
            ++runs;
            // Once false it stays false, so a single run on another thread is enough to fail the
            // case.
            here = here && std::this_thread::get_id() == caller;
        };
        // The calling thread takes one slot of the arena: a width of 2 leaves room for one worker,
        // a width of 1 for none.
        tbb::task_arena arena(c.arena_width);
        WalkResult r;
        arena.execute([&] { r = walk_folder(c.root, options, {}); });
        EXPECT_EQ(runs, c.runs) << c.name;
        EXPECT_TRUE(here) << c.name;
        EXPECT_EQ(r.found.size(), c.found) << c.name;
    }
}

TEST(Walk, CallerAloneInItsArenaWalksByItself) {
    kesta::TempDir tmp;
    for (int i = 0; i < 30; ++i)
        write_file(tmp / ("d" + std::to_string(i % 5)) / (std::to_string(i) + ".jpg"), 8);
    tbb::task_arena one(1);
    WalkResult r;
    // This overload takes two flags in place of WalkOptions, so no long start time-out is given
    // here.
    one.execute([&] { r = walk_folder(tmp.path(), false, false, {}); });
    EXPECT_EQ(r.found.size(), 30u);
}

// A walk answered while its tasks still wait behind a busy worker leaves none of them queued: the
// arena would never run or free them (at exit, or when a caller's arena is dropped), and they hold
// the walk's state, here the file system's functions.
TEST(Walk, NoPoolTaskOutlivesTheWalk) {
    ScriptedFs s;
    s.dir("", {file("a.jpg"), dir("sub"), dir("two")});
    s.dir("sub", {file("b.jpg"), dir("deep")});
    s.dir("sub/deep", {file("c.jpg")});
    s.dir("two", {file("d.jpg")});
    auto held = std::make_shared<int>(0);
    WalkFs fs = s.fs();
    // Each copy of this function holds a share of `held`, so the use count tells how many copies
    // are alive.
    fs.list = [list = fs.list, held](const std::filesystem::path& p) { return list(p); };

    // One worker, kept busy until the walk has answered (or, should the walk wait for it, a while).
    tbb::task_arena two(2);
    std::mutex mu;
    std::condition_variable cv;
    bool busy = false, walked = false, gave_up = false, idle = false;
    two.enqueue([&] {
        std::unique_lock lock(mu);
        busy = true;
        cv.notify_all();
        // Waiting releases the mutex, so the test can go on. The limit keeps a walk that waits for
        // this worker from hanging the test for good.
        gave_up = !cv.wait_for(lock, std::chrono::seconds(30), [&] { return walked; });
        idle = true;
        cv.notify_all();
    });
    {
        std::unique_lock lock(mu);
        // Without this wait the walk could begin while the worker is still free to take its tasks.
        cv.wait(lock, [&] { return busy; });
    }
    WalkResult r;
    two.execute([&] { r = walk_folder(s.root, walk_with(&fs, {}, std::chrono::milliseconds(20)), {}); });
    // Counted before the worker is let go, since a free worker could run the leftover tasks and
    // hide them.
    const long holders = held.use_count();
    {
        std::unique_lock lock(mu);
        walked = true;
        cv.notify_all();
        // The worker's task uses the mutex, the condition and the flags on this stack, so it has
        // to be done before they go.
        cv.wait(lock, [&] { return idle; });
    }
    EXPECT_FALSE(gave_up) << "the walk waited for the busy worker";
    EXPECT_EQ(in_order(r), (std::vector<std::string>{"a.jpg", "sub/b.jpg", "sub/deep/c.jpg", "two/d.jpg"}));
    // The two are `held` itself and the copy inside fs.list.
    EXPECT_EQ(holders, 2) << "tasks of the walk are still queued";
}
