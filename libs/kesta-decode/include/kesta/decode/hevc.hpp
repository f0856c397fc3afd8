#pragma once
// The smallest HEIC files around HEVC data, built in memory for the system decoder: one coded
// picture, or an image grid over coded tiles. The hvcC, colr and pixi boxes are copied as given;
// everything else is generated. 32-bit sizes and offsets only: inputs stay below 4 GiB, and a grid
// has at most 256 rows and 256 columns (callers guarantee both; debug builds check them).
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/image.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kesta::decode {

// A picture stored as a grid of HEVC tiles that all share one decoder configuration. Every span
// points into bytes the caller keeps alive for as long as the grid is used.
struct TileGrid {
    std::vector<std::span<const std::uint8_t>> tiles; // grid order: row by row, left to right
    std::vector<std::uint16_t> orientation;           // EXIF codes, applied in this order
    std::span<const std::uint8_t> hvcc;               // whole boxes, header included
    std::optional<std::span<const std::uint8_t>> colr;
    std::optional<std::span<const std::uint8_t>> pixi;
    std::uint32_t tile_width = 0;
    std::uint32_t tile_height = 0;
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    std::uint32_t width = 0; // the output, before orientation
    std::uint32_t height = 0;
};

} // namespace kesta::decode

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

inline constexpr std::uint64_t kMaxTilePixels = 16'000'000;
inline constexpr std::uint64_t kMaxGridPixels = 150'000'000;
inline constexpr std::uint32_t kMaxTiles = 1024;
// The grid description of the writer holds rows - 1 and columns - 1 in one byte each.
inline constexpr std::uint32_t kMaxWriterSide = 256;

// A rectangle of whole tiles decoded as one unit: half-open ranges of tile rows and columns.
struct Piece {
    std::uint32_t row_start = 0;
    std::uint32_t row_end = 0;
    std::uint32_t col_start = 0;
    std::uint32_t col_end = 0;
    friend bool operator==(const Piece&, const Piece&) = default;
};

// Where a piece lies: its source rectangle in grid pixels [x0, x1) x [y0, y1) and its target
// rectangle [tx0, tx0 + tw) x [ty0, ty0 + th) in a (W, H) output. Neighbours meet exactly.
struct PieceGeometry {
    std::uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    std::uint32_t tx0 = 0, ty0 = 0, tw = 0, th = 0;
};

// The limits every grid must meet before any tile is decoded (sizes, tile count, coverage, no
// empty edge row or column, every tile longer than 4 bytes).
bool grid_is_sane(const TileGrid& grid);

// i x count / parts for i = 0 ... parts.
std::vector<std::uint32_t> split(std::uint32_t count, std::uint32_t parts);

// The pieces for `threads` workers, band rows outermost; no piece is wider or taller than the
// writer can describe.
std::vector<Piece> pieces(const TileGrid& grid, unsigned threads);

PieceGeometry piece_geometry(const TileGrid& grid, const Piece& piece, std::uint32_t out_width,
                             std::uint32_t out_height);

// The grid straight at its target size (longer side at most max_side, never enlarged), piece by
// piece on min(processors, 8) threads. "HEVC grid: inconsistent sizes" (Corrupt) for a grid
// outside the limits.
Result<RgbaImage, DecodeError> decode_grid_with(const TileGrid& grid, std::uint32_t max_side);
// The same with a given thread count (1 to 8) in place of the processor count.
Result<RgbaImage, DecodeError> decode_grid_with(const TileGrid& grid, std::uint32_t max_side,
                                                unsigned threads);

} // namespace kesta::decode::hevc
