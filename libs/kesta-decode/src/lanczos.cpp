/*
 * Resizes an area of an RGBA image with the Lanczos3 filter of the JPEG resizer. The request is
 * checked first, then an area smaller than the image is copied into a picture of its own, and a
 * failure of the resizer comes back as a decode error.
 */
#include "kesta/decode/lanczos.hpp"

#include "kesta/decode/resize.hpp"

#include <cstring>

namespace kesta::decode {

Result<RgbaImage, DecodeError> lanczos3(const RgbaImage& image, PixelRect area, std::uint32_t width,
                                        std::uint32_t height) {
    if (width == 0 || height == 0 || area.width == 0 || area.height == 0)
        return fail(DecodeError::decode("lanczos: empty size"));
    if (!image.holds_pixels())
        return fail(DecodeError::decode("lanczos: pixel buffer too short"));
    // Added in 64 bits, so a left edge near the 32-bit limit cannot wrap round and pass.
    if (std::uint64_t{area.left} + area.width > image.width ||
        std::uint64_t{area.top} + area.height > image.height)
        return fail(DecodeError::decode("lanczos: area outside the image"));

    const bool whole = area.left == 0 && area.top == 0 && area.width == image.width && area.height == image.height;
    RgbaImage part;
    // The resizer gets the area alone, so pixels beyond its edges cannot bleed into the result.
    if (!whole) {
        part.width = area.width;
        part.height = area.height;
        part.pixels.resize(part.byte_size());
        for (std::uint32_t y = 0; y < area.height; ++y)
            std::memcpy(part.pixels.data() + std::size_t{y} * part.row_bytes(),
                        image.pixels.data() + (std::size_t{area.top} + y) * image.row_bytes() + std::size_t{area.left} * 4,
                        part.row_bytes());
    }
    auto out = jpeg::resize_filtered(whole ? image : part, {width, height}, jpeg::Filter::Lanczos3, true);
    if (!out)
        return fail(DecodeError::decode("lanczos: " + out.error().detail()));
    return out;
}

} // namespace kesta::decode
