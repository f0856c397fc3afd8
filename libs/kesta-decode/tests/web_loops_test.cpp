// The web pipeline's per-pixel loops against their plain forms, as the arithmetic is written in
// the pipeline's description: the unsharp mask with every clamped neighbour read one at a time, on
// pictures narrow and wide, flat and noisy, and the AVIF planes of every RGB triple with the
// library's rounding. The loops must give the same bytes.
#include "../src/web_internal.hpp"
#include "kesta/decode/web.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace kesta::decode;
using namespace kesta::decode::web;

// Blurs along the rows, then down the columns, and pushes each byte away from its blurred value.
// All four channels are treated alike, alpha included. The sums of the first pass are kept
// unrounded, so rounding happens once, after the second pass.
RgbaImage plain_sharpen(const RgbaImage& picture, float sigma, float amount) {
    const std::uint32_t w = picture.width, h = picture.height;
    const auto k = sharpen_weights(sigma);
    // The amount becomes a fixed-point factor in 256ths: 0.5 gives 128, and 0.35 gives 89.6,
    // rounded to 90.
    const int gain = static_cast<int>(std::round(static_cast<double>(amount) * 256));
    const std::size_t row = std::size_t{w} * 4;
    const std::uint8_t* in = picture.pixels.data();
    std::vector<std::uint16_t> sums(std::size_t{h} * row);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                std::uint32_t acc = 0;
                for (int d = -2; d <= 2; ++d) {
                    // The sum is taken in signed 64 bits because x is unsigned: x = 0 with d = -2
                    // has to give -2 and clamp to 0, not wrap to a huge column.
                    const auto xx =
                        static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::int64_t{x} + d, 0, w - 1));
                    acc += static_cast<std::uint32_t>(k[d + 2]) * in[y * row + xx * 4 + c];
                }
                sums[y * row + x * 4 + c] = static_cast<std::uint16_t>(acc);
            }
    RgbaImage out{w, h, std::vector<std::uint8_t>(picture.pixels.size())};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::size_t i = 0; i < row; ++i) {
            // Starts at half of 65536, so that the shift by 16 below rounds to the nearest value
            // instead of down.
            std::uint32_t acc = 32'768;
            for (int d = -2; d <= 2; ++d) {
                const auto yy =
                    static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::int64_t{y} + d, 0, h - 1));
                acc += static_cast<std::uint32_t>(k[d + 2]) * sums[yy * row + i];
            }
            const int blurred = static_cast<int>(acc >> 16);
            const int s = in[y * row + i], diff = s - blurred;
            // Differences below 2 leave the byte as it is, which keeps faint noise from being
            // amplified. With s = 100, blurred = 90 and gain = 128, the step is (1280 + 128) >> 8
            // = 5, giving 105. For a difference of -10 it is -1152 >> 8 = -5, as the shift rounds
            // down.
            out.pixels[y * row + i] =
                std::abs(diff) >= 2
                    ? static_cast<std::uint8_t>(std::clamp(s + ((diff * gain + 128) >> 8), 0, 255))
                    : static_cast<std::uint8_t>(s);
        }
    return out;
}

TEST(WebSharpen, TheSameBytesAsThePlainForm) {
    struct Size {
        std::uint32_t w, h;
    };
    std::mt19937 gen(7);
    // At widths 3 and 4 every pixel has a clamped neighbour in its row, and at width 5 only the
    // middle column has none. The larger sizes add long runs of unclamped pixels. Spread 0 leaves
    // the bare gradient, and 255 drives many bytes to 0 or 255.
    for (const Size size :
         {Size{3, 3}, Size{4, 7}, Size{5, 5}, Size{8, 3}, Size{9, 40}, Size{97, 65}, Size{640, 427}})
        for (const int spread : {0, 6, 255}) {
            RgbaImage picture{size.w, size.h, std::vector<std::uint8_t>(std::size_t{size.w} * size.h * 4)};
            std::uniform_int_distribution<int> noise(-spread, spread);
            for (std::uint32_t y = 0; y < size.h; ++y)
                for (std::uint32_t x = 0; x < size.w; ++x)
                    for (int c = 0; c < 4; ++c)
                        picture.pixels[(std::size_t{y} * size.w + x) * 4 + c] =
                            static_cast<std::uint8_t>(std::clamp(
                                static_cast<int>((x * 7 + y * 3 + c * 50) % 256) + noise(gen), 0, 255));
            for (const auto& [sigma, amount] :
                 {std::pair{0.5f, 0.5f}, std::pair{0.6f, 0.35f}, std::pair{1.5f, 2.0f}}) {
                const RgbaImage want = plain_sharpen(picture, sigma, amount);
                // sharpen works in place, so it gets a copy and the picture stays unchanged for
                // the next pair of settings.
                RgbaImage got = picture;
                sharpen(got, sigma, amount);
                EXPECT_EQ(got.pixels, want.pixels)
                    << size.w << "x" << size.h << " spread " << spread << " sigma " << sigma;
            }
        }
}

// Runs through all 256³ = 16,777,216 colours, one row of 256 blues for each red and green.
// Mismatches are counted and checked once at the end, which avoids an assertion per colour.
TEST(WebYuv, EveryRgbTripleGivesThePlainFormsPlanes) {
    // The clamp matters at the edge: for pure blue, (255 - 18.411) / 1.8556 + 128 comes to 255.5,
    // which can round to 256 and would not fit a byte.
    auto plain = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); };
    std::vector<std::uint8_t> row(256 * 4), y(256), u(256), v(256);
    std::size_t differ = 0;
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b) {
                row[b * 4] = static_cast<std::uint8_t>(r);
                row[b * 4 + 1] = static_cast<std::uint8_t>(g);
                row[b * 4 + 2] = static_cast<std::uint8_t>(b);
                // The expected planes ignore this fourth byte, so a loop that mixed it in would
                // show up as a difference.
                row[b * 4 + 3] = 7;
            }
            web::detail::yuv444_row(row.data(), 256, y.data(), u.data(), v.data());
            for (int b = 0; b < 256; ++b) {
                // The three weights add up to 1, so a grey pixel keeps its value as luma and gets
                // 128 in both colour planes.
                const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
                // The whole condition adds 0 or 1, so a colour counts once even when several of
                // its planes differ.
                differ += y[b] != plain(luma) || u[b] != plain((b - luma) / 1.8556 + 128.0) ||
                          v[b] != plain((r - luma) / 1.5748 + 128.0);
            }
        }
    EXPECT_EQ(differ, 0u);
}

} // namespace
