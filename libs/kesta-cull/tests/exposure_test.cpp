// Exposure statistics of uniform and mixed images against values worked out by hand from the
// reference tones.
#include "kesta/cull/exposure.hpp"

#include "edge_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kesta::cull::analysis;
using edge_fixture::flat;

TEST(ExposureStats, UniformLevels) {
    struct Case {
        float level;
        float mean, median, highlights, shadows, under, over, score;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 1, 8, 0, 0},
        {255, 1, 1, 1, 0, 0, 3.92f, 0.004f},
        {118, 118 / 255.f, 118 / 255.f, 0, 0, 1.72f, 0, 0.69f},
        {204, 0.8f, 0.8f, 0, 0, 0, 1.00f, 0.95f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const ExposureStats s = exposure_stats(flat(40, 30, c.level));
        EXPECT_NEAR(s.mean, c.mean, 0.01);
        EXPECT_NEAR(s.median, c.median, 0.01);
        EXPECT_NEAR(s.highlights, c.highlights, 0.01);
        EXPECT_NEAR(s.shadows, c.shadows, 0.01);
        EXPECT_NEAR(s.contrast, 0, 1e-6);
        EXPECT_NEAR(s.under, c.under, 0.01);
        EXPECT_NEAR(s.over, c.over, 0.01);
        EXPECT_NEAR(s.score, c.score, 0.01);
    }
}

TEST(ExposureStats, LevelsPercentilesAndClipping) {
    // 249.5 rounds up to level 250, a highlight; negative and NaN samples are level 0.
    LumaImage img = flat(10, 10, 100);
    for (int i = 0; i < 20; ++i)
        img.samples[i] = 249.5f;
    img.samples[20] = -3;
    img.samples[21] = std::numeric_limits<float>::quiet_NaN();
    img.samples[22] = 1e9f;
    const ExposureStats s = exposure_stats(img);
    EXPECT_NEAR(s.highlights, 21 / 100.0, 1e-6);
    EXPECT_NEAR(s.shadows, 2 / 100.0, 1e-6);
    EXPECT_NEAR(s.mean, (77 * 100 + 20 * 250 + 255) / 255.0 / 100, 1e-6);
    // Median: target 50 falls in level 100 (counts 2 below it, 77 in it).
    EXPECT_NEAR(s.median, (100 - 0.5 + 48.0 / 77) / 255, 1e-6);
    // The highlights above 12 % add to the over-exposure.
    EXPECT_GT(s.over, 0.0f);

    // A single sample: every percentile lies inside its level.
    const ExposureStats one = exposure_stats(flat(1, 1, 77.2f));
    for (const float q : {one.median, one.p02, one.p98, one.p999}) {
        EXPECT_GE(q, 76.5f / 255);
        EXPECT_LE(q, 77.5f / 255);
    }
    EXPECT_FLOAT_EQ(one.median, 77.0f / 255);

    // Half black, half white: strong contrast and both clipped ends.
    LumaImage split = flat(10, 10, 0);
    for (int i = 50; i < 100; ++i)
        split.samples[i] = 255;
    const ExposureStats both = exposure_stats(split);
    EXPECT_NEAR(both.contrast, 0.5, 1e-6);
    EXPECT_NEAR(both.p02, 0, 1e-6);
    EXPECT_NEAR(both.p98, 1, 1e-6);
}

TEST(ExposureStats, EmptyImageGivesZeros) {
    EXPECT_EQ(exposure_stats(LumaImage{}), ExposureStats{});
    EXPECT_EQ(exposure_stats(LumaImage{0, 5, {}}), ExposureStats{});
    const auto m = exposure_metrics(exposure_stats(flat(4, 4, 204)));
    const auto s = exposure_stats(flat(4, 4, 204));
    EXPECT_EQ(m.mean_luma, s.mean);
    EXPECT_EQ(m.median_luma, s.median);
    EXPECT_EQ(m.highlights_clipped, s.highlights);
    EXPECT_EQ(m.shadows_clipped, s.shadows);
    EXPECT_EQ(m.contrast, s.contrast);
    EXPECT_EQ(m.score, s.score);
}
