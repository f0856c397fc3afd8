// Whole-picture focus and patch focus: hand-made analyses pin the formulas (qualifying tiles, the
// percentile tile, the direction pairs and their vetoes), generated images the whole chain.
#include "kesta/cull/focus.hpp"

#include "edge_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace kesta::cull::analysis;
using namespace edge_fixture;

namespace {

EdgeAnalysis tiles(std::size_t n, std::uint32_t pixels = 10000) {
    EdgeAnalysis a;
    a.columns = n;
    a.rows = 1;
    a.width_histograms.assign(n, WidthHistogram{});
    a.edge_counts.assign(n, 0);
    a.pixel_counts.assign(n, pixels);
    a.laplacian_sums.assign(n, 0.0);
    a.tile_direction_histograms.assign(n, DirectionHistograms{});
    return a;
}

// Puts `count` edges of direction `dir` in bin `bin` of tile `t`, keeping every total in step.
void add_edges(EdgeAnalysis& a, std::size_t t, std::size_t dir, std::size_t bin, std::uint32_t count) {
    a.width_histograms[t][bin] += count;
    a.edge_counts[t] += count;
    a.tile_direction_histograms[t][dir][bin] += count;
    a.direction_histograms[dir][bin] += count;
}

// The blur a pair reads for a log width ratio over k tiles: none up to 1.35, full from 2.2 on.
float blur_of(float log_ratio, std::size_t k) {
    const float v = std::clamp((log_ratio - 0.30010462f) / 0.48835278f, 0.0f, 1.0f);
    return static_cast<float>(k) / (static_cast<float>(k) + 3) * v;
}

} // namespace

TEST(FrameFocus, NeutralWithoutAnalysisOrEdges) {
    const auto none = frame_focus_from(std::nullopt);
    EXPECT_EQ(none.global, 0.0f);
    EXPECT_EQ(none.peak, 0.0f);
    EXPECT_EQ(none.motion_blur, 0.0f);
    EXPECT_FLOAT_EQ(none.score, 0.6f);
    EXPECT_FALSE(none.subject);

    const auto flat_picture = frame_focus_from(edge_analysis(flat(200, 120, 90), 2, 1, std::nullopt, false));
    EXPECT_EQ(flat_picture.global, 0.0f);
    EXPECT_EQ(flat_picture.peak, 0.0f);
    EXPECT_EQ(flat_picture.motion_blur, 0.0f);
    EXPECT_FLOAT_EQ(flat_picture.score, 0.6f);
}

TEST(FrameFocus, ScoreFromTheSharpestQualifyingTiles) {
    // One tile whose median is 1.0 px (bin 19 at a fraction of 0.2) with 80 edges.
    EdgeAnalysis one = tiles(1);
    add_edges(one, 0, 0, 18, 32);
    add_edges(one, 0, 0, 19, 40);
    add_edges(one, 0, 0, 30, 8);
    ASSERT_NEAR(*width_quantile(one.width_histograms[0], 0.5f), 1.0f, 1e-5);
    EXPECT_NEAR(frame_focus_from(one).score, 0.55f, 1e-4);

    // Many edges about 0.5 px wide.
    EdgeAnalysis sharp = tiles(4);
    for (std::size_t t = 0; t < 4; ++t)
        add_edges(sharp, t, 2, 9, 10000);
    EXPECT_NEAR(frame_focus_from(sharp).score, 0.94f, 0.01);

    // Too few edges for its pixels (24 < 0.002 * 20,000): not qualifying, so the whole picture's
    // 0.25 quantile with all its edges decides.
    EdgeAnalysis sparse = tiles(1, 20000);
    add_edges(sparse, 0, 0, 19, 24);
    const double w = 0.25 * std::pow(kWidthStep, 19.25), c = 24.0 / 104;
    EXPECT_NEAR(frame_focus_from(sparse).score, 0.6 * (1 - c) + c / (1 + std::pow(w, 4)), 1e-5);

    // Of three qualifying tiles the two sharpest set the width; a blurry one only adds edges when
    // m = max(2, ceil(0.15 q)) reaches it.
    EdgeAnalysis three = tiles(3);
    add_edges(three, 0, 0, 40, 100);
    add_edges(three, 1, 0, 19, 100);
    add_edges(three, 2, 0, 9, 100);
    const double w1 = 0.25 * std::pow(kWidthStep, 19.5), w2 = 0.25 * std::pow(kWidthStep, 9.5);
    const double gm = std::sqrt(w1 * w2), c3 = 200.0 / 280;
    EXPECT_NEAR(frame_focus_from(three).score, 0.6 * (1 - c3) + c3 / (1 + std::pow(gm, 4)), 1e-5);
}

