/*
 * Computes the picture expected from a test DNG without reading the file's bytes: the writer
 * options alone supply the samples and tags. Each 2 x 2 cell of the cropped mosaic becomes one
 * output pixel, which passes through black and white scaling, vignette gain, white balance with
 * clipping, the colour matrix, exposure and the tone curve, in that order. The clipping and
 * rounding between steps are part of the result, so a changed rule in the fast path needs the same
 * change here.
 */
#pragma once
// The development of a test DNG recomputed straight from its writer options in double precision,
// one pixel at a time, as an independent expectation for the fast path (within 1 per channel).
#include "dng_writer.hpp"
#include "kesta/decode/image.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace kesta::decode::testing {

namespace oracle_detail {

using M3 = std::array<std::array<double, 3>, 3>;

inline M3 identity() {
    return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
}

// Gauss-Jordan with partial pivoting; false when singular.
inline bool invert(M3 a, M3& out) {
    M3 inv = identity();
    for (int c = 0; c < 3; ++c) {
        int p = c;
        for (int r = c + 1; r < 3; ++r)
            if (std::abs(a[r][c]) > std::abs(a[p][c]))
                p = r;
        if (std::abs(a[p][c]) < 1e-12)
            return false;
        std::swap(a[p], a[c]);
        std::swap(inv[p], inv[c]);
        const double d = a[c][c];
        for (int j = 0; j < 3; ++j) {
            a[c][j] /= d;
            inv[c][j] /= d;
        }
        for (int r = 0; r < 3; ++r) {
            if (r == c)
                continue;
            // Copied before the loop because its first relevant step overwrites a[r][c], and the
            // remaining columns and inv still need the old value. The pivot d above is copied for
            // the same reason.
            const double f = a[r][c];
            for (int j = 0; j < 3; ++j) {
                a[r][j] -= f * a[c][j];
                inv[r][j] -= f * inv[c][j];
            }
        }
    }
    out = inv;
    return true;
}

inline double det(const M3& a) {
    return a[0][0] * a[1][1] * a[2][2] + a[0][1] * a[1][2] * a[2][0] + a[0][2] * a[1][0] * a[2][1] -
           a[0][2] * a[1][1] * a[2][0] - a[0][0] * a[1][2] * a[2][1] - a[0][1] * a[1][0] * a[2][2];
}

inline double tone(double v) {
    const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    // The sRGB value is rounded to 8 bits before the contrast curve, which then darkens values
    // below the middle and lightens those above it. Level 64 loses 0.4 x 255 / (2 pi), about 16.2,
    // and ends at 48, while 0 and 255 stay put.
    const double x = std::trunc(std::clamp(255 * s + 0.5, 0.0, 255.0)) / 255;
    const double pi2 = 2 * std::numbers::pi;
    return std::trunc(std::clamp(255 * (x - 0.4 * std::sin(pi2 * x) / pi2) + 0.5, 0.0, 255.0));
}

} // namespace oracle_detail

