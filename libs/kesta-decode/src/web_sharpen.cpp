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
    const int gain = static_cast<int>(std::round(static_cast<double>(amount) * 256));
    const std::size_t row = picture.row_bytes();
    const std::uint8_t* src = picture.pixels.data();
    std::vector<std::uint8_t> out(picture.byte_size());
    const std::uint32_t bands = (h + kBandRows - 1) / kBandRows;
    tbb::parallel_for(std::uint32_t{0}, bands, [&](std::uint32_t band) {
        const std::uint32_t y0 = band * kBandRows, y1 = std::min(h, y0 + kBandRows);
        // Horizontal sums of the band's rows and two rows of margin on either side.
        const std::uint32_t m0 = y0 >= 2 ? y0 - 2 : 0, m1 = std::min(h, y1 + 2);
        std::vector<std::uint16_t> sums(std::size_t{m1 - m0} * row);
        for (std::uint32_t y = m0; y < m1; ++y) {
            const std::uint8_t* in = src + y * row;
            std::uint16_t* s = sums.data() + (y - m0) * row;
            for (std::uint32_t x = 0; x < w; ++x) {
                for (int c = 0; c < 4; ++c) {
                    std::uint32_t acc = 0;
                    for (int d = -2; d <= 2; ++d) {
                        const auto xx = static_cast<std::uint32_t>(std::clamp<std::int64_t>(x + d, 0, w - 1));
                        acc += static_cast<std::uint32_t>(k[d + 2]) * in[xx * 4 + c];
                    }
                    s[x * 4 + c] = static_cast<std::uint16_t>(acc);
                }
            }
        }
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::uint8_t* in = src + y * row;
            std::uint8_t* o = out.data() + y * row;
            for (std::size_t i = 0; i < row; ++i) {
                std::uint32_t acc = 32'768;
                for (int d = -2; d <= 2; ++d) {
                    const auto yy = static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::int64_t{y} + d, 0, h - 1));
                    acc += static_cast<std::uint32_t>(k[d + 2]) * sums[(yy - m0) * row + i];
                }
                const int blurred = static_cast<int>(acc >> 16);
                const int s = in[i], diff = s - blurred;
                o[i] = std::abs(diff) >= kThreshold
                           ? static_cast<std::uint8_t>(std::clamp(s + ((diff * gain + 128) >> 8), 0, 255))
                           : static_cast<std::uint8_t>(s);
            }
        }
    });
    picture.pixels = std::move(out);
}

} // namespace kesta::decode::web
