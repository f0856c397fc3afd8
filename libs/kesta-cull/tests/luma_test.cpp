// Luma crops of a picture and the area-averaging resize, on generated pictures: single colours,
// gradients, checkerboards and blocks, checked against the luma weights and against a direct
// two-dimensional area average.
#include "kesta/cull/luma.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace kesta::cull::analysis;

namespace {

struct Picture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    RgbView view() const { return {rgb, width, height}; }
    void set(std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        std::uint8_t* p = rgb.data() + (std::size_t{y} * width + x) * 3;
        p[0] = r, p[1] = g, p[2] = b;
    }
};

Picture single_colour(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Picture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            p.set(x, y, r, g, b);
    return p;
}

// Every channel different at every pixel.
Picture gradient(std::uint32_t w, std::uint32_t h) {
    Picture p = single_colour(w, h, 0, 0, 0);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            p.set(x, y, static_cast<std::uint8_t>(x * 13 + y), static_cast<std::uint8_t>(255 - y * 7),
                  static_cast<std::uint8_t>((x * y * 5) % 256));
    return p;
}

float pixel_luma(const Picture& p, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* c = p.rgb.data() + (std::size_t{y} * p.width + x) * 3;
    return static_cast<float>(54 * c[0] + 183 * c[1] + 19 * c[2]) / 256;
}

// A deterministic spread of values on 0..255.
LumaImage noise(std::uint32_t w, std::uint32_t h) {
    LumaImage img{w, h, std::vector<float>(std::size_t{w} * h)};
    std::uint32_t state = 12345;
    for (float& v : img.samples) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(state >> 24);
    }
    return img;
}

// The area average straight from its definition, in double: each target sample is the mean of
// the source over its rectangle.
std::vector<double> area_average(const LumaImage& src, std::uint32_t tw, std::uint32_t th) {
    const double sx = double(src.width) / tw, sy = double(src.height) / th;
    auto overlap = [](double j, double lo, double hi) {
        return std::max(0.0, std::min(j + 1, hi) - std::max(j, lo));
    };
    std::vector<double> out(std::size_t{tw} * th);
    for (std::uint32_t ky = 0; ky < th; ++ky)
        for (std::uint32_t kx = 0; kx < tw; ++kx) {
            double sum = 0;
            for (std::uint32_t y = 0; y < src.height; ++y) {
                const double oy = overlap(y, ky * sy, (ky + 1) * sy);
                if (oy == 0)
                    continue;
                for (std::uint32_t x = 0; x < src.width; ++x)
                    sum += oy * overlap(x, kx * sx, (kx + 1) * sx) * src.at(x, y);
            }
            out[std::size_t{ky} * tw + kx] = sum / (sx * sy);
        }
    return out;
}

} // namespace

TEST(LumaRegion, PixelLumaAndClamping) {
    const Picture p = gradient(9, 6);
    // x1 and y1 beyond the picture clamp to its edges.
    LumaImage crop = luma_region(p.view(), 2, 1, 1000, 1000, kNoSideLimit);
    ASSERT_EQ(crop.width, 7u);
    ASSERT_EQ(crop.height, 5u);
    for (std::uint32_t y = 0; y < crop.height; ++y)
        for (std::uint32_t x = 0; x < crop.width; ++x)
            EXPECT_EQ(crop.at(x, y), pixel_luma(p, x + 2, y + 1)) << x << "," << y;

    const Picture uniform = single_colour(5, 4, 200, 100, 50);
    const float expected = (54.0f * 200 + 183.0f * 100 + 19.0f * 50) / 256;
    for (std::uint32_t side : {kNoSideLimit, 5u, 3u, 2u, 1u}) {
        LumaImage img = luma_region(uniform.view(), 0, 0, 5, 4, side);
        ASSERT_FALSE(img.empty()) << side;
        for (float v : img.samples)
            EXPECT_FLOAT_EQ(v, expected) << side;
    }
}

