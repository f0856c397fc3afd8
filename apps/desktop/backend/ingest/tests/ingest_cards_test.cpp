// The card watcher (its poll step, then the loop over fake volumes) and the card commands: the
// mounted cards, a card's scan and view, and revealing what a finished run produced.
#include "ingest/settings.hpp"
#include "ingest/watcher.hpp"
#include "ingest_support.hpp"

#include "kesta/app/app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::IngestCardRoad;

namespace {

namespace fs = std::filesystem;
namespace ing = kesta::app::ingest;
namespace cardb = kesta::ingest::testing;
namespace ingt = kesta::app::testing;

ing::CardEvent card_added(const std::string& root) {
    return {ing::kCardEvent, ing::CardEntry{root, fs::path(root).filename().string()}};
}
// A removal carries the root with an empty label, unlike an added card, whose label is the last
// part of its path.
ing::CardEvent card_removed(const std::string& root) {
    return {ing::kCardRemovedEvent, ing::CardEntry{root, ""}};
}

// Waits up to 10 s for the road's events to include `name`.
bool wait_for_card_event(IngestCardRoad& road, std::string_view name) {
    for (int i = 0; i < 1000; ++i) {
        // Looks through all events so far, not just new ones, so an event that came before the
        // call also counts. Waiting twice for the same name would be met by the first event both
        // times.
        for (const auto& e : road.sink->events())
            if (e.name == name)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

TEST(CardWatcher, PollStepAnnouncesNewCardsThenRemovals) {
    struct Case {
        const char* what;
        std::set<fs::path> previous;
        std::vector<std::string> listed;
        bool auto_open;
        std::vector<ing::CardEvent> events;
        // How many times the poll asked for the settings. They are read once for each new card and
        // not at all for removals or an unchanged list, so a quiet poll costs no settings read.
        int reads;
    };
    // Additions come first, in path order, then removals: with Z known and B, A listed, the events
    // are A added, B added, Z removed. A card that comes back under another path counts as one
    // addition and one removal. Turning autoOpen off silences additions only. A doubled slash
    // makes no difference, because paths are compared part by part.
    const Case cases[] = {
        {"no change", {"/media/u/A"}, {"/media/u/A"}, true, {}, 0},
        {"a new card", {}, {"/media/u/A"}, true, {card_added("/media/u/A")}, 1},
        {"autoOpen off", {}, {"/media/u/A"}, false, {}, 1},
        {"removal whatever autoOpen says", {"/media/u/A"}, {}, false, {card_removed("/media/u/A")}, 0},
        {"remounted elsewhere",
         {"/media/u/A"},
         {"/media/u/A1"},
         true,
         {card_added("/media/u/A1"), card_removed("/media/u/A")},
         1},
        {"two at once before a removal",
         {"/media/u/Z"},
         {"/media/u/B", "/media/u/A"},
         true,
         {card_added("/media/u/A"), card_added("/media/u/B"), card_removed("/media/u/Z")},
         2},
        {"the same path spelt twice", {"/media/u/A"}, {"/media/u//A"}, true, {}, 0},
        {"an unreadable mount table",
         {"/media/u/A", "/media/u/B"},
         {},
         true,
         {card_removed("/media/u/A"), card_removed("/media/u/B")},
         0},
    };
    for (const auto& c : cases) {
        int reads = 0;
        auto poll = ing::poll_cards(c.previous, c.listed, [&] {
            ++reads;
            ing::IngestSettings s;
            s.auto_open = c.auto_open;
            return s;
        });
        EXPECT_EQ(poll.events, c.events) << c.what;
        EXPECT_EQ(reads, c.reads) << c.what;
        // The new set equals what was listed even when nothing was announced. A card that arrived
        // with autoOpen off is therefore already known at the next poll and is not announced late
        // if the setting is turned on.
        EXPECT_EQ(poll.cards, std::set<fs::path>(c.listed.begin(), c.listed.end())) << c.what;
    }
}

TEST(CardWatcher, LoopIsSilentAboutCardsPresentAtStartAndStopsWhenAsked) {
    IngestCardRoad road;
    const fs::path early = road.mount_card("EARLY");
    std::stop_source stop;
    std::jthread watcher([&] { ing::watch_cards(road.feature->events(), road.ingest, stop.get_token()); });
    // Gives the loop time to take its first look while only EARLY is mounted. If LATER were
    // mounted before that look, it would count as present at the start and the wait for its event
    // would run out.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Not announced, but listed.
    EXPECT_EQ(
        road.reply_json("ingest_list_cards", "{}"),
        json::to_json(json::to_value(std::vector<ing::CardEntry>{ing::card_entry(early)}).value()).value());
    const fs::path later = road.mount_card("LATER");
    ASSERT_TRUE(wait_for_card_event(road, "ingest-card"));
    road.unmount(early);
    ASSERT_TRUE(wait_for_card_event(road, "ingest-card-removed"));
    const auto asked = std::chrono::steady_clock::now();
    // The loop was given the token of this stop source, not the jthread's own, so the request has
    // to come before the join. The time limit below shows that the loop does not sit out a long
    // sleep first.
    stop.request_stop();
    watcher.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));

    // Read after the join, when the watcher can add nothing more. Comparing the whole list also
    // proves that EARLY was never announced as added and that no event came twice.
    std::vector<std::string> seen;
    for (const auto& e : road.sink->events())
        seen.push_back(e.name + " " + json::to_json(e.payload).value());
    EXPECT_EQ(seen,
              (std::vector<std::string>{
                  "ingest-card " + json::to_json(json::to_value(ing::card_entry(later)).value()).value(),
                  "ingest-card-removed " +
                      json::to_json(json::to_value(ing::CardEntry{early.string(), ""}).value()).value(),
              }));
}

TEST(CardCommands, AnswerNotReadyUntilTheStateIsRegistered) {
    IngestCardRoad road(false);
    // The arguments are well formed for each command, so the missing state is the only reason left
    // for the error.
    for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
             {"ingest_list_cards", "{}"},
             {"ingest_scan_card", R"({"root":"/media/u/A"})"},
             {"ingest_reveal", R"({"path":"/x","open":true})"},
             {"ingest_analyze", R"({"root":"/a","clockOffsetS":0,"gapMin":20,"show":"An"})"},
             {"ingest_preview_name", R"({"folderTemplate":"","fileTemplate":"","show":"","client":""})"},
         })
        EXPECT_EQ(road.reply_json(name, args), "error: ingest not ready") << name;
    // The state is still missing here, yet the argument error is what comes back: arguments are
    // decoded before the state is looked up.
    EXPECT_EQ(
        road.reply_json("ingest_analyze", R"({"root":"/a","clockOffsetS":1.5,"gapMin":20,"show":"An"})"),
        "error: invalid args `clockOffsetS` for command `ingest_analyze`: invalid type: floating point "
        "`1.5`, expected i64");
}