// The upright-before-orientation picture for options the fast path accepts.
inline RgbaImage oracle_develop(const DngOptions& o) {
    using namespace oracle_detail;
    const auto mosaic = o.mosaic.empty() ? ramp_mosaic(o.width, o.height) : o.mosaic;
    std::array<std::uint32_t, 4> aa = {0, 0, o.height, o.width};
    if (o.active_area) {
        const auto& a = *o.active_area;
        if (a[0] < a[2] && a[2] <= o.height && a[1] < a[3] && a[3] <= o.width)
            aa = a;
    }
    long rx = 0, ry = 0, rw = aa[3] - aa[1], rh = aa[2] - aa[0];
    if (o.crop_origin && o.crop_size) {
        // The crop counts from the active area, and its origin is rounded down to even so that
        // cells keep their colour order: {3, 5} becomes (2, 4). A crop under 16 on either side, or
        // reaching past the active area, is ignored as a whole.
        const long cx = std::max(0L, static_cast<long>((*o.crop_origin)[0])) / 2 * 2;
        const long cy = std::max(0L, static_cast<long>((*o.crop_origin)[1])) / 2 * 2;
        const long cw = static_cast<long>((*o.crop_size)[0]), ch = static_cast<long>((*o.crop_size)[1]);
        if (cw >= 16 && ch >= 16 && cx + cw <= rw && cy + ch <= rh) {
            rx = cx;
            ry = cy;
            rw = cw;
            rh = ch;
        }
    }
    std::array<double, 4> black{};
    if (!o.black.empty()) {
        black.fill(o.black[0]);
        if (o.black_repeat && (*o.black_repeat)[0] == 2 && o.black.size() == 4)
            std::copy(o.black.begin(), o.black.end(), black.begin());
    }
    const double white = o.white ? *o.white : std::pow(2.0, o.bits) - 1;
    std::array<double, 3> wb = {1, 1, 1};
    if (o.neutral) {
        // Dividing by the smallest gain keeps each gain at 1 or more, so a saturated sample still
        // reaches the clip. A neutral of {0.5, 1, 0.8} gives {2, 1, 1.25}.
        const double lo = std::min({1 / (*o.neutral)[0], 1 / (*o.neutral)[1], 1 / (*o.neutral)[2]});
        for (int c = 0; c < 3; ++c)
            wb[c] = 1 / (*o.neutral)[c] / lo;
    }
    std::optional<std::array<double, 9>> cm = o.illuminant1 == 21
                                                  ? (o.color_matrix1 ? o.color_matrix1 : o.color_matrix2)
                                                  : (o.color_matrix2 ? o.color_matrix2 : o.color_matrix1);
    M3 to_rgb = identity();
    if (cm) {
        const M3 srgb = {
            {{0.412453, 0.357580, 0.180423}, {0.212671, 0.715160, 0.072169}, {0.019334, 0.119193, 0.950227}}};
        M3 a{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    a[i][j] += (*cm)[3 * i + k] * srgb[k][j];
        bool ok = true;
        // Rows scaled to sum to 1 map white to white, and so does the inverse. A sum near zero
        // clears ok; the divided values may then be infinite or NaN, but the short-circuit below
        // leaves them unused and to_rgb stays the identity.
        for (auto& row : a) {
            const double s = row[0] + row[1] + row[2];
            ok = ok && std::abs(s) >= 1e-9;
            for (double& v : row)
                v /= s;
        }
        M3 inv;
        if (ok && std::abs(det(a)) >= 1e-9 && invert(a, inv))
            to_rgb = inv;
    }
    // The clamp comes before the fixed 0.75 is added: an exposure of 0.25 gives a gain of 2, and 6
    // gives the same 2^4.75 as 4.
    const double gain = std::pow(2.0, std::clamp(o.baseline_exposure.value_or(0.0), -4.0, 4.0) + 0.75);

    RgbaImage img;
    img.width = static_cast<std::uint32_t>(rw / 2);
    img.height = static_cast<std::uint32_t>(rh / 2);
    img.pixels.resize(img.byte_size());
    const double ow = img.width, oh = img.height;
    for (std::uint32_t r = 0; r < img.height; ++r) {
        for (std::uint32_t c = 0; c < img.width; ++c) {
            std::array<double, 3> rgb{};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const std::size_t y = aa[0] + ry + 2 * r + dy, x = aa[1] + rx + 2 * c + dx;
                    // The position counts from the corner of the active area or the evened crop,
                    // not of the image, so the pattern and black levels stay aligned when the
                    // active area starts on an odd column.
                    const int pos = 2 * dy + dx;
                    const double v =
                        std::max((mosaic[y * o.width + x] - black[pos]) / (white - black[pos]), 0.0);
                    rgb[o.cfa[pos]] += o.cfa[pos] == 1 ? v / 2 : v;
                }
            if (o.vignette) {
                const auto& k = *o.vignette;
                const double vx = k[5] * ow, vy = k[6] * oh;
                const double mx = std::max(vx, ow - vx), my = std::max(vy, oh - vy);
                // The squared distance to the farthest corner becomes the unit, so d2 stays within
                // 0 to 1 when the centre lies inside the picture. The floor of 1 avoids dividing
                // by zero.
                const double r2 = std::max(mx * mx + my * my, 1.0);
                const double d2 = (std::pow(c + 0.5 - vx, 2) + std::pow(r + 0.5 - vy, 2)) / r2;
                double g = 1 + k[0] * d2 + k[1] * std::pow(d2, 2) + k[2] * std::pow(d2, 3) +
                           k[3] * std::pow(d2, 4) + k[4] * std::pow(d2, 5);
                g = std::clamp(g, 0.25, 8.0);
                for (double& v : rgb)
                    v *= g;
            }
            for (int ch = 0; ch < 3; ++ch)
                rgb[ch] = std::min(rgb[ch] * wb[ch], 1.0);
            std::uint8_t* px = img.pixels.data() + (std::size_t{r} * img.width + c) * 4;
            for (int ch = 0; ch < 3; ++ch) {
                double v = to_rgb[ch][0] * rgb[0] + to_rgb[ch][1] * rgb[1] + to_rgb[ch][2] * rgb[2];
                v = std::clamp(v * gain, 0.0, 1.0);
                px[ch] = static_cast<std::uint8_t>(tone(std::min(std::trunc(4095 * v + 0.5), 4095.0) / 4095));
            }
            px[3] = 255;
        }
    }
    return img;
}

} // namespace kesta::decode::testing
