// What follows a card's copy in the application: the result, the safe light and the eject come
// as soon as the engine ends, while the thumbnails it measured are still being made and the burst
// groups follow them; and a folder automatic import watches keeps its file rules in the scans its
// source folder's own watcher starts.
#include "background/library_start.hpp"
#include "ingest/auto_import.hpp"
#include "ingest/run.hpp"
#include "ingest_support.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/core/library/auto_import.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::IngestCardRoad;

namespace {

namespace fs = std::filesystem;
namespace ing = kesta::app::ingest;
namespace eng = kesta::ingest::engine;
using kesta::ingest::card::CardFileKind;

// The names of the events seen so far, in order.
std::vector<std::string> names_of(IngestCardRoad& road) {
    std::vector<std::string> out;
    for (const auto& e : road.sink->events())
        out.push_back(e.name);
    return out;
}

std::size_t count_of(const std::vector<std::string>& names, std::string_view name) {
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

// Waits (a guard against a hang, not a timing) until `ready` holds for the events seen.
bool await(IngestCardRoad& road, const std::function<bool(const std::vector<std::string>&)>& ready) {
    for (int i = 0; i < 2000; ++i) {
        if (ready(names_of(road)))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(IngestHandover, TheResultComesWhenTheCopyEndsAndTheBurstsFollowTheThumbnails) {
    IngestCardRoad road;
    const fs::path card_root = road.media() / "CARD";
    road.keep_scan(kesta::app::testing::card_info(
        card_root.string(), {kesta::app::testing::card_file("DCIM/B0.JPG", CardFileKind::Photo, 1000)}));
    road.ingest->ratings_read.lock()->insert(ing::path_key(card_root));
    // A burst of four photos in the destination, each reported as copied.
    const fs::path dest = road.library.source / "shoot";
    std::vector<eng::RunEvent> copied;
    for (int i = 0; i < 4; ++i) {
        const fs::path p = dest / ("B" + std::to_string(i) + ".jpg");
        kesta::app::testing::write_jpeg(p, 120, 80);
        eng::FileDone f;
        f.rel = "DCIM/" + p.filename().string();
        f.dests = {p.string()};
        f.kind = CardFileKind::Photo;
        f.time_ms = 1000 + i * 500;
        f.xmp = true;
        copied.push_back(f);
    }
    road.ingest->hooks.engine = [&](const auto&, const auto&, const auto&, std::atomic<bool>&,
                                    const eng::EventSink& sink, const eng::RunEnv&) {
        for (const auto& e : copied)
            sink(e);
        eng::RunSummary s;
        s.copied = copied.size();
        s.status.state = kesta::ingest::store::CardState::Safe;
        return s;
    };
    // Every thumbnail waits until the test lets them go.
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    road.ingest->hooks.before_thumb = [&](const std::string&) {
        std::unique_lock lock(mu);
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    };

    const std::string req = R"({"req":{"root":")" + card_root.string() + R"(","show":"An","dests":[")" +
                            dest.string() +
                            R"("],"folderTemplate":"","fileTemplate":"{original}","bursts":true}})";
    ASSERT_EQ(road.reply_json("ingest_start", req), "null");

    // The result, while not one thumbnail has been made.
    ASSERT_TRUE(await(road, [](const auto& n) { return count_of(n, "ingest-done") == 1; }));
    EXPECT_EQ(count_of(names_of(road), "ingest-thumb"), 0u);
    EXPECT_TRUE(road.ingest->running.lock()->empty());
    EXPECT_EQ(road.ingest->last_done.lock()->at(card_root.string()).bursts, 0u);

    {
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(await(road, [](const auto& n) { return count_of(n, "ingest-bursts") == 1; }));
    const auto names = names_of(road);
    const auto bursts = std::find(names.begin(), names.end(), "ingest-bursts");
    EXPECT_EQ(count_of({names.begin(), bursts}, "ingest-thumb"), 4u); // every thumbnail before it
    // The summary ingest_state keeps has them too.
    const std::string listed = road.reply_json("ingest_state", "{}");
    EXPECT_NE(listed.find(R"("bursts":1)"), std::string::npos) << listed;
    EXPECT_NE(listed.find(R"("burstPhotos":4)"), std::string::npos) << listed;
    EXPECT_EQ(road.reply_json("ingest_group_bursts", R"({"root":")" + card_root.string() +
                                                         R"(","parent":"B – {show}","child":"{i}"})"),
              "1");
}

// The folder automatic import watches is a source folder whose own watcher starts scans as files
// arrive: those scans keep to the importer's rules, so a lock file or a file not yet written
// never becomes an item.
TEST(IngestHandover, AWatchedFolderNeverTakesLockFilesOrEmptyFiles) {
    IngestCardRoad road;
    // The importer and the folder's watcher end before the library they import into.
    struct Stop {
        IngestCardRoad& road;
        ~Stop() { road.ctx->runtime.stop(std::chrono::steady_clock::now() + kStopBudget); }
    } stop{road};
    const fs::path watch = road.library.core_lib.dir / "watched";
    fs::create_directories(watch);
    const auto count_scans = [](const std::vector<std::string>& n) { return count_of(n, "scan-done"); };
    ASSERT_TRUE(road.call("set_auto_import", R"({"settings":{"enabled":true,"folder":")" + watch.string() +
                                                 R"(","notify":true}})")
                    .ok);
    // The new source folder's first scan.
    ASSERT_TRUE(await(road, [&](const auto& n) { return count_scans(n) >= 1; }));
    const std::size_t scans = count_scans(names_of(road));

    kesta::app::testing::write_jpeg(watch / "~lock.jpg", 16, 16);
    std::ofstream(watch / "empty.jpg").close();
    kesta::app::testing::write_jpeg(watch / "photo.jpg", 16, 16);

    // The watcher's scan and the importer's batch have both seen the three files.
    ASSERT_TRUE(await(road, [&](const auto& n) {
        return count_scans(n) > scans && count_of(n, "auto-import-added") >= 1;
    }));
    EXPECT_EQ(road.library.core_lib.query_texts("SELECT name FROM items ORDER BY name"),
              std::vector<std::string>{"photo.jpg"});
}