TEST(CardCommands, ListCardsAnswersTheMountedCardsInPathOrder) {
    IngestCardRoad road;
    EXPECT_EQ(road.reply_json("ingest_list_cards", "{}"), "[]");
    const fs::path b = road.mount_card("B_CARD");
    const fs::path a = road.mount_card("A_CARD");
    fs::create_directories(road.media() / "NOT_A_CARD");
    // The folder exists and is among the volumes, but it must not appear in the answer: being
    // mounted is not enough to be a card.
    road.volumes->set(road.media() / "NOT_A_CARD", {});
    EXPECT_EQ(road.reply_json("ingest_list_cards", "{}"),
              json::to_json(
                  json::to_value(std::vector<ing::CardEntry>{ing::card_entry(a), ing::card_entry(b)}).value())
                  .value());
}

TEST(CardCommands, ScanCardAnswersTheViewAndKeepsTheScan) {
    IngestCardRoad road;
    const fs::path root = road.mount_card("EOS_DIGITAL");
    ingt::put_camera_photo(root / "DCIM" / "100" / "B.JPG", "2024:05:01 10:00:02", 3);
    ingt::put_camera_photo(root / "DCIM" / "100" / "A.JPG", "2024:05:01 10:00:01");
    // The clip's time is in seconds since the epoch, while the photos carry a wall-clock text.
    // That text is read as UTC, so 10:00:01 becomes 1714557601000 ms below.
    ingt::put_clip(root / "DCIM" / "100" / "C.MP4", 1714557600); // 10:00:00, before both photos
    cardb::write_text(root / "DCIM" / "100" / "A.XMP", "<x/>");
    cardb::write_text(root / "MISC.TXT", "x");

    const std::string args = R"({"root":)" + json::to_json(json::Value(root.string())).value() + "}";
    Reply r = road.call("ingest_scan_card", args);
    ASSERT_TRUE(r.ok) << IngestCardRoad::said(r);
    const json::Value& v = r.body;
    EXPECT_EQ(*v.find("root")->as_string(), root.string());
    EXPECT_EQ(*v.find("label")->as_string(), "EOS_DIGITAL");
    EXPECT_TRUE(v.find("fingerprint")->as_string()->starts_with("p"));
    EXPECT_EQ(*v.find("photos")->as_u64(), 2u);
    EXPECT_EQ(*v.find("videos")->as_u64(), 1u);
    // MISC.TXT is counted here only. The 4 files are the two photos, the clip and the sidecar, so
    // the sidecar is part of the scan although it is neither a photo nor a video.
    EXPECT_EQ(*v.find("skippedOther")->as_u64(), 1u);
    EXPECT_EQ(*v.find("files")->as_u64(), 4u);
    EXPECT_EQ(*v.find("firstMs")->as_u64(), 1714557600000u);
    EXPECT_EQ(*v.find("lastMs")->as_u64(), 1714557602000u);
    // Both photos yield a camera name, but a name is listed once.
    EXPECT_EQ(json::to_json(*v.find("cameras")).value(), R"(["Sony ILCE-7M4"])");
    EXPECT_EQ(*v.find("sampleName")->as_string(), "A.JPG") << "the first photo, not the earlier clip";
    EXPECT_EQ(*v.find("sampleMs")->as_u64(), 1714557601000u);
    EXPECT_EQ(*v.find("status")->find("state")->as_string(), "new");
    EXPECT_EQ(*v.find("status")->find("total")->as_u64(), 4u);
    EXPECT_TRUE(v.find("capacity")->is_null());
    EXPECT_TRUE(v.find("usbLinkMbps")->is_null());
    EXPECT_EQ(road.ingest->scans.lock()->at(ing::path_key(root)).files.size(), 4u);

    // A second scan replaces the kept one and clears the ratings mark.
    road.ingest->ratings_read.lock()->insert(ing::path_key(root));
    fs::remove(root / "MISC.TXT");
    // Of the two deleted files only the sidecar was in the kept scan, so the count goes from 4 to
    // 3, not to 2.
    fs::remove(root / "DCIM" / "100" / "A.XMP");
    ASSERT_TRUE(road.call("ingest_scan_card", args).ok);
    EXPECT_TRUE(road.ingest->ratings_read.lock()->empty());
    EXPECT_EQ(road.ingest->scans.lock()->at(ing::path_key(root)).files.size(), 3u);
}

