#pragma once
// Array operations of the aesthetic model's input: the cubic convolution kernel (a = -0.75, source
// positions at pixel centres), a separable bicubic resize in 64-bit floats, and the shape tuple of a
// ".npy" header.
#include "kesta/base/result.hpp"
#include "kesta/cull/errors.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kesta::cull::ml::charm {

// The four source taps of one output position and their weights.
struct CubicTaps {
    std::array<std::size_t, 4> index{};
    std::array<double, 4> weight{};
    friend bool operator==(const CubicTaps&, const CubicTaps&) = default;
};

// For each of `m` outputs over `n` inputs: source = (i + 0.5) * scale - 0.5, taps clamped to the
// input.
std::vector<CubicTaps> cubic_weights(std::size_t n, std::size_t m, double scale);

// A rows x cols grid (row-major) resized horizontally to out_cols, then vertically to out_rows;
// sums are accumulated in tap order.
std::vector<double> bicubic_resize(std::span<const double> values, std::size_t rows, std::size_t cols,
                                   std::size_t out_rows, double row_scale, double col_scale,
                                   std::size_t out_cols);

// The dimensions of a shape tuple split at its commas: pieces trimmed of white space, empty ones
// skipped, one leading "+" allowed, digits only, 64-bit range; anything else fails
// "charm: bad .npy shape".
Result<std::vector<std::uint64_t>, MlError> parse_npy_shape(std::span<const std::string_view> pieces);

} // namespace kesta::cull::ml::charm
