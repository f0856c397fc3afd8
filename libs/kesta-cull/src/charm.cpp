/*
 * Resamples grids of numbers with a four-tap cubic kernel and reads the dimensions of a .npy
 * shape. bicubic_resize asks cubic_weights for one set of taps per output column and one per
 * output row, then applies them in two passes. The functions share no state.
 */
#include "kesta/cull/charm.hpp"

#include "kesta/base/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kesta::cull::ml::charm {

namespace {

// The kernel for |x| <= 1 and for 1 < |x| < 2.
double near_weight(double x) {
    // Cubic convolution with the parameter -0.75. At x = 0.5 this gives 0.59375 and
    // far_weight(1.5) gives -0.09375, so the four taps sum to 1.
    return (1.25 * x - 2.25) * x * x + 1.0;
}
double far_weight(double x) {
    return ((3.75 - 0.75 * x) * x - 6.0) * x + 3.0;
}

} // namespace

// `scale` is input steps per output step, measured between sample centres. With scale 2, output 0
// lies at 0.5 and uses indices -1 to 2, the first clamped to 0. The kernel is not widened when
// shrinking.
std::vector<CubicTaps> cubic_weights(std::size_t n, std::size_t m, double scale) {
    std::vector<CubicTaps> out(m);
    const auto last = static_cast<std::int64_t>(n == 0 ? 0 : n - 1);
    for (std::size_t i = 0; i < m; ++i) {
        const double src = (static_cast<double>(i) + 0.5) * scale - 0.5;
        const double f = std::floor(src);
        const double t = src - f;
        const auto base = static_cast<std::int64_t>(f);
        for (int k = 0; k < 4; ++k)
            out[i].index[k] = static_cast<std::size_t>(std::clamp<std::int64_t>(base - 1 + k, 0, last));
        out[i].weight = {far_weight(t + 1.0), near_weight(t), near_weight(1.0 - t), far_weight(2.0 - t)};
    }
    return out;
}

std::vector<double> bicubic_resize(std::span<const double> values, std::size_t rows, std::size_t cols,
                                   std::size_t out_rows, double row_scale, double col_scale,
                                   std::size_t out_cols) {
    // Unusable input yields zeros of the requested size, not an error.
    if (rows == 0 || cols == 0 || values.size() < rows * cols)
        return std::vector<double>(out_rows * out_cols, 0.0);
    const auto horizontal = cubic_weights(cols, out_cols, col_scale);
    // Holds the input's rows at the output's width, between the two passes.
    std::vector<double> wide(rows * out_cols);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < out_cols; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += values[r * cols + horizontal[c].index[k]] * horizontal[c].weight[k];
            wide[r * out_cols + c] = sum;
        }
    const auto vertical = cubic_weights(rows, out_rows, row_scale);
    std::vector<double> out(out_rows * out_cols);
    for (std::size_t r = 0; r < out_rows; ++r)
        for (std::size_t c = 0; c < out_cols; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += wide[vertical[r].index[k] * out_cols + c] * vertical[r].weight[k];
            out[r * out_cols + c] = sum;
        }
    return out;
}

Result<std::vector<std::uint64_t>, MlError> parse_npy_shape(std::span<const std::string_view> pieces) {
    const auto bad = [] { return fail(MlError::runtime("charm: bad .npy shape")); };
    std::vector<std::uint64_t> out;
    for (const auto raw : pieces) {
        std::string_view piece = utf8::trim(raw);
        // Blank pieces are skipped, so the trailing comma of a one-element tuple such as "3," adds
        // no dimension.
        if (piece.empty())
            continue;
        if (piece == "+" || piece == "-")
            return bad();
        if (piece.front() == '+')
            piece.remove_prefix(1);
        std::uint64_t value = 0;
        for (const char c : piece) {
            if (c < '0' || c > '9')
                return bad();
            const auto digit = static_cast<std::uint64_t>(c - '0');
            // Checked before multiplying, since unsigned overflow would wrap silently. The largest
            // 64-bit value, ending in 5, passes; a final 6 fails.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                return bad();
            value = value * 10 + digit;
        }
        out.push_back(value);
    }
    return out;
}

} // namespace kesta::cull::ml::charm
