#pragma once
// An opaque picture of hashed noise over a horizontal ramp: encoders and filters cannot shortcut
// it the way they can a flat or purely periodic one.
#include "kesta/decode/image.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

inline kesta::decode::RgbaImage noisy(std::uint32_t w, std::uint32_t h) {
    kesta::decode::RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = static_cast<std::uint8_t>(((i * 2654435761u) >> 28) + (i / 4 % w) * 200 / w);
    for (std::size_t i = 3; i < img.pixels.size(); i += 4)
        img.pixels[i] = 255;
    return img;
}

} // namespace bench
