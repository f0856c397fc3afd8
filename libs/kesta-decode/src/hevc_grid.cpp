// Tile grids decoded straight at their target size: the tiles are cut into bands of whole tiles,
// each band is wrapped as a small grid HEIC of its own and handed to the system decoder on a
// worker, and the bands are pasted into one picture. The full-resolution grid is never held.
#include "kesta/decode/hevc.hpp"

#include "kesta/decode/imageio.hpp"
#include "kesta/decode/resize.hpp"
#include "workers.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

namespace kesta::decode::hevc {
namespace {

// The sum is made in 64 bits so that it can't wrap for a large a. 600 over 256 gives 855 / 256 =
// 3. b must not be 0.
std::uint32_t ceil_div(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::uint32_t>((std::uint64_t{a} + b - 1) / b);
}

// (w, h) brought to (tw, th): equal, off by one (edges repeated, surplus cut), else resized.
Result<RgbaImage, DecodeError> fit_piece(RgbaImage img, std::uint32_t tw, std::uint32_t th) {
    const std::uint32_t w = img.width, h = img.height;
    if (w == tw && h == th)
        return img;
    // The larger value is always the one subtracted from, since an unsigned difference would wrap
    // below zero. Zero sizes are excluded because the copy reads row h - 1 and pixel w - 1.
    const bool near = w != 0 && h != 0 && (w > tw ? w - tw : tw - w) <= 1 && (h > th ? h - th : th - h) <= 1;
    if (near && img.holds_pixels()) {
        RgbaImage out{tw, th, {}};
        out.pixels.resize(out.byte_size());
        const std::uint32_t copy = std::min(tw, w);
        for (std::uint32_t i = 0; i < th; ++i) {
            // Past the last source row the index stays at h - 1, which repeats the bottom row. A
            // surplus source row is simply not reached.
            const std::uint8_t* src = img.pixels.data() + std::size_t{std::min(i, h - 1)} * img.row_bytes();
            std::uint8_t* dst = out.pixels.data() + std::size_t{i} * out.row_bytes();
            std::memcpy(dst, src, std::size_t{copy} * 4);
            // The widths differ by at most 1 here, so one repeated pixel fills the row.
            if (w < tw)
                std::memcpy(dst + std::size_t{copy} * 4, src + std::size_t{w - 1} * 4, 4);
        }
        return out;
    }
    return jpeg::resize_to(img, {tw, th});
}

// Decodes one band by itself: collects its tiles, wraps them as a grid file, decodes that near the
// target size and brings the result to exactly g.tw by g.th. It reads the grid without changing
// it, so several workers can run it at once on different pieces.
Result<RgbaImage, DecodeError> decode_piece(const TileGrid& grid, const Piece& piece,
                                            const PieceGeometry& g) {
    std::vector<std::span<const std::uint8_t>> tiles;
    // Row by row, the order in which both grid.tiles and the wrapped file lay out tiles.
    for (std::uint32_t r = piece.row_start; r < piece.row_end; ++r)
        for (std::uint32_t c = piece.col_start; c < piece.col_end; ++c)
            tiles.push_back(grid.tiles[std::size_t{r} * grid.columns + c]);
    // The visible part of the band in source pixels. It is smaller than the tiles together when
    // the last column or row sticks out of the picture, and the wrapped grid then crops the
    // surplus.
    const std::uint32_t sw = g.x1 - g.x0, sh = g.y1 - g.y0;
    Bytes file = wrap_heic_grid(grid.hvcc, grid.colr, grid.pixi, tiles, grid.tile_width, grid.tile_height,
                                piece.row_end - piece.row_start, piece.col_end - piece.col_start, sw, sh);
    auto source = imageio::source_from_bytes(std::move(file));
    if (!source)
        return fail(source.error());
    // The decoder takes a limit for the longer side, so the target of that side is passed, capped
    // at the source size to avoid enlarging. A band of 4096 x 512 aimed at 1024 x 128 asks for
    // 1024.
    const std::uint32_t side = std::min(sw < sh ? g.th : g.tw, std::max(sw, sh));
    auto image = imageio::thumbnail_at(*source, side, true);
    if (!image)
        return fail(DecodeError::decode("ImageIO: HEVC tiles failed"));
    auto rgba = imageio::draw_rgba(std::move(*image), source->context());
    if (!rgba)
        return fail(rgba.error());
    // The decoder rounds the shorter side in its own way, so the result can miss the target by a
    // pixel.
    return fit_piece(std::move(*rgba), g.tw, g.th);
}

} // namespace

// The gate for all the arithmetic in decode_grid_with: piece_geometry divides by the picture size
// and decode_piece indexes tiles by row and column, so neither may see a grid that fails here.
// Products are made in 64 bits, where two 32-bit factors can't overflow.
bool grid_is_sane(const TileGrid& g) {
    const std::uint64_t tile = std::uint64_t{g.tile_width} * g.tile_height;
    const std::uint64_t count = std::uint64_t{g.rows} * g.columns;
    if (g.tile_width == 0 || g.tile_height == 0 || tile > kMaxTilePixels)
        return false;
    if (count < 1 || count > kMaxTiles || count != g.tiles.size())
        return false;
    if (g.width == 0 || g.height == 0 || std::uint64_t{g.width} * g.height > kMaxGridPixels)
        return false;
    // Both factors have been bounded by the checks above. This limits the tile area, which may
    // exceed the picture area.
    if (tile * count > kMaxGridPixels)
        return false;
    // The tiles must cover the picture.
    if (std::uint64_t{g.tile_width} * g.columns < g.width || std::uint64_t{g.tile_height} * g.rows < g.height)
        return false;
    // The last column and row must each add at least one pixel, or a band made of them would be
    // empty. At width 1000 with tiles of 512, two columns pass, but three fail because 1024 >=
    // 1000. The count check has already ruled out 0 rows or columns.
    if (std::uint64_t{g.tile_width} * (g.columns - 1) >= g.width ||
        std::uint64_t{g.tile_height} * (g.rows - 1) >= g.height)
        return false;
    return std::ranges::all_of(g.tiles, [](const auto& t) { return t.size() > 4; });
}

// Returns parts + 1 boundaries from 0 to count, with band sizes that differ by at most 1. 10 in 4
// parts gives 0, 2, 5, 7, 10. With 0 parts the result is a single 0, which forms no band.
std::vector<std::uint32_t> split(std::uint32_t count, std::uint32_t parts) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i <= parts; ++i)
        out.push_back(static_cast<std::uint32_t>(std::uint64_t{i} * count / std::max(parts, 1u)));
    return out;
}