TEST(LumaRegion, EmptyRegions) {
    const Picture p = gradient(8, 8);
    struct Case {
        std::uint32_t x0, y0, x1, y1;
    } cases[] = {{3, 0, 3, 8}, {5, 0, 2, 8}, {0, 4, 8, 4}, {0, 7, 8, 1}, {8, 0, 20, 8}, {0, 9, 8, 20}};
    for (const auto& c : cases) {
        LumaImage img = luma_region(p.view(), c.x0, c.y0, c.x1, c.y1, 16);
        EXPECT_TRUE(img.empty() && img.samples.empty()) << c.x0 << "," << c.y0 << "," << c.x1 << "," << c.y1;
    }
    // A buffer shorter than the size it states is not read.
    Picture short_buffer = p;
    short_buffer.rgb.pop_back();
    EXPECT_TRUE(luma_region(short_buffer.view(), 0, 0, 8, 8, 16).empty());
}

TEST(LumaRegion, TargetSizeByLongerSide) {
    struct Case {
        std::uint32_t w, h, side, tw, th;
    } cases[] = {
        {300, 200, 100, 100, 67}, // 66.67
        {200, 300, 100, 67, 100},
        {4, 2, 3, 3, 2},           // 1.5 rounds away from zero
        {6, 3, 5, 5, 3},           // 2.5 too, not to even
        {5, 3, 2, 2, 1},           // 1.2
        {300, 1, 100, 100, 1},     // 0.33 raised to 1
        {100, 100, 100, 100, 100}, // not above the limit
        {100, 40, kNoSideLimit, 100, 40},
        {7, 7, 1, 1, 1},
    };
    for (const auto& c : cases) {
        LumaImage img = luma_region(single_colour(c.w, c.h, 10, 20, 30).view(), 0, 0, c.w, c.h, c.side);
        EXPECT_EQ(img.width, c.tw) << c.w << "x" << c.h << " to " << c.side;
        EXPECT_EQ(img.height, c.th) << c.w << "x" << c.h << " to " << c.side;
        EXPECT_EQ(img.samples.size(), std::size_t{c.tw} * c.th);
    }
}

TEST(LumaRegion, HalvedFirstWhenTwiceTheTarget) {
    // Each sample of the halved region is its 2 x 2 block's weighted channel sums over 1024.
    const Picture p = gradient(4, 2);
    LumaImage half = luma_region(p.view(), 0, 0, 4, 2, 2);
    ASSERT_EQ(half.width, 2u);
    ASSERT_EQ(half.height, 1u);
    for (std::uint32_t k = 0; k < 2; ++k) {
        std::uint32_t r = 0, g = 0, b = 0;
        for (std::uint32_t y = 0; y < 2; ++y)
            for (std::uint32_t x = 2 * k; x < 2 * k + 2; ++x) {
                const std::uint8_t* c = p.rgb.data() + (std::size_t{y} * 4 + x) * 3;
                r += c[0], g += c[1], b += c[2];
            }
        EXPECT_EQ(half.at(k, 0), static_cast<float>(54 * r + 183 * g + 19 * b) / 1024);
    }

    // The halving drops an odd last column and row: a bright edge there leaves no trace, where a
    // direct area average of 9 to 4 would show it.
    Picture edged = single_colour(9, 9, 0, 0, 0);
    for (std::uint32_t i = 0; i < 9; ++i) {
        edged.set(8, i, 255, 255, 255);
        edged.set(i, 8, 255, 255, 255);
    }
    LumaImage small = luma_region(edged.view(), 0, 0, 9, 9, 4);
    ASSERT_EQ(small.width, 4u);
    EXPECT_EQ(small.samples, std::vector<float>(16, 0.0f));
    // 9 to 5 is not twice the target, so every pixel counts.
    LumaImage direct = luma_region(edged.view(), 0, 0, 9, 9, 5);
    EXPECT_GT(direct.at(4, 4), 0.0f);

    // The common case: a whole 4,000 x 3,000 picture for the technical metrics.
    const Picture big = single_colour(4000, 3000, 200, 100, 50);
    LumaImage metrics = luma_region(big.view(), 0, 0, 4000, 3000, 1024);
    EXPECT_EQ(metrics.width, 1024u);
    EXPECT_EQ(metrics.height, 768u);
    const float expected = (54.0f * 200 + 183.0f * 100 + 19.0f * 50) / 256;
    EXPECT_TRUE(std::all_of(metrics.samples.begin(), metrics.samples.end(),
                            [&](float v) { return std::abs(v - expected) < 1e-3f; }));
}

