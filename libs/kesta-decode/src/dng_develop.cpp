// Development of a qualified mosaic: every 2x2 block becomes one pixel, with black and white levels,
// white balance, optional vignette correction, the camera-to-sRGB matrix, exposure and a fixed
// tone curve. No interpolation: four samples and three table reads per pixel.
#include "kesta/decode/dng.hpp"
#include "kesta/decode/orient.hpp"

#include "dng_texts.hpp"
#include "workers.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kesta::decode::dng {
namespace {

using Mat3 = std::array<double, 9>;

constexpr Mat3 kSrgbToXyz = {0.412453, 0.357580, 0.180423, 0.212671, 0.715160,
                             0.072169, 0.019334, 0.119193, 0.950227};
constexpr std::array<float, 9> kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Camera to sRGB: the XYZ-to-camera matrix times sRGB-to-XYZ, rows normalised, inverted. The
// identity when a row sums to nearly nothing or the result cannot be inverted.
std::array<float, 9> camera_to_srgb(const std::optional<Mat3>& cm) {
    // Without a matrix the camera channels pass straight through as sRGB, so the job is still
    // developed, only without colour correction.
    if (!cm)
        return kIdentity;
    // Starts at zero because the loops below accumulate into it. The product takes linear sRGB to
    // camera values: first sRGB to XYZ, then XYZ to camera.
    Mat3 a{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                a[3 * i + j] += (*cm)[3 * i + k] * kSrgbToXyz[3 * k + j];
    // Scaling each row to sum 1 makes sRGB white (1, 1, 1) map to camera (1, 1, 1). The inverse
    // then keeps equal balanced channels equal, so greys stay grey.
    for (int i = 0; i < 3; ++i) {
        const double sum = a[3 * i] + a[3 * i + 1] + a[3 * i + 2];
        // The negated comparison also catches a sum that is not a number, which a plain less-than
        // test would let through to the division.
        if (!(std::abs(sum) >= 1e-9))
            return kIdentity;
        for (int j = 0; j < 3; ++j)
            a[3 * i + j] /= sum;
    }
    const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                       a[2] * (a[3] * a[7] - a[4] * a[6]);
    if (!std::isfinite(det) || std::abs(det) < 1e-9)
        return kIdentity;
    // The adjugate divided by the determinant, row by row; the check above has already ruled out a
    // determinant near zero.
    const Mat3 inv = {(a[4] * a[8] - a[5] * a[7]) / det, (a[2] * a[7] - a[1] * a[8]) / det,
                      (a[1] * a[5] - a[2] * a[4]) / det, (a[5] * a[6] - a[3] * a[8]) / det,
                      (a[0] * a[8] - a[2] * a[6]) / det, (a[2] * a[3] - a[0] * a[5]) / det,
                      (a[3] * a[7] - a[4] * a[6]) / det, (a[1] * a[6] - a[0] * a[7]) / det,
                      (a[0] * a[4] - a[1] * a[3]) / det};
    std::array<float, 9> out;
    for (int i = 0; i < 9; ++i)
        out[i] = static_cast<float>(inv[i]);
    return out;
}

// The sRGB transfer quantised to 8 bits, then a gentle S-curve on the 8-bit value.
std::array<std::uint8_t, 4096> tone_table() {
    std::array<std::uint8_t, 4096> t;
    const double two_pi = 2.0 * std::numbers::pi;
    for (int i = 0; i < 4096; ++i) {
        const double v = i / 4095.0;
        const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
        // Rounded to a whole 8-bit step before the S-curve is applied, so the curve sees only 256
        // different inputs.
        const double a = std::floor(std::clamp(255.0 * s + 0.5, 0.0, 255.0));
        const double x = a / 255.0;
        // Darkens below the middle and lightens above it, leaving both ends fixed. For a = 64 the
        // sine is about 1 and the term takes off about 16.2, giving 48; for a = 191 it adds as
        // much, giving 207.
        t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(
            std::clamp(255.0 * (x - 0.4 * std::sin(two_pi * x) / two_pi) + 0.5, 0.0, 255.0));
    }
    return t;
}

// A double that may be negative, huge or not a number, as a sample count.
std::uint64_t to_count(double v) {
    // Written as a negated comparison so that not-a-number gives 0 as well as negatives do.
    if (!(v > 0.0))
        return 0;
    // Converting a double beyond the integer's range is undefined, so huge values stop at a bound
    // that still fits in 64 bits.
    return v >= 1e18 ? std::uint64_t{1'000'000'000'000'000'000} : static_cast<std::uint64_t>(v);
}

// Clamped to 0..1, with anything not a number taken as 0.
inline float unit(float v) {
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

} // namespace

// Everything that is the same for all pixels is worked out here once, and develop_rect only reads
// it. The neutral values and the distance from black to white are divisors below, so a job has to
// arrive with them non-zero.
Result<Development, DecodeError> Development::of(const DngJob& job) {
    // 1: the region, the crop inside the active area when it is usable.
    const auto [top, left, bottom, right] = job.active_area;
    // The area is half-open: bottom and right lie one past the last sample, which is why they may
    // equal the height and width.
    if (!(top < bottom && bottom <= job.height && left < right && right <= job.width))
        return fail(text::broken(text::kEmptyCrop));
    std::uint64_t rw = right - left, rh = bottom - top, ox = 0, oy = 0;
    if (job.crop) {
        // Clearing the lowest bit moves an odd crop origin back by one sample, 7 to 6, so that
        // blocks keep the same colour layout as at the corner of the active area.
        const std::uint64_t cx = to_count((*job.crop)[0]) & ~std::uint64_t{1};
        const std::uint64_t cy = to_count((*job.crop)[1]) & ~std::uint64_t{1};
        const std::uint64_t cw = to_count((*job.crop)[2]), ch = to_count((*job.crop)[3]);
        // The origin is compared with the region first, since rw - cx would wrap round if cx were
        // larger. A crop that fails any test is ignored without an error, and the whole active
        // area is developed.
        if (cw >= 16 && ch >= 16 && cx <= rw && cw <= rw - cx && cy <= rh && ch <= rh - cy) {
            ox = cx;
            oy = cy;
            rw = cw;
            rh = ch;
        }
    }
    // An odd last column or row has no full block and is dropped: 101 samples give 50 pixels.
    const std::uint64_t ow = rw / 2, oh = rh / 2;
    if (ow == 0 || oh == 0)
        return fail(text::broken(text::kEmptyCrop));

    Development d;
    d.width_ = static_cast<std::uint32_t>(ow);
    d.height_ = static_cast<std::uint32_t>(oh);
    d.origin_x_ = left + ox;
    d.origin_y_ = top + oy;
    // 2-6: matrix, white balance, exposure, vignette centre and radius, tone table.
    d.m_ = camera_to_srgb(job.color_matrix);
    for (int c = 0; c < 3; ++c)
        d.wb_[c] = 1.0f / job.neutral[c];
    // Dividing by the smallest factor leaves every factor at 1 or more. Neutral (0.5, 1, 0.8)
    // gives factors (2, 1, 1.25), so a channel at full scale is still at full scale after
    // balancing and clips to white.
    const float smallest = std::min({d.wb_[0], d.wb_[1], d.wb_[2]});
    for (float& f : d.wb_)
        f /= smallest;
    d.gain_ = std::exp2(job.baseline_exposure + 0.75f);
    d.vignette_ = job.vignette;
    if (job.vignette) {
        // The centre is given as a fraction of the developed picture, so it is scaled by the
        // output size and not by the mosaic's.
        d.vx_ = (*job.vignette)[5] * static_cast<double>(ow);
        d.vy_ = (*job.vignette)[6] * static_cast<double>(oh);
        const double mx = std::max(d.vx_, static_cast<double>(ow) - d.vx_);
        const double my = std::max(d.vy_, static_cast<double>(oh) - d.vy_);
        // Squared distance from the centre to the farthest corner, which makes d2 in develop_rect
        // run up to about 1. A centred 4000x3000 picture gives 2000² + 1500² = 6,250,000. The
        // floor of 1 keeps the divisor from becoming tiny.
        d.radius2_ = std::max(mx * mx + my * my, 1.0);
    }
    d.tone_ = tone_table();
    d.black_ = job.black;
    // Each of the four block positions has its own black level, so each needs its own scale. With
    // black 100 and white 1100, a sample of 600 becomes 0.5.
    for (int i = 0; i < 4; ++i)
        d.scale_[i] = 1.0f / (job.white - job.black[i]);
    d.cfa_ = job.cfa_pattern;
    return d;
}

// 7-10: each pixel from its block.
void Development::develop_rect(const std::uint16_t* blocks, std::size_t stride, std::uint32_t x0,
                               std::uint32_t y0, std::uint32_t w, std::uint32_t h, std::uint8_t* out_rows,
                               std::size_t out_stride) const {
    // The block pointer already stands at the rectangle's first sample; x0 and y0 serve only to
    // place pixels relative to the vignette centre. The input stride counts samples, the output
    // stride bytes. No member is changed, so threads may share one object while they write
    // separate rows.
    for (std::uint32_t j = 0; j < h; ++j) {
        const std::uint64_t r = std::uint64_t{y0} + j;
        const std::uint16_t* row0 = blocks + std::size_t{2} * j * stride;
        const std::uint16_t* row1 = row0 + stride;
        std::uint8_t* out = out_rows + j * out_stride;
        const double dy = static_cast<double>(r) + 0.5 - vy_;
        for (std::uint32_t i = 0; i < w; ++i, out += 4) {
            const std::uint64_t c = std::uint64_t{x0} + i;
            const std::uint16_t s[4] = {row0[2 * i], row0[2 * i + 1], row1[2 * i], row1[2 * i + 1]};
            float rgb[3] = {0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                // Noise below black is cut to 0, but values above white are kept until after white
                // balance.
                const float v = std::max((static_cast<float>(s[k]) - black_[k]) * scale_[k], 0.0f);
                rgb[cfa_[k]] += v;
            }
            // Two of the four samples land in green and are averaged here, while red and blue have
            // one each. This relies on a pattern with exactly two greens.
            rgb[1] *= 0.5f;
            if (vignette_) {
                const auto& k = *vignette_;
                const double dx = static_cast<double>(c) + 0.5 - vx_;
                const double d2 = (dx * dx + dy * dy) / radius2_;
                // A polynomial in the squared radius, evaluated from the innermost term outwards:
                // with only k[0] = 0.3 and d2 = 0.5 the gain is 1.15. The clamp limits what
                // extreme coefficients can do.
                const double g = std::clamp(
                    1.0 + d2 * (k[0] + d2 * (k[1] + d2 * (k[2] + d2 * (k[3] + d2 * k[4])))), 0.25, 8.0);
                for (float& v : rgb)
                    v = static_cast<float>(v * g);
            }
            // Clipping comes before the matrix so that a blown highlight enters it as (1, 1, 1)
            // and leaves it neutral, instead of taking on the colour of whichever channel went
            // highest.
            for (int ch = 0; ch < 3; ++ch)
                rgb[ch] = std::min(rgb[ch] * wb_[ch], 1.0f);
            for (int ch = 0; ch < 3; ++ch) {
                const float v =
                    unit((m_[3 * ch] * rgb[0] + m_[3 * ch + 1] * rgb[1] + m_[3 * ch + 2] * rgb[2]) * gain_);
                // Adding a half rounds to the nearest entry; v = 1 gives 4095.5, cut to 4095, the
                // last one.
                const auto idx = std::min(static_cast<std::uint32_t>(4095.0f * v + 0.5f), 4095u);
                out[ch] = tone_[idx];
            }
            out[3] = 255;
        }
    }
}

Result<RgbaImage, DecodeError> develop(std::span<const std::uint16_t> mosaic, const DngJob& job) {
    // The row pointers below are formed from the job's dimensions without further checks, so the
    // mosaic must hold at least that many samples.
    if (mosaic.size() < std::size_t{job.width} * job.height)
        return fail(DecodeError::decode("no pixels"));
    auto d = Development::of(job);
    if (!d)
        return fail(std::move(d.error()));
    const std::uint64_t ow = d->width(), oh = d->height();

    RgbaImage img;
    img.width = d->width();
    img.height = d->height();
    img.pixels.resize(img.byte_size());
    auto rows = [&](std::uint64_t r0, std::uint64_t r1) {
        // Output row r0 begins two mosaic rows per pixel below the origin: origin_y 10 and r0 3
        // start at mosaic row 16.
        const std::uint16_t* blocks = mosaic.data() + (d->origin_y() + 2 * r0) * job.width + d->origin_x();
        d->develop_rect(blocks, job.width, 0, static_cast<std::uint32_t>(r0), static_cast<std::uint32_t>(ow),
                        static_cast<std::uint32_t>(r1 - r0), img.pixels.data() + r0 * img.row_bytes(),
                        img.row_bytes());
    };

    // 11: consecutive bands, one per worker.
    const std::uint64_t workers = std::min<std::uint64_t>(par::worker_count(), oh);
    // Rounded up so that the bands cover every row.
    const std::uint64_t band = (oh + workers - 1) / workers;
    // Counted again because rounding up can leave fewer bands than workers: 9 rows for 8 workers
    // give bands of 2 rows, and 5 bands are enough. The last one is cut short at oh.
    const std::uint64_t bands = (oh + band - 1) / band;
    if (!par::run_workers(bands, [&](std::size_t k) { rows(k * band, std::min(oh, (k + 1) * band)); }))
        rows(0, oh); // no thread could be had: the calling thread does it all

    // 12: upright.
    return jpeg::apply_orientation(std::move(img), job.orientation);
}

} // namespace kesta::decode::dng
