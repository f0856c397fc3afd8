#pragma once
// PNG writing through libpng: 8-bit RGBA (colour type 6), not interlaced, compressed with zlib's
// fastest level and the row filter chosen per row by libpng's heuristic.
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/image.hpp"

#include <cstdint>
#include <vector>

namespace kesta::decode::png {

// The whole file. "png: …" with libpng's text when encoding fails, or for an empty or short image.
Result<std::vector<std::uint8_t>, DecodeError> encode_rgba(const RgbaImage& image);

} // namespace kesta::decode::png
