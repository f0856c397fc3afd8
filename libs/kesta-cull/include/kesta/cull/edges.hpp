#pragma once
// The measuring kernel behind every sharpness figure: a noise estimate, the Laplacian energy per
// tile and the blur width of every edge pixel, binned on a logarithmic scale and split by the
// direction of the gradient. The width comes from the fine-over-coarse gradient energy ratio
// through a table built once per process.
#include "kesta/cull/luma.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kesta::cull::analysis {

// Width bin i holds widths in [0.25 * r^i, 0.25 * r^(i+1)) px, r = 2^(5/48): 0.25 to 8 px.
inline constexpr std::size_t kWidthBins = 48;
inline constexpr double kWidthStep = 1.0748733399206964;
inline constexpr double kLnWidthStep = 0.07220283130832765;
using WidthHistogram = std::array<std::uint32_t, kWidthBins>;

// Gradient directions, in histogram order: 0 within 22.5 degrees of horizontal, 1 the diagonal
// with gx and gy of the same sign, 2 within 22.5 degrees of vertical, 3 the other diagonal.
inline constexpr std::size_t kDirections = 4;
using DirectionHistograms = std::array<WidthHistogram, kDirections>;

// Noise standard deviations on the 0..255 scale: of the horizontal derivative of the heavily and
// of the lightly blurred image, and of the Laplacian of the image itself.
struct NoiseLevels {
    float coarse = 0;
    float fine = 0;
    float laplacian = 0;
    friend bool operator==(const NoiseLevels&, const NoiseLevels&) = default;
};

// Per-tile lists are indexed by tile row * columns + tile column.
struct EdgeAnalysis {
    std::uint64_t columns = 0; // the grid actually used: requested, capped at the image's size
    std::uint64_t rows = 0;
    std::vector<WidthHistogram> width_histograms;
    std::vector<std::uint32_t> edge_counts;
    std::vector<std::uint32_t> pixel_counts; // interior pixels in the tile's Laplacian sum
    std::vector<double> laplacian_sums;      // of the squared Laplacian
    std::vector<DirectionHistograms> tile_direction_histograms;
    DirectionHistograms direction_histograms{}; // whole image
    NoiseLevels noise;                          // estimated, or the levels given
    friend bool operator==(const EdgeAnalysis&, const EdgeAnalysis&) = default;
};

struct Gradient {
    float gx = 0;
    float gy = 0;
};

// Sobel derivatives at `index` of a row-major image `width` samples wide, each divided by 8. The
// caller keeps the index off the border.
Gradient sobel_at(std::span<const float> image, std::size_t width, std::size_t index);

// Tile grid `columns` x `rows` (each at least 1). Given `noise` replaces the estimate;
// `skip_edges` leaves the width and direction histograms and edge counts at zero. No result for
// an image under 8 px on a side or whose sample count is not width * height.
std::optional<EdgeAnalysis> edge_analysis(const LumaImage& image, std::uint64_t columns, std::uint64_t rows,
                                          std::optional<NoiseLevels> noise, bool skip_edges);

// The width in px at quantile `q` of a width histogram, interpolated within its bin; 8 when no
// bin reaches it, absent for an empty histogram.
std::optional<float> width_quantile(const WidthHistogram& histogram, float q);

// Entry j is the width bin of a fine-over-coarse energy ratio of 1 + 8 * (j + 0.5) / 4096. Built
// on first use, once however many threads ask, then shared read-only and never freed.
using EdgeWidthTable = std::array<std::uint8_t, 4096>;
const EdgeWidthTable& edge_width_table();

// A fresh copy of what edge_width_table() holds, built on every call.
EdgeWidthTable make_edge_width_table();

// How often the table has been built in this process (1 once it exists): lets a test see that
// racing first users build it once.
std::uint32_t edge_width_table_builds();

} // namespace kesta::cull::analysis
