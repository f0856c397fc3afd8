// The edge-width kernel on generated images: steps of known blur land in their width bin, the
// clipping and non-maximum rules decide which pixels count, the noise estimate matches added
// noise, and the width table is built once however many threads race for it.
#include "kesta/cull/edges.hpp"
#include "kesta/cull/exposure.hpp"
#include "kesta/cull/focus.hpp"

#include "edge_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

using namespace kesta::cull::analysis;
using namespace edge_fixture;

namespace {

std::uint64_t total(const std::vector<std::uint32_t>& v) {
    return std::accumulate(v.begin(), v.end(), 0ull);
}

std::uint64_t total(const WidthHistogram& h) {
    return std::accumulate(h.begin(), h.end(), 0ull);
}

WidthHistogram whole_histogram(const EdgeAnalysis& a) {
    WidthHistogram sum{};
    for (const auto& h : a.width_histograms)
        for (std::size_t i = 0; i < kWidthBins; ++i)
            sum[i] += h[i];
    return sum;
}

int bin_of_width(double sigma) {
    return static_cast<int>(std::floor(std::log(4 * sigma) / kLnWidthStep));
}

} // namespace

TEST(EdgeAnalysis, TooSmallOrMisSizedImagesGiveNoResult) {
    EXPECT_TRUE(edge_analysis(flat(8, 8, 100), 1, 1, std::nullopt, false).has_value());
    EXPECT_FALSE(edge_analysis(flat(7, 100, 100), 1, 1, std::nullopt, false).has_value());
    EXPECT_FALSE(edge_analysis(flat(100, 7, 100), 1, 1, std::nullopt, false).has_value());
    LumaImage short_of_samples = flat(10, 10, 100);
    short_of_samples.samples.pop_back();
    EXPECT_FALSE(edge_analysis(short_of_samples, 1, 1, std::nullopt, false).has_value());
}

TEST(EdgeAnalysis, FlatImageHasNoEdgesEnergyOrNoise) {
    const auto a = edge_analysis(flat(64, 48, 118), 2, 2, std::nullopt, false);
    ASSERT_TRUE(a);
    EXPECT_EQ(total(a->edge_counts), 0u);
    for (double s : a->laplacian_sums)
        EXPECT_EQ(s, 0.0);
    // Every sample sits in the first noise bin, so each level is a quarter of that bin's width.
    EXPECT_LT(a->noise.coarse, 0.002f);
    EXPECT_LT(a->noise.fine, 0.02f);
    EXPECT_LT(a->noise.laplacian, 0.05f);
    EXPECT_EQ(total(a->pixel_counts), 62u * 46u);
}

TEST(EdgeAnalysis, GridIsCappedAndLaplacianRangesStayInside) {
    const auto a = edge_analysis(flat(10, 8, 50), 16, 1, std::nullopt, false);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->columns, 10u);
    EXPECT_EQ(a->rows, 1u);
    ASSERT_EQ(a->pixel_counts.size(), 10u);
    // The first and last column hold only border pixels; each other holds one interior column.
    const std::vector<std::uint32_t> expected = {0, 6, 6, 6, 6, 6, 6, 6, 6, 0};
    EXPECT_EQ(a->pixel_counts, expected);

    const auto rows = edge_analysis(flat(20, 9, 50), 3, 40, std::nullopt, false);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->rows, 9u);
    // Tile rows 0 and 8 hold border rows only.
    EXPECT_EQ(rows->pixel_counts[0], 0u);
    EXPECT_EQ(rows->pixel_counts[8 * 3], 0u);
    EXPECT_EQ(total(rows->pixel_counts), 18u * 7u);
}

TEST(EdgeAnalysis, BlurredStepsLandInTheBinOfTheirSpread) {
    for (const double sigma : {0.35, 0.7, 1.4, 2.8})
        for (const bool across_x : {true, false}) {
            SCOPED_TRACE(testing::Message() << "sigma " << sigma << (across_x ? " across x" : " across y"));
            const auto a =
                edge_analysis(step(64, 64, sigma, 31.7, 60, 190, across_x), 1, 1, std::nullopt, false);
            ASSERT_TRUE(a);
            const WidthHistogram h = whole_histogram(*a);
            ASSERT_GT(total(h), 40u);
            const int want = bin_of_width(sigma);
            for (std::size_t i = 0; i < kWidthBins; ++i) {
                if (h[i] != 0) {
                    EXPECT_LE(std::abs(static_cast<int>(i) - want), 1) << "bin " << i << " holds " << h[i];
                }
            }
            // The gradient is along x or y, so every edge pixel has the matching direction.
            EXPECT_EQ(total(a->direction_histograms[across_x ? 0 : 2]), total(h));
        }
}

