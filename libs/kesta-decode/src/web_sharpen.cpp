// The unsharp mask of reduced web pictures, in integers so every run gives the same bytes.
#include "kesta/decode/web.hpp"
#include "web_internal.hpp"

#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

namespace kesta::decode::web {

namespace {

using detail::kBandRows;
constexpr int kThreshold = 2;

// The 5-tap sums of one row at bytes [from, to), whose neighbours two pixels away are all inside
// the row. Everything is in locals and restrict pointers, so the loop vectorises.
void horizontal_inner(const std::uint8_t* __restrict in, std::uint16_t* __restrict s, std::size_t from,
                      std::size_t to, std::uint32_t k0, std::uint32_t k1, std::uint32_t k2, std::uint32_t k3,
                      std::uint32_t k4) {
    for (std::size_t i = from; i < to; ++i)
        s[i] = static_cast<std::uint16_t>(k0 * in[i - 8] + k1 * in[i - 4] + k2 * in[i] + k3 * in[i + 4] +
                                          k4 * in[i + 8]);
}

// One output row from the five rows of sums around it.
void vertical_row(const std::uint16_t* const r[5], const std::uint8_t* __restrict in,
                  std::uint8_t* __restrict o, std::size_t row, std::uint32_t k0, std::uint32_t k1,
                  std::uint32_t k2, std::uint32_t k3, std::uint32_t k4, int gain) {
    const std::uint16_t* __restrict r0 = r[0];
    const std::uint16_t* __restrict r1 = r[1];
    const std::uint16_t* __restrict r2 = r[2];
    const std::uint16_t* __restrict r3 = r[3];
    const std::uint16_t* __restrict r4 = r[4];
    for (std::size_t i = 0; i < row; ++i) {
        const std::uint32_t acc = 32'768 + k0 * r0[i] + k1 * r1[i] + k2 * r2[i] + k3 * r3[i] + k4 * r4[i];
        const int blurred = static_cast<int>(acc >> 16);
        const int s = in[i], diff = s - blurred;
        const int sharpened = std::clamp(s + ((diff * gain + 128) >> 8), 0, 255);
        o[i] = static_cast<std::uint8_t>(diff >= kThreshold || diff <= -kThreshold ? sharpened : s);
    }
}

} // namespace

std::array<int, 5> sharpen_weights(float sigma) {
    const double s = std::max(static_cast<double>(sigma), 0.1);
    double g[3];
    for (int d = 0; d < 3; ++d)
        g[d] = std::exp(-double(d * d) / (2 * s * s));
    const double sum = g[0] + 2 * g[1] + 2 * g[2];
    const int w1 = static_cast<int>(std::round(g[1] / sum * 256));
    const int w2 = static_cast<int>(std::round(g[2] / sum * 256));
    const int centre = std::max(256 - 2 * w1 - 2 * w2, 0);
    return {w2, w1, centre, w1, w2};
}

void sharpen(RgbaImage& picture, float sigma, float amount) {
    const std::uint32_t w = picture.width, h = picture.height;
    if (w < 3 || h < 3 || !picture.holds_pixels())
        return;
    const auto k = sharpen_weights(sigma);
    const std::uint32_t k0 = static_cast<std::uint32_t>(k[0]), k1 = static_cast<std::uint32_t>(k[1]),
                        k2 = static_cast<std::uint32_t>(k[2]), k3 = static_cast<std::uint32_t>(k[3]),
                        k4 = static_cast<std::uint32_t>(k[4]);
    const int gain = static_cast<int>(std::round(static_cast<double>(amount) * 256));
    const std::size_t row = picture.row_bytes();
    const std::uint8_t* src = picture.pixels.data();
    std::vector<std::uint8_t> out(picture.byte_size());
    const std::uint32_t bands = (h + kBandRows - 1) / kBandRows;
    // Columns two pixels in from either edge read no clamped neighbour: their loops carry no
    // branch, so the compiler vectorises them. The edges take the clamped form; both give the
    // same integers.
    const std::size_t inner0 = std::min<std::size_t>(8, row), inner1 = w >= 4 ? row - 8 : inner0;
    tbb::parallel_for(std::uint32_t{0}, bands, [&, k0, k1, k2, k3, k4, gain, row](std::uint32_t band) {
        const std::uint32_t y0 = band * kBandRows, y1 = std::min(h, y0 + kBandRows);
        // Horizontal sums of the band's rows and two rows of margin on either side.
        const std::uint32_t m0 = y0 >= 2 ? y0 - 2 : 0, m1 = std::min(h, y1 + 2);
        std::vector<std::uint16_t> sums(std::size_t{m1 - m0} * row);
        auto clamped = [&](const std::uint8_t* in, std::size_t i) {
            const std::uint32_t x = static_cast<std::uint32_t>(i / 4), c = static_cast<std::uint32_t>(i % 4);
            std::uint32_t acc = 0;
            for (int d = -2; d <= 2; ++d) {
                const auto xx =
                    static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::int64_t{x} + d, 0, w - 1));
                acc += static_cast<std::uint32_t>(k[d + 2]) * in[xx * 4 + c];
            }
            return static_cast<std::uint16_t>(acc);
        };
        for (std::uint32_t y = m0; y < m1; ++y) {
            const std::uint8_t* in = src + y * row;
            std::uint16_t* s = sums.data() + (y - m0) * row;
            for (std::size_t i = 0; i < inner0; ++i)
                s[i] = clamped(in, i);
            horizontal_inner(in, s, inner0, inner1, k0, k1, k2, k3, k4);
            for (std::size_t i = inner1; i < row; ++i)
                s[i] = clamped(in, i);
        }
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::uint16_t* r[5];
            for (int d = -2; d <= 2; ++d) {
                const auto yy =
                    static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::int64_t{y} + d, 0, h - 1));
                r[d + 2] = sums.data() + (yy - m0) * row;
            }
            vertical_row(r, src + y * row, out.data() + y * row, row, k0, k1, k2, k3, k4, gain);
        }
    });
    picture.pixels = std::move(out);
}

} // namespace kesta::decode::web
