// Scene split over capture times, with the gap's edge values.
#include "kesta/cull/scenes.hpp"

#include "shot_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using kesta::cull::CullSettings;
using kesta::cull::Sensitivity;
namespace measure = kesta::cull::measure;
using namespace kesta::cull::analysis;
using kesta::cull::testing::shot_with;

namespace {

constexpr std::int64_t ten = 36'000'000; // 10:00:00 in ms since midnight

// An empty ms makes a shot without a capture time. The key is what the scene lists below are
// compared by.
measure::ShotInput at(std::string key, std::optional<std::int64_t> ms) {
    return shot_with({}, ms, std::move(key));
}

// Reduces scenes to their key lists and checks on the way that they are numbered 1, 2, 3 and so on
// in the order returned.
std::vector<std::vector<std::string>> keys_of(const std::vector<Scene>& scenes) {
    std::vector<std::vector<std::string>> out;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        EXPECT_EQ(scenes[i].number, i + 1);
        out.push_back(scenes[i].keys);
    }
    return out;
}

} // namespace

TEST(Scenes, SplitByPauses) {
    using Keys = std::vector<std::vector<std::string>>;
    const float nan_f = std::numeric_limits<float>::quiet_NaN();
    // Given out of time order on purpose. Sorted, the pauses are 40 s between 1 and 2 and 80 s
    // between 2 and 3.
    const std::vector<measure::ShotInput> three = {at("3", ten + 120'000), at("1", ten),
                                                   at("2", ten + 40'000)};
    // Neighbours are 50 s apart but the ends 150 s, so a gap of 60 s gives one scene only if each
    // shot is measured from the one before it, not from the scene's first.
    const std::vector<measure::ShotInput> chain = {at("1", ten), at("2", ten + 50'000),
                                                   at("3", ten + 100'000), at("4", ten + 150'000)};
    // With a gap of 0, a and b share a time and join, while c, 1 ms later, starts a new scene.
    const std::vector<measure::ShotInput> same = {at("a", ten), at("b", ten), at("c", ten + 1)};
    struct Case {
        const char* name;
        std::vector<measure::ShotInput> shots;
        float gap_s;
        Keys keys;
    };
    // A pause splits only when it is longer than the gap: 40 s keeps 1 and 2 together, 39.999 s
    // parts them. Negative and NaN gaps give the same result as 0. Untimed shots form one scene at
    // the end, with keys in byte order, so "12" comes before "5".
    const Case cases[] = {
        {"no shots", {}, 60, {}},
        {"only untimed", {at("5", {}), at("12", {})}, 60, {{"12", "5"}}},
        {"60 s", three, 60, {{"1", "2"}, {"3"}}},
        {"equal to the gap joins", three, 40, {{"1", "2"}, {"3"}}},
        {"just below", three, 39.999f, {{"1"}, {"2"}, {"3"}}},
        {"a chain from the latest shot", chain, 60, {{"1", "2", "3", "4"}}},
        {"gap 0", same, 0, {{"a", "b"}, {"c"}}},
        {"negative gap", same, -5, {{"a", "b"}, {"c"}}},
        {"NaN gap", same, nan_f, {{"a", "b"}, {"c"}}},
        {"same time: byte order of keys", {at("9", ten), at("10", ten)}, 60, {{"10", "9"}}},
        {"untimed come last", {at("u", {}), at("t", ten)}, 60, {{"t"}, {"u"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CullSettings s;
        s.scene_gap_s = c.gap_s;
        EXPECT_EQ(keys_of(split_scenes(c.shots, s)), c.keys);
    }
}

// Sorted, the shots are 1, 2, 3 and x. The first scene runs from shot 1 to shot 2, a scene of one
// shot starts and ends at the same time, and the untimed scene has neither value.
TEST(Scenes, StartAndEndTimes) {
    CullSettings s;
    s.scene_gap_s = 60;
    const std::vector<measure::ShotInput> shots = {at("2", ten + 40'000), at("x", {}), at("1", ten),
                                                   at("3", ten + 120'000)};
    const auto scenes = split_scenes(shots, s);
    ASSERT_EQ(scenes.size(), 3u);
    EXPECT_EQ(scenes[0].start_ms, ten);
    EXPECT_EQ(scenes[0].end_ms, ten + 40'000);
    EXPECT_EQ(scenes[1].start_ms, ten + 120'000);
    EXPECT_EQ(scenes[1].end_ms, ten + 120'000);
    EXPECT_FALSE(scenes[2].start_ms);
    EXPECT_FALSE(scenes[2].end_ms);
}

TEST(Scenes, ExtremeTimesAndGaps) {
    // The whole 64-bit range apart: no overflow joins them, and the largest gap (1e15 ms) does
    // not reach across.
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    CullSettings s;
    // An infinite gap must still be a finite number of milliseconds. The difference hi - lo does
    // not fit in 64 signed bits; wrapped around it would be -1, which would wrongly join the two
    // shots.
    s.scene_gap_s = std::numeric_limits<float>::infinity();
    EXPECT_EQ(keys_of(split_scenes(std::vector{at("b", hi), at("a", lo)}, s)),
              (std::vector<std::vector<std::string>>{{"a"}, {"b"}}));
    // 1e13 s is capped at 1e15 ms, which still joins shots 1e15 ms apart.
    s.scene_gap_s = 1e13f;
    // Uncapped, 1e13 s would be 1e16 ms and would join both pairs. The cap shows in the second
    // one, where a single millisecond more splits.
    EXPECT_EQ(split_scenes(std::vector{at("a", 0), at("b", 1'000'000'000'000'000)}, s).size(), 1u);
    EXPECT_EQ(split_scenes(std::vector{at("a", 0), at("b", 1'000'000'000'000'001)}, s).size(), 2u);
}