TEST(EdgeAnalysis, DiagonalStepsTakeTheirDiagonal) {
    // Rising along x + y: gx and gy share a sign (direction 1); along x - y they do not (3).
    for (const bool same_sign : {true, false}) {
        SCOPED_TRACE(same_sign);
        LumaImage img = flat(64, 64, 0);
        for (std::uint32_t y = 0; y < 64; ++y)
            for (std::uint32_t x = 0; x < 64; ++x) {
                const double along = same_sign ? double(x) + y : double(x) - y + 64;
                img.samples[y * 64 + x] = static_cast<float>(60 + 130 * covered(along, 63.3, 1.5));
            }
        const auto a = edge_analysis(img, 1, 1, std::nullopt, false);
        ASSERT_TRUE(a);
        const std::uint64_t edges = total(a->edge_counts);
        ASSERT_GT(edges, 40u);
        EXPECT_EQ(total(a->direction_histograms[same_sign ? 1 : 3]), edges);
        EXPECT_EQ(total(a->tile_direction_histograms[0][same_sign ? 1 : 3]), edges);
    }
}

TEST(EdgeAnalysis, NoisyStepsStayNearTheirBin) {
    for (const double sigma : {0.7, 1.4}) {
        SCOPED_TRACE(sigma);
        const auto a = edge_analysis(with_noise(step(128, 128, sigma, 63.3, 60, 190), 1.0, 7), 1, 1,
                                     std::nullopt, false);
        ASSERT_TRUE(a);
        const auto median = width_quantile(whole_histogram(*a), 0.5f);
        ASSERT_TRUE(median);
        EXPECT_NEAR(std::log(*median / sigma), 0.0, 2 * kLnWidthStep);
    }
}

TEST(EdgeAnalysis, EdgesNearBlackOrWhiteAreNotCounted) {
    struct Case {
        float lo, hi;
        bool counted;
    };
    for (const Case c : {Case{3, 128, true}, Case{2, 128, false}, Case{1, 128, false}, Case{64, 251, true},
                         Case{64, 252, false}, Case{64, 255, false}}) {
        SCOPED_TRACE(testing::Message() << c.lo << ".." << c.hi);
        const auto a = edge_analysis(step(40, 24, 0, 20, c.lo, c.hi), 1, 1, std::nullopt, false);
        ASSERT_TRUE(a);
        EXPECT_EQ(total(a->edge_counts) > 0, c.counted);
    }
}

TEST(EdgeAnalysis, OfTwoEqualNeighboursOnlyTheLaterCounts) {
    // A sharp step between x = 31 and 32 in levels whose blurs are exact: both sides of the step
    // get bit-equal coarse energy, and only x = 32 (p + M) may count.
    const std::uint32_t w = 64, h = 20;
    const auto a = edge_analysis(step(w, h, 0, 31.5, 64, 192), w, 1, std::nullopt, false);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->edge_counts[31], 0u);
    EXPECT_EQ(a->edge_counts[32], h - 4);
    EXPECT_EQ(total(a->edge_counts), h - 4);
}

TEST(EdgeAnalysis, GivenNoiseWithSkippedEdgesGivesOnlyEnergies) {
    const LumaImage img = step(48, 40, 1.0, 20.2, 60, 190);
    const NoiseLevels given{1.5f, 2.5f, 3.5f};
    const auto full = edge_analysis(img, 3, 2, std::nullopt, false);
    const auto skipped = edge_analysis(img, 3, 2, given, true);
    ASSERT_TRUE(full && skipped);
    ASSERT_GT(total(full->edge_counts), 0u);
    EXPECT_EQ(skipped->noise, given);
    EXPECT_EQ(skipped->laplacian_sums, full->laplacian_sums);
    EXPECT_EQ(skipped->pixel_counts, full->pixel_counts);
    EXPECT_EQ(total(skipped->edge_counts), 0u);
    EXPECT_EQ(total(whole_histogram(*skipped)), 0u);
    for (const auto& dir : skipped->direction_histograms)
        EXPECT_EQ(total(dir), 0u);
    for (const auto& tile : skipped->tile_direction_histograms)
        for (const auto& dir : tile)
            EXPECT_EQ(total(dir), 0u);
}

