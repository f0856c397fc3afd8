#pragma once
// The one entry through which callers get a picture of a file: routed by the file's kind, by the
// cheapest route first, to a Preview whose longer side is at most max_side.
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/generic.hpp"
#include "kesta/decode/thumb.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kesta::decode {

// JPEG files above this many pixels never fall back to the generic decoder.
inline constexpr std::uint64_t kJpegFallbackMaxPixels = 50'000'000;

// "max_side must be > 0" (Decode) before anything else; "unknown file type" (Unsupported) for
// files of no known kind, without opening them.
Result<Preview, DecodeError> decode_preview(const std::string& path, std::uint32_t max_side,
                                            PreviewMode mode);
// The same within other memory bounds than the decoders' own.
Result<Preview, DecodeError> decode_preview(const std::string& path, std::uint32_t max_side, PreviewMode mode,
                                            const DecodeBounds& bounds);

// Whether decode_preview of the file in `mode` would have a system decoder develop the whole
// picture: a camera raw without an embedded JPEG or HEVC preview, and a HEIF its route hands to
// the system decoder (not a grid it decodes itself, nor, for a thumbnail, one with a thumbnail of
// its own). Such a preview costs what the picture's tiles cost.
bool preview_develops_whole(const std::string& path, PreviewMode mode);

struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels; // 3 bytes per pixel, rows from the top
};

// decode_preview in the Pixels mode with alpha dropped (not blended): "no pixels",
// "pixel buffer size".
Result<RgbImage, DecodeError> decode_rgb(const std::string& path, std::uint32_t max_side);

} // namespace kesta::decode
