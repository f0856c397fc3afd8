// ingest_analyze over kept scans: the show's saved segments or an automatic split, the counts
// over photos, the camera's stored offset, and ratings read once per scan of the card.
#include "ingest/analyze.hpp"
#include "ingest/settings.hpp"
#include "ingest_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::IngestCardRoad;

namespace {

namespace fs = std::filesystem;
namespace ana = kesta::app::ingest;
namespace anat = kesta::app::testing;
using kesta::ingest::card::CardFileKind;
using kesta::ingest::segments::SegmentSummary;

constexpr std::int64_t kT0 = 1714550400000; // 2024-05-01T08:00:00Z
// Milliseconds in a minute. Shot times are in milliseconds, while the arguments below give the
// clock offset in seconds and the gap in minutes.
constexpr std::int64_t kMin = 60'000;

// Builds the arguments as text so that a case can add members of its own: `more` goes in just
// before the closing brace and must bring its leading comma, as in `,"resplit":true`. Root and
// show pass through the JSON writer, which quotes and escapes them.
std::string analyze_args(const std::string& root, std::int64_t offset, std::uint32_t gap,
                         const std::string& show, const std::string& more = "") {
    return R"({"root":)" + json::to_json(json::Value(root)).value() + R"(,"clockOffsetS":)" +
           std::to_string(offset) + R"(,"gapMin":)" + std::to_string(gap) + R"(,"show":)" +
           json::to_json(json::Value(show)).value() + more + "}";
}

ana::IngestAnalysis analysis(std::uint64_t rated, std::uint64_t locked, std::vector<SegmentSummary> segments,
                             bool from_show, std::optional<std::int64_t> saved_offset) {
    return ana::IngestAnalysis{rated, locked, std::move(segments), from_show, saved_offset};
}

SegmentSummary seg(std::int64_t start, std::int64_t end, std::string name, std::uint64_t count) {
    return SegmentSummary{start, end, std::move(name), count};
}

} // namespace