TEST(CardCommands, ScanCardOfOddCards) {
    IngestCardRoad road;
    auto scan = [&](const fs::path& p) {
        return road.reply_json("ingest_scan_card",
                               R"({"root":)" + json::to_json(json::Value(p.string())).value() + "}");
    };
    cardb::write_text(road.media() / "file.txt", "x");
    EXPECT_EQ(scan(road.media() / "file.txt"),
              "error: " + (road.media() / "file.txt").string() + ": not a folder");
    EXPECT_EQ(scan(road.media() / "gone"),
              "error: " + (road.media() / "gone").string() + ": No such file or directory (os error 2)");
    // A failed scan must leave nothing behind that a later analysis could take for a read card.
    EXPECT_TRUE(road.ingest->scans.lock()->empty());

    const fs::path empty = road.mount_card("EMPTY");
    auto v = json::parse_value(scan(empty)).value();
    EXPECT_EQ(*v.find("files")->as_u64(), 0u);
    // A card without files is a success. The sample falls back to an empty name and 0, while the
    // first and last times are null, so here 0 does not mean that a time was found.
    EXPECT_EQ(*v.find("sampleName")->as_string(), "");
    EXPECT_EQ(*v.find("sampleMs")->as_u64(), 0u);
    EXPECT_TRUE(v.find("firstMs")->is_null());
    EXPECT_TRUE(v.find("lastMs")->is_null());
    EXPECT_EQ(
        json::to_json(*v.find("status")).value(),
        R"({"copied":0,"destOffline":0,"lastIngestMs":null,"lastShow":null,"mismatched":0,"missingBytes":0,)"
        R"("safe":0,"state":"new","total":0,"unread":0})");

    const fs::path clips = road.mount_card("CLIPS");
    ingt::put_clip(clips / "PRIVATE" / "M4ROOT" / "CLIP" / "C0002.MP4", 1714557700);
    // The higher-numbered clip is the earlier one, by 100 seconds. With no photo on the card the
    // sample comes from the clips, and it is chosen by time, not by name.
    ingt::put_clip(clips / "PRIVATE" / "M4ROOT" / "CLIP" / "C0001.MP4", 1714557800);
    v = json::parse_value(scan(clips)).value();
    EXPECT_EQ(*v.find("sampleName")->as_string(), "C0002.MP4");
    EXPECT_EQ(*v.find("sampleMs")->as_u64(), 1714557700000u);
}