TEST(LumaRegion, ShrunkWithoutHalvingIsAreaAverage) {
    const Picture p = gradient(7, 5);
    LumaImage got = luma_region(p.view(), 1, 0, 7, 5, 4); // 6 x 5 to 4 x 3
    LumaImage full = luma_region(p.view(), 1, 0, 7, 5, kNoSideLimit);
    ASSERT_EQ(got.width, 4u);
    ASSERT_EQ(got.height, 3u);
    auto expected = area_average(full, 4, 3);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(got.samples[i], expected[i], 1e-3) << i;
}

TEST(ResizeArea, EmptyTargetsAndSources) {
    const LumaImage src = noise(6, 4);
    EXPECT_TRUE(resize_area(src, 0, 3).samples.empty());
    EXPECT_TRUE(resize_area(src, 3, 0).empty());
    EXPECT_TRUE(resize_area(LumaImage{}, 3, 3).empty());
    EXPECT_TRUE(resize_area(LumaImage{0, 5, {}}, 3, 3).empty());
}

TEST(ResizeArea, ExactHalvingGivesBlockMeans) {
    // A checkerboard of 2 x 2 blocks, each block its own four values.
    LumaImage src{8, 6, std::vector<float>(48)};
    for (std::uint32_t y = 0; y < 6; ++y)
        for (std::uint32_t x = 0; x < 8; ++x)
            src.samples[y * 8 + x] =
                ((x / 2 + y / 2) % 2 ? 200.0f : 10.0f) + static_cast<float>((x % 2) + 2 * (y % 2));
    LumaImage half = resize_area(src, 4, 3);
    ASSERT_EQ(half.width, 4u);
    ASSERT_EQ(half.height, 3u);
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(half.at(x, y), ((x + y) % 2 ? 200.0f : 10.0f) + 1.5f) << x << "," << y;

    // A one-pixel checkerboard of 0 and 255 halves to an even grey.
    LumaImage board{6, 4, std::vector<float>(24)};
    for (std::uint32_t i = 0; i < 24; ++i)
        board.samples[i] = (i % 6 + i / 6) % 2 ? 255.0f : 0.0f;
    EXPECT_EQ(resize_area(board, 3, 2).samples, std::vector<float>(6, 127.5f));
}

TEST(ResizeArea, MatchesDirectAreaAverage) {
    struct Case {
        std::uint32_t w, h, tw, th;
    } cases[] = {
        {17, 11, 5, 4}, {1440 / 40, 960 / 40, 512 / 40, 341 / 40},
        {9, 9, 4, 4},   {3, 2, 7, 5},
        {10, 1, 3, 1},  {1, 10, 1, 3},
        {5, 5, 1, 1},   {4, 6, 6, 2},
        {2, 2, 5, 5},
    };
    for (const auto& c : cases) {
        const LumaImage src = noise(c.w, c.h);
        LumaImage got = resize_area(src, c.tw, c.th);
        ASSERT_EQ(got.width, c.tw);
        ASSERT_EQ(got.height, c.th);
        auto expected = area_average(src, c.tw, c.th);
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(got.samples[i], expected[i], 1e-3)
                << c.w << "x" << c.h << " to " << c.tw << "x" << c.th << " at " << i;
    }
    const LumaImage same = noise(5, 4);
    EXPECT_EQ(resize_area(same, 5, 4), same);
}