// The scans are put in place first and the table then runs over them, so cases differ only in
// their arguments. The /cards folders are never created here: the command has to answer from the
// kept scans alone.
TEST(IngestAnalyze, SegmentsCountsAndOffsetForTheShow) {
    IngestCardRoad road;
    ana::IngestSettings settings;
    // The second show is stored with an empty list, which has to act as if nothing were saved and
    // fall back to the automatic split.
    settings.show_segments = {{"Cưới An", {{kT0 + 60 * kMin, "Lễ"}, {kT0 + 120 * kMin, "Tiệc"}}},
                              {"Trống", {}}};
    // The stored offset is reported, not applied: with clockOffsetS 0 the expected times stay at
    // kT0 instead of moving by 120 seconds. The entry for the other camera must not be picked up.
    settings.clock_offsets = {{"Sony ILCE-7M4", 120}, {"Other", 5}};
    ASSERT_TRUE(ana::save_settings(road.ingest->folder(), settings));

    // The sidecar and the video carry ratings and locks of their own, yet the cases expect 1 rated
    // and 1 locked, from 1.JPG and 2.JPG. For segments the video counts as a shot and the sidecar
    // does not, so the stretch at 65 minutes holds one file, not two.
    const std::vector<kesta::ingest::card::CardFile> wedding = {
        anat::card_file("DCIM/1.JPG", CardFileKind::Photo, kT0, 2),
        anat::card_file("DCIM/2.JPG", CardFileKind::Photo, kT0 + 10 * kMin, 0, true),
        anat::card_file("DCIM/3.JPG", CardFileKind::Photo, kT0 + 65 * kMin),
        anat::card_file("DCIM/3.XMP", CardFileKind::Sidecar, kT0 + 65 * kMin, 5, true),
        anat::card_file("DCIM/4.MP4", CardFileKind::Video, kT0 + 125 * kMin, 4, true),
    };
    road.keep_scan(anat::card_info("/cards/WED", wedding, {"Sony ILCE-7M4"}));
    // With a 20-minute break the shots at 0 and 10 minutes stay together, while the steps of 55
    // and 60 minutes each open a new segment. The ends are the first and last shot, so a lone shot
    // gives equal ends.
    const auto automatic = std::vector<SegmentSummary>{seg(kT0, kT0 + 10 * kMin, "Gia tiên", 2),
                                                       seg(kT0 + 65 * kMin, kT0 + 65 * kMin, "Rước dâu", 1),
                                                       seg(kT0 + 125 * kMin, kT0 + 125 * kMin, "Lễ", 1)};
    auto moved = automatic;
    for (auto& s : moved) {
        s.start_ms += 3'600'000;
        s.end_ms += 3'600'000;
    }

    // Six stretches two hours apart; one second-long gap pattern around the break.
    std::vector<kesta::ingest::card::CardFile> six;
    for (int i = 0; i < 6; ++i)
        six.push_back(anat::card_file("DCIM/S" + std::to_string(i) + ".JPG", CardFileKind::Photo,
                                      kT0 + i * 120 * kMin));
    road.keep_scan(anat::card_info("/cards/SIX", six));
    // The steps are 60,000 ms and 60,001 ms. With a one-minute break only the second one splits,
    // so a gap has to be longer than the break, not equal to it.
    road.keep_scan(
        anat::card_info("/cards/GAP", {anat::card_file("a.JPG", CardFileKind::Photo, kT0),
                                       anat::card_file("b.JPG", CardFileKind::Photo, kT0 + kMin),
                                       anat::card_file("c.JPG", CardFileKind::Photo, kT0 + 2 * kMin + 1)}));
    road.keep_scan(anat::card_info("/cards/GAP20",
                                   {anat::card_file("a.JPG", CardFileKind::Photo, kT0),
                                    anat::card_file("b.JPG", CardFileKind::Photo, kT0 + 20 * kMin),
                                    anat::card_file("c.JPG", CardFileKind::Photo, kT0 + 40 * kMin + 1)}));
    road.keep_scan(anat::card_info(
        "/cards/CLIPS", {anat::card_file("C1.MP4", CardFileKind::Video, kT0, 3, true)}, {"Sony ILCE-7M4"}));
    // Neither kind is a shot, so the answer is a success with an empty segment list rather than an
    // error.
    road.keep_scan(anat::card_info("/cards/SIDE", {anat::card_file("a.XMP", CardFileKind::Sidecar, kT0),
                                                   anat::card_file("a.WAV", CardFileKind::Audio, kT0)}));

    // Taken literally, a gap of 0 would part the first two shots as well and give three segments.
    // Expecting this list for both 0 and 1 pins 1 as the smallest gap.
    const auto gap_one = std::vector<SegmentSummary>{
        seg(kT0, kT0 + kMin, "Gia tiên", 2), seg(kT0 + 2 * kMin + 1, kT0 + 2 * kMin + 1, "Rước dâu", 1)};
    struct Case {
        const char* what;
        std::string args;
        ana::IngestAnalysis want;
    };
    // In the first case the shots lie at 0, 10, 65 and 125 minutes and the saved starts at 60 and
    // 120. Shots before the first start join it, so it holds three and its start drops to 0, while
    // the second keeps its start of 120 though its shot is at 125. With 3600 s the shots lie at
    // 60, 70, 125 and 185: the third crosses into the second segment, and the saved starts
    // themselves do not move.
    const Case cases[] = {
        {"saved segments of the trimmed show; an early shot lowers the first start",
         analyze_args("/cards/WED", 0, 20, "  Cưới An  "),
         analysis(1, 1,
                  {seg(kT0, kT0 + 65 * kMin, "Lễ", 3), seg(kT0 + 120 * kMin, kT0 + 125 * kMin, "Tiệc", 1)},
                  true, 120)},
        {"saved segments move shots with the offset", analyze_args("/cards/WED", 3600, 20, "Cưới An"),
         analysis(1, 1,
                  {seg(kT0 + 60 * kMin, kT0 + 70 * kMin, "Lễ", 2),
                   seg(kT0 + 120 * kMin, kT0 + 185 * kMin, "Tiệc", 2)},
                  true, 120)},
        {"resplit", analyze_args("/cards/WED", 0, 20, "Cưới An", R"(,"resplit":true)"),
         analysis(1, 1, automatic, false, 120)},
        {"resplit null is none", analyze_args("/cards/WED", 0, 20, "Cưới An", R"(,"resplit":null)"),
         analysis(1, 1,
                  {seg(kT0, kT0 + 65 * kMin, "Lễ", 3), seg(kT0 + 120 * kMin, kT0 + 125 * kMin, "Tiệc", 1)},
                  true, 120)},
        {"an empty saved list", analyze_args("/cards/WED", 0, 20, "Trống"),
         analysis(1, 1, automatic, false, 120)},
        {"the offset moves automatic segments", analyze_args("/cards/WED", 3600, 20, "Khác"),
         analysis(1, 1, moved, false, 120)},
        {"gapMin 0 splits like 1", analyze_args("/cards/GAP", 0, 0, ""),
         analysis(0, 0, gap_one, false, std::nullopt)},
        {"gapMin 1", analyze_args("/cards/GAP", 0, 1, ""), analysis(0, 0, gap_one, false, std::nullopt)},
        {"exactly the break stays together", analyze_args("/cards/GAP20", 0, 20, ""),
         analysis(0, 0,
                  {seg(kT0, kT0 + 20 * kMin, "Gia tiên", 2),
                   seg(kT0 + 40 * kMin + 1, kT0 + 40 * kMin + 1, "Rước dâu", 1)},
                  false, std::nullopt)},
        {"six automatic names", analyze_args("/cards/SIX", 0, 20, ""),
         analysis(0, 0,
                  {seg(kT0, kT0, "Gia tiên", 1), seg(kT0 + 120 * kMin, kT0 + 120 * kMin, "Rước dâu", 1),
                   seg(kT0 + 240 * kMin, kT0 + 240 * kMin, "Lễ", 1),
                   seg(kT0 + 360 * kMin, kT0 + 360 * kMin, "Tiệc", 1),
                   seg(kT0 + 480 * kMin, kT0 + 480 * kMin, "Đoạn 5", 1),
                   seg(kT0 + 600 * kMin, kT0 + 600 * kMin, "Đoạn 6", 1)},
                  false, std::nullopt)},
        {"videos only: nothing rated or locked", analyze_args("/cards/CLIPS", 0, 20, ""),
         analysis(0, 0, {seg(kT0, kT0, "Gia tiên", 1)}, false, 120)},
        {"no photos or videos", analyze_args("/cards/SIDE", 0, 20, ""),
         analysis(0, 0, {}, false, std::nullopt)},
        {"a trailing slash finds the scan", analyze_args("/cards/SIDE/", 0, 20, ""),
         analysis(0, 0, {}, false, std::nullopt)},
    };
    for (const auto& c : cases) {
        Reply r = road.call("ingest_analyze", c.args);
        ASSERT_TRUE(r.ok) << c.what << ": " << IngestCardRoad::said(r);
        EXPECT_EQ(json::to_json(r.body).value(), json::to_json(json::to_value(c.want).value()).value())
            << c.what;
    }
    EXPECT_EQ(road.reply_json("ingest_analyze", analyze_args("/cards/NEVER", 0, 20, "")),
              "error: Thẻ chưa được đọc");
    // This is the parent of the kept roots and is still not found, so the lookup needs the card's
    // whole path.
    EXPECT_EQ(road.reply_json("ingest_analyze", analyze_args("/cards", 0, 20, "")),
              "error: Thẻ chưa được đọc");
}

