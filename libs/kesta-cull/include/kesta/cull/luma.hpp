#pragma once
// The grey images every culling measure works on: a luma crop of the decoded picture, shrunk to
// the size the measure needs before any filtering, and the area-averaging resize behind it.
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace kesta::cull::analysis {

// A decoded picture as the decoder hands it over: three interleaved bytes (R, G, B) per pixel,
// rows from the top, no padding. Borrowed, never owned.
struct RgbView {
    std::span<const std::uint8_t> pixels; // width * height * 3 bytes
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// One channel on a 0..255 scale, row by row. Width or height 0 means empty, and then no samples.
struct LumaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<float> samples;

    bool empty() const { return width == 0 || height == 0; }
    float at(std::uint32_t x, std::uint32_t y) const { return samples[std::size_t{y} * width + x]; }
    friend bool operator==(const LumaImage&, const LumaImage&) = default;
};

inline constexpr std::uint32_t kNoSideLimit = std::numeric_limits<std::uint32_t>::max();

// The luma of [x0, x1) x [y0, y1) of `picture` (x1 and y1 clamped to the picture), its longer side
// brought down to at most `max_side` (> 0; kNoSideLimit keeps the region's size). A region at
// least twice the target size on both sides is first halved by 2 x 2 sums, which costs one pass
// and keeps the area average exact. Empty when the clamped region is, or when `picture.pixels`
// is shorter than its stated size.
LumaImage luma_region(const RgbView& picture, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                      std::uint32_t y1, std::uint32_t max_side);

// Separable area averaging to width x height (shrinking or growing). Empty for a 0 target or an
// empty source.
LumaImage resize_area(const LumaImage& source, std::uint32_t width, std::uint32_t height);

} // namespace kesta::cull::analysis
