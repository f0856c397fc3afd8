/*
 * Turns four-byte-per-pixel images according to an orientation number, where 1 and values outside
 * 1 to 8 mean no change. Orientations 2 to 4 keep the sides and are done row by row in
 * apply_orientation. Orientations 5 to 8 swap the sides and go through transpose_into, which can
 * fill just a slice of the output rows. orient_par relies on that to hand separate slices of one
 * output image to several workers.
 */
#include "kesta/decode/orient.hpp"

#include "workers.hpp"

#include <algorithm>
#include <cstring>

namespace kesta::decode::jpeg {
namespace {

// Side of the square blocks the transpose walks in. Stepping along an output row jumps a whole
// source row per pixel, so small blocks keep the source rows in use few enough to stay cached.
constexpr std::uint32_t kTile = 64;

bool transposes(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

std::uint32_t load_px(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void store_px(std::uint8_t* p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
}

RgbaImage turned_shape(const RgbaImage& src, int orientation) {
    RgbaImage out;
    out.width = transposes(orientation) ? src.height : src.width;
    out.height = transposes(orientation) ? src.width : src.height;
    out.pixels.resize(out.byte_size());
    return out;
}

} // namespace

// dst starts at output row first_row, and its length decides how many rows are written. Output
// rows number src.width, hence the check on first_row; a zero height would make dst_stride zero
// and the division below fail.
void transpose_into(const RgbaImage& src, int orientation, std::span<std::uint8_t> dst,
                    std::uint32_t first_row) {
    if (!transposes(orientation) || !src.holds_pixels() || src.height == 0 || first_row >= src.width)
        return;
    const std::uint32_t w = src.width, h = src.height;
    const std::size_t dst_stride = std::size_t{h} * 4;
    // For a 100x50 source a row takes 200 bytes, so 12800 bytes ask for 64 rows; with first_row 64
    // only the remaining 36 are written.
    const auto rows =
        static_cast<std::uint32_t>(std::min<std::size_t>(dst.size() / dst_stride, w - first_row));
    const bool flip_x = orientation == 7 || orientation == 8; // source x runs from the right
    const bool flip_y = orientation == 6 || orientation == 7; // source y runs from the bottom
    const std::uint8_t* s = src.pixels.data();
    for (std::uint32_t rt = 0; rt < rows; rt += kTile) {
        const std::uint32_t re = std::min(rows, rt + kTile);
        for (std::uint32_t ct = 0; ct < h; ct += kTile) {
            const std::uint32_t ce = std::min(h, ct + kTile);
            for (std::uint32_t lr = rt; lr < re; ++lr) {
                const std::uint32_t r = first_row + lr;
                // Output row picks source x and output column picks source y. With orientation 6,
                // output row 0, column 0 reads x = 0, y = h - 1, so the bottom left corner lands
                // at the top left.
                const std::size_t x = flip_x ? w - 1 - r : r;
                std::uint8_t* d = dst.data() + lr * dst_stride;
                for (std::uint32_t c = ct; c < ce; ++c) {
                    const std::size_t y = flip_y ? h - 1 - c : c;
                    store_px(d + std::size_t{c} * 4, load_px(s + (y * w + x) * 4));
                }
            }
        }
    }
}

RgbaImage apply_orientation(RgbaImage image, int orientation) {
    if (orientation < 2 || orientation > 8 || !image.holds_pixels())
        return image;
    RgbaImage out = turned_shape(image, orientation);
    if (transposes(orientation)) {
        transpose_into(image, orientation, out.pixels, 0);
        return out;
    }
    const std::size_t stride = image.row_bytes();
    const std::uint32_t w = image.width, h = image.height;
    for (std::uint32_t y = 0; y < h; ++y) {
        // Only 2, 3 and 4 get here: 2 keeps the row order, 3 and 4 take rows from the bottom. 4
        // then copies rows whole, while 2 and 3 also mirror them.
        const std::uint32_t sy = orientation == 2 ? y : h - 1 - y;
        const std::uint8_t* s = image.pixels.data() + sy * stride;
        std::uint8_t* d = out.pixels.data() + y * stride;
        if (orientation == 4) {
            std::memcpy(d, s, stride);
            continue;
        }
        for (std::uint32_t x = 0; x < w; ++x)
            store_px(d + std::size_t{x} * 4, load_px(s + std::size_t{w - 1 - x} * 4));
    }
    return out;
}

RgbaImage orient_par(RgbaImage image, int orientation) {
    if (!transposes(orientation) || !image.holds_pixels())
        return apply_orientation(std::move(image), orientation);
    RgbaImage out = turned_shape(image, orientation);
    const std::uint32_t rows = out.height;
    const unsigned threads = par::worker_count();
    std::uint32_t band = (rows + threads - 1) / threads;
    // Bands are whole tiles, at least one: 1000 rows on 8 threads give 125, rounded up to 128, so
    // 8 bands.
    band = std::max<std::uint32_t>(kTile, (band + kTile - 1) / kTile * kTile);
    const std::uint32_t bands = (rows + band - 1) / band;
    const std::size_t stride = out.row_bytes();
    const bool all_ran = par::run_workers(bands, [&](std::size_t k) {
        const auto r0 = static_cast<std::uint32_t>(k * band);
        const std::uint32_t r1 = std::min(rows, r0 + band);
        // Bands cover disjoint output rows and the source is only read, so the workers need no
        // lock.
        transpose_into(image, orientation,
                       std::span(out.pixels).subspan(r0 * stride, std::size_t{r1 - r0} * stride), r0);
    });
    // If some band did not run, the whole output is written again here; rows already done just get
    // the same pixels.
    if (!all_ran)
        transpose_into(image, orientation, out.pixels, 0);
    return out;
}

} // namespace kesta::decode::jpeg
