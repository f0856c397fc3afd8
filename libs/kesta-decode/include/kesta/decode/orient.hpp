#pragma once
// Turning pictures upright by their EXIF orientation (1 to 8). The four transposing cases work in
// 64 x 64 tiles, and orient_par spreads them over bands of destination rows.
#include "kesta/decode/image.hpp"

#include <cstdint>
#include <span>

namespace kesta::decode::jpeg {

// The image turned upright; 0, 1, values above 8 and a buffer shorter than the image's size
// give the image unchanged. Every other case builds a new buffer and releases the source's.
RgbaImage apply_orientation(RgbaImage image, int orientation);

// Fills destination rows [first_row, first_row + dst.size() / (src.height * 4)) of the transposing
// orientations 5 to 8 (destination width = src.height). The source must hold its pixels.
void transpose_into(const RgbaImage& src, int orientation, std::span<std::uint8_t> dst,
                    std::uint32_t first_row);

// apply_orientation for 5 to 8 on min(processors, 8) threads, in bands of whole 64-row tiles.
// Other orientations go to apply_orientation.
RgbaImage orient_par(RgbaImage image, int orientation);

} // namespace kesta::decode::jpeg
