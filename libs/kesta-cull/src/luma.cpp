#include "kesta/cull/luma.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kesta::cull::analysis {

namespace {

// Luma weights out of 256; a 2 x 2 sum of them is out of 1024, both exact in a float.
constexpr std::uint32_t kR = 54, kG = 183, kB = 19;

// v * num / den rounded half away from zero, for v, num <= den < 2^32 (v * num fits in 64 bits).
std::uint32_t scaled_round(std::uint32_t v, std::uint32_t num, std::uint32_t den) {
    const std::uint64_t q = std::uint64_t{v} * num;
    std::uint64_t r = q / den;
    if (2 * (q % den) >= den)
        ++r;
    return static_cast<std::uint32_t>(r);
}

LumaImage sized(std::uint32_t width, std::uint32_t height) {
    LumaImage out;
    out.width = width;
    out.height = height;
    out.samples.resize(std::size_t{width} * height);
    return out;
}

// Overlap of source sample [j, j + 1) with the target span [lo, hi).
double overlap(std::size_t j, double lo, double hi) {
    return std::max(0.0, std::min(static_cast<double>(j) + 1.0, hi) - std::max(static_cast<double>(j), lo));
}

} // namespace

LumaImage resize_area(const LumaImage& source, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || source.empty())
        return {};
    const std::size_t sw = source.width, sh = source.height;

    // Vertically first, so the horizontal pass, whose taps do not vectorise, runs on the target's
    // rows only: every source row the target span overlaps, weighted overlap / s.
    const double sy = static_cast<double>(sh) / height;
    std::vector<float> rows(sw * height);
    for (std::size_t k = 0; k < height; ++k) {
        const double lo = static_cast<double>(k) * sy, hi = static_cast<double>(k + 1) * sy;
        const std::size_t first = std::min(static_cast<std::size_t>(std::floor(lo)), sh - 1);
        const std::size_t end = std::min(static_cast<std::size_t>(std::ceil(hi)), sh);
        float* dst = rows.data() + k * sw;
        for (std::size_t j = first; j < end; ++j) {
            const float w = static_cast<float>(overlap(j, lo, hi) / sy);
            if (w == 0)
                continue;
            const float* src = source.samples.data() + j * sw;
            for (std::size_t x = 0; x < sw; ++x)
                dst[x] += w * src[x];
        }
    }

    // Horizontally: a fixed window of n source samples per target sample, weights summing to 1.
    const double sx = static_cast<double>(sw) / width;
    const std::size_t n = std::min(static_cast<std::size_t>(std::ceil(sx)) + 1, sw);
    std::vector<std::size_t> starts(width);
    std::vector<float> weights(std::size_t{width} * n);
    for (std::size_t k = 0; k < width; ++k) {
        const double lo = static_cast<double>(k) * sx, hi = static_cast<double>(k + 1) * sx;
        const std::size_t start = std::min(static_cast<std::size_t>(std::floor(lo)), sw - n);
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i)
            sum += overlap(start + i, lo, hi);
        for (std::size_t i = 0; i < n; ++i)
            weights[k * n + i] = static_cast<float>(overlap(start + i, lo, hi) / sum);
        starts[k] = start;
    }
    LumaImage out = sized(width, height);
    for (std::size_t y = 0; y < height; ++y) {
        const float* in = rows.data() + y * sw;
        float* dst = out.samples.data() + y * width;
        for (std::size_t k = 0; k < width; ++k) {
            const float* w = weights.data() + k * n;
            const float* p = in + starts[k];
            float acc = 0;
            for (std::size_t i = 0; i < n; ++i)
                acc += w[i] * p[i];
            dst[k] = acc;
        }
    }
    return out;
}

LumaImage luma_region(const RgbView& picture, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                      std::uint32_t y1, std::uint32_t max_side) {
    // A buffer shorter than its stated size is a caller's fault; it must not be read past.
    if (picture.pixels.size() < std::size_t{picture.width} * picture.height * 3)
        return {};
    x1 = std::min(x1, picture.width);
    y1 = std::min(y1, picture.height);
    if (x0 >= x1 || y0 >= y1)
        return {};
    const std::uint32_t w = x1 - x0, h = y1 - y0;
    const std::uint32_t longer = std::max(w, h);
    std::uint32_t tw = w, th = h;
    if (max_side > 0 && longer > max_side) {
        tw = std::clamp(scaled_round(w, max_side, longer), 1u, max_side);
        th = std::clamp(scaled_round(h, max_side, longer), 1u, max_side);
    }
    const std::size_t stride = std::size_t{picture.width} * 3;
    auto row = [&](std::size_t y) { return picture.pixels.data() + y * stride + std::size_t{x0} * 3; };

    if (w >= 2 * std::uint64_t{tw} && h >= 2 * std::uint64_t{th} && w >= 2 && h >= 2) {
        LumaImage half = sized(w / 2, h / 2);
        for (std::size_t y = 0; y < half.height; ++y) {
            const std::uint8_t* a = row(y0 + 2 * y);
            const std::uint8_t* b = a + stride;
            float* out = half.samples.data() + y * half.width;
            for (std::size_t x = 0; x < half.width; ++x, a += 6, b += 6) {
                const std::uint32_t r = a[0] + a[3] + b[0] + b[3];
                const std::uint32_t g = a[1] + a[4] + b[1] + b[4];
                const std::uint32_t bl = a[2] + a[5] + b[2] + b[5];
                out[x] = static_cast<float>(kR * r + kG * g + kB * bl) * (1.0f / 1024);
            }
        }
        if (half.width == tw && half.height == th)
            return half;
        return resize_area(half, tw, th);
    }

    LumaImage full = sized(w, h);
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* p = row(y0 + y);
        float* out = full.samples.data() + y * w;
        for (std::size_t x = 0; x < w; ++x, p += 3)
            out[x] = static_cast<float>(kR * p[0] + kG * p[1] + kB * p[2]) * (1.0f / 256);
    }
    if (tw == w && th == h)
        return full;
    return resize_area(full, tw, th);
}

} // namespace kesta::cull::analysis
