/*
 * Passes RGBA pixels on in bands of rows, blends them over white, and box-averages them down to a
 * smaller image. A Reducer takes its bands strictly top to bottom: add() piles rows into
 * per-column sums, and emit() turns those into one output row once k_ rows, or the last few, are
 * in.
 */
#include "kesta/decode/rows.hpp"

#include <algorithm>
#include <new>

namespace kesta::decode::rows {

Result<void, DecodeError> hand_over(RgbaImage& image, std::uint32_t rows, const Sink& sink) {
    rows = std::max<std::uint32_t>(1, rows);
    for (std::uint32_t y = 0; y < image.height; y += rows) {
        const Band band{y, std::min(rows, image.height - y),
                        image.pixels.data() + std::size_t{y} * image.row_bytes(), image.row_bytes()};
        if (auto r = sink(band); !r)
            return r;
    }
    return {};
}

// Works in place and leaves the alpha byte as it was. Black at alpha 128 becomes 127 in both
// modes; the min caps premultiplied input whose colour exceeds its alpha.
void over_white(const Band& band, std::uint32_t width, bool premultiplied) {
    if (band.channels != 4)
        return; // nothing to blend
    for (std::uint32_t j = 0; j < band.count; ++j) {
        std::uint8_t* p = band.pixels + std::size_t{j} * band.stride;
        for (std::uint32_t x = 0; x < width; ++x, p += 4) {
            const unsigned a = p[3];
            if (a == 255)
                continue;
            for (int c = 0; c < 3; ++c)
                p[c] = premultiplied
                           ? static_cast<std::uint8_t>(std::min(255u, p[c] + (255u - a)))
                           : static_cast<std::uint8_t>((p[c] * a + 255u * (255u - a) + 127u) / 255u);
        }
    }
}

// Rounds down, so reducing never takes the longer side below min_side: 4000x3000 with 1024 gives
// 3, and an image of 1334x1000.
std::uint32_t reduction_factor(std::uint32_t width, std::uint32_t height, std::uint32_t min_side) {
    return std::max<std::uint32_t>(1, std::max(width, height) / std::max<std::uint32_t>(1, min_side));
}

Reducer::Reducer(std::uint32_t width, std::uint32_t height, std::uint32_t min_side)
    : width_(width), height_(height), k_(reduction_factor(width, height, min_side)) {
    out_.width = (width + k_ - 1) / k_;
    out_.height = (height + k_ - 1) / k_;
    try {
        sums_.assign(std::size_t{out_.width} * 3, 0);
        out_.pixels.assign(out_.byte_size(), 0xFF);
    } catch (const std::bad_alloc&) {
        // A failed allocation is kept as empty buffers, which add() reports.
        sums_.clear();
        out_.pixels.clear();
    }
}

Result<void, DecodeError> Reducer::add(const Band& band) {
    if (!out_.holds_pixels() || sums_.empty())
        return fail(DecodeError::decode("reduce: out of memory"));
    if (band.y != next_ || band.count > height_ - next_)
        return fail(DecodeError::decode("reduce: rows out of order"));
    const unsigned step = band.channels;
    for (std::uint32_t j = 0; j < band.count; ++j) {
        const std::uint8_t* p = band.pixels + std::size_t{j} * band.stride;
        std::uint32_t* s = sums_.data();
        for (std::uint32_t x = 0, left = k_; x < width_; ++x, p += step) {
            s[0] += p[0];
            s[1] += p[1];
            s[2] += p[2];
            if (--left == 0) {
                left = k_;
                s += 3;
            }
        }
        ++next_;
        if (++held_ == k_ || next_ == height_)
            emit();
    }
    return {};
}

void Reducer::emit() {
    // next_ already counts the finished row, hence the -1: with k_ 3 and 10 rows, the last call
    // has next_ 10 and held_ 1 and writes row 3.
    std::uint8_t* o = out_.pixels.data() + std::size_t{(next_ - 1) / k_} * out_.row_bytes();
    for (std::uint32_t ox = 0; ox < out_.width; ++ox, o += 4) {
        // Edge cells hold fewer pixels: at width 10 and k_ 3 the fourth column takes 1 pixel per
        // row, not 3.
        const std::uint32_t n = held_ * std::min(k_, width_ - ox * k_);
        for (int c = 0; c < 3; ++c)
            o[c] = static_cast<std::uint8_t>((sums_[std::size_t{ox} * 3 + c] + n / 2) / n);
    }
    std::fill(sums_.begin(), sums_.end(), 0);
    held_ = 0;
}

} // namespace kesta::decode::rows