// A hundred pictures dropped into the watched folder, then one written over five seconds: the row
// of that one first appears at its full size, whichever of the folder's scans and the importer
// takes it; and a picture touched after its import sends no "auto-import-added".
TEST(IngestHandover, AFileWrittenSlowlyIntoTheWatchedFolderAppearsWhole) {
    IngestCardRoad road;
    struct Stop {
        IngestCardRoad& road;
        ~Stop() { road.ctx->runtime.stop(std::chrono::steady_clock::now() + kStopBudget); }
    } stop{road};
    const fs::path watch = road.library.core_lib.dir / "watched";
    fs::create_directories(watch);
    ASSERT_TRUE(road.call("set_auto_import", R"({"settings":{"enabled":true,"folder":")" + watch.string() +
                                                 R"(","notify":true}})")
                    .ok);
    ASSERT_TRUE(await(road, [&](const auto& n) { return count_of(n, "scan-done") >= 1; }));
    for (int i = 0; i < 100; ++i)
        kesta::app::testing::write_jpeg(watch / ("drop" + std::to_string(i) + ".jpg"), 16, 16);

    // The slow one: a real picture, written a few hundred bytes at a time over five seconds.
    const fs::path whole = road.library.core_lib.dir / "whole.jpg";
    kesta::app::testing::write_jpeg(whole, 640, 480);
    const std::string bytes = read_file_text(whole).value();
    // Its last bytes wait until the scan below is done, however long that scan takes.
    std::atomic<bool> started{false}, scanned{false}, written{false};
    std::thread writer([&] {
        std::ofstream out(watch / "slow.jpg", std::ios::binary);
        const std::size_t steps = 250, step = bytes.size() / steps + 1;
        for (std::size_t at = 0; at < bytes.size(); at += step) {
            // Still being written meanwhile: its time moves on though no byte comes.
            for (int i = 0; at + step >= bytes.size() && i < 3000 && !scanned.load(); ++i) {
                fs::last_write_time(watch / "slow.jpg", fs::file_time_type::clock::now());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            out.write(bytes.data() + at, static_cast<std::streamsize>(std::min(step, bytes.size() - at)));
            out.flush();
            started.store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        written.store(true);
    });
    // A scan of the folder while the picture is being written, as the folder's own watcher starts
    // one once the hundred have landed.
    while (!started.load())
        std::this_thread::yield();
    const std::size_t scans = count_of(names_of(road), "scan-done");
    spawn_scan(road.app, road.ctx,
               road.library.core_lib.query_int("SELECT id FROM folders WHERE path='" + watch.string() + "'"));
    const bool scan_done = await(road, [&](const auto& n) { return count_of(n, "scan-done") > scans; });
    EXPECT_FALSE(written.load()) << "the picture was whole before the scan ended";
    scanned.store(true);
    if (!scan_done)
        writer.join();
    ASSERT_TRUE(scan_done);
    // Every look at the row while it is written, and after, finds it whole or not at all.
    std::vector<std::string> seen;
    for (int i = 0; i < 3000; ++i) {
        const auto sizes =
            road.library.core_lib.query_texts("SELECT CAST(size AS TEXT) FROM items WHERE name='slow.jpg'");
        seen.insert(seen.end(), sizes.begin(), sizes.end());
        if (written.load() && !sizes.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    writer.join();
    ASSERT_FALSE(seen.empty()) << "the picture never became an item";
    for (const auto& size : seen)
        EXPECT_EQ(size, std::to_string(bytes.size()));

    // Whoever catalogued it first, the importer tells of it once.
    const auto news_of = [&](const std::string& id, std::size_t from) {
        const auto events = road.sink->events();
        for (std::size_t i = from; i < events.size(); ++i)
            if (events[i].name == "auto-import-added" &&
                json::to_json(*events[i].payload.find("ids")).value().find(id) != std::string::npos)
                return true;
        return false;
    };
    const std::string slow =
        std::to_string(road.library.core_lib.query_int("SELECT id FROM items WHERE name='slow.jpg'"));
    ASSERT_TRUE(await(road, [&](const auto&) { return news_of(slow, 0); }));

    // Touched after its import, then a new picture dropped: the importer's news from then on names
    // the new picture alone.
    const std::size_t before = road.sink->events().size();
    fs::last_write_time(watch / "drop7.jpg", fs::file_time_type::clock::now());
    kesta::app::testing::write_jpeg(watch / "after.jpg", 16, 16);
    ASSERT_TRUE(await(road, [&](const auto&) {
        return road.library.core_lib.query_int("SELECT count(*) FROM items WHERE name='after.jpg'") == 1;
    }));
    const std::string after =
        std::to_string(road.library.core_lib.query_int("SELECT id FROM items WHERE name='after.jpg'"));
    ASSERT_TRUE(await(road, [&](const auto&) { return news_of(after, before); }));
    const auto events = road.sink->events();
    for (std::size_t i = before; i < events.size(); ++i) {
        if (events[i].name == "auto-import-added") {
            EXPECT_EQ(json::to_json(*events[i].payload.find("ids")).value(), "[" + after + "]");
        }
    }
}

} // namespace
