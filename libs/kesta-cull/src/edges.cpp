// Edge-width analysis. The thresholds downstream sit on exact float arithmetic: row sums of
// squared Laplacians in float, tile sums in double, every loop scalar and in this order. That
// only holds while the build neither contracts a*b+c nor reorders sums: keep this file free of
// -ffast-math and friends, with -ffp-contract=off (the library's CMakeLists sets it; ISO mode,
// CMAKE_CXX_EXTENSIONS OFF, implies it too), or the results start to depend on the compiler and
// the vector width.
#include "kesta/cull/edges.hpp"

#include <algorithm>
#include <cmath>

namespace kesta::cull::analysis {

namespace {

constexpr float kTan22_5 = 0.41421357f;

// [1 2 1]/4 both ways; the rows above the first and below the last repeat them.
std::vector<float> light_blur(const LumaImage& img) {
    const std::size_t w = img.width, h = img.height;
    std::vector<float> across(w * h), out(w * h);
    for (std::size_t y = 0; y < h; ++y) {
        const float* in = img.samples.data() + y * w;
        float* o = across.data() + y * w;
        o[0] = (3 * in[0] + in[1]) / 4;
        for (std::size_t x = 1; x + 1 < w; ++x)
            o[x] = (in[x - 1] + 2 * in[x] + in[x + 1]) / 4;
        o[w - 1] = (3 * in[w - 1] + in[w - 2]) / 4;
    }
    for (std::size_t y = 0; y < h; ++y) {
        const float* up = across.data() + (y == 0 ? 0 : y - 1) * w;
        const float* mid = across.data() + y * w;
        const float* down = across.data() + (y + 1 == h ? y : y + 1) * w;
        float* o = out.data() + y * w;
        for (std::size_t x = 0; x < w; ++x)
            o[x] = (up[x] + 2 * mid[x] + down[x]) / 4;
    }
    return out;
}

// The 11 binomial weights over 1,024 both ways; rows extended by five copies of their ends, row
// indices clamped. Dividing the weights by a power of two first changes no rounding.
std::vector<float> heavy_blur(const LumaImage& img) {
    static constexpr float kWeights[11] = {1 / 1024.f,   10 / 1024.f,  45 / 1024.f,  120 / 1024.f,
                                           210 / 1024.f, 252 / 1024.f, 210 / 1024.f, 120 / 1024.f,
                                           45 / 1024.f,  10 / 1024.f,  1 / 1024.f};
    const std::size_t w = img.width, h = img.height;
    std::vector<float> across(w * h, 0.0f), out(w * h, 0.0f), padded(w + 10);
    for (std::size_t y = 0; y < h; ++y) {
        const float* in = img.samples.data() + y * w;
        std::fill_n(padded.begin(), 5, in[0]);
        std::copy_n(in, w, padded.begin() + 5);
        std::fill_n(padded.begin() + 5 + static_cast<std::ptrdiff_t>(w), 5, in[w - 1]);
        // Weight by weight over the row: each sample still sums its taps in order from 0.
        float* o = across.data() + y * w;
        for (std::size_t k = 0; k < 11; ++k)
            for (std::size_t x = 0; x < w; ++x)
                o[x] += kWeights[k] * padded[x + k];
    }
    for (std::size_t y = 0; y < h; ++y) {
        float* o = out.data() + y * w;
        for (std::size_t k = 0; k < 11; ++k) {
            const auto row = std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(y + k) - 5, 0,
                                                        static_cast<std::ptrdiff_t>(h) - 1);
            const float* in = across.data() + static_cast<std::size_t>(row) * w;
            for (std::size_t x = 0; x < w; ++x)
                o[x] += kWeights[k] * in[x];
        }
    }
    return out;
}

// Inlined into the passes; sobel_at is the same for callers outside.
inline Gradient sobel(const float* image, std::size_t width, std::size_t index) {
    const float tl = image[index - width - 1], t = image[index - width], tr = image[index - width + 1];
    const float l = image[index - 1], r = image[index + 1];
    const float bl = image[index + width - 1], b = image[index + width], br = image[index + width + 1];
    return {(2 * r + tr + br - tl - 2 * l - bl) / 8, (2 * b + bl + br - tl - 2 * t - tr) / 8};
}

float energy(Gradient g) {
    return g.gx * g.gx + g.gy * g.gy;
}

constexpr std::size_t kNoiseBins = 2049;
using NoiseHistogram = std::vector<std::uint32_t>;

void count_noise(NoiseHistogram& hist, float value) {
    // Values are non-negative; NaN lands in the top bin with the capped ones.
    const std::size_t bin = value < 2048.0f ? static_cast<std::size_t>(value) : 2048;
    ++hist[bin];
}

// The first quartile of a histogram of absolute values in bins of `bin_width`, as a standard
// deviation: 0.318639 is the first quartile of |X| for a standard normal X.
float noise_level(const NoiseHistogram& hist, double bin_width) {
    std::uint64_t total = 0;
    for (std::uint32_t c : hist)
        total += c;
    if (total < 64)
        return 0;
    const double target = static_cast<double>(total) / 4;
    std::uint64_t before = 0;
    for (std::size_t bin = 0; bin + 1 < kNoiseBins; ++bin) {
        if (hist[bin] == 0)
            continue;
        if (static_cast<double>(before + hist[bin]) >= target) {
            const double frac = (target - static_cast<double>(before)) / hist[bin];
            return static_cast<float>((static_cast<double>(bin) + frac) * bin_width / 0.318639);
        }
        before += hist[bin];
    }
    return 0;
}

std::size_t direction_of(Gradient g) {
    const float ax = std::fabs(g.gx), ay = std::fabs(g.gy);
    if (ax * kTan22_5 >= ay)
        return 0;
    if (ay * kTan22_5 >= ax)
        return 2;
    return (g.gx > 0) == (g.gy > 0) ? 1 : 3;
}

} // namespace

