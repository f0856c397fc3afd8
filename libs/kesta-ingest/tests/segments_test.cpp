/*
 * Checks how a card's shots are cut into named stretches of time: split finds them from the
 * pauses, normalize tidies a given list, and describe and segment_of place shots in such a list.
 * The helpers build the cards in memory from a time and a kind per file. Shot times and segment
 * starts are in milliseconds, camera offsets in seconds and gaps in minutes; the offset is added
 * to a shot's time before the shot is placed or becomes a start.
 */
#include <kesta/ingest/segments.hpp>

#include <gtest/gtest.h>

namespace kesta::ingest::segments {
namespace {

using card::CardFileKind;

constexpr std::int64_t kMin = 60'000;
// 10:00 of some day, on the shots' own scale.
constexpr std::int64_t k10 = 1714550400000 + 2 * 3600'000;

// Hours before ten count backwards: at(9, 50) is k10 - 60 + 50 minutes, ten minutes before k10.
std::int64_t at(int hh, int mm) {
    return k10 + (hh - 10) * 60 * kMin + mm * kMin;
}

// Files keep the order given, so a test can hand over shots out of time order; the running index
// makes each `rel` distinct.
card::CardInfo card_with(std::vector<std::pair<std::int64_t, CardFileKind>> shots) {
    card::CardInfo c;
    for (const auto& [ms, kind] : shots) {
        card::CardFile f;
        f.rel = "DCIM/" + std::to_string(c.files.size());
        f.shot_ms = ms;
        f.kind = kind;
        c.files.push_back(f);
    }
    return c;
}

card::CardInfo photos(std::vector<std::int64_t> times) {
    std::vector<std::pair<std::int64_t, CardFileKind>> shots;
    for (auto t : times)
        shots.emplace_back(t, CardFileKind::Photo);
    return card_with(shots);
}

TEST(ShowSegment, SplitCutsOnlyAtPausesLongerThanTheGap) {
    // Out of order on the card: the split sorts.
    const auto card = photos({at(11, 31), at(10, 0), at(11, 30), at(10, 20)});
    struct Case {
        std::uint32_t gap;
        std::int64_t offset_s;
        std::vector<SegmentDef> expected;
    };
    // Sorted, the shots are 10:00, 10:20, 11:30 and 11:31, so the pauses are 20, 70 and 1 minutes.
    // A gap of 30 cuts once, 70 not at all since an equal pause does not cut, and 19 cuts twice. A
    // gap of 0 acts as 1, which keeps 11:30 and 11:31 together. The offset of -3600 moves the
    // starts back an hour but leaves the pauses alone.
    const Case cases[] = {
        {30, 0, {{at(10, 0), "Gia tiên"}, {at(11, 30), "Rước dâu"}}},
        {70, 0, {{at(10, 0), "Gia tiên"}}},
        {20, 0, {{at(10, 0), "Gia tiên"}, {at(11, 30), "Rước dâu"}}}, // exactly 20 minutes: no cut
        {19, 0, {{at(10, 0), "Gia tiên"}, {at(10, 20), "Rước dâu"}, {at(11, 30), "Lễ"}}},
        {0, 0, {{at(10, 0), "Gia tiên"}, {at(10, 20), "Rước dâu"}, {at(11, 30), "Lễ"}}}, // 1 minute
        {30, -3600, {{at(9, 0), "Gia tiên"}, {at(10, 30), "Rước dâu"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split(card, c.offset_s, c.gap), c.expected) << c.gap << " " << c.offset_s;

    // One minute and a millisecond apart cuts under a gap of 0; one minute exactly does not.
    EXPECT_EQ(split(photos({0, kMin, 2 * kMin + 1}), 0, 0).size(), 2u);
}

TEST(ShowSegment, SplitNamesByPositionAndIgnoresOtherFiles) {
    // Shots 61 minutes apart under a gap of 60 put each one in its own segment, enough to run past
    // the four fixed names.
    std::vector<std::int64_t> times;
    for (int i = 0; i < 6; ++i)
        times.push_back(at(10, 0) + i * 61 * kMin);
    std::vector<std::string> names;
    for (const auto& s : split(photos(times), 0, 60))
        names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Gia tiên", "Rước dâu", "Lễ", "Tiệc", "Đoạn 5", "Đoạn 6"}));
    // The index counts from zero and the number shown from one.
    EXPECT_EQ(default_name(99), "Đoạn 100");

    // Audio, sidecars and other files open no segment, even hours apart; without a photo or video
    // the result is empty.
    EXPECT_TRUE(split(card_with({{at(10, 0), CardFileKind::Audio},
                                 {at(12, 0), CardFileKind::Sidecar},
                                 {at(13, 0), CardFileKind::Other}}),
                      0, 30)
                    .empty());
    EXPECT_TRUE(split(card::CardInfo{}, 0, 30).empty());
    // A video counts, the sidecar between does not bridge the pause.
    EXPECT_EQ(split(card_with({{at(10, 0), CardFileKind::Photo},
                               {at(10, 40), CardFileKind::Sidecar},
                               {at(11, 20), CardFileKind::Video}}),
                    0, 30)
                  .size(),
              2u);
    // Extreme times neither overflow nor wrap.
    EXPECT_EQ(split(photos({INT64_MIN, INT64_MAX}), 0, 1).size(), 2u);
    // The offset overflows once turned into milliseconds, and again when added to the shot; the
    // start must stay at INT64_MAX.
    EXPECT_EQ(split(photos({INT64_MAX}), INT64_MAX, 1), (std::vector<SegmentDef>{{INT64_MAX, "Gia tiên"}}));
}

TEST(ShowSegment, NormalizeSortsDeduplicatesAndNamesBlanks) {
    // A name of spaces, tabs or the ideographic space U+3000 is blank. Its default follows the
    // place after sorting: listed second, 9:00 becomes the first segment and gets the first name.
    EXPECT_EQ(normalize({{at(12, 0), "Party"}, {at(9, 0), " \t\u3000"}}),
              (std::vector<SegmentDef>{{at(9, 0), "Gia tiên"}, {at(12, 0), "Party"}}));
    // Of two segments with one start, the first listed wins. Blanks are named after duplicates go:
    // 13:00 is then at index 2 and becomes "Lễ", where a kept duplicate would have made it "Tiệc".
    // A default may therefore repeat a name already given.
    EXPECT_EQ(normalize({{at(12, 0), "first"}, {at(9, 0), "  Lễ  "}, {at(12, 0), "second"}, {at(13, 0), ""}}),
              (std::vector<SegmentDef>{{at(9, 0), "Lễ"}, {at(12, 0), "first"}, {at(13, 0), "Lễ"}}));
    EXPECT_TRUE(normalize({}).empty());
}

TEST(ShowSegment, DescribePlacesEveryShotAndWidensTheSpan) {
    const std::vector<SegmentDef> segs = {
        {at(10, 0), "Gia tiên"}, {at(11, 30), "Rước dâu"}, {at(14, 0), "Lễ"}};
    // The 9:50 photo lies before every segment and the 7:00 audio is no shot; the first must be
    // counted and the second must not move any bound.
    const auto card = card_with({{at(9, 50), CardFileKind::Photo},
                                 {at(10, 5), CardFileKind::Video},
                                 {at(11, 30), CardFileKind::Photo},
                                 {at(12, 10), CardFileKind::Photo},
                                 {at(7, 0), CardFileKind::Audio}});
    // Shots earlier than the first start go to the first segment and pull its start back to 9:50,
    // while the end is its last shot, 10:05. A shot exactly on a start, 11:30, belongs to the
    // segment it opens. A segment without shots ends where it starts.
    EXPECT_EQ(describe(card, 0, segs), (std::vector<SegmentSummary>{{at(9, 50), at(10, 5), "Gia tiên", 2},
                                                                    {at(11, 30), at(12, 10), "Rước dâu", 2},
                                                                    {at(14, 0), at(14, 0), "Lễ", 0}}));
    // The offset moves the shots: 11:30 becomes 10:30 and falls into the first segment.
    EXPECT_EQ(describe(card, -3600, segs)[0].count, 4u);
    // With no segments there is nowhere to count the shots, so the summary is empty.
    EXPECT_TRUE(describe(card, 0, {}).empty());

    // Unsorted lists: the last segment in list order that starts no later than the shot.
    const std::vector<SegmentDef> unsorted = {{at(11, 0), "b"}, {at(10, 0), "a"}};
    EXPECT_EQ(segment_of(unsorted, at(11, 30)), 1u);
    // A shot before all the starts falls back to index 0, whatever the list order.
    EXPECT_EQ(segment_of(unsorted, at(9, 0)), 0u);
    EXPECT_EQ(segment_of({}, at(9, 0)), std::nullopt);
}

TEST(ShowSegment, JsonFormsKeepTheirFieldOrder) {
    const SegmentDef d{5, "Lễ"};
    // Text is compared byte for byte, so reordering the written fields fails here, while the
    // reader below takes them in either order.
    EXPECT_EQ(json::to_json(d).value(), R"({"startMs":5,"name":"Lễ"})");
    EXPECT_EQ(json::from_json<SegmentDef>(R"({"name":"Lễ","startMs":5})").value(), d);
    // Both fields are required: a missing name is refused rather than filled with a default.
    EXPECT_FALSE(json::from_json<SegmentDef>(R"({"startMs":5})"));
    EXPECT_FALSE(json::from_json<SegmentDef>(R"({"name":"x"})"));
    EXPECT_EQ(json::to_json(SegmentSummary{1, 2, "a", 3}).value(),
              R"({"startMs":1,"endMs":2,"name":"a","count":3})");
}

} // namespace
} // namespace kesta::ingest::segments
