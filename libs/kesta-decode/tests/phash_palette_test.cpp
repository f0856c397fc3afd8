/*
 * Builds small pictures in memory, encodes them as JPEG and checks the perceptual hash and the
 * palette that come back. Hand-made luma grids pin which hash bit belongs to which frequency,
 * while whole JPEGs check that the hash moves little under recompression and resizing but far
 * under mirroring. The palette tests start from raw samples, where the median cut and the merge
 * can be worked out by hand, and end with JPEG bytes. The tests share no state, so their order
 * does not matter.
 */
#include "kesta/decode/palette.hpp"
#include "kesta/decode/phash.hpp"
#include "scan_support.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>

namespace kesta::decode {
namespace {

using namespace testing;
using palette::PaletteEntry;
using palette::Rgb;
using testing::Bytes;

RgbaImage solid(std::uint32_t w, std::uint32_t h, Rgb c) {
    RgbaImage img{w, h, {}};
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i)
        img.pixels.insert(img.pixels.end(), {c[0], c[1], c[2], 255});
    return img;
}

// A picture with large structures: a bright disc left of centre on a dark diagonal ramp.
RgbaImage scene(std::uint32_t w, std::uint32_t h, bool mirrored) {
    RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Positions are fractions of the picture's size, so 480 x 360 and 300 x 225 show the
            // same scene, and mirroring is just 1 - x / w.
            const double fx = mirrored ? 1.0 - double(x) / w : double(x) / w, fy = double(y) / h;
            const bool disc = std::hypot(fx - 0.3, fy - 0.4) < 0.2;
            // The ramp stays between 40 and 120, well below the disc's 230. At fx = fy = 0.5, just
            // outside the disc, v is 40 + 80 * 1 / 2 = 80.
            const auto v = static_cast<std::uint8_t>(disc ? 230 : 40 + 80 * (fx + fy) / 2);
            std::uint8_t* p = img.pixels.data() + (std::size_t{y} * w + x) * 4;
            p[0] = v;
            p[1] = static_cast<std::uint8_t>(v * 3 / 4);
            p[2] = static_cast<std::uint8_t>(255 - v);
            p[3] = 255;
        }
    return img;
}

// Hamming distance: the XOR leaves a one wherever the hashes differ, so the result runs from 0
// (equal) to 64.
int distance(std::uint64_t a, std::uint64_t b) {
    return std::popcount(a ^ b);
}

TEST(Phash, UniformGreyHasTheDcBitSet) {
    auto h = phash::phash_jpeg(make_jpeg(solid(100, 80, {128, 128, 128})));
    ASSERT_TRUE(h) << h.error().text();
    EXPECT_EQ(*h & 1, 1u);
}

TEST(Phash, EachFrequencyHasItsOwnBit) {
    // A grid that is one pure DCT basis function (u, v) lights coefficient 8v + u alone.
    for (auto [u, v] : {std::pair{3, 2}, std::pair{1, 0}, std::pair{0, 5}, std::pair{7, 7}}) {
        phash::LumaGrid up{}, down{};
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const float b = static_cast<float>(std::cos((2 * x + 1) * u * std::numbers::pi / 64) *
                                                   std::cos((2 * y + 1) * v * std::numbers::pi / 64));
                // The two grids differ only in sign, so the same coefficient must set its bit in
                // one and clear it in the other. A bit that is stuck at either value fails one of
                // the two checks.
                up[32 * y + x] = 1000 * b;
                down[32 * y + x] = -1000 * b;
            }
        // The pair (3, 2) gives bit 8 * 2 + 3 = 19; if rows and columns were swapped it would be
        // bit 26.
        const std::uint64_t bit = std::uint64_t{1} << (8 * v + u);
        EXPECT_NE(phash::phash_luma(up) & bit, 0u) << u << "," << v;
        EXPECT_EQ(phash::phash_luma(down) & bit, 0u) << u << "," << v;
    }
}

TEST(Phash, NearCopiesAreCloseAndDifferentPicturesFar) {
    const RgbaImage a = scene(480, 360, false);
    auto base = phash::phash_jpeg(make_jpeg(a, 95));
    auto requality = phash::phash_jpeg(make_jpeg(a, 40));
    auto resized = phash::phash_jpeg(make_jpeg(scene(300, 225, false), 90));
    auto mirrored = phash::phash_jpeg(make_jpeg(scene(480, 360, true), 95));
    // A picture far wider than tall leaves grid rows without pixels of their own.
    auto strip = phash::phash_jpeg(make_jpeg(scene(1200, 40, false), 90));
    ASSERT_TRUE(base && requality && resized && mirrored && strip);
    EXPECT_LE(distance(*base, *requality), 4);
    EXPECT_LE(distance(*base, *resized), 6);
    EXPECT_GE(distance(*base, *mirrored), 16);
}

