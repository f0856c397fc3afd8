#pragma once
// The aesthetic model: its tokens (14 x 14 patches of the photo at its own aspect ratio, the 64
// sharpest 28 x 28 regions at full resolution and the rest at half), the run, and the array
// operations they are made with: the cubic convolution kernel (a = -0.75, source positions at pixel
// centres), a separable bicubic resize in 64-bit floats, and the shape tuple of a ".npy" header.
#include "kesta/base/result.hpp"
#include "kesta/cull/errors.hpp"
#include "kesta/cull/luma.hpp"
#include "kesta/cull/pos_table.hpp"
#include "kesta/cull/runtime.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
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

// Three planes (red, green, blue) of rows x cols floats; plane c, row y, column x at
// (c * rows + y) * cols + x.
struct PlanarImage {
    std::vector<float> data;
    std::size_t rows = 0;
    std::size_t cols = 0;
};

// A new picture of rows x cols: zeros, with the overlapping top-left part of each plane copied
// (pads or crops at the right and bottom).
PlanarImage pad_planes(const PlanarImage& image, std::size_t rows, std::size_t cols);

// The 3 x size x size values of patch (r, c): per plane, `size` rows from row r * size, column
// c * size. The patch lies inside the picture.
std::vector<float> patch(const PlanarImage& image, std::size_t r, std::size_t c, std::size_t size);

inline constexpr std::size_t kPatch = 14;
inline constexpr std::size_t kPatchValues = 3 * kPatch * kPatch; // 588
inline constexpr std::size_t kRegion = 28;
inline constexpr std::size_t kFineRegions = 64;
inline constexpr std::size_t kMaxSmallGrid = 1025;

struct CharmInput {
    std::int64_t tokens = 0;
    std::vector<float> patches;          // tokens x 588
    std::vector<float> pos;              // tokens x D
    std::vector<std::int64_t> scale_ids; // tokens
};

// The input picture as the model reads it: brought within 1024 pixels (Catmull-Rom, sides cut)
// when its longer side is 1025 or more, as planes of byte / 255. "charm: empty image" for a zero
// side; a failed resize answers the resizer's text.
Result<PlanarImage, MlError> model_picture(analysis::RgbView input);

// The tokens of a model picture with their positions and scale ids; "charm: <n> regions, fewer
// than 64" for a large picture too narrow for 64 regions.
Result<CharmInput, MlError> tokenize(const PlanarImage& picture, const PosTable& table);

// The mean of 20 log10 |X| over the 2-D Fourier coefficients of a region's three 28 x 28 planes
// (3 x 784 values, plane after plane); minus infinity when a coefficient is 0.
class RegionSharpness {
public:
    RegionSharpness();
    ~RegionSharpness();
    RegionSharpness(const RegionSharpness&) = delete;
    RegionSharpness& operator=(const RegionSharpness&) = delete;
    double operator()(std::span<const float> region);

private:
    struct Plan;
    std::unique_ptr<Plan> plan_;
};

// One run of the model on a session the caller borrowed; `dim` is the position width. Failures
// "charm: patches: ...", "charm: pos: ...", "charm: scale: ...", "charm: run: ..." and those of
// reading "score".
Result<float, MlError> run(const CharmInput& input, std::size_t dim, runtime::Session& session);

// The whole stage on the input picture: tokens, one run on a borrowed session, and the model's
// 1 to 5 score mapped onto 1 to 10 ("charm: score is not finite" otherwise).
Result<float, MlError> aesthetic(runtime::SessionPool& pool, const PosTable& table, analysis::RgbView input);

} // namespace kesta::cull::ml::charm
