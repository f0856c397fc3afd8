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

// The same, answering nothing with `Decline` where the route would have a system decoder develop
// the whole picture (a camera raw's or a HEIF's: raw_preview's and heif::decode's own rule), a
// preview that costs what the picture's tiles cost.
Result<std::optional<Preview>, DecodeError> decode_preview(const std::string& path, std::uint32_t max_side,
                                                           PreviewMode mode, const DecodeBounds& bounds,
                                                           WholeDevelopment whole);

struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels; // 3 bytes per pixel, rows from the top
};

// decode_preview in the Pixels mode with alpha dropped (not blended): "no pixels",
// "pixel buffer size".
Result<RgbImage, DecodeError> decode_rgb(const std::string& path, std::uint32_t max_side);

} // namespace kesta::decode
