/*
 * Tests the path from a colour condition to the ids of matching items. The helper red() builds a
 * ColorCond, lab_cond turns it into a clamped LabCond, and lab_matches, palette_match and
 * primary_match compare that with a Lab colour or with stored JSON text. The last test runs the
 * path over real rows through color_matching_ids. The pairs (250,10,10) and (230,20,20) recur
 * because their distances from pure red, 3.93 and 13.91, fall on different sides of the tolerances
 * used.
 */
#include "query_fixture.hpp"

#include "kesta/core/library_testing.hpp"
#include "kesta/base/json.hpp"
#include "kesta/core/colors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using namespace kesta;
using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

ColorCond red(std::uint8_t tolerance = 20, float min_ratio = 0) {
    return ColorCond{{255, 0, 0}, tolerance, min_ratio};
}

} // namespace

TEST(ColorConditions, RgbToLabMatchesTheReferenceValues) {
    const struct {
        std::uint8_t r, g, b;
        // The third Lab component is called bb because b already holds the blue channel.
        float l, a, bb;
    } cases[] = {
        {255, 255, 255, 100.00f, 0.00f, 0.00f}, {0, 0, 0, 0.00f, 0.00f, 0.00f},
        {128, 128, 128, 53.59f, 0.00f, 0.00f},  {255, 0, 0, 53.24f, 80.09f, 67.20f},
        {0, 255, 0, 87.73f, -86.18f, 83.18f},   {0, 0, 255, 32.30f, 79.19f, -107.86f},
    };
    for (const auto& c : cases) {
        const Lab lab = rgb_to_lab(c.r, c.g, c.b);
        // The casts to int make a failure print numbers; a std::uint8_t would be streamed as a
        // character.
        EXPECT_NEAR(lab.l, c.l, 0.01) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_NEAR(lab.a, c.a, 0.01) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_NEAR(lab.b, c.bb, 0.01) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

TEST(ColorConditions, TableIsBuiltOnceForConcurrentFirstUse) {
    std::vector<const std::array<float, 256>*> seen(8);
    std::vector<std::thread> threads;
    // Each thread gets its own copy of i and writes only its own slot of seen, so the vector needs
    // no lock.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = &srgb_linear_table(); });
    // Joining comes before the reads below, which makes the slots visible here, and a joinable
    // thread must not be destroyed.
    for (auto& t : threads)
        t.join();
    // Equal addresses show that all eight threads were given the same table.
    for (const auto* t : seen)
        EXPECT_EQ(t, seen[0]);
    EXPECT_EQ((*seen[0])[0], 0.0f);
    EXPECT_FLOAT_EQ((*seen[0])[255], 1.0f);
    // 10/255 is about 0.039, still on the straight part of the sRGB curve, where the linear value
    // is a plain division by 12.92.
    EXPECT_FLOAT_EQ((*seen[0])[10], (10.0f / 255.0f) / 12.92f);
}

TEST(ColorConditions, DistanceToleranceAndRatioClamps) {
    const Lab r = rgb_to_lab(255, 0, 0);
    EXPECT_NEAR(cie76(r, rgb_to_lab(250, 10, 10)), 3.93, 0.01);
    EXPECT_NEAR(cie76(r, rgb_to_lab(230, 20, 20)), 13.91, 0.01);

    // Tolerance 20 admits both 3.93 and 13.91, 10 admits only the first, and 0 admits neither.
    const struct {
        std::uint8_t tolerance;
        bool near, far;
    } tolerances[] = {{20, true, true}, {10, true, false}, {0, false, false}};
    for (const auto& t : tolerances) {
        const LabCond c = lab_cond(red(t.tolerance));
        EXPECT_EQ(lab_matches(c, rgb_to_lab(250, 10, 10)), t.near) << int(t.tolerance);
        EXPECT_EQ(lab_matches(c, rgb_to_lab(230, 20, 20)), t.far) << int(t.tolerance);
    }

    // A tolerance byte may hold up to 255, but lab_cond caps it at 100.
    EXPECT_EQ(lab_cond(red(250)).tolerance, 100.0f);
    EXPECT_EQ(lab_cond(red(20, 5.0f)).min_ratio, 1.0f);
    EXPECT_EQ(lab_cond(red(20, -1.0f)).min_ratio, 0.0f);
    // Finite ratios are clamped to 0..1, so 5 becomes 1. Infinity does not follow that rule: like
    // NaN it becomes 0, which asks for no minimum share.
    EXPECT_EQ(lab_cond(red(20, std::numeric_limits<float>::quiet_NaN())).min_ratio, 0.0f);
    EXPECT_EQ(lab_cond(red(20, std::numeric_limits<float>::infinity())).min_ratio, 0.0f);
}

TEST(ColorConditions, PaletteAndPrimaryMatching) {
    // One entry that meets one condition is enough. Red needs a share of 0.3, and a share of
    // exactly 0.3 passes, as the fourth palette shows. Entries may be objects or [rgb, ratio]
    // arrays, even mixed; unreadable text or an entry without a ratio gives no match instead of an
    // error.
    const std::vector<LabCond> conds = {lab_cond(red(20, 0.3f)), lab_cond(ColorCond{{0, 0, 255}, 5, 0})};
    const struct {
        const char* palette;
        bool match;
    } palettes[] = {
        {R"([{"rgb":[250,10,10],"ratio":0.5}])", true},
        {R"([{"rgb":[250,10,10],"ratio":0.2}])", false}, // too small a share for the red condition
        {R"([[[0,0,255],0.01]])", true},                 // the second condition has no share limit
        {R"([{"rgb":[9,9,9],"ratio":1},[[250,10,10],0.3]])", true},
        {"[]", false},
        {"not json", false},
        {R"([{"rgb":[250,10,10]}])", false},
    };
    for (const auto& p : palettes)
        EXPECT_EQ(palette_match(conds, p.palette), p.match) << p.palette;

    // The primary colour covers the whole picture, so only its distance counts.
    const std::vector<LabCond> strict = {lab_cond(red(20, 1.0f))};
    EXPECT_TRUE(primary_match(strict, "[250,10,10]"));
    EXPECT_FALSE(primary_match(strict, "[0,0,0]"));
    EXPECT_FALSE(primary_match(strict, "[256,0,0]"));
    EXPECT_FALSE(primary_match(strict, "[255,0]"));
}

TEST(ColorConditions, RuleValueReading) {
    // Every text used here is valid JSON, so a refusal comes from color_rule_value and not from
    // the parser.
    auto read = [](std::string_view text) { return color_rule_value(json::parse_value(text).value()); };
    auto only_rgb = read(R"({"rgb":[10,20,30]})");
    ASSERT_TRUE(only_rgb.has_value());
    // Left out, the tolerance defaults to 20 and the ratio to 0.
    EXPECT_EQ(*only_rgb, (ColorCond{{10, 20, 30}, 20, 0.0f}));
    auto array = read(R"([[10,20,30],7,0.25])");
    ASSERT_TRUE(array.has_value());
    EXPECT_EQ(*array, (ColorCond{{10, 20, 30}, 7, 0.25f}));

    // Tolerance 256 is refused because it does not fit a byte, whereas 250 would be read and only
    // later capped by lab_cond.
    const char* refused[] = {
        R"("red")",
        R"({"tolerance":5})",
        R"({"rgb":[10,20,300]})",
        R"({"rgb":[1,2,3],"tolerance":256})",
        R"({"rgb":[1,2,3],"minRatio":"x"})",
        R"([])",
        R"([[1,2,3],1,0,4])",
        R"(null)",
    };
    for (const char* text : refused) {
        auto r = read(text);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidArgument);
        // Only the fixed start of the message is compared, as the detail after it depends on the
        // text.
        EXPECT_TRUE(r.error().text().starts_with(
            "invalid argument: color: value must be {rgb, tolerance, minRatio}: "))
            << r.error().text();
    }
}

TEST(ColorConditions, MatchingIdsScanPresentUntrashedItems) {
    QueryLibrary lib;
    const auto primary = lib.item({.primary_rgb = "[250,10,10]"});
    const auto palette = lib.item({.palette_json = R"([{"rgb":[230,20,20],"ratio":0.1}])"});
    const auto companion = lib.item({.primary_rgb = "[255,0,0]", .companion_of = primary});
    // The trashed and the missing item are exactly red, so only their state can keep them out of
    // the result.
    lib.item({.primary_rgb = "[255,0,0]", .trashed_at_ms = 1});
    lib.item({.primary_rgb = "[255,0,0]", .missing = true});
    lib.item({.palette_json = "{broken", .primary_rgb = "[0,255,0]"});
    // Stores the number 255 where the other rows hold a JSON array. Such a row, like the broken
    // palette above, must be passed over without failing the whole scan.
    lib.exec("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, primary_rgb) "
             "SELECT folder_id, 'odd.jpg', 'odd.jpg', 'jpg', 1, 0, 0, 255 FROM items LIMIT 1");

    auto ids = LibraryTesting::with_reader(*lib, [&](Connection& conn) { return color_matching_ids(conn, red()); });
    ASSERT_TRUE(ids.has_value()) << ids.error().text();
    // Companions are not left out here.
    EXPECT_EQ(*ids, fmt::format("[{},{},{}]", primary, palette, companion));
    // With tolerance 0 the items at distance 3.93 and 13.91 drop out, and only the companion,
    // stored as exact red, remains.
    auto exact = LibraryTesting::with_reader(*lib, [&](Connection& conn) { return color_matching_ids(conn, red(0)); });
    EXPECT_EQ(exact.value(), fmt::format("[{}]", companion));
    // Even the largest tolerance does not reach: pure red lies about 176 from blue. No match gives
    // an empty JSON array, not an error.
    auto none = LibraryTesting::with_reader(*lib, [&](Connection& conn) {
        return color_matching_ids(conn, ColorCond{{0, 0, 255}, 100, 0});
    });
    EXPECT_EQ(none.value(), "[]");
}
