#pragma once
// The pictures the models read: rectangles of an RGB picture resized by the convolution resizer,
// and rotated squares sampled into the 256 x 256 planar floats of a face crop.
#include "kesta/base/result.hpp"
#include "kesta/cull/errors.hpp"
#include "kesta/cull/luma.hpp"
#include "kesta/decode/dispatch.hpp"
#include "kesta/decode/resize.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace kesta::cull::ml::imgproc {

using analysis::RgbView;
using decode::RgbImage;
using decode::jpeg::Filter;

inline RgbView view_of(const RgbImage& image) {
    return {image.pixels, image.width, image.height};
}

// A rectangle in source pixels; its edges may fall between pixels.
struct CropRect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
};

// `rect` of `picture` resized with `filter` to out_width x out_height. A side of the rectangle
// below 1 counts as 1. Fails "resize: <description>" for a short buffer, a rectangle starting at
// or beyond the picture's width or height (the position error) or reaching past its edge (the
// size error), and whatever the resizer refuses. A whole-pixel rectangle of the output's size is
// copied as it is.
Result<RgbImage, MlError> crop_resize(RgbView picture, CropRect rect, std::uint32_t out_width,
                                      std::uint32_t out_height, Filter filter);

inline constexpr std::uint32_t kCropSide = 256;
inline constexpr std::size_t kCropPlane = std::size_t{kCropSide} * kCropSide;
inline constexpr std::size_t kCropValues = 3 * kCropPlane;

// The square of `side` centred on (cx, cy) and turned by `angle` (radians) of `picture`, written
// to `out` (kCropValues floats: the red, green and blue planes of 256 x 256 values in [0, 1]).
// Each output pixel averages k x k bilinear samples, k = ceil(side / 256) within 1..2; samples
// outside the picture take its border. Answers the angle's sine and cosine.
std::pair<float, float> sample_rotated_square(RgbView picture, std::span<float> out, float cx, float cy,
                                              float side, float angle);

} // namespace kesta::cull::ml::imgproc