// Cuts by rows first and splits columns only when there are at least two threads for each row
// band. 3 rows by 4 columns on 8 threads gives 3 row bands and 2 column bands, so 6 pieces; on 4
// threads it gives 3 full-width ones.
std::vector<Piece> pieces(const TileGrid& grid, unsigned threads) {
    const std::uint32_t t = std::max(threads, 1u);
    std::uint32_t r = std::max(std::min(grid.rows, t), 1u);
    std::uint32_t c = t < 2 * r ? 1 : std::max(std::min(grid.columns, t / r), 1u);
    // Bands the writer can describe: only grids of more than 256 tile rows or columns on few
    // threads need more of them, and the pixels do not change.
    r = std::max(r, ceil_div(grid.rows, kMaxWriterSide));
    c = std::max(c, ceil_div(grid.columns, kMaxWriterSide));
    const auto rb = split(grid.rows, r), cb = split(grid.columns, c);
    std::vector<Piece> out;
    // Adjacent boundaries form a band. Equal ones, as from a grid with no rows, are left out.
    for (std::size_t i = 0; i + 1 < rb.size(); ++i)
        for (std::size_t j = 0; j + 1 < cb.size(); ++j)
            if (rb[i] < rb[i + 1] && cb[j] < cb[j + 1])
                out.push_back({rb[i], rb[i + 1], cb[j], cb[j + 1]});
    return out;
}

