#pragma once
// Full-size decoding of the common raster formats through the codec front end, with the pixel and
// memory limits checked on the header before any pixel is decoded. The picture comes back upright,
// as 8-bit RGBA, and pictures with alpha are composited over white (alpha byte kept).
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/image.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesta::decode {

inline constexpr std::uint64_t kGenericMaxPixels = 200'000'000;
inline constexpr std::uint64_t kGenericMaxBytes = 1'073'741'824;

// The memory a decode may take: one allocation of a codec, and the whole decode's estimate.
// Tests shrink them to show on small pictures what the largest ones meet.
struct DecodeBounds {
    std::uint64_t max_alloc = 536'870'912;
    std::uint64_t max_estimate = kGenericMaxBytes;
};

struct GenericImage {
    RgbaImage image;
    std::optional<std::vector<std::uint8_t>> icc; // the embedded profile, when readable
    // The upright picture's own size, which a reduced image stands for.
    std::uint32_t full_width = 0;
    std::uint32_t full_height = 0;
};

// Io when the file cannot be opened or read; Decode with the codec's text, or
// "image: {w}x{h} is larger than 200000000 pixels", or "image: {w}x{h} needs ~{MB} MB to decode".
Result<GenericImage, DecodeError> decode_generic(const std::string& path, const DecodeBounds& bounds = {});

// The picture for a preview of `max_side`. One that a whole factor of 2 or more reduces and whose
// whole decode is heavy or beyond `bounds` is reduced as it is decoded, by the largest whole
// factor that keeps its longer side at least `max_side`: WebP by libwebp's own scaling, PNG and
// TIFF through their rows, so that no more than a band of it is ever held at its own size (half
// of an interlaced PNG's rows); every other one is decode_generic's. Upright, over white, errors as
// decode_generic.
Result<GenericImage, DecodeError> decode_generic_for(const std::string& path, std::uint32_t max_side,
                                                     const DecodeBounds& bounds = {});

// The memory decode_generic expects to need: the codec's output, twice when it will be turned,
// plus the RGBA copy; saturating.
std::uint64_t generic_estimate(std::uint64_t codec_bytes, bool rotated, std::uint32_t width,
                               std::uint32_t height);

// (c x a + 255 x (255 - a) + 127) / 255 on every pixel's red, green and blue; alpha unchanged.
void composite_over_white(RgbaImage& image);
// The same blend for colours already multiplied by alpha: c + (255 - a), at most 255.
void composite_premultiplied_over_white(RgbaImage& image);

} // namespace kesta::decode
