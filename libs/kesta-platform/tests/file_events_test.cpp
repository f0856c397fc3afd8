/*
 * Runs the file event stream against real directories and checks the events it reports and the
 * number of directories it watches. Each test starts the recursive watch, changes the tree, then
 * gathers batches until the awaited event arrives or a deadline passes. Events arrive
 * asynchronously and may be split over several batches, so tests wait for the last event they need
 * and then look for the earlier ones. The watch count shows whether directories were gained or
 * lost along the way.
 */
#include <kesta/platform/file_events.hpp>

#include <kesta/base/log.hpp>
#include <kesta/base/temp_dir.hpp>
#include <kesta/base/testing/log_capture.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kp = kesta::platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The temporary stream is closed at the end of the statement, so the data is written by the time
// this returns. A new file therefore causes a Create and then a Modify.
void write(const fs::path& p, const std::string& text = "x") {
    std::ofstream(p, std::ios::binary) << text;
}

// Reads the stream until `done` holds for what was collected, for at most a few seconds.
std::vector<kp::RawEvent> collect_until(kp::FileEventStream& s,
                                        const std::function<bool(const std::vector<kp::RawEvent>&)>& done,
                                        std::vector<std::string>* errors = nullptr) {
    std::vector<kp::RawEvent> got;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // The condition is tested before each wait, so nothing more is read once it holds. Running out
    // of time is not an error here: the caller gets what was collected and its own checks fail.
    while (!done(got) && std::chrono::steady_clock::now() < deadline) {
        auto b = s.wait(50ms);
        got.insert(got.end(), b.events.begin(), b.events.end());
        if (errors)
            errors->insert(errors->end(), b.errors.begin(), b.errors.end());
    }
    return got;
}

// Compares the kind and the exact path; the cookie and the directory flag are ignored.
bool has(const std::vector<kp::RawEvent>& events, kp::RawKind kind, const fs::path& path) {
    for (const auto& e : events)
        if (e.kind == kind && e.path == path)
            return true;
    return false;
}

// Each test gets its own temporary directory and stream. The members are initialised in order, as
// the root is built from the temporary path. The tree is made in SetUp and holds three
// directories: root, a and a/b.
struct FolderWatcherStream : ::testing::Test {
    kesta::TempDir tmp{"kesta-fe"};
    fs::path root = tmp.path() / "root";
    kp::FileEventStream stream = open_stream({});

    static kp::FileEventStream open_stream(kp::FileEventStream::Options o) {
        auto s = kp::FileEventStream::open(o);
        EXPECT_TRUE(s.has_value());
        return std::move(*s);
    }
    void SetUp() override { fs::create_directories(root / "a" / "b"); }
};

} // namespace

TEST_F(FolderWatcherStream, WatchesEveryDirectoryAndNewOnesAsTheyAppear) {
    ASSERT_TRUE(stream.watch_recursive(root).has_value());
    // The root, a and a/b.
    EXPECT_EQ(stream.watch_count(), 3u);

    write(root / "a" / "b" / "deep.jpg");
    auto got =
        collect_until(stream, [&](auto& ev) { return has(ev, kp::RawKind::Create, root / "a/b/deep.jpg"); });
    EXPECT_TRUE(has(got, kp::RawKind::Create, root / "a/b/deep.jpg"));

    fs::create_directory(root / "new");
    got = collect_until(stream, [&](auto& ev) { return has(ev, kp::RawKind::Create, root / "new"); });
    ASSERT_TRUE(has(got, kp::RawKind::Create, root / "new"));
    EXPECT_TRUE(got.front().is_dir);
    // The count goes from 3 to 4 without another call to watch_recursive.
    EXPECT_EQ(stream.watch_count(), 4u);
    // The new directory's own watch reports what happens inside it now.
    write(root / "new" / "inside.jpg");
    // Waits for the Modify because it follows the Create, so both are in the collected events.
    got = collect_until(stream,
                        [&](auto& ev) { return has(ev, kp::RawKind::Modify, root / "new/inside.jpg"); });
    EXPECT_TRUE(has(got, kp::RawKind::Create, root / "new/inside.jpg"));
    EXPECT_TRUE(has(got, kp::RawKind::Modify, root / "new/inside.jpg"));
}

TEST_F(FolderWatcherStream, RenameHalvesShareACookieAndMovedDirectoriesKeepTheirWatches) {
    ASSERT_TRUE(stream.watch_recursive(root).has_value());
    write(root / "x.tmp");
    // Drains the events of writing the file, so that the next collection holds nothing but the
    // rename.
    collect_until(stream, [&](auto& ev) { return has(ev, kp::RawKind::Modify, root / "x.tmp"); });

    fs::rename(root / "x.tmp", root / "a" / "IMG_1.JPG");
    auto got =
        collect_until(stream, [&](auto& ev) { return has(ev, kp::RawKind::MovedTo, root / "a/IMG_1.JPG"); });
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].kind, kp::RawKind::MovedFrom);
    EXPECT_EQ(got[0].path, root / "x.tmp");
    EXPECT_NE(got[0].cookie, 0u);
    // The shared non-zero cookie is what lets a reader join the two halves into one rename.
    EXPECT_EQ(got[1].cookie, got[0].cookie);

    // A directory renamed inside the tree: events below it carry the new name.
    fs::rename(root / "a", root / "renamed");
    collect_until(stream, [&](auto& ev) { return has(ev, kp::RawKind::MovedTo, root / "renamed"); });
    // Still root, the renamed directory and its b: the watches were neither dropped nor added a
    // second time.
    EXPECT_EQ(stream.watch_count(), 3u);
    write(root / "renamed" / "b" / "after.jpg");
    got = collect_until(stream,
                        [&](auto& ev) { return has(ev, kp::RawKind::Create, root / "renamed/b/after.jpg"); });
    EXPECT_TRUE(has(got, kp::RawKind::Create, root / "renamed/b/after.jpg"));
}