// Maps a piece to its source rectangle and to its place in the output. The result depends on the
// arguments alone, so the worker and the paste loop can each compute it and agree.
PieceGeometry piece_geometry(const TileGrid& grid, const Piece& piece, std::uint32_t out_width,
                             std::uint32_t out_height) {
    const std::uint64_t W = out_width, H = out_height, w = grid.width, h = grid.height;
    PieceGeometry g;
    g.x0 = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{grid.tile_width} * piece.col_start, w));
    g.x1 = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{grid.tile_width} * piece.col_end, w));
    g.y0 = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{grid.tile_height} * piece.row_start, h));
    g.y1 = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{grid.tile_height} * piece.row_end, h));
    // Edges are scaled and rounded to the nearest pixel, not widths. Neighbours share an edge and
    // so meet without a gap: at 1000 to 250, edge 512 becomes 128500 / 1000 = 128, which ends one
    // piece and starts the next.
    const auto X0 = (g.x0 * W + w / 2) / w, X1 = (g.x1 * W + w / 2) / w;
    const auto Y0 = (g.y0 * H + h / 2) / h, Y1 = (g.y1 * H + h / 2) / h;
    g.tx0 = static_cast<std::uint32_t>(X0);
    g.ty0 = static_cast<std::uint32_t>(Y0);
    // A thin piece can round to nothing, but the decoder and resizer need at least one pixel. Such
    // a piece may overlap its neighbour or pass the output edge, which the paste loop clips.
    g.tw = static_cast<std::uint32_t>(std::max<std::uint64_t>(X1 - X0, 1));
    g.th = static_cast<std::uint32_t>(std::max<std::uint64_t>(Y1 - Y0, 1));
    return g;
}

Result<RgbaImage, DecodeError> decode_grid_with(const TileGrid& grid, std::uint32_t max_side) {
    return decode_grid_with(grid, max_side, par::worker_count());
}

Result<RgbaImage, DecodeError> decode_grid_with(const TileGrid& grid, std::uint32_t max_side,
                                                unsigned threads) {
    if (!grid_is_sane(grid))
        return fail(DecodeError::corrupt("HEVC grid: inconsistent sizes"));
    const jpeg::Size target = jpeg::resize_target(grid.width, grid.height, std::max(max_side, 1u));
    const unsigned t = std::clamp(threads, 1u, par::kMaxWorkers);
    const std::vector<Piece> work = pieces(grid, t);

    // One result for each piece. A mutex can't be moved, so the vector is built at its final size
    // and must not grow.
    struct Slot {
        std::mutex mu;
        std::optional<Result<RgbaImage, DecodeError>> result;
    };
    std::vector<Slot> slots(work.size());
    std::atomic<std::size_t> next = 0;
    par::run_workers(std::min<std::size_t>(t, work.size()), [&](std::size_t) {
        // Each worker takes the next unclaimed index from the atomic counter, so no piece is
        // decoded twice and slow pieces don't hold up the others.
        for (std::size_t i = next++; i < work.size(); i = next++) {
            Result<RgbaImage, DecodeError> r = fail(DecodeError::decode("HEVC tiles not decoded"));
            try {
                r = decode_piece(grid, work[i], piece_geometry(grid, work[i], target.width, target.height));
            } catch (...) { // an allocation that failed leaves the slot's error in place
            }
            // Decoding is done before the lock is taken; it covers just the store.
            std::lock_guard lock(slots[i].mu);
            slots[i].result = std::move(r);
        }
    });

    RgbaImage out{target.width, target.height, {}};
    try {
        out.pixels.assign(out.byte_size(), 0);
    } catch (const std::bad_alloc&) {
        return fail(DecodeError::decode("HEVC tiles not decoded"));
    }
    const std::size_t out_row = out.row_bytes();
    // Pieces are visited in index order, so with several failures the lowest index decides the
    // error, whatever order the workers finished in.
    for (std::size_t i = 0; i < work.size(); ++i) {
        std::lock_guard lock(slots[i].mu);
        if (!slots[i].result)
            return fail(DecodeError::decode("HEVC tiles not decoded"));
        if (!*slots[i].result)
            return fail(slots[i].result->error());
        const RgbaImage& img = **slots[i].result;
        const PieceGeometry g = piece_geometry(grid, work[i], target.width, target.height);
        const std::size_t pw = std::size_t{img.width} * 4;
        if (pw == 0)
            continue;
        const std::size_t x_off = std::size_t{g.tx0} * 4;
        // Cuts the row at the right edge of the output; a piece that starts at or past it copies
        // nothing.
        const std::size_t len = std::min(pw, out_row > x_off ? out_row - x_off : 0);
        const std::size_t rows = img.pixels.size() / pw;
        for (std::size_t k = 0; k < rows; ++k) {
            const std::size_t at = (std::size_t{g.ty0} + k) * out_row + x_off;
            // Rows below the output are dropped, and as later rows lie lower still the loop can
            // stop.
            if (at + len > out.pixels.size())
                break;
            std::memcpy(out.pixels.data() + at, img.pixels.data() + k * pw, len);
        }
    }
    return out;
}

} // namespace kesta::decode::hevc