TEST(IngestAnalyze, ReadsRatingsOncePerScan) {
    IngestCardRoad road;
    const fs::path root = road.mount_card("CARD");
    const fs::path photo = root / "DCIM" / "A.JPG";
    anat::put_camera_photo(photo, "2024:05:01 10:00:00", 3);
    const std::string root_json = json::to_json(json::Value(root.string())).value();
    ASSERT_TRUE(road.call("ingest_scan_card", R"({"root":)" + root_json + "}").ok);
    // ASSERT cannot be used in a lambda that returns a value, so a failed call is recorded with
    // EXPECT and gives 99, a count that none of the checks below accept.
    auto rated = [&] {
        Reply r = road.call("ingest_analyze", analyze_args(root.string(), 0, 20, "An"));
        EXPECT_TRUE(r.ok) << IngestCardRoad::said(r);
        return r.ok ? *r.body.find("rated")->as_u64() : 99u;
    };
    EXPECT_EQ(rated(), 1u);
    // The card's photo loses its stars: the kept stars hold until the card is scanned again.
    anat::put_camera_photo(photo, "2024:05:01 10:00:00");
    EXPECT_EQ(rated(), 1u);
    // A new scan clears the mark that the ratings were read, so the next analysis goes back to the
    // photo and finds no stars.
    ASSERT_TRUE(road.call("ingest_scan_card", R"({"root":)" + root_json + "}").ok);
    EXPECT_EQ(rated(), 0u);
}
