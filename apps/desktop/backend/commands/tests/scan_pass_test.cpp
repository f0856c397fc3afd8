// One folder's scan thread through the commands that start it: repeated requests, an offline
// folder, an unknown folder, an empty folder, a switched library, and the EXIF backlog's camera
// names and facts from files tagged by exiftool (JPEG, HEIF and video).
#include "folder_road.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::error_of;
using kesta::app::testing::exiftool;
using kesta::app::testing::FolderRoad;
using kesta::app::testing::Gate;
using kesta::app::testing::int_of;
using kesta::app::testing::write_jpeg;

TEST(ScanPass, CameraNameFromMakerAndModel) {
    using O = std::optional<std::string>;
    struct Case {
        O make, model, camera;
    } cases[] = {
        {"Canon", "Canon EOS R5", "Canon EOS R5"},
        {"SONY", "ILCE-7M3", "SONY ILCE-7M3"},
        {"NIKON CORPORATION", "NIKON Z 6", "NIKON CORPORATION NIKON Z 6"},
        {std::nullopt, "X100V", "X100V"},
        {"FUJIFILM", std::nullopt, std::nullopt},
        {"canon", "Canon EOS R5", "canon Canon EOS R5"}, // case counts
    };
    for (const auto& c : cases)
        EXPECT_EQ(camera_name(c.make, c.model), c.camera)
            << c.make.value_or("-") << "/" << c.model.value_or("-");
}

TEST(ScanPass, RequestsDuringARunGiveExactlyOneMoreRun) {
    FolderRoad road;
    auto src = road.source("a");
    write_jpeg(src / "x.jpg", 8, 8);
    const auto id = kesta::app::testing::add_folder(*road.lib, src);
    road.gate = std::make_shared<Gate>();

    ASSERT_TRUE(road.call("rescan_folder", "folderId", json::Value(id)).ok);
    road.gate->await_arrivals(1);
    for (int i = 0; i < 2; ++i) {
        Reply r = road.call("rescan_folder", "folderId", json::Value(id));
        ASSERT_TRUE(r.ok) << error_of(r);
        EXPECT_TRUE(r.body.is_null());
    }
    road.gate->open();
    road.threads.join_all();
    EXPECT_EQ(road.threads.count(fmt::format("scan-{}", id)), 1);
    EXPECT_EQ(road.passes.load(), 2);
    EXPECT_EQ(road.payloads("scan-done").size(), 2u);
    EXPECT_FALSE(road.ctx->runtime.scanning.lock()->contains(id));
}

TEST(ScanPass, RenamedAwayFolderIsReportedOfflineAndKeepsItsItems) {
    FolderRoad road;
    auto src = road.source("card");
    write_jpeg(src / "x.jpg", 8, 8);
    write_jpeg(src / "y.jpg", 8, 8);
    Reply added = road.add(src);
    ASSERT_TRUE(added.ok) << error_of(added);
    const auto id = int_of(added.body, "id");
    road.threads.join_all();
    road.sql("UPDATE items SET rating=4");
    const auto before = road.events().size();

    std::filesystem::rename(src, road.dir / "elsewhere");
    ASSERT_TRUE(road.call("rescan_folder", "folderId", json::Value(id)).ok);
    road.threads.join_all();

    auto events = road.events();
    std::vector<std::string> names;
    for (auto i = before; i < events.size(); ++i)
        names.push_back(events[i].name);
    EXPECT_EQ(names, (std::vector<std::string>{"folders-status", "scan-error"}));
    const auto& status = events[before].payload;
    ASSERT_TRUE(status.as_array() && status.as_array()->size() == 1);
    EXPECT_EQ(*status.as_array()->at(0).find("online"), json::Value(false));
    EXPECT_EQ(events[before + 1].payload,
              json::Value(offline_message(std::filesystem::canonical(road.dir.path()) / "src/card")));
    EXPECT_EQ(road.sql("select count(*), sum(missing), sum(rating) from items"), "2|0|8");
}

TEST(ScanPass, UnknownFolderEndsWithItsErrorAlone) {
    FolderRoad road;
    Reply r = road.call("rescan_folder", "folderId", json::Value(4242));
    ASSERT_TRUE(r.ok) << error_of(r);
    EXPECT_TRUE(r.body.is_null());
    road.threads.join_all();
    EXPECT_EQ(road.names(), std::vector<std::string>{"scan-error"});
    EXPECT_EQ(road.payloads("scan-error").at(0), json::Value("not found: folder 4242"));
}

TEST(ScanPass, EmptyFolderFinishesItsThumbnailsAtZero) {
    FolderRoad road;
    Reply added = road.add(road.source("empty"));
    ASSERT_TRUE(added.ok) << error_of(added);
    road.threads.join_all();
    // Nothing found: no library-changed from the scan itself, and the bar is told it is done.
    auto names = road.names();
    EXPECT_EQ(names,
              (std::vector<std::string>{"library-changed", "folders-status", "scan-done", "warm-progress"}));
    auto warm = road.payloads("warm-progress").at(0);
    EXPECT_EQ(int_of(warm, "done"), 0);
    EXPECT_EQ(int_of(warm, "total"), 0);
}