TEST(CardCommands, RevealOpensOnlyWhatARunRegistered) {
    IngestCardRoad road;
    auto& services = dynamic_cast<RecordingServices&>(road.app.services());
    EXPECT_EQ(road.reply_json("ingest_reveal", R"({"path":"/d1/2024-05-01_An","open":false})"),
              "error: Đường dẫn không thuộc lượt chép thẻ");
    // The refusal comes before the desktop services are touched, so no call is recorded.
    EXPECT_TRUE(services.calls().empty());

    road.ingest->reveal.lock()->insert(ing::path_key("/d1/2024-05-01_An"));
    road.ingest->reveal.lock()->insert(ing::path_key("/d1/2024-05-01_An/report.txt"));
    // The trailing slash is dropped for the lookup only; the service receives the path as it was
    // sent, as the recorded arguments below show.
    EXPECT_EQ(road.reply_json("ingest_reveal", R"({"path":"/d1/2024-05-01_An/","open":false})"), "null");
    EXPECT_EQ(road.reply_json("ingest_reveal", R"({"path":"/d1/2024-05-01_An/report.txt","open":true})"),
              "null");
    // The folder holding this file is registered, but that does not extend to what lies inside it:
    // each path needs an entry of its own.
    EXPECT_EQ(road.reply_json("ingest_reveal", R"({"path":"/d1/2024-05-01_An/other.txt","open":true})"),
              "error: Đường dẫn không thuộc lượt chép thẻ");
    ASSERT_EQ(services.calls().size(), 2u);
    EXPECT_EQ(services.calls()[0].op, "reveal");
    EXPECT_EQ(json::to_json(services.calls()[0].args).value(), R"({"path":"/d1/2024-05-01_An/"})");
    EXPECT_EQ(services.calls()[1].op, "open_path");
    EXPECT_EQ(json::to_json(services.calls()[1].args).value(), R"({"path":"/d1/2024-05-01_An/report.txt"})");
}

TEST(CardWatcher, ReadsAutoOpenFromTheSettingsFileOrTakesTheDefault) {
    IngestCardRoad without(false);
    // Even on a road built without the registered state the watcher gets usable settings, with
    // autoOpen on.
    EXPECT_TRUE(ing::watcher_settings(without.ingest.get()).auto_open);
    IngestCardRoad road;
    EXPECT_TRUE(ing::watcher_settings(road.ingest.get()).auto_open) << "no file";
    cardb::write_text(road.ingest->folder() / "settings.json", R"({"autoOpen":false})");
    EXPECT_FALSE(ing::watcher_settings(road.ingest.get()).auto_open);
    // One bad value discards the whole file. The autoOpen false beside it is lost too, and the
    // default of true comes back.
    cardb::write_text(road.ingest->folder() / "settings.json", R"({"autoOpen":false,"gapMin":-1})");
    EXPECT_TRUE(ing::watcher_settings(road.ingest.get()).auto_open) << "a file that does not read";
}
