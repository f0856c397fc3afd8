// Perceptual and difference hashes on generated images, and the exact-copy sets over tables of
// candidates.
#include "kesta/cull/hashes.hpp"

#include "edge_fixture.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <thread>

using namespace kesta::cull::analysis;

namespace {

LumaImage ramp(std::uint32_t w, std::uint32_t h, bool brighter_left) {
    LumaImage img{w, h, std::vector<float>(std::size_t{w} * h)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const float t = 255.0f * static_cast<float>(x) / static_cast<float>(w - 1);
            img.samples[std::size_t{y} * w + x] = brighter_left ? 255.0f - t : t;
        }
    return img;
}

// Bright top-left and bottom-right quarters (or the other two).
LumaImage quadrants(std::uint32_t w, std::uint32_t h, bool swapped) {
    LumaImage img{w, h, std::vector<float>(std::size_t{w} * h)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            img.samples[std::size_t{y} * w + x] = ((x < w / 2) == (y < h / 2)) != swapped ? 220.0f : 30.0f;
    return img;
}

} // namespace

TEST(ImageHashes, FlatAndEmptyPicturesHashToZero) {
    for (float level : {0.0f, 37.5f, 255.0f}) {
        const LumaImage flat = edge_fixture::flat(200, 130, level);
        EXPECT_EQ(phash(flat), 0u) << level;
        EXPECT_EQ(dhash(flat), 0u) << level;
    }
    EXPECT_EQ(phash(LumaImage{}), 0u);
    EXPECT_EQ(dhash(LumaImage{}), 0u);
}

TEST(ImageHashes, DifferenceHashFollowsBrightnessSteps) {
    EXPECT_EQ(dhash(ramp(90, 40, true)), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(dhash(ramp(90, 40, false)), 0u);
    // Only the top-left cell brighter than its right neighbour: bit 63 alone.
    LumaImage img = edge_fixture::flat(9, 8, 100);
    img.samples[0] = 101;
    EXPECT_EQ(dhash(img), 0x8000000000000000ull);
    // A step of 0.001 or less is no step.
    img.samples[0] = 100.0005f;
    EXPECT_EQ(dhash(img), 0u);
}

TEST(ImageHashes, PerceptualHashSplitsCoefficientsAtTheirMedian) {
    const LumaImage textured = edge_fixture::blocks(256, 256, 16, 1.0, 7);
    const std::uint64_t h = phash(textured);
    EXPECT_NE(h, 0u);
    // About half the bits above the median; ties at it may leave a few fewer.
    const int ones = std::popcount(h);
    EXPECT_GE(ones, 28);
    EXPECT_LE(ones, 32);
    // The negative negates every coefficient and the median with them: every bit flips.
    LumaImage negative = textured;
    for (float& v : negative.samples)
        v = 255 - v;
    EXPECT_EQ(phash(negative), ~h);
    EXPECT_NE(phash(quadrants(64, 96, false)), 0u);
    // Brightness changing along one axis only has no coefficient with both frequencies above 0.
    EXPECT_EQ(phash(ramp(320, 64, true)), 0u);
}

TEST(ImageHashes, BasisIsBuiltOnceUnderConcurrentFirstUse) {
    std::vector<const DctBasis*> seen(16, nullptr);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&seen, i] { seen[i] = &dct_basis(); });
    }
    for (const DctBasis* b : seen)
        EXPECT_EQ(b, seen.front());
    EXPECT_EQ(dct_basis_builds(), 1u);
    const DctBasis& b = dct_basis();
    for (float v : b[0])
        EXPECT_EQ(v, 1.0f);
    EXPECT_NEAR(b[1][0], std::cos(M_PI / 64), 1e-7);
    EXPECT_NEAR(b[8][31], std::cos(M_PI * 63 * 8 / 64), 1e-6);
}

namespace {

CopyCandidate copy(float score, float brightness = 0.4f, std::optional<std::int64_t> t = std::nullopt,
                   std::optional<std::uint64_t> size = std::nullopt, std::uint64_t ph = 0xAB,
                   std::uint64_t dh = 0xCD) {
    return {t, size, ph, dh, score, brightness};
}

using Sets = std::vector<std::vector<std::size_t>>;

} // namespace

TEST(ExactCopies, SetsByHashesAndTolerances) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<CopyCandidate> in;
        Sets want;
    };
    const Case cases[] = {
        {"scores 0.015 apart", {copy(0.50f), copy(0.515f)}, {{0, 1}}},
        {"scores 0.03 apart", {copy(0.50f), copy(0.53f)}, {}},
        {"third too far", {copy(0.60f), copy(0.51f), copy(0.50f)}, {{1, 2}}},
        {"brightness 0.02 apart", {copy(0.5f, 0.40f), copy(0.5f, 0.42f)}, {}},
        {"times 150 ms apart", {copy(0.5f, 0.4f, 1000), copy(0.5f, 0.4f, 1150)}, {}},
        {"times 99 ms apart", {copy(0.5f, 0.4f, 1000), copy(0.5f, 0.4f, 1099)}, {{0, 1}}},
        {"one time missing", {copy(0.5f, 0.4f, 1000), copy(0.5f, 0.4f)}, {{0, 1}}},
        {"extreme times",
         {copy(0.5f, 0.4f, std::numeric_limits<std::int64_t>::min()),
          copy(0.5f, 0.4f, std::numeric_limits<std::int64_t>::max())},
         {}},
        {"sizes differ", {copy(0.5f, 0.4f, 1, 100), copy(0.5f, 0.4f, 1, 101)}, {}},
        {"sizes equal", {copy(0.5f, 0.4f, 1, 100), copy(0.5f, 0.4f, 1, 100)}, {{0, 1}}},
        {"zero hashes", {copy(0.5f, 0.4f, {}, {}, 0, 0), copy(0.5f, 0.4f, {}, {}, 0, 0)}, {}},
        {"one zero hash is fine", {copy(0.5f, 0.4f, {}, {}, 0, 5), copy(0.5f, 0.4f, {}, {}, 0, 5)}, {{0, 1}}},
        {"different hashes", {copy(0.5f, 0.4f, {}, {}, 1, 2), copy(0.5f, 0.4f, {}, {}, 1, 3)}, {}},
        // Non-finite values count as -1: two NaN scores match, NaN and a real score do not.
        {"nan scores", {copy(nan), copy(nan), copy(0.5f)}, {{0, 1}}},
        {"nan brightness", {copy(0.5f, nan), copy(0.5f, -1.0f)}, {{0, 1}}},
        // Leftovers take a new reference: 0.50 | 0.53, 0.54.
        {"second pass", {copy(0.54f), copy(0.50f), copy(0.53f)}, {{0, 2}}},
        // Buckets come out by their smallest index.
        {"bucket order",
         {copy(0.5f, 0.4f, {}, {}, 9, 9), copy(0.5f, 0.4f, {}, {}, 1, 1), copy(0.5f, 0.4f, {}, {}, 9, 9),
          copy(0.5f, 0.4f, {}, {}, 1, 1)},
         {{0, 2}, {1, 3}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exact_copy_sets(c.in), c.want) << c.name;
}
