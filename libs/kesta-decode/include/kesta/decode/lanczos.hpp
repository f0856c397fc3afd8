#pragma once
// A region of a picture resampled with the Lanczos3 filter of the convolution resizer
// (resize.hpp), colour premultiplied by alpha, so fully transparent pixels lend no colour to
// their neighbours. Meant for small outputs where sharpness matters (library icons).
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/image.hpp"

#include <cstdint>

namespace kesta::decode {

struct PixelRect {
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The `area` of `image` resampled to width × height. "lanczos: …" when the area lies outside
// the image, the buffer is short, or a size is 0.
Result<RgbaImage, DecodeError> lanczos3(const RgbaImage& image, PixelRect area, std::uint32_t width,
                                        std::uint32_t height);

} // namespace kesta::decode
