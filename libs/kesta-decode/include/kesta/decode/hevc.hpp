#pragma once
// The smallest HEIC files around HEVC data, built in memory for the system decoder: one coded
// picture, or an image grid over coded tiles. The hvcC, colr and pixi boxes are copied as given;
// everything else is generated. 32-bit sizes and offsets only: inputs stay below 4 GiB, and a grid
// has at most 256 rows and 256 columns (callers guarantee both; debug builds check them).
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kesta::decode::hevc {

using Bytes = std::vector<std::uint8_t>;
using BoxBytes = std::optional<std::span<const std::uint8_t>>; // a whole box, header included

// One box: 32-bit size, type, payload.
Bytes put_box(std::string_view type, std::span<const std::uint8_t> payload);
// A full box with flags 0.
Bytes put_full_box(std::string_view type, std::uint8_t version, std::span<const std::uint8_t> payload);
Bytes ispe_box(std::uint32_t width, std::uint32_t height);

// The meta box of a single-image file whose data starts at `first_offset`.
Bytes meta_single(std::span<const std::uint8_t> hvcc, BoxBytes colr, BoxBytes pixi, std::uint32_t data_length,
                  std::uint32_t width, std::uint32_t height, std::uint32_t first_offset);
// The meta box of a grid file whose first tile starts at `first_offset`; tiles follow each other.
Bytes meta_grid(std::span<const std::uint8_t> hvcc, BoxBytes colr, BoxBytes pixi,
                std::span<const std::span<const std::uint8_t>> tiles, std::uint32_t tile_width,
                std::uint32_t tile_height, std::uint32_t rows, std::uint32_t columns, std::uint32_t width,
                std::uint32_t height, std::uint32_t first_offset);

Bytes wrap_heic(std::span<const std::uint8_t> hvcc, BoxBytes colr, BoxBytes pixi,
                std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height);
// Tiles in grid order: row by row, left to right.
Bytes wrap_heic_grid(std::span<const std::uint8_t> hvcc, BoxBytes colr, BoxBytes pixi,
                     std::span<const std::span<const std::uint8_t>> tiles, std::uint32_t tile_width,
                     std::uint32_t tile_height, std::uint32_t rows, std::uint32_t columns,
                     std::uint32_t width, std::uint32_t height);

} // namespace kesta::decode::hevc
