/*
 * Fills an opaque RGBA picture in memory from fixed arithmetic alone, so the same width and height
 * give the same bytes on each call.
 */
#pragma once

// Smooth gradients with fine noise, so the codecs see detail at every scale.

#include "kesta/decode/image.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

inline kesta::decode::RgbaImage gradient_picture(std::uint32_t w, std::uint32_t h) {
    kesta::decode::RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    std::uint32_t seed = 2463534242u;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // A xorshift step never turns a nonzero seed into zero, so the noise does not die out.
            seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
            auto* p = &img.pixels[(std::size_t{y} * w + x) * 4];
            // The low five bits give -16 to 15; unclamped, -16 at x = 0 would wrap to 240.
            const int noise = static_cast<int>(seed & 31) - 16;
            p[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(x * 255 / w) + noise, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(y * 255 / h) + noise, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp(static_cast<int>((x ^ y) & 255) + noise, 0, 255));
            p[3] = 255;
        }
    return img;
}

} // namespace bench
