// Exposure statistics over a 256-level histogram. Sums, targets and fractions are double; the
// stop arithmetic is float, which the score's thresholds were set on.
#include "kesta/cull/exposure.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace kesta::cull::analysis {

namespace {

using Levels = std::array<std::uint64_t, 256>;

// Rounds to the nearest level with halves going up: 0.5 gives 1 and 254.5 gives 255. Range checks
// come before the cast because converting NaN or an out-of-range float to an integer is undefined.
std::size_t level_of(float v) {
    const float l = std::floor(v + 0.5f);
    if (!(l >= 0)) // negative and NaN
        return 0;
    return l >= 255 ? 255 : static_cast<std::size_t>(l);
}

// The level-interpolated quantile on 0..1; 1 when no level reaches it.
float percentile(const Levels& levels, std::uint64_t n, double q) {
    // At least half a sample, so a small q on few samples still has a position to find: 10 samples
    // at q 0.02 give 0.5 instead of 0.2.
    const double target = std::max(q * static_cast<double>(n), 0.5);
    std::uint64_t below = 0;
    for (std::size_t l = 0; l < levels.size(); ++l) {
        if (levels[l] == 0)
            continue;
        if (static_cast<double>(below + levels[l]) >= target) {
            // Level l is treated as spanning l - 0.5 to l + 0.5 with its samples spread evenly.
            // Four samples at level 100 and q 0.5 give target 2, hence (99.5 + 2 / 4) / 255 = 100
            // / 255.
            const double v =
                (static_cast<double>(l) - 0.5 + (target - static_cast<double>(below)) / levels[l]) / 255;
            return static_cast<float>(std::clamp(v, 0.0, 1.0));
        }
        below += levels[l];
    }
    return 1;
}

float linear(float x) {
    return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}

// Positive when x is darker than the linear reference; each halving of light adds 1. The floor
// keeps the logarithm finite for black.
float stops(float reference, float x) {
    return std::log2(reference / std::max(linear(x), 0.000001f));
}

} // namespace

ExposureStats exposure_stats(const LumaImage& image) {
    ExposureStats out;
    if (image.empty())
        return out;
    Levels levels{};
    for (float v : image.samples)
        ++levels[level_of(v)];
    const std::uint64_t n = image.samples.size();
    if (n == 0)
        return out;
    const double count = static_cast<double>(n);

    double sum = 0, sum_sq = 0;
    std::uint64_t bright = 0, dark = 0;
    for (std::size_t l = 0; l < levels.size(); ++l) {
        const double v = static_cast<double>(l) / 255;
        sum += v * static_cast<double>(levels[l]);
        sum_sq += v * v * static_cast<double>(levels[l]);
        if (l >= 250)
            bright += levels[l];
        if (l <= 5)
            dark += levels[l];
    }
    const double mean = sum / count, mean_sq = sum_sq / count;
    out.mean = static_cast<float>(mean);
    // Rounding can push the variance of a flat picture just below zero, and the square root would
    // then be NaN.
    out.contrast = static_cast<float>(std::sqrt(std::max(mean_sq - mean * mean, 0.0)));
    out.highlights = static_cast<float>(static_cast<double>(bright) / count);
    out.shadows = static_cast<float>(static_cast<double>(dark) / count);
    out.median = percentile(levels, n, 0.5);
    out.p02 = percentile(levels, n, 0.02);
    out.p98 = percentile(levels, n, 0.98);
    out.p999 = percentile(levels, n, 0.999);

    // Headroom: how far the bright tones sit below sRGB 0.8 (linear 0.6038274).
    const float h98 = std::clamp(stops(0.6038274f, std::clamp(out.p98, 0.02f, 1.0f)), 0.0f, 8.0f);
    const float h999 = std::clamp(stops(0.6038274f, std::clamp(out.p999, 0.02f, 1.0f)), 0.0f, 8.0f);
    // 1 while the 99.9th percentile is at most 0.965, 0 from 0.995 on.
    const float g = std::clamp((0.995f - out.p999) / 0.03f, 0.0f, 1.0f);
    // With g at 1, the brightest tones limit the headroom: h98 of 2 and h999 of 0.5 give min(2, 1)
    // = 1. As those tones near clipping, g falls to 0 and h98 alone counts.
    const float usable = h98 + g * (std::min(h98, h999 + 0.5f) - h98);
    // Mid-tones against sRGB 0.4 (linear 0.13286833).
    const float mid = std::clamp(stops(0.13286833f, std::clamp(out.median, 0.01f, 1.0f)), 0.0f, 10.0f);
    // Ranges from 0.1 to 0.3 when g is 1 and is 0.3 when g is 0, so dark mid-tones weigh more once
    // the top tones are clipped or far below the reference.
    const float weight = 0.3f + g * (0.2f * std::clamp(h999 - 0.5f, 0.0f, 1.0f) - 0.2f);
    out.under = usable + weight * std::max(mid - usable, 0.0f);
    // Against sRGB 0.5 (linear 0.21404114); the median is deliberately not clamped here.
    out.over = std::max(std::log2(std::max(linear(out.median), 0.000001f) / 0.21404114f) - 0.5f, 0.0f) +
               2.5f * std::max(out.highlights - 0.12f, 0.0f);
    // Only the worse of the two faults counts. A fault of 2 stops scores 0.5, 0 scores about 0.997
    // and 2.7 about 0.12.
    out.score = std::min(1.0f, 1.0f / (1.0f + std::exp((std::max(out.under, out.over) - 2.0f) / 0.35f)));
    return out;
}

measure::ExposureMetrics exposure_metrics(const ExposureStats& stats) {
    // Filled by position, so this order must follow the field order of ExposureMetrics.
    return {stats.mean, stats.median, stats.highlights, stats.shadows, stats.contrast, stats.score};
}

} // namespace kesta::cull::analysis