TEST(EdgeAnalysis, NoiseLevelsMatchAddedNoise) {
    // The Laplacian of independent noise of spread s has spread sqrt(20) * s.
    for (const std::uint32_t h : {256u, 200u}) { // every fourth row, and every other row under 256
        SCOPED_TRACE(h);
        const auto a = edge_analysis(with_noise(flat(256, h, 128), 3.0, 11), 1, 1, std::nullopt, true);
        ASSERT_TRUE(a);
        EXPECT_NEAR(a->noise.laplacian, 3 * std::sqrt(20.0), 0.1 * 3 * std::sqrt(20.0));
        EXPECT_GT(a->noise.fine, 0.0f);
        EXPECT_GT(a->noise.coarse, 0.0f);
        EXPECT_LT(a->noise.coarse, a->noise.fine); // the heavy blur removes more of it
    }
    // From 256 rows on only rows 1, 5, 9 ... are sampled, under 256 every odd row: noise on
    // rows 1, 5, 9 ... alone is all the first sees and half of what the second sees.
    for (const std::uint32_t h : {256u, 255u}) {
        SCOPED_TRACE(h);
        LumaImage img = flat(64, h, 128);
        const LumaImage noisy = with_noise(img, 3.0, 13);
        for (std::uint32_t y = 1; y < h; y += 4)
            for (std::uint32_t x = 0; x < 64; ++x)
                img.samples[y * 64 + x] = noisy.samples[y * 64 + x];
        const auto a = edge_analysis(img, 1, 1, std::nullopt, true);
        ASSERT_TRUE(a);
        if (h == 256)
            EXPECT_GT(a->noise.laplacian, 5.0f);
        else
            EXPECT_LT(a->noise.laplacian, 0.2f);
    }
    // Fewer than 64 samples: 8 x 8 samples 3 rows at 3 columns.
    const auto tiny = edge_analysis(with_noise(flat(8, 8, 128), 3.0, 5), 1, 1, std::nullopt, true);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->noise, NoiseLevels{});
}

TEST(EdgeAnalysis, SameImageOnSixteenThreadsIsBitIdentical) {
    const LumaImage img = with_noise(smeared(blocks(300, 200, 40, 0.8, 3), 5), 2.0, 9);
    const auto reference = edge_analysis(img, 2, 2, std::nullopt, false);
    ASSERT_TRUE(reference);
    const auto focus = frame_focus_from(reference);
    const auto exposure = exposure_stats(img);
    std::vector<std::optional<EdgeAnalysis>> results(16);
    std::vector<kesta::cull::measure::SharpnessMetrics> foci(16);
    std::vector<ExposureStats> exposures(16);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < 16; ++i)
            threads.emplace_back([&, i] {
                results[i] = edge_analysis(img, 2, 2, std::nullopt, false);
                foci[i] = frame_focus_from(results[i]);
                exposures[i] = exposure_stats(img);
            });
    }
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(results[i], reference);
        EXPECT_EQ(std::memcmp(&foci[i].score, &focus.score, sizeof(float)), 0);
        EXPECT_EQ(foci[i], focus);
        EXPECT_EQ(exposures[i], exposure);
    }
}

TEST(WidthQuantile, EmptyFullAndInterpolated) {
    EXPECT_FALSE(width_quantile(WidthHistogram{}, 0.5f));

    WidthHistogram bin10{};
    bin10[10] = 100;
    EXPECT_FLOAT_EQ(*width_quantile(bin10, 0.5f), static_cast<float>(0.25 * std::pow(kWidthStep, 10.5)));
    // q above 1 is the top of the last counted bin; q 0 the start of the first.
    EXPECT_FLOAT_EQ(*width_quantile(bin10, 3.0f), static_cast<float>(0.25 * std::pow(kWidthStep, 11)));
    EXPECT_FLOAT_EQ(*width_quantile(bin10, 0.0f), static_cast<float>(0.25 * std::pow(kWidthStep, 10)));

    WidthHistogram two{};
    two[0] = 30;
    two[47] = 10;
    // Target 30 is reached by bin 0 with its whole count; empty bins between are skipped.
    EXPECT_FLOAT_EQ(*width_quantile(two, 0.75f), static_cast<float>(0.25 * kWidthStep));
    EXPECT_FLOAT_EQ(*width_quantile(two, 1.0f), 8.0f);
}

TEST(EdgeWidthTable, BuiltOnceForRacingThreadsAndNeverWidening) {
    std::vector<const EdgeWidthTable*> seen(16);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&, i] { seen[i] = &edge_width_table(); });
    }
    EXPECT_EQ(edge_width_table_builds(), 1u);
    for (const EdgeWidthTable* t : seen) {
        EXPECT_EQ(t, seen[0]);
        EXPECT_EQ(*t, *seen[0]);
    }
    const EdgeWidthTable& table = *seen[0];
    for (std::size_t j = 1; j < table.size(); ++j)
        ASSERT_LE(table[j], table[j - 1]) << "entry " << j;
    for (std::uint8_t bin : table)
        ASSERT_LT(bin, kWidthBins);
    // The ends of the ratio range: almost no extra loss is a wide blur, a ninefold one very sharp.
    EXPECT_GE(table.front(), 40);
    EXPECT_LE(table.back(), 8);
    EXPECT_EQ(make_edge_width_table(), table);
    // An analysis uses the same table and does not build another.
    ASSERT_TRUE(edge_analysis(flat(8, 8, 10), 1, 1, std::nullopt, true));
    EXPECT_EQ(edge_width_table_builds(), 1u);
}