TEST(ScanPass, ScanOfASwitchedAwayLibraryStaysSilent) {
    FolderRoad road;
    auto src = road.source("a");
    write_jpeg(src / "x.jpg", 8, 8);
    const auto id = kesta::app::testing::add_folder(*road.lib, src);
    auto old_ctx = road.ctx;
    road.gate = std::make_shared<Gate>();
    spawn_scan(road.app, old_ctx, id);
    road.gate->await_arrivals(1);
    // The switch: another context in place, and the old runtime asked to stop.
    road.state->replace_ctx(new_ctx(road.lib, "Other", road.dir / "other.sqlite"));
    old_ctx->runtime.threads.request_stop();
    road.gate->open();
    road.threads.join_all();
    EXPECT_TRUE(road.events().empty());
    // The stop reaches into the library's walk: the folder is left for the next scan.
    EXPECT_EQ(road.sql("select count(*), count(width) from items"), "0|0");
}

TEST(ScanPass, ExifBacklogStoresCameraNames) {
    FolderRoad road;
    auto src = road.source("shoot");
    write_jpeg(src / "canon.jpg", 16, 12);
    write_jpeg(src / "nikon.jpg", 16, 12);
    write_jpeg(src / "maker_only.jpg", 16, 12);
    write_jpeg(src / "plain.jpg", 16, 12);
    kesta::app::testing::write_file(src / "clip.mp4", "a video no reader can make sense of");
    exiftool("-Make=Canon '-Model=Canon EOS R5' -ExposureTime=1/250 -FNumber=2.8 -ISO=400 -FocalLength=35 "
             "'-DateTimeOriginal=2024:05:01 10:20:30' -LensModel=RF50",
             src / "canon.jpg");
    exiftool("'-Make=NIKON CORPORATION' '-Model=NIKON Z 6'", src / "nikon.jpg");
    exiftool("-Make=FUJIFILM", src / "maker_only.jpg");

    ASSERT_TRUE(road.add(src).ok);
    road.threads.join_all();
    EXPECT_EQ(road.sql("select name, coalesce(camera,'-') from items order by name"),
              "canon.jpg|Canon EOS R5\nclip.mp4|-\nmaker_only.jpg|-\nnikon.jpg|NIKON CORPORATION NIKON Z "
              "6\nplain.jpg|-");
    EXPECT_EQ(
        road.sql("select lens, focal_mm, aperture, shutter, iso, taken_at from items where name='canon.jpg'"),
        "RF50|35.0|2.8|1/250|400|2024-05-01T10:20:30");
    // Every file is read once, the unreadable video too: none waits for another run.
    EXPECT_EQ(road.sql("select count(*) from items where exif_checked=0"), "0");
    // Hashes too.
    EXPECT_EQ(road.sql("select count(*) from items where quick_hash is null"), "0");
}

// HEIF photos and videos are read by the scan's EXIF step like any picture: their facts are there
// once the folder is added, with no re-analysis.
TEST(ScanPass, HeifAndVideoFactsAfterAddingTheFolder) {
    FolderRoad road;
    use_folder_hooks(*road.hooks);
    road.hooks->watch_start = road.watchers.starter();
    auto src = road.source("phone");
    const auto run = [](const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; };
    write_jpeg(road.dir / "plain.jpg", 64, 48);
    run("heif-enc -q 50 '" + (road.dir / "plain.jpg").string() + "' -o '" + (src / "photo.heic").string() +
        "' >/dev/null 2>&1");
    exiftool(
        "-Make=Apple '-Model=iPhone 15 Pro' '-LensModel=iPhone 15 Pro back camera 6.86mm f/1.78' "
        "-ExposureTime=1/120 -FNumber=1.8 -ISO=80 -FocalLength=6.9 '-DateTimeOriginal=2024:06:01 09:08:07'",
        src / "photo.heic");
    const std::string quiet = "ffmpeg -nostdin -v error -y ";
    run(quiet + "-f lavfi -i testsrc=duration=3:size=320x240:rate=10 -c:v libx264 -preset ultrafast '" +
        (src / "clip.mov").string() + "'");
    exiftool("-UserData:Make=Apple '-UserData:Model=iPhone 15 Pro'", src / "clip.mov");

    ASSERT_TRUE(road.add(src).ok);
    road.threads.join_all();
    EXPECT_EQ(
        road.sql("select name, camera, coalesce(lens,'-'), coalesce(shutter,'-'), coalesce(iso,'-'), "
                 "coalesce(taken_at,'-'), coalesce(duration_ms,'-'), exif_checked from items order by name"),
        "clip.mov|Apple iPhone 15 Pro|-|-|-|-|3000|1\n"
        "photo.heic|Apple iPhone 15 Pro|iPhone 15 Pro back camera 6.86mm "
        "f/1.78|1/120|80|2024-06-01T09:08:07|-|1");
    // What the inspector shows.
    auto detail = road.ctx->lib->listing().item_detail(
        std::stoll(road.sql("select id from items where name='photo.heic'")));
    ASSERT_TRUE(detail && *detail);
    EXPECT_EQ((*detail)->exif.taken_at, "2024-06-01T09:08:07");
    EXPECT_EQ((*detail)->exif.camera, "Apple iPhone 15 Pro");
    EXPECT_EQ((*detail)->exif.iso, 80);
}

