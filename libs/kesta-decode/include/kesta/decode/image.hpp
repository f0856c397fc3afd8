#pragma once
// The currency of every decoder: 8-bit RGBA, rows from the top packed without gaps. Pictures from
// the JPEG decoder are opaque; their fourth byte is filler.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kesta::decode {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;

    std::size_t row_bytes() const { return std::size_t{width} * 4; }
    std::size_t byte_size() const { return row_bytes() * height; }
    // The buffer holds at least width x height pixels.
    bool holds_pixels() const { return pixels.size() >= byte_size(); }

    friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

} // namespace kesta::decode
