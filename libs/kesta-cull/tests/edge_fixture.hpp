#pragma once
// Generated grey images for the sharpness tests: ideal steps blurred by a Gaussian of known
// spread and averaged over each pixel, Gaussian noise of known spread, flat and textured images.
#include "kesta/cull/luma.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace edge_fixture {

using kesta::cull::analysis::LumaImage;

inline LumaImage flat(std::uint32_t w, std::uint32_t h, float level) {
    return {w, h, std::vector<float>(std::size_t{w} * h, level)};
}

// The share of pixel s (covering [s - 0.5, s + 0.5)) above a step at `edge` blurred by `sigma`;
// sigma 0 is the sharp step.
inline double covered(double s, double edge, double sigma) {
    if (sigma <= 0)
        return std::clamp(s + 0.5 - edge, 0.0, 1.0);
    const auto integral = [](double u) {
        return u * 0.5 * (1 + std::erf(u / std::sqrt(2.0))) + std::exp(-u * u / 2) / std::sqrt(2 * M_PI);
    };
    return sigma * (integral((s + 0.5 - edge) / sigma) - integral((s - 0.5 - edge) / sigma));
}

// A step from `lo` to `hi` at x = edge (vertical: gradient along x) or at y = edge.
inline LumaImage step(std::uint32_t w, std::uint32_t h, double sigma, double edge, float lo, float hi,
                      bool across_x = true) {
    LumaImage img{w, h, std::vector<float>(std::size_t{w} * h)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const double c = covered(across_x ? x : y, edge, sigma);
            img.samples[std::size_t{y} * w + x] = static_cast<float>(lo + (hi - lo) * c);
        }
    return img;
}

inline LumaImage with_noise(LumaImage img, double sigma, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal(0.0, sigma);
    for (float& v : img.samples)
        v = static_cast<float>(v + normal(rng));
    return img;
}

// Blocks of `block` x `block` px at random levels in [lo, hi], softened by a Gaussian of
// spread `sigma`: a texture with edges in every tile and both main directions.
inline LumaImage blocks(std::uint32_t w, std::uint32_t h, std::uint32_t block, double sigma,
                        std::uint32_t seed, float lo = 50, float hi = 200) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> level(lo, hi);
    const std::uint32_t bw = (w + block - 1) / block, bh = (h + block - 1) / block;
    std::vector<float> levels(std::size_t{bw} * bh);
    for (float& v : levels)
        v = level(rng);
    LumaImage img{w, h, std::vector<float>(std::size_t{w} * h)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            img.samples[std::size_t{y} * w + x] = levels[std::size_t{y / block} * bw + x / block];
    const int radius = static_cast<int>(std::ceil(4 * sigma));
    std::vector<double> kernel(static_cast<std::size_t>(2 * radius + 1));
    double norm = 0;
    for (int i = -radius; i <= radius; ++i)
        norm += kernel[static_cast<std::size_t>(i + radius)] = std::exp(-i * i / (2 * sigma * sigma));
    const auto blur = [&](const LumaImage& in, bool along_x) {
        LumaImage out = in;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                double sum = 0;
                for (int i = -radius; i <= radius; ++i) {
                    const auto sx = along_x ? std::clamp<std::int64_t>(std::int64_t{x} + i, 0, w - 1) : x;
                    const auto sy = along_x ? y : std::clamp<std::int64_t>(std::int64_t{y} + i, 0, h - 1);
                    sum += kernel[static_cast<std::size_t>(i + radius)] *
                           in.samples[static_cast<std::size_t>(sy) * w + static_cast<std::size_t>(sx)];
                }
                out.samples[std::size_t{y} * w + x] = static_cast<float>(sum / norm);
            }
        return out;
    };
    return blur(blur(img, true), false);
}

// A horizontal box of length `k` (odd), clamped at the row ends: sideways motion.
inline LumaImage smeared(const LumaImage& in, int k) {
    LumaImage out = in;
    const std::uint32_t w = in.width;
    for (std::uint32_t y = 0; y < in.height; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            double sum = 0;
            for (int i = 0; i < k; ++i) {
                const auto sx = std::clamp<std::int64_t>(std::int64_t{x} + i - k / 2, 0, w - 1);
                sum += in.samples[std::size_t{y} * w + static_cast<std::size_t>(sx)];
            }
            out.samples[std::size_t{y} * w + x] = static_cast<float>(sum / k);
        }
    return out;
}

} // namespace edge_fixture