Gradient sobel_at(std::span<const float> image, std::size_t width, std::size_t index) {
    return sobel(image.data(), width, index);
}

std::optional<EdgeAnalysis> edge_analysis(const LumaImage& image, std::uint64_t columns, std::uint64_t rows,
                                          std::optional<NoiseLevels> noise, bool skip_edges) {
    const std::size_t w = image.width, h = image.height;
    if (w < 8 || h < 8 || image.samples.size() != w * h)
        return std::nullopt;
    EdgeAnalysis out;
    out.columns = std::clamp<std::uint64_t>(columns, 1, w);
    out.rows = std::clamp<std::uint64_t>(rows, 1, h);
    const std::size_t cols = out.columns, tiles = out.columns * out.rows;
    out.width_histograms.assign(tiles, WidthHistogram{});
    out.edge_counts.assign(tiles, 0);
    out.pixel_counts.assign(tiles, 0);
    out.laplacian_sums.assign(tiles, 0.0);
    out.tile_direction_histograms.assign(tiles, DirectionHistograms{});

    // Laplacian column ranges of the tile columns, inside the interior 1..w-2.
    std::vector<std::size_t> lap_start(cols), lap_end(cols);
    for (std::size_t i = 0; i < cols; ++i) {
        const std::size_t start = std::max<std::size_t>(1, (i * w + cols - 1) / cols);
        lap_start[i] = start;
        lap_end[i] = std::max(start, std::min(((i + 1) * w + cols - 1) / cols, w - 1));
    }

    const std::span<const float> px = image.samples;
    const std::vector<float> fine_img = light_blur(image);
    const std::vector<float> coarse_img = heavy_blur(image);
    std::vector<float> coarse_energy(w * h, 0.0f); // zero on the border
    std::vector<float> lap_sq(w, 0.0f);

    const bool estimate = !noise.has_value();
    NoiseHistogram coarse_hist, fine_hist, lap_hist;
    if (estimate)
        coarse_hist.assign(kNoiseBins, 0), fine_hist.assign(kNoiseBins, 0), lap_hist.assign(kNoiseBins, 0);

    for (std::size_t y = 1; y + 1 < h; ++y) {
        const std::size_t row = y * w;
        for (std::size_t x = 1; x + 1 < w; ++x) {
            const std::size_t p = row + x;
            coarse_energy[p] = energy(sobel(coarse_img.data(), w, p));
            const float lap = px[p - w] + px[p + w] + px[p - 1] + px[p + 1] - 4 * px[p];
            lap_sq[x] = lap * lap;
        }
        if (estimate && (y % 4 == 1 || (h < 256 && y % 2 == 1))) {
            for (std::size_t x = 1; x + 1 < w; x += 2) {
                const std::size_t p = row + x;
                const float lap = px[p - w] + px[p + w] + px[p - 1] + px[p + 1] - 4 * px[p];
                count_noise(coarse_hist, std::fabs(sobel(coarse_img.data(), w, p).gx) * 499.99997f);
                count_noise(fine_hist, std::fabs(sobel(fine_img.data(), w, p).gx) * 50.0f);
                count_noise(lap_hist, std::fabs(lap) * 20.0f);
            }
        }
        const std::size_t tile_row = y * out.rows / h;
        for (std::size_t i = 0; i < cols; ++i) {
            float sum = 0;
            for (std::size_t x = lap_start[i]; x < lap_end[i]; ++x)
                sum += lap_sq[x];
            const std::size_t tile = tile_row * cols + i;
            out.laplacian_sums[tile] += static_cast<double>(sum);
            out.pixel_counts[tile] += static_cast<std::uint32_t>(lap_end[i] - lap_start[i]);
        }
    }

    out.noise = estimate ? NoiseLevels{noise_level(coarse_hist, 0.002), noise_level(fine_hist, 0.02),
                                       noise_level(lap_hist, 0.05)}
                         : *noise;
    const EdgeWidthTable& table = edge_width_table();
    if (skip_edges)
        return out;

    const float floor_level = std::max(5 * out.noise.coarse, 1.2f);
    const float threshold = floor_level * floor_level;
    const float coarse_noise = 2 * out.noise.coarse * out.noise.coarse;
    const float fine_noise = 2 * out.noise.fine * out.noise.fine;
    const std::size_t offsets[kDirections] = {1, w + 1, w, w - 1};
    for (std::size_t y = 2; y + 2 < h; ++y) {
        const std::size_t tile_row = y * out.rows / h;
        for (std::size_t x = 2; x + 2 < w; ++x) {
            const std::size_t p = y * w + x;
            const float g = coarse_energy[p];
            if (!(g > threshold))
                continue;
            const std::size_t dir = direction_of(sobel(coarse_img.data(), w, p));
            const std::size_t m = offsets[dir];
            // Of two equal neighbours along the gradient only the later one is a maximum.
            if (coarse_energy[p - m] > g || coarse_energy[p + m] >= g)
                continue;
            const float before = px[p - 2 * m], here = px[p], after = px[p + 2 * m];
            if (std::max({before, here, after}) >= 252 || std::min({before, here, after}) <= 2)
                continue;
            const float ec = g - coarse_noise;
            const float ef = energy(sobel(fine_img.data(), w, p)) - fine_noise;
            if (!(ec > 0 && ef > 0))
                continue;
            const float ratio = ef / ec;
            std::size_t bin;
            if (ratio >= 9) {
                bin = 0;
            } else if (ratio > 1) {
                const float j = std::floor((ratio - 1) * 0.125f * 4096);
                bin = table[std::min<std::size_t>(static_cast<std::size_t>(j), 4095)];
            } else { // at most 1, or not a number from non-finite samples
                bin = kWidthBins - 1;
            }
            const std::size_t tile = tile_row * cols + x * cols / w;
            ++out.width_histograms[tile][bin];
            ++out.edge_counts[tile];
            ++out.direction_histograms[dir][bin];
            ++out.tile_direction_histograms[tile][dir][bin];
        }
    }
    return out;
}

std::optional<float> width_quantile(const WidthHistogram& histogram, float q) {
    std::uint64_t total = 0;
    for (std::uint32_t c : histogram)
        total += c;
    if (total == 0)
        return std::nullopt;
    const double target = static_cast<double>(total) * std::min(static_cast<double>(q), 1.0);
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < kWidthBins; ++i) {
        if (histogram[i] == 0)
            continue;
        if (static_cast<double>(before + histogram[i]) >= target) {
            const double f = std::clamp((target - static_cast<double>(before)) / histogram[i], 0.0, 1.0);
            return static_cast<float>(0.25 * std::pow(kWidthStep, static_cast<double>(i) + f));
        }
        before += histogram[i];
    }
    return 8.0f;
}

} // namespace kesta::cull::analysis
