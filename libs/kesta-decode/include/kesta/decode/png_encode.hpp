#pragma once
// PNG writing: 8-bit RGBA (colour type 6) or RGB (colour type 2), not interlaced. Through libpng,
// compressed with zlib's fastest level and the row filter chosen per row by libpng's heuristic;
// the quick form through libdeflate, stored.
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/image.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kesta::decode::png {

// Optional chunks: the ICC profile as "iCCP" (named "ICC Profile"), the EXIF block as "eXIf".
struct Chunks {
    std::optional<std::span<const std::uint8_t>> icc;
    std::optional<std::span<const std::uint8_t>> exif;
};

// The whole file. "png: …" with libpng's text when encoding fails, or for an empty or short image.
Result<std::vector<std::uint8_t>, DecodeError> encode_rgba(const RgbaImage& image, const Chunks& chunks = {});

// Packed 8-bit RGB rows (width x 3 bytes each). "png: …" as encode_rgba.
Result<std::vector<std::uint8_t>, DecodeError> encode_rgb(std::span<const std::uint8_t> rgb,
                                                          std::uint32_t width, std::uint32_t height,
                                                          const Chunks& chunks = {});

// The same pixels as encode_rgb, for pictures made to be shown at once from memory: unfiltered
// and stored without compression (about 3 bytes a pixel) in a fraction of the time. No chunks
// besides the pixels.
Result<std::vector<std::uint8_t>, DecodeError> encode_rgb_quick(std::span<const std::uint8_t> rgb,
                                                                std::uint32_t width, std::uint32_t height);

} // namespace kesta::decode::png
