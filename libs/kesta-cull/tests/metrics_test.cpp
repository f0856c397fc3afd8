// The technical record of whole pictures: the empty and too-small cases, the analysis size and
// tile grid, a flat picture, and the same record from many threads at once.
#include "kesta/cull/metrics.hpp"

#include "kesta/cull/edges.hpp"
#include "kesta/cull/exposure.hpp"
#include "kesta/cull/hashes.hpp"
#include "kesta/cull/tilt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <thread>

using namespace kesta::cull;
using namespace kesta::cull::analysis;

namespace {

// Nothing ties the size of `rgb` to the width and height. The test of empty pictures uses this to
// build a picture whose buffer is too short.
struct RgbPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;
    RgbView view() const { return {rgb, width, height}; }
};

// Grey levels from `level(x, y)`.
template <typename F>
RgbPicture rgb_picture(std::uint32_t w, std::uint32_t h, F level) {
    // `w` is widened first so that the product with the height and the three channels is computed
    // in `std::size_t` and not in 32 bits.
    RgbPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Clamping has to come before the cast, because converting a double outside 0 to 255
            // to a byte is undefined. The fraction is cut off, so 219.9 becomes 219. `level` must
            // return a double, or `std::clamp` cannot deduce one type.
            const auto v = static_cast<std::uint8_t>(std::clamp(level(x, y), 0.0, 255.0));
            std::uint8_t* px = &p.rgb[(std::size_t{y} * w + x) * 3];
            px[0] = px[1] = px[2] = v;
        }
    return p;
}

// Dark bands 4 px wide every 60 px on a light ground, rotated 3 degrees: long near-horizontal
// edges for the sharpness and the tilt.
double lined_scene(double x, double y) {
    // `v` is the distance across the bands. Along a band it stays constant, so y grows by tan 3°,
    // about 52 px for 1000 px of x.
    const double r = 3 * M_PI / 180, v = -x * std::sin(r) + y * std::cos(r);
    // `off` is the distance to the centre line of the nearest band, from 0 to 30. For v = 61 it is
    // 1 and the level is 60; at 2 it is 120, the soft edge; from 2.5 on it is the ground, 180.
    const double off = std::fabs(v - 60 * std::round(v / 60));
    return 180 - 120 * std::clamp(2.5 - off, 0.0, 1.0);
}

} // namespace

TEST(ComputeMetrics, EmptyPictureGivesTheZeroRecord) {
    const RgbPicture none{0, 0, {}};
    EXPECT_EQ(compute_metrics(none.view()), measure::TechnicalMetrics{});
    // A 10 x 10 picture needs 300 bytes and has 10. It gets the same zero record as an empty one.
    const RgbPicture short_buffer{10, 10, std::vector<std::uint8_t>(10)};
    EXPECT_EQ(compute_metrics(short_buffer.view()), measure::TechnicalMetrics{});
    EXPECT_EQ(compute_metrics(LumaImage{}).sharpness.score, 0.0f);
}

TEST(ComputeMetrics, TooNarrowForEdgesStillGetsExposureAndHashes) {
    // Levels fall by 25 per column, which gives the hashes a gradient to see. The first column can
    // reach 256 and is clamped to 255.
    const RgbPicture p = rgb_picture(7, 300, [](auto x, auto y) { return 220.0 - 25 * x + (y % 37); });
    // The expected exposure and hashes are computed from this image directly, so the test fails if
    // `compute_metrics` feeds them from anything else.
    const LumaImage analysis = luma_region(p.view(), 0, 0, 7, 300, kAnalysisSide);
    const auto m = compute_metrics(p.view());
    // Without measurable edges the score is 0.6, not 0. That separates such a picture from an
    // empty one, whose record is all zeros.
    EXPECT_EQ(m.sharpness, (measure::SharpnessMetrics{0, 0, std::nullopt, 0, 0.6f}));
    EXPECT_EQ(m.exposure, exposure_metrics(exposure_stats(analysis)));
    EXPECT_GT(m.exposure.mean_luma, 0.0f);
    EXPECT_EQ(m.hashes.phash, phash(analysis));
    EXPECT_EQ(m.hashes.dhash, dhash(analysis));
    // Without this, the equality above would also hold if both hashes were 0.
    EXPECT_NE(m.hashes.dhash, 0u);
    EXPECT_FALSE(m.tilt);
}