TEST(ScanPass, ThumbnailProgressIsThrottledAndUnreadableFilesKeepNoSize) {
    FolderRoad road;
    // Time stands still: no interval ever passes, so only the last item and the closing report
    // may speak.
    road.hooks->clock = std::make_shared<kesta::app::testing::ManualClock>();
    auto src = road.source("mixed");
    for (int i = 0; i < 6; ++i)
        write_jpeg(src / fmt::format("p{}.jpg", i), 10, 10);
    kesta::app::testing::write_file(src / "broken.jpg", "not a picture at all");

    ASSERT_TRUE(road.add(src).ok);
    road.threads.join_all();
    auto warm = road.payloads("warm-progress");
    ASSERT_FALSE(warm.empty());
    EXPECT_LE(warm.size(), 2u);
    for (const auto& w : warm) {
        EXPECT_EQ(int_of(w, "done"), 7);
        EXPECT_EQ(int_of(w, "total"), 7);
    }
    // The damaged file keeps an absent size, is flagged as read, and ended nothing early.
    EXPECT_EQ(road.sql("select name, coalesce(width,'-'), exif_checked from items where name='broken.jpg'"),
              "broken.jpg|-|1");
    EXPECT_EQ(road.sql("select count(width) from items"), "6");
}

// The warm-up starts with the newest items, where the gallery opens. Each of the two warm
// workers holds its first decode until the other has arrived, so the first two decodes are the
// first two items handed out, whichever thread runs first.
TEST(ScanPass, WarmUpDecodesTheNewestItemsFirst) {
    FolderRoad road;
    auto src = road.source("shoot");
    for (int i = 0; i < 6; ++i)
        write_jpeg(src / fmt::format("p{}.jpg", i), 10, 10);
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> decoded;
    road.state->thumbs->set_decoder([&](const std::string& path, std::uint32_t,
                                        decode::PreviewMode) -> Result<decode::Preview, decode::DecodeError> {
        std::unique_lock lk(mu);
        decoded.push_back(std::filesystem::path(path).filename().string());
        cv.notify_all();
        cv.wait_for(lk, std::chrono::seconds(5), [&] { return decoded.size() >= 2; });
        return fail(decode::DecodeError::no_preview());
    });
    ASSERT_TRUE(road.add(src).ok);
    road.threads.join_all();
    ASSERT_EQ(decoded.size(), 6u);
    std::vector<std::string> first(decoded.begin(), decoded.begin() + 2);
    std::sort(first.begin(), first.end());
    const std::string newest = road.sql("select name from items order by id desc limit 2");
    std::vector<std::string> expected;
    std::istringstream lines(newest);
    for (std::string line; std::getline(lines, line);)
        expected.push_back(line);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(first, expected);
}

TEST(ScanPass, MediaFactsOfVideosSongsAndFontsThroughTheApplicationsHooks) {
    FolderRoad road;
    use_folder_hooks(*road.hooks);
    road.hooks->watch_start = road.watchers.starter(); // the test's watchers, as before
    auto src = road.source("media");
    const auto run = [](const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; };
    const std::string quiet = "ffmpeg -nostdin -v error -y ";
    run(quiet + "-f lavfi -i testsrc=duration=5:size=1920x1080:rate=10 -c:v libx264 -preset ultrafast '" +
        (road.dir / "plain.mov").string() + "'");
    // FFmpeg 5.1 takes the "rotate" tag when it copies a stream.
    run(quiet + "-i '" + (road.dir / "plain.mov").string() + "' -c copy -metadata:s:v rotate=90 '" +
        (src / "clip.mov").string() + "'");
    exiftool("-UserData:Make=Canon '-UserData:Model=Canon EOS R5'", src / "clip.mov");
    run(quiet + "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -c:a libmp3lame '" +
        (src / "song.mp3").string() + "'");
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", src / "face.ttf");
    kesta::app::testing::write_file(src / "noise.mov", std::string(300, 'x'));

    ASSERT_TRUE(road.add(src).ok);
    road.threads.join_all();
    const std::string rows =
        road.sql("select name, coalesce(width,'-'), coalesce(height,'-'), "
                 "coalesce(duration_ms,'-'), coalesce(camera,'-') from items order by name");
    const auto lines = [&] {
        std::vector<std::string> out;
        std::istringstream in(rows);
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }();
    ASSERT_EQ(lines.size(), 4u) << rows;
    EXPECT_EQ(lines[0], "clip.mov|1080|1920|5000|Canon EOS R5");
    EXPECT_EQ(lines[1], "face.ttf|600|600|-|-");
    EXPECT_EQ(lines[2], "noise.mov|-|-|-|-");
    EXPECT_TRUE(lines[3].starts_with("song.mp3|280|140|20"))
        << lines[3]; // about 2,0xx ms with the encoder's padding

    // Every media file is measured once: none waits for another run.
    EXPECT_EQ(road.sql("select count(*) from items where media_checked=0"), "0");
}