TEST_F(FolderWatcherStream, DirectoriesMovedOutLoseTheirWatchesAndMovedInGainThem) {
    ASSERT_TRUE(stream.watch_recursive(root).has_value());
    fs::create_directories(tmp.path() / "outside" / "n1" / "n2");
    write(tmp.path() / "outside" / "n1" / "n2" / "p.jpg");

    fs::rename(root / "a", tmp.path() / "gone");
    auto got = collect_until(stream, [&](auto& ev) { return has(ev, kp::RawKind::MovedFrom, root / "a"); });
    ASSERT_TRUE(has(got, kp::RawKind::MovedFrom, root / "a"));
    // Moving a out takes its watch and that of a/b with it, 3 - 2 = 1.
    EXPECT_EQ(stream.watch_count(), 1u);
    write(tmp.path() / "gone" / "b" / "late.jpg"); // outside now: must not be reported

    fs::rename(tmp.path() / "outside", root / "in");
    got = collect_until(stream, [&](auto& ev) { return has(ev, kp::RawKind::MovedTo, root / "in"); });
    ASSERT_TRUE(has(got, kp::RawKind::MovedTo, root / "in"));
    // The late write came before the second rename, so an event for it would be due by the time
    // that rename is reported.
    for (const auto& e : got)
        EXPECT_EQ(e.path.string().find("late.jpg"), std::string::npos) << e.path;
    // The moved directory arrives with n1 and n2 inside, so all three are added to the root's
    // watch: 1 + 3 = 4.
    EXPECT_EQ(stream.watch_count(), 4u);
    write(root / "in" / "n1" / "n2" / "q.jpg");
    got = collect_until(stream,
                        [&](auto& ev) { return has(ev, kp::RawKind::Create, root / "in/n1/n2/q.jpg"); });
    EXPECT_TRUE(has(got, kp::RawKind::Create, root / "in/n1/n2/q.jpg"));
}

TEST_F(FolderWatcherStream, DeletesAndMetadataChangesAreReported) {
    // Written before the watch begins, so its creation is not among the events.
    write(root / "a" / "f.jpg");
    ASSERT_TRUE(stream.watch_recursive(root).has_value());
    fs::permissions(root / "a" / "f.jpg", fs::perms::owner_read);
    // Removing a file needs write permission on its directory, not on the file, so the read-only
    // mode does not stop it.
    fs::remove(root / "a" / "f.jpg");
    auto got =
        collect_until(stream, [&](auto& ev) { return has(ev, kp::RawKind::Delete, root / "a/f.jpg"); });
    EXPECT_TRUE(has(got, kp::RawKind::Attrib, root / "a/f.jpg"));
    EXPECT_TRUE(has(got, kp::RawKind::Delete, root / "a/f.jpg"));
}

TEST_F(FolderWatcherStream, TheWatchLimitIsLoggedOnceAndAsksForRescans) {
    // Capturing starts before the limited stream is opened, so the warning from its first refused
    // directory is included.
    kesta::log::testing::LogCapture log;
    auto limited = open_stream({.max_watches = 2});
    ASSERT_TRUE(limited.watch_recursive(root).has_value()); // the root itself is watched
    EXPECT_EQ(limited.watch_count(), 2u);
    // The request is already waiting after watch_recursive, so a wait of zero returns it. Three
    // directories against a limit of two leave one unwatched, hence a single Rescan.
    auto first = limited.wait(0ms);
    ASSERT_EQ(first.events.size(), 1u);
    EXPECT_EQ(first.events[0].kind, kp::RawKind::Rescan);

    fs::create_directory(root / "c");
    // The new directory is over the limit too. Its creation is still seen through the root's
    // watch, but what happens inside it is not, so a Rescan names it.
    auto got = collect_until(limited, [&](auto& ev) { return has(ev, kp::RawKind::Rescan, root / "c"); });
    EXPECT_TRUE(has(got, kp::RawKind::Create, root / "c"));
    EXPECT_TRUE(has(got, kp::RawKind::Rescan, root / "c"));
    const auto warnings = log.messages(kesta::log::Level::Warn);
    // Two directories were refused by now, yet there is one warning.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("watch limit"), std::string::npos);
}

TEST_F(FolderWatcherStream, AFolderThatCannotBeWatchedFailsWithTheSystemsText) {
    auto r = stream.watch_recursive(tmp.path() / "missing");
    ASSERT_FALSE(r.has_value());
    // The message has to carry both the system's reason and the path that failed.
    EXPECT_NE(r.error().find("No such file or directory (os error 2)"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("missing"), std::string::npos);

    write(tmp.path() / "file");
    r = stream.watch_recursive(tmp.path() / "file");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("Not a directory"), std::string::npos) << r.error();
}

TEST_F(FolderWatcherStream, InterruptEndsAWait) {
    ASSERT_TRUE(stream.watch_recursive(root).has_value());
    // Started after the ASSERT above, since a failed ASSERT returns from the test and destroying a
    // thread that was not joined ends the program.
    std::thread waker([&] {
        std::this_thread::sleep_for(20ms);
        stream.interrupt();
    });
    auto b = stream.wait(std::chrono::milliseconds(60'000)); // would hang the suite without the wake
    waker.join();
    EXPECT_TRUE(b.events.empty());
}