TEST(FrameFocus, GlobalAndPeakEnergy) {
    EdgeAnalysis one = tiles(1, 100);
    one.laplacian_sums[0] = 5000;
    one.noise.laplacian = 3;
    const auto single = frame_focus_from(one);
    EXPECT_FLOAT_EQ(single.global, 41.0f);
    EXPECT_FLOAT_EQ(single.peak, 41.0f);

    // Six tiles of 0..5 (and the noise floor taking the first below 0): index 0.9 * 5 = 4.5
    // rounds away from zero to 5.
    EdgeAnalysis six = tiles(6, 10);
    const double values[] = {30, 0, 50, 10, 40, 20};
    for (std::size_t t = 0; t < 6; ++t)
        six.laplacian_sums[t] = values[t] * 10 + 1 * 10;
    six.noise.laplacian = 1;
    six.pixel_counts[1] = 0; // counts as 0 and leaves the global mean
    six.laplacian_sums[1] = 0;
    const auto m = frame_focus_from(six);
    EXPECT_FLOAT_EQ(m.peak, 50.0f);
    EXPECT_FLOAT_EQ(m.global, (300 + 500 + 100 + 400 + 200 + 50) / 50.0f - 1);
}

TEST(FrameFocus, MotionBlurFromPerpendicularDirections) {
    // Direction 0 ten bins wider than direction 2 in every tile: a width ratio of r^10.
    const float log_ratio = static_cast<float>(10 * kLnWidthStep);
    const auto smeared = [](std::size_t n, std::size_t wide, std::size_t narrow) {
        EdgeAnalysis a = tiles(n);
        for (std::size_t t = 0; t < n; ++t) {
            add_edges(a, t, 0, wide, 50);
            add_edges(a, t, 2, narrow, 50);
        }
        return a;
    };
    EXPECT_NEAR(frame_focus_from(smeared(4, 25, 15)).motion_blur, blur_of(log_ratio, 2), 1e-5);
    EXPECT_NEAR(frame_focus_from(smeared(9, 25, 15)).motion_blur, blur_of(log_ratio, 5), 1e-5);
    // Either way round.
    EXPECT_NEAR(frame_focus_from(smeared(4, 15, 25)).motion_blur, blur_of(log_ratio, 2), 1e-5);
    // A ratio of r^4 (1.33) is no blur.
    EXPECT_EQ(frame_focus_from(smeared(4, 19, 15)).motion_blur, 0.0f);

    // The picture-wide ratio pointing the other way from the tiles' median adds nothing.
    EdgeAnalysis opposite = smeared(4, 25, 15);
    opposite.direction_histograms = {};
    opposite.direction_histograms[0][15] = 100;
    opposite.direction_histograms[2][25] = 100;
    EXPECT_EQ(frame_focus_from(opposite).motion_blur, 0.0f);

    // Too few edges picture-wide (39 in one direction) skips the pair.
    EdgeAnalysis few = smeared(4, 25, 15);
    few.direction_histograms[2][15] = 39;
    EXPECT_EQ(frame_focus_from(few).motion_blur, 0.0f);
}

