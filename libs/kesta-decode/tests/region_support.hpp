#pragma once
// What the tests of parts and tiles compare with: a rectangle cut from a whole picture, and the
// pixels of a PNG the tile store answered.
#include "kesta/decode/codec.hpp"
#include "kesta/decode/image.hpp"
#include "kesta/decode/region.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace kesta::decode::testing {

// The picture's rectangle `r`.
inline RgbaImage crop(const RgbaImage& img, const region::Rect& r) {
    RgbaImage out;
    out.width = r.width;
    out.height = r.height;
    out.pixels.resize(out.byte_size());
    for (std::uint32_t y = 0; y < r.height; ++y)
        std::memcpy(out.pixels.data() + std::size_t{y} * out.row_bytes(),
                    img.pixels.data() + (std::size_t{r.y + y} * img.width + r.x) * 4, out.row_bytes());
    return out;
}

inline RgbaImage png_pixels(const std::vector<std::uint8_t>& png) {
    auto dec = codec::open_bytes(png);
    EXPECT_TRUE(dec) << dec.error().text();
    if (!dec)
        return {};
    auto img = (*dec)->read_rgba();
    EXPECT_TRUE(img) << img.error().text();
    return img.value_or(RgbaImage{});
}

} // namespace kesta::decode::testing
