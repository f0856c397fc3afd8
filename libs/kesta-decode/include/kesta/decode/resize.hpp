#pragma once
// Resizing of RGBA pictures: separable convolution with the Hamming filter (support 1 pixel) for
// previews, or Lanczos3 (support 3) where sharpness matters, the four channels treated alike
// unless colour is premultiplied by alpha. resize_area also takes three-channel pictures, a
// source area whose edges fall between pixels, and the other filters the models ask for. Each
// thread keeps its own resizer;
// ZELVIK_RESIZE_SIMD=0 makes new resizers use the portable code instead of the processor's
// vector instructions.
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/image.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kesta::decode::jpeg {

enum class Filter {
    Hamming,
    Lanczos3,   // sinc(x)·sinc(x/3) on three lobes each side
    Box,        // the plain average of the pixels each output pixel covers (support 0.5)
    Bilinear,   // the triangle 1 - |x| (support 1)
    CatmullRom, // the cubic with a = -0.5 (support 2)
    Mitchell,   // the cubic with B = C = 1/3 (support 2)
    Gaussian,   // exp(-2 x^2), a deviation of half a pixel (support 3)
};

// A source area in pixels; its edges may fall between pixels.
struct SourceArea {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
};

// Borrowed interleaved 8-bit pixels, `channels` (3 or 4) bytes each, rows packed from the top.
struct PixelView {
    std::span<const std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned channels = 4;
};

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The size resize() aims for: the image's own size when max_side covers its longer side,
// otherwise both sides scaled by max_side / longer side, rounded half away from zero, kept
// within [1, max_side].
Size resize_target(std::uint32_t width, std::uint32_t height, std::uint32_t max_side);

// The image with its longer side at most max_side; never enlarged, and the very same image when
// nothing changes. "resize: ..." when the buffer is shorter than width x height pixels.
Result<RgbaImage, DecodeError> resize(RgbaImage image, std::uint32_t max_side);

// The same filter to an exact target size (either direction) on the calling thread. "resize: ..."
// when the buffer is shorter than width x height pixels or the target is empty.
Result<RgbaImage, DecodeError> resize_to(const RgbaImage& image, Size target);

// The same filter to an exact target size, cut into horizontal bands that min(processors, 8)
// threads fill at once. Any failed band drops the banded result and the whole image is resized
// on the calling thread instead.
Result<RgbaImage, DecodeError> resize_bands(RgbaImage image, Size target);

// `filter` to an exact target size (either direction) on the calling thread; the very same image
// when the size does not change. With `premultiply` the colour is multiplied by alpha before
// filtering and divided after, so transparent pixels lend no colour to their neighbours (a pixel
// left fully transparent comes out as zeros). "resize: ..." as resize_to.
Result<RgbaImage, DecodeError> resize_filtered(const RgbaImage& image, Size target, Filter filter,
                                               bool premultiply);

// `area` of `source` resampled with `filter` to `target`, written into `out` (target.width x
// target.height pixels of the source's channel count, every byte written), on this thread's
// resizer. "resize: ..." when the channel count is not 3 or 4, the buffer is short, `out` has
// the wrong size, the target is empty, or the area is empty or reaches outside the picture.
Result<void, DecodeError> resize_area(PixelView source, SourceArea area, Size target, Filter filter,
                                      std::span<std::uint8_t> out);

} // namespace kesta::decode::jpeg

namespace kesta::decode {

// A scaled side in whole pixels: rounded half away from zero, at least 1 (also for NaN), at most
// 2^32 - 1.
inline std::uint32_t round_side(double v) {
    const double r = std::round(v);
    if (!(r >= 1.0))
        return 1;
    return r >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(r);
}

} // namespace kesta::decode