// The longer side is reduced to 1024 and smaller pictures are not enlarged: 1600 x 1000 gives 1000
// * 1024 / 1600 = 640 rows. The grids fit one tile per 128 px, with at least one each way: 1024 /
// 128 = 8 columns and 640 / 128 = 5 rows.
TEST(ComputeMetrics, AnalysisSizeAndTileGrid) {
    struct Case {
        std::uint32_t w, h;
        std::uint32_t aw, ah;
        std::uint64_t columns, rows;
    };
    const Case cases[] = {
        {1600, 1000, 1024, 640, 8, 5}, {1024, 683, 1024, 683, 8, 5},   {64, 40, 64, 40, 1, 1},
        {200, 3000, 68, 1024, 1, 8},   {1024, 1024, 1024, 1024, 8, 8}, {4000, 200, 1024, 51, 8, 1},
    };
    for (const Case& c : cases) {
        const RgbPicture p = rgb_picture(c.w, c.h, [](auto x, auto y) { return lined_scene(x, y); });
        MetricsTrace trace;
        const auto m = compute_metrics(p.view(), &trace);
        EXPECT_EQ(trace.width, c.aw) << c.w << "x" << c.h;
        EXPECT_EQ(trace.height, c.ah) << c.w << "x" << c.h;
        EXPECT_EQ(trace.columns, c.columns) << c.w << "x" << c.h;
        EXPECT_EQ(trace.rows, c.rows) << c.w << "x" << c.h;
        EXPECT_NE(m.hashes.phash, 0u);
    }
    // Above 16 columns the grid stays at 16.
    MetricsTrace trace;
    // A luma image is analysed at the size given. Reduced to 1024 it would have 8 columns; at 2200
    // it would have 17 without the limit.
    compute_metrics(LumaImage{2200, 10, std::vector<float>(22000, 5.0f)}, &trace);
    EXPECT_EQ(trace.columns, 16u);
    EXPECT_EQ(trace.rows, 1u);
}

TEST(ComputeMetrics, UniformGreyAndALinedScene) {
    const RgbPicture grey = rgb_picture(300, 200, [](auto, auto) { return 128.0; });
    const auto m = compute_metrics(grey.view());
    EXPECT_EQ(m.sharpness, (measure::SharpnessMetrics{0, 0, std::nullopt, 0, 0.6f}));
    EXPECT_EQ(m.hashes, measure::ImageHashes{});
    EXPECT_FALSE(m.tilt);
    // 300 x 200 is below the analysis size, so the expected image is simply 60000 values of 128.
    EXPECT_EQ(m.exposure,
              exposure_metrics(exposure_stats(LumaImage{300, 200, std::vector<float>(60000, 128.0f)})));

    const RgbPicture lined = rgb_picture(900, 600, [](auto x, auto y) { return lined_scene(x, y); });
    const auto s = compute_metrics(lined.view());
    ASSERT_TRUE(s.tilt);
    // Bands that sink towards the right count as a positive tilt, since y grows downwards.
    EXPECT_NEAR(s.tilt->degrees, 3.0f, 0.3f);
    EXPECT_GT(s.sharpness.global, 0.0f);
}

TEST(ComputeMetrics, SameRecordOnSixteenThreads) {
    const RgbPicture p =
        rgb_picture(1200, 800, [](auto x, auto y) { return lined_scene(x, y) + ((x * 7 + y * 13) % 11); });
    const auto once = compute_metrics(p.view());
    std::vector<measure::TechnicalMetrics> seen(16);
    {
        // The block ends before the results are read: each `std::jthread` joins in its destructor.
        // The threads need no lock, as each one writes its own element and the vector is never
        // resized.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&, i] { seen[i] = compute_metrics(p.view()); });
    }
    for (const auto& m : seen) {
        EXPECT_EQ(m, once);
        ASSERT_TRUE(m.tilt);
        // Comparing bits is stricter than ==, which treats 0.0 and -0.0 as equal.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(m.tilt->degrees),
                  std::bit_cast<std::uint32_t>(once.tilt->degrees));
    }
}