TEST(FrameFocus, VerySharpTilesVetoThePair) {
    struct Case {
        std::size_t tiles, very_sharp;
        bool blurred;
    };
    for (const Case c : {Case{10, 2, false}, Case{10, 1, true}, Case{20, 2, true}, Case{20, 3, false}}) {
        SCOPED_TRACE(testing::Message() << c.very_sharp << " of " << c.tiles);
        EdgeAnalysis a = tiles(c.tiles);
        for (std::size_t t = 0; t < c.tiles; ++t) {
            const bool crisp = t < c.very_sharp; // both widths at most 0.45 px
            add_edges(a, t, 0, crisp ? 5 : 25, 50);
            add_edges(a, t, 2, crisp ? 0 : 15, 50);
        }
        EXPECT_EQ(frame_focus_from(a).motion_blur > 0, c.blurred);
    }
}

TEST(FrameFocus, SidewaysSmearIsMotionBlur) {
    // Soft-edged blocks with a little noise, smeared sideways by a box of k px, on 4 x 3 tiles:
    // the sharper half is 6 tiles, so a full blur reads 6/9.
    const LumaImage base = blocks(512, 384, 64, 0.7, 21);
    const auto analyse = [&](int k) {
        return edge_analysis(with_noise(smeared(base, k), 1.0, 3), 4, 3, std::nullopt, false);
    };
    EXPECT_LT(frame_focus_from(analyse(1)).motion_blur, 0.05f);

    // k = 4 about doubles the widths across the smear (a ratio of exactly 2 would read 0.80 of
    // the full blur); the blur follows the picture-wide ratio.
    const auto doubled = analyse(4);
    ASSERT_TRUE(doubled);
    const float ratio = *width_quantile(doubled->direction_histograms[0], 0.25f) /
                        *width_quantile(doubled->direction_histograms[2], 0.25f);
    EXPECT_NEAR(ratio, 2.0f, 0.3f);
    EXPECT_NEAR(frame_focus_from(doubled).motion_blur, blur_of(std::log(ratio), 6), 0.05f);

    EXPECT_NEAR(frame_focus_from(analyse(9)).motion_blur, 6.0f / 9, 1e-6f);
}

TEST(PatchFocus, NeutralForSmallOrFlatPatches) {
    EXPECT_EQ(patch_focus(flat(7, 20, 100), std::nullopt), PatchFocus{});
    EXPECT_EQ(patch_focus(flat(32, 32, 100), std::nullopt), PatchFocus{});
    EXPECT_FLOAT_EQ(PatchFocus{}.score, 0.6f);
}

TEST(PatchFocus, WidthFromTheSharpEdgesWidenedByTheWiderDirection) {
    const auto sharp = patch_focus(step(64, 64, 0.5, 31.6, 60, 190), std::nullopt);
    ASSERT_TRUE(sharp.width);
    EXPECT_GT(sharp.edges, 40u);
    EXPECT_NEAR(std::log(*sharp.width / 0.5f), 0.0, 2 * kLnWidthStep);
    const float f = sharp.edges / (sharp.edges + 25.0f);
    EXPECT_NEAR(sharp.score, 0.6f * (1 - f) + f / (1 + std::pow(*sharp.width, 4.0f)), 1e-5);

    // The same sharp vertical edge plus a blurry horizontal one: the width is the blurry one's.
    LumaImage cross = step(64, 64, 0.5, 31.6, 40, 110);
    const LumaImage soft = step(64, 64, 2.0, 31.6, 0, 90, false);
    for (std::size_t i = 0; i < cross.samples.size(); ++i)
        cross.samples[i] += soft.samples[i];
    const auto widened = patch_focus(cross, std::nullopt);
    ASSERT_TRUE(widened.width);
    EXPECT_GT(*widened.width, 1.4f);
    EXPECT_LT(widened.score, sharp.score);

    // Given noise levels replace the estimate: a high noise floor leaves no edges.
    EXPECT_EQ(patch_focus(step(64, 64, 0.5, 31.6, 60, 190), NoiseLevels{100, 100, 100}), PatchFocus{});
}
