/*
 * Computes a 64-bit perceptual hash, so that pictures that look alike get hashes differing in few
 * bits. phash_jpeg decodes a small copy and averages its brightness into a 32x32 grid. phash_luma
 * takes the 8x8 lowest frequencies of that grid by a cosine transform and sets one bit for each
 * coefficient above a median.
 */
#include "kesta/decode/phash.hpp"

#include "kesta/decode/jpeg.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kesta::decode::phash {
namespace {

// The 64.0 in cos_table is twice this, and the median positions in phash_luma follow from kFreq,
// so these values have to change together.
constexpr int kGrid = 32;
constexpr int kFreq = 8;

using CosTable = std::array<std::array<float, kGrid>, kFreq>;

// T[u][x] = cos((2x + 1) u pi / 64), without normalisation: only the signs against the median count.
const CosTable& cos_table() {
    // Built on first use; the language makes the initialisation of a local static run once even
    // with several threads.
    static const CosTable table = [] {
        CosTable t{};
        for (int u = 0; u < kFreq; ++u)
            for (int x = 0; x < kGrid; ++x)
                t[u][x] = static_cast<float>(std::cos((2.0 * x + 1.0) * u * std::numbers::pi / 64.0));
        return t;
    }();
    return table;
}

} // namespace

Result<std::uint64_t, DecodeError> phash_jpeg(std::span<const std::uint8_t> jpeg) {
    auto img = jpeg::decode_scaled(jpeg, 64, std::nullopt, false, true, true);
    if (!img)
        return fail(std::move(img.error()));
    const std::uint32_t w = img->width, h = img->height;
    if (w == 0 || h == 0 || !img->holds_pixels())
        return fail(DecodeError::decode("phash: empty image"));

    std::array<float, kGrid * kGrid> sum{};
    std::array<std::uint32_t, kGrid * kGrid> count{};
    const std::uint8_t* p = img->pixels.data();
    for (std::uint32_t y = 0; y < h; ++y) {
        // Since y < h, the cell stays within 0 to 31: for h = 64, rows 62 and 63 both go to cell
        // 31.
        const std::size_t cy = std::size_t{kGrid} * y / h;
        for (std::uint32_t x = 0; x < w; ++x, p += 4) {
            const std::size_t cx = std::size_t{kGrid} * x / w;
            sum[kGrid * cy + cx] += 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
            ++count[kGrid * cy + cx];
        }
    }
    LumaGrid grid{};
    for (std::size_t i = 0; i < grid.size(); ++i)
        if (count[i] != 0)
            grid[i] = sum[i] / static_cast<float>(count[i]);
    // Pictures narrower than the grid leave cells empty: they borrow from the cell that holds the
    // pixel they would have sampled.
    for (std::uint32_t cy = 0; cy < kGrid; ++cy) {
        for (std::uint32_t cx = 0; cx < kGrid; ++cx) {
            if (count[kGrid * cy + cx] != 0)
                continue;
            // With w = 16 only even columns receive pixels. Column 1 maps to pixel 0, which was
            // counted in column 0, so that cell is copied. The source cell holds a real pixel, so
            // the fill order does not matter.
            const std::uint64_t px = std::min<std::uint64_t>(std::uint64_t{w} * cx / kGrid, w - 1);
            const std::uint64_t py = std::min<std::uint64_t>(std::uint64_t{h} * cy / kGrid, h - 1);
            const std::size_t src = kGrid * (kGrid * py / h) + kGrid * px / w;
            grid[kGrid * cy + cx] = grid[src];
        }
    }
    return phash_luma(grid);
}

// Transforms rows first, then columns, which takes 10240 multiplications instead of 65536 for the
// direct sum.
std::uint64_t phash_luma(const LumaGrid& grid) {
    const CosTable& t = cos_table();
    std::array<std::array<float, kFreq>, kGrid> rows{};
    for (int y = 0; y < kGrid; ++y)
        for (int u = 0; u < kFreq; ++u) {
            float s = 0;
            for (int x = 0; x < kGrid; ++x)
                s += grid[kGrid * y + x] * t[u][x];
            rows[y][u] = s;
        }
    std::array<float, kFreq * kFreq> coef{};
    for (int v = 0; v < kFreq; ++v)
        for (int u = 0; u < kFreq; ++u) {
            float s = 0;
            for (int y = 0; y < kGrid; ++y)
                s += rows[y][u] * t[v][y];
            coef[kFreq * v + u] = s;
        }
    // Coefficient 0 is the plain sum of the grid and would reflect overall brightness, so it is
    // kept out of the median, though it still gets bit 0.
    std::array<float, kFreq * kFreq - 1> ac;
    std::copy(coef.begin() + 1, coef.end(), ac.begin());
    std::sort(ac.begin(), ac.end());
    const float median = (ac[30] + ac[31]) * 0.5f;
    std::uint64_t hash = 0;
    // Bit 8 * v + u belongs to vertical frequency v and horizontal frequency u. The comparison is
    // strict, so an all-black grid, with every coefficient 0, hashes to 0.
    for (int i = 0; i < kFreq * kFreq; ++i)
        if (coef[i] > median)
            hash |= std::uint64_t{1} << i;
    return hash;
}

} // namespace kesta::decode::phash
