#include "core_support.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/log_capture.hpp"
#include "kesta/core/auto_import.hpp"
#include "kesta/core/library.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace kesta::core;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void write(const fs::path& p, const std::string& s = "data") {
    std::ofstream(p, std::ios::binary) << s;
}
void append(const fs::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary | std::ios::app) << s;
}

// Gives the file a modification time of its own, so that every step below is a change the tracker
// can see whatever the file system's time resolution.
void stamp_mtime(const fs::path& p, std::int64_t sec) {
    timespec times[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

std::vector<fs::path> sorted_paths(std::vector<fs::path> v) {
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<fs::path> keys(const StableTracker& t) {
    std::vector<fs::path> out;
    for (const auto& [p, seen] : t.entries())
        out.push_back(p);
    return out;
}

} // namespace

// --- Settings ----------------------------------------------------------------------------------

struct AutoImportSettingsTest : ::testing::Test {
    kesta::TempDir tmp{"kesta-ai"};
    std::shared_ptr<Library> lib = [&] {
        auto l = Library::open(tmp.path() / "library.sqlite");
        EXPECT_TRUE(l.has_value());
        return *l;
    }();
    std::string stored(const char* key) {
        auto conn = kesta::core::testing::raw_connection(tmp.path() / "library.sqlite");
        auto v = kesta::core::testing::query_texts(
            conn, std::string("SELECT value FROM settings WHERE key='") + key + "'");
        return v.empty() ? "<absent>" : v[0];
    }
};

TEST_F(AutoImportSettingsTest, AutoImportDefaultsRoundTripAndStoredForms) {
    auto s = lib->auto_import().auto_import_settings();
    ASSERT_TRUE(s.has_value()) << s.error().text();
    EXPECT_EQ(*s, (AutoImportSettings{false, std::nullopt, true}));

    ASSERT_TRUE(lib->auto_import().set_auto_import_settings({true, "/home/u/Incoming", false}).has_value());
    EXPECT_EQ(lib->auto_import().auto_import_settings().value(),
              (AutoImportSettings{true, "/home/u/Incoming", false}));
    EXPECT_EQ(stored("auto_import_enabled"), "1");
    EXPECT_EQ(stored("auto_import_notify"), "0");

    ASSERT_TRUE(lib->auto_import().set_auto_import_settings({false, std::nullopt, true}).has_value());
    EXPECT_EQ(stored("auto_import_folder"), "");
    EXPECT_EQ(lib->auto_import().auto_import_settings().value(),
              (AutoImportSettings{false, std::nullopt, true}));

    // Only the one-character text "1" is true.
    auto conn = kesta::core::testing::raw_connection(tmp.path() / "library.sqlite");
    for (const char* v : {"true", "01", "1 ", "yes"}) {
        kesta::core::testing::exec(conn, std::string("UPDATE settings SET value='") + v +
                                             "' WHERE key IN ('auto_import_enabled','auto_import_notify')");
        auto r = lib->auto_import().auto_import_settings().value();
        EXPECT_FALSE(r.enabled) << v;
        EXPECT_FALSE(r.notify) << v;
    }
}

TEST_F(AutoImportSettingsTest, AutoImportWriteIsAllOrNothing) {
    ASSERT_TRUE(lib->auto_import().set_auto_import_settings({true, "/a", true}).has_value());
    auto conn = kesta::core::testing::raw_connection(tmp.path() / "library.sqlite");
    // The last of the three writes fails: the first two must not stay.
    kesta::core::testing::exec(
        conn, "CREATE TRIGGER no_notify BEFORE UPDATE ON settings WHEN NEW.key='auto_import_notify' "
              "BEGIN SELECT RAISE(ABORT,'refused'); END;");
    auto r = lib->auto_import().set_auto_import_settings({false, "/b", false});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Sqlite);
    EXPECT_NE(r.error().text().find("refused"), std::string::npos);
    EXPECT_EQ(lib->auto_import().auto_import_settings().value(), (AutoImportSettings{true, "/a", true}));
}

// --- Candidates --------------------------------------------------------------------------------

TEST(AutoImport, TempNames) {
    struct Case {
        const char* path;
        bool temp;
    } cases[] = {
        {"/w/~IMG.jpg", true}, {"/w/.IMG.jpg", true}, {"/w/IMG.jpg~", true}, {"/w/IMG.jpg", false},
        {"/w/a~b.jpg", false}, {"/w/..", false},      {"/", false},          {"/w/~", true},
        {"/w/.", false},       {"/w/IMG~/", true},    {"/w/\xff~", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_temp_name(c.path), c.temp) << c.path;
}

struct AutoImportTree : ::testing::Test {
    kesta::TempDir tmp{"kesta-ai"};
    fs::path base = fs::canonical(tmp.path());
    fs::path root = [&] {
        fs::create_directory(base / "in");
        return base / "in";
    }();

    // A folder as a copier leaves it: media at several depths, with hidden, temporary, non-media,
    // CaptureOne and linked entries that must not count.
    fs::path make_shoot(const fs::path& dir) {
        fs::create_directories(dir / "day1" / "cam2");
        fs::create_directories(dir / ".thumbs");
        fs::create_directories(dir / "CaptureOne" / "Cache");
        write(dir / "a.jpg");
        write(dir / "day1" / "b.CR3");
        write(dir / "day1" / "cam2" / "c.mov");
        write(dir / "day1" / "cam2" / "README");
        write(dir / "notes.txt");
        write(dir / ".thumbs" / "t.jpg");
        write(dir / ".hidden.jpg");
        write(dir / "~lock.jpg");
        write(dir / "d.jpg~");
        write(dir / "CaptureOne" / "Cache" / "p.jpg");
        fs::create_symlink(dir / "a.jpg", dir / "link.jpg");
        fs::create_directory_symlink(dir / "day1", dir / "linked-dir");
        return dir;
    }
    std::vector<fs::path> expected(const fs::path& dir) {
        // A name without an extension passes the path filter, so a listing takes it (only file
        // events leave such names out); the import then decides.
        return sorted_paths({dir / "a.jpg", dir / "day1" / "b.CR3", dir / "day1" / "cam2" / "c.mov",
                             dir / "day1" / "cam2" / "README"});
    }
};

TEST_F(AutoImportTree, MediaUnderListsWantedFilesAtAnyDepth) {
    auto shoot = make_shoot(root / "shoot.2024");
    std::vector<fs::path> out{"/already/there.jpg"};
    media_under(root, shoot, out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), "/already/there.jpg"); // appends
    out.erase(out.begin());
    EXPECT_EQ(sorted_paths(out), expected(shoot));

    std::vector<fs::path> none;
    media_under(root, root / "missing", none);
    EXPECT_TRUE(none.empty());
}

TEST_F(AutoImportTree, FeedPathTurnsChangesIntoCandidates) {
    auto shoot = make_shoot(root / "moved-in");
    StableTracker t;
    feed_path(root, t, shoot);
    EXPECT_EQ(keys(t), expected(shoot));

    StableTracker files;
    write(root / "IMG_1.JPG");
    write(root / "IMG_2.");     // an empty extension still counts
    write(root / "noext");      // no extension: never through a file event
    write(root / "~IMG_3.jpg"); // temporary
    feed_path(root, files, root / "IMG_1.JPG");
    feed_path(root, files, root / "IMG_2.");
    feed_path(root, files, root / "noext");
    feed_path(root, files, root / "~IMG_3.jpg");
    feed_path(root, files, shoot / "link.jpg"); // a link
    feed_path(root, files, root / "missing.jpg");
    EXPECT_EQ(keys(files), sorted_paths({root / "IMG_1.JPG", root / "IMG_2."}));
}

TEST(StableTracker, TouchKeepsALookAndPathsCompareByComponent) {
    StableTracker t;
    t.touch("/w/a/x.jpg");
    t.entries().begin()->second = Seen{5, 1, Instant{}};
    t.touch("/w//a/x.jpg"); // the same path: its look is kept
    ASSERT_EQ(t.size(), 1u);
    EXPECT_TRUE(t.entries().begin()->second.has_value());
    t.touch("/w/b.jpg");
    t.forget("/w/a/x.jpg");
    t.forget("/w/none.jpg");
    EXPECT_EQ(keys(t), std::vector<fs::path>{"/w/b.jpg"});
}

TEST_F(AutoImportTree, StatFileTellsReadyGoneAndNotReady) {
    write(root / "f.jpg", "12345");
    stamp_mtime(root / "f.jpg", 1'700'000'000);
    fs::create_symlink(root / "f.jpg", root / "l.jpg");
    fs::create_symlink(root / "nowhere", root / "dangling.jpg");
    fs::create_directory(root / "d.jpg");
    ASSERT_EQ(mkfifo((root / "p.jpg").c_str(), 0600), 0);

    const FileState ready{FileState::Kind::Ready, 5, 1'700'000'000'000'000'000};
    EXPECT_EQ(stat_file(root / "f.jpg"), ready);
    EXPECT_EQ(stat_file(root / "l.jpg"), ready); // links followed
    for (const char* gone : {"dangling.jpg", "d.jpg", "p.jpg", "missing.jpg"})
        EXPECT_EQ(stat_file(root / gone).kind, FileState::Kind::Gone) << gone;

    for (int e : {ENOENT, EACCES, EPERM})
        EXPECT_EQ(open_failure_kind(e), FileState::Kind::Gone) << e;
    for (int e : {EMFILE, ENFILE, EIO, EBUSY, ETXTBSY, EAGAIN})
        EXPECT_EQ(open_failure_kind(e), FileState::Kind::NotReady) << e;
}

// --- The stability rule, on a clock of the test's own ------------------------------------------

struct AutoImportRule : AutoImportTree {
    AutoImporter worker{root};
    Instant t0{};
    Instant at(std::chrono::milliseconds d) { return t0 + d; }
};

TEST_F(AutoImportRule, AFileWrittenInChunksIsImportedOnceAtLeastStableForAfterItsLastChange) {
    const fs::path f = root / "IMG_0001.JPG";
    write(f, "chunk");
    worker.handle(WatchEvent::created(f));
    // Chunks every 250 ms for 2 s, each with a new size and time.
    std::chrono::milliseconds now{0};
    for (int i = 0; i < 8; ++i, now += 250ms) {
        if (i > 0)
            append(f, "chunk");
        stamp_mtime(f, 1'700'000'000 + i);
        worker.handle(WatchEvent::modified(f));
        EXPECT_TRUE(worker.pass(at(now)).empty()) << i;
    }
    const auto last_change = now - 250ms;
    for (auto t = last_change + 200ms; t < last_change + AutoImporter::kStableFor; t += 200ms)
        EXPECT_TRUE(worker.pass(at(t)).empty()) << t.count();
    EXPECT_EQ(worker.pass(at(last_change + AutoImporter::kStableFor)), std::vector<fs::path>{f});
    EXPECT_TRUE(worker.tracker().empty());
    EXPECT_TRUE(worker.pass(at(last_change + 2s)).empty());
}

TEST_F(AutoImportRule, AnUnchangedFileIsImportedAgainOnlyAfterAMinute) {
    const fs::path f = root / "a.jpg";
    write(f, "x");
    auto import_at = [&](std::chrono::milliseconds start) {
        worker.handle(WatchEvent::modified(f));
        EXPECT_TRUE(worker.pass(at(start)).empty());
        return worker.pass(at(start + 800ms));
    };
    EXPECT_EQ(import_at(0ms).size(), 1u);      // imported at 800 ms
    EXPECT_TRUE(import_at(10s).empty());       // reported again, same content
    EXPECT_TRUE(worker.tracker().empty());     // ... and not kept either
    EXPECT_EQ(import_at(60'000ms).size(), 1u); // 60 s after the import
    append(f, "y");                            // changed content counts at once
    EXPECT_EQ(import_at(61'000ms).size(), 1u);
}

TEST_F(AutoImportRule, EmptyFilesAreNeverImportedAndGivenUpAfterFiveMinutes) {
    const fs::path f = root / "empty.jpg";
    write(f, "");
    worker.handle(WatchEvent::created(f));
    EXPECT_TRUE(worker.pass(at(0ms)).empty());
    EXPECT_TRUE(worker.pass(at(299'999ms)).empty());
    EXPECT_TRUE(worker.tracker().contains(f));
    EXPECT_TRUE(worker.pass(at(300'000ms)).empty());
    EXPECT_FALSE(worker.tracker().contains(f));

    // One that receives content starts its wait over and is imported once stable.
    const fs::path g = root / "filling.jpg";
    write(g, "");
    worker.handle(WatchEvent::created(g));
    EXPECT_TRUE(worker.pass(at(0ms)).empty());
    EXPECT_TRUE(worker.pass(at(10'000ms)).empty());
    append(g, "data");
    EXPECT_TRUE(worker.pass(at(10'200ms)).empty());
    EXPECT_TRUE(worker.pass(at(10'800ms)).empty());
    EXPECT_EQ(worker.pass(at(11'000ms)), std::vector<fs::path>{g});
}

TEST_F(AutoImportRule, EventsMoveForgetAndIgnoreAndVanishedFilesLeave) {
    write(root / "a.jpg");
    write(root / "b.jpg");
    worker.handle(WatchEvent::created(root / "a.jpg"));
    worker.handle(WatchEvent::created(root / "gone.jpg")); // never existed: not a candidate
    fs::rename(root / "a.jpg", root / "c.jpg");
    worker.handle(WatchEvent::moved(root / "a.jpg", root / "c.jpg"));
    EXPECT_EQ(keys(worker.tracker()), std::vector<fs::path>{root / "c.jpg"});
    worker.handle(WatchEvent::rescan());
    EXPECT_EQ(worker.tracker().size(), 1u);
    worker.handle(WatchEvent::removed(root / "c.jpg"));
    EXPECT_TRUE(worker.tracker().empty());

    // A candidate whose file went between events is dropped at the next look.
    worker.handle(WatchEvent::modified(root / "b.jpg"));
    fs::remove(root / "b.jpg");
    EXPECT_TRUE(worker.pass(at(0ms)).empty());
    EXPECT_TRUE(worker.tracker().empty());
}

TEST_F(AutoImportRule, ABatchIsSortedComponentByComponent) {
    fs::create_directories(root / "a");
    fs::create_directories(root / "a-b");
    for (auto p : {root / "a-b" / "x.jpg", root / "a" / "y.jpg", root / "A.jpg"}) {
        write(p);
        worker.handle(WatchEvent::created(p));
    }
    worker.pass(at(0ms));
    // "a" sorts before "a-b" as a component, though "-" sorts before "/" as a byte.
    EXPECT_EQ(worker.pass(at(800ms)),
              (std::vector<fs::path>{root / "A.jpg", root / "a" / "y.jpg", root / "a-b" / "x.jpg"}));
}

// --- The worker loop ---------------------------------------------------------------------------

TEST_F(AutoImportRule, TheLoopImportsStableBatchesAndDropsThemWhenTheLibraryMovedOn) {
    // A clock that moves 400 ms at every look, so two passes make a file stable.
    std::atomic<std::int64_t> ticks{0};
    auto clock = [&] { return at(std::chrono::milliseconds(400 * ticks++)); };
    write(root / "a.jpg");

    auto [tx, rx] = kesta::channel<WatchEvent>();
    tx.send(WatchEvent::created(root / "a.jpg"));
    std::vector<std::vector<fs::path>> batches;
    std::stop_source stop;
    std::thread loop([&, rx = std::move(rx)]() mutable {
        worker.run(
            rx, stop.get_token(),
            [&](const std::vector<fs::path>& b) {
                batches.push_back(b);
                stop.request_stop();
            },
            [] { return true; }, clock);
    });
    loop.join(); // ends through the stop asked by the import
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], std::vector<fs::path>{root / "a.jpg"});

    // Not current any more: the stable batch is dropped, and closing the channel ends the loop.
    AutoImporter other{root};
    auto [tx2, rx2] = kesta::channel<WatchEvent>();
    write(root / "b.jpg");
    tx2.send(WatchEvent::created(root / "b.jpg"));
    std::atomic<int> looks{0};
    std::thread loop2([&, rx2 = std::move(rx2)]() mutable {
        other.run(
            rx2, std::stop_source().get_token(), [&](const std::vector<fs::path>&) { ADD_FAILURE(); },
            [&] {
                ++looks;
                return false;
            },
            clock);
    });
    while (looks.load() == 0)
        std::this_thread::sleep_for(10ms);
    {
        auto closing = std::move(tx2);
    }
    loop2.join();
    EXPECT_TRUE(other.tracker().empty()); // it was found stable, then dropped
}

TEST_F(AutoImportRule, AHandlerThatThrowsLosesItsBatchAndTheLoopGoesOn) {
    kesta::log::testing::LogCapture log;
    std::atomic<std::int64_t> ticks{0};
    auto clock = [&] { return at(std::chrono::milliseconds(400 * ticks++)); };
    write(root / "a.jpg");
    auto [tx, rx] = kesta::channel<WatchEvent>();
    tx.send(WatchEvent::created(root / "a.jpg"));
    std::vector<std::vector<fs::path>> batches;
    std::stop_source stop;
    std::thread loop([&, rx = std::move(rx)]() mutable {
        worker.run(
            rx, stop.get_token(),
            [&](const std::vector<fs::path>& b) {
                batches.push_back(b);
                if (batches.size() == 1) {
                    write(root / "b.jpg");
                    tx.send(WatchEvent::created(root / "b.jpg"));
                    throw std::runtime_error("boom");
                }
                stop.request_stop();
            },
            [] { return true; }, clock);
    });
    loop.join();
    std::vector<kesta::log::testing::Line> lines;
    for (auto& line : log.lines())
        if (line.target == "kesta_core::auto_import")
            lines.push_back(std::move(line));
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1], std::vector<fs::path>{root / "b.jpg"});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, kesta::log::Level::Error);
    EXPECT_EQ(lines[0].message, "auto-import: handler panicked");
}

// --- Watcher and worker together on the real file system ---------------------------------------

TEST_F(AutoImportTree, AutoImportEveryCopiedFileIsImportedExactlyOnce) {
    auto [tx, rx] = kesta::channel<WatchEvent>();
    auto watcher = FolderWatcher::start(root, std::move(tx));
    ASSERT_TRUE(watcher.has_value()) << watcher.error().text();

    std::mutex mu;
    std::map<fs::path, int> imported;
    std::size_t total = 0;
    AutoImporter worker{root};
    std::stop_source stop;
    std::thread loop([&, rx = std::move(rx)]() mutable {
        worker.run(
            rx, stop.get_token(),
            [&](const std::vector<fs::path>& batch) {
                std::lock_guard lock(mu);
                for (const auto& p : batch)
                    ++imported[p];
                total += batch.size();
            },
            [] { return true; });
    });

    // Files arrive over about 1.5 s: some written in place in two chunks, some written under a
    // temporary name and renamed, and a prepared folder with nested media moved in at the end.
    constexpr int kFiles = 240;
    std::set<fs::path> want;
    fs::create_directories(root / "cards");
    for (int i = 0; i < kFiles; ++i) {
        const fs::path name = root / "cards" / ("IMG_" + std::to_string(1000 + i) + ".JPG");
        if (i % 3 == 0) {
            write(name.string() + ".tmp", std::string(2048, 'a'));
            fs::rename(name.string() + ".tmp", name);
        } else {
            write(name, std::string(1024, 'a'));
            append(name, std::string(1024, 'b'));
        }
        want.insert(name);
        if (i % 16 == 15)
            std::this_thread::sleep_for(100ms);
    }
    auto outside = make_shoot(base / "outside");
    fs::rename(outside, root / "shoot");
    for (const auto& p : expected(root / "shoot"))
        want.insert(p);

    auto deadline = std::chrono::steady_clock::now() + 8s;
    for (;;) {
        {
            std::lock_guard lock(mu);
            if (imported.size() >= want.size() || std::chrono::steady_clock::now() > deadline)
                break;
        }
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(1200ms); // long enough for a second import to show
    stop.request_stop();
    loop.join();

    std::lock_guard lock(mu);
    std::set<fs::path> got;
    for (const auto& [p, n] : imported) {
        got.insert(p);
        EXPECT_EQ(n, 1) << p;
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(total, want.size());
}
