#pragma once
// A 64-bit perceptual hash: a 32 x 32 grid of mean luma, its lowest 8 x 8 DCT frequencies, one bit
// per frequency above the median of the 63 AC coefficients. Bit 8v + u belongs to frequency (u, v).
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace kesta::decode::phash {

using LumaGrid = std::array<float, 32 * 32>; // row-major: cell (x, y) at 32y + x

Result<std::uint64_t, DecodeError> phash_jpeg(std::span<const std::uint8_t> jpeg);

std::uint64_t phash_luma(const LumaGrid& grid);

} // namespace kesta::decode::phash