TEST(Phash, DecoderErrorsComeThroughUnchanged) {
    const Bytes zero_width = frame_only(0xC0, 8, 0, 48, 3), junk(100, 7);
    for (const Bytes& bad : {zero_width, junk}) {
        auto h = phash::phash_jpeg(bad);
        ASSERT_FALSE(h);
        EXPECT_EQ(h.error(), jpeg::decode_scaled(bad, 64, std::nullopt, false, true, true).error());
        // The zero width has to be reported by the decoder, not by the hash's own check for an
        // empty image.
        EXPECT_NE(h.error().text(), "decode: phash: empty image");
    }
}

TEST(Palette, RedAndBlueSplitEvenlyBlueFirst) {
    std::vector<Rgb> samples(100, Rgb{255, 0, 0});
    samples.insert(samples.end(), 100, Rgb{0, 0, 255});
    // The shares tie at one half, so this also fixes the order of equal entries: blue comes first
    // although red was added first.
    const std::vector<PaletteEntry> want = {{{0, 0, 255}, 0.5f}, {{255, 0, 0}, 0.5f}};
    EXPECT_EQ(palette::from_pixels(samples, 9), want);
}

TEST(Palette, MedianCutSplitsTheWidestChannelOfTheWidestBucket) {
    // G spans 200 and R 100: the first cut is on G and its lower half is appended first; the
    // next cut takes the upper half (the wider one), which moves into the lower half's place.
    std::vector<Rgb> samples;
    // The first four samples have R = 0 and G from 25 to 100, the last four R = 100 and G from 125
    // to 200. A cut on G therefore separates them at 100, the bound used below.
    for (std::uint8_t i = 0; i < 8; ++i)
        samples.push_back(
            {static_cast<std::uint8_t>(i < 4 ? 0 : 100), static_cast<std::uint8_t>(i * 25 + 25), 7});
    auto two = palette::median_cut(samples, 2);
    ASSERT_EQ(two.size(), 2u);
    for (const auto& s : two[0])
        EXPECT_LE(s[1], 100);
    for (const auto& s : two[1])
        EXPECT_GT(s[1], 100);
    auto three = palette::median_cut(samples, 3);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0].size(), 4u); // the lower half stays whole
    EXPECT_EQ(three[1].size() + three[2].size(), 4u);
    // Identical samples cannot be split at all.
    EXPECT_EQ(palette::median_cut(std::vector<Rgb>(10, Rgb{1, 2, 3}), 5).size(), 1u);
}

TEST(Palette, NearColoursMergeIntoTheStrongerOne) {
    std::vector<Rgb> samples(60, Rgb{100, 100, 100});
    samples.insert(samples.end(), 40, Rgb{105, 100, 100}); // squared distance 25
    samples.insert(samples.end(), 20, Rgb{0, 200, 0});
    // The merged colour is the weighted mean: R = (60 * 100 + 40 * 105) / 100 = 102. Shares are
    // taken over all 120 samples.
    const std::vector<PaletteEntry> want = {{{102, 100, 100}, 100.0f / 120}, {{0, 200, 0}, 20.0f / 120}};
    EXPECT_EQ(palette::from_pixels(samples, 8), want);
    EXPECT_TRUE(palette::from_pixels({}, 8).empty());
}

TEST(Palette, FromJpegBytes) {
    const Bytes grey = make_jpeg(solid(256, 192, {90, 140, 200}));
    for (unsigned k : {1u, 9u, 100u}) {
        auto p = palette::palette(grey, k);
        ASSERT_TRUE(p) << p.error().text();
        ASSERT_EQ(p->size(), 1u) << k;
        EXPECT_EQ((*p)[0].ratio, 1.0f);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR((*p)[0].rgb[c], (std::array{90, 140, 200})[c], 3);
    }
    // 256 x 192 decodes at 1/4 to 64 x 48: 3,072 samples, so every share is a multiple of 1/3072.
    const Bytes busy = make_jpeg(test_image(256, 192, 5, 60));
    auto p = palette::palette(busy, 100);
    ASSERT_TRUE(p);
    ASSERT_LE(p->size(), 64u);
    EXPECT_GT(p->size(), 3u);
    float total = 0;
    for (const auto& e : *p) {
        // Multiplying the share by the sample count must give back a whole number of samples; the
        // tolerance covers float rounding.
        const float n = e.ratio * 3072;
        EXPECT_NEAR(n, std::round(n), 1e-3) << e.ratio;
        total += e.ratio;
    }
    EXPECT_NEAR(total, 1.0f, 1e-4);
    for (std::size_t i = 1; i < p->size(); ++i)
        EXPECT_GE((*p)[i - 1].ratio, (*p)[i].ratio);
    EXPECT_EQ(*palette::palette(busy, 64), *p) << "k is capped at 64";

    // These ten bytes are no JPEG, so an empty success shows that k = 0 returns before decoding;
    // the same bytes with k = 3 fail.
    EXPECT_TRUE(palette::palette(Bytes(10, 1), 0)->empty()) << "k = 0 decodes nothing";
    EXPECT_EQ(palette::palette(Bytes(10, 1), 3).error().kind(), DecodeErrorKind::Decode);
}

} // namespace
} // namespace kesta::decode
