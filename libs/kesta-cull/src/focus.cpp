// Sharpness and motion blur from an edge analysis. Widths and energies are floats and sorted by
// their total order (-0 before +0), ties in input order, so equal inputs give bit-equal figures.
#include "kesta/cull/focus.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <numeric>
#include <utility>
#include <vector>

namespace kesta::cull::analysis {

namespace {

constexpr float kNeutralScore = 0.6f;
// Each pair holds the indices of two perpendicular directions in the direction histograms.
constexpr std::pair<std::size_t, std::size_t> kDirectionPairs[] = {{0, 2}, {1, 3}};

// Unlike <, this order also ranks NaN consistently, as std::stable_sort requires of its
// comparison.
bool float_before(float a, float b) {
    return std::strong_order(a, b) < 0;
}

// The 64-bit start value makes the whole sum 64 bits wide, whatever the type of a bin.
std::uint64_t count_of(const WidthHistogram& h) {
    return std::accumulate(h.begin(), h.end(), std::uint64_t{0});
}

// 0.6 moved towards the width's own score as the supporting edges grow.
float blended_score(float width, double edges, double half_weight) {
    // half_weight is the number of edges at which the neutral score and the measured one count
    // equally. Width 1 with 80 edges and half_weight 80 gives c = 0.5, s = 0.5 and 0.3 + 0.25 =
    // 0.55. Without edges the result is 0.6.
    const double c = edges / (edges + half_weight);
    const double w = std::max(static_cast<double>(width), 0.0);
    // An infinite or NaN width scores 0 instead of spreading into the result.
    const double s = std::isfinite(w) ? 1.0 / (1.0 + w * w * w * w) : 0.0;
    return static_cast<float>(kNeutralScore * (1 - c) + s * c);
}

float clamp01(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

// Rates the frame by its sharpest tiles, so a small subject in focus is not pulled down by a soft
// background. If no tile has enough edges, the lower quartile width of the whole frame stands in,
// supported by all edges.
float frame_score(const EdgeAnalysis& a, const WidthHistogram& whole) {
    struct Tile {
        float width;
        std::uint32_t edges;
    };
    std::vector<Tile> qualifying;
    std::uint64_t all_edges = 0;
    for (std::size_t t = 0; t < a.edge_counts.size(); ++t) {
        const std::uint32_t edges = a.edge_counts[t];
        all_edges += edges;
        // A tile needs 24 edges or 0.2% of its pixels, whichever is more: 100 edges for 50,000
        // pixels.
        if (static_cast<double>(edges) < std::max(24.0, 0.002 * a.pixel_counts[t]))
            continue;
        if (const auto median = width_quantile(a.width_histograms[t], 0.5f))
            qualifying.push_back({*median, edges});
    }
    if (qualifying.empty()) {
        const auto w = width_quantile(whole, 0.25f);
        if (all_edges == 0 || !w)
            return kNeutralScore;
        return blended_score(*w, static_cast<double>(all_edges), 80);
    }
    std::stable_sort(qualifying.begin(), qualifying.end(),
                     [](const Tile& x, const Tile& y) { return float_before(x.width, y.width); });
    // The width is the geometric mean of the two sharpest tiles, or the one tile there is: 0.5 and
    // 2 give 1. A width of 0 survives the logarithm, as minus infinity turns back into 0.
    const std::size_t q = qualifying.size();
    const std::size_t k = std::min<std::size_t>(q, 2);
    double log_sum = 0;
    for (std::size_t i = 0; i < k; ++i)
        log_sum += std::log(static_cast<double>(qualifying[i].width));
    const auto w = static_cast<float>(std::exp(log_sum / static_cast<double>(k)));
    // Support is counted over the sharpest 15% of the qualifying tiles, but at least two where
    // there are two: 20 tiles use 3, a single tile uses 1.
    const std::size_t m = std::min(
        q, std::max<std::size_t>(2, static_cast<std::size_t>(std::ceil(0.15 * static_cast<double>(q)))));
    std::uint64_t edges = 0;
    for (std::size_t i = 0; i < m; ++i)
        edges += qualifying[i].edges;
    return blended_score(w, static_cast<double>(edges), 80);
}

// Edges wider across one direction than across the perpendicular one, judged on the sharper half
// of the tiles so that depth of field does not pass for motion.
float motion_blur(const EdgeAnalysis& a) {
    // Stays 0 unless a direction pair passes every test below; of two passing pairs the stronger
    // one counts.
    float blur = 0;
    for (const auto& [da, db] : kDirectionPairs) {
        if (count_of(a.direction_histograms[da]) < 40 || count_of(a.direction_histograms[db]) < 40)
            continue;
        const auto ga = width_quantile(a.direction_histograms[da], 0.25f);
        const auto gb = width_quantile(a.direction_histograms[db], 0.25f);
        if (!ga || !gb)
            continue;
        std::vector<std::pair<float, float>> tiles; // (sharper width, log ratio)
        std::size_t very_sharp = 0;
        for (const DirectionHistograms& t : a.tile_direction_histograms) {
            if (count_of(t[da]) < 15 || count_of(t[db]) < 15)
                continue;
            const auto ta = width_quantile(t[da], 0.25f);
            const auto tb = width_quantile(t[db], 0.25f);
            if (!ta || !tb)
                continue;
            tiles.emplace_back(std::min(*ta, *tb), std::log(*ta / *tb));
            // Crisp means narrow in both directions, as the wider one is tested. The pair is given
            // up once at least two tiles, and at least 15% of them, are crisp: 2 of 10 stop it, 2
            // of 20 do not.
            if (std::max(*ta, *tb) <= 0.45f)
                ++very_sharp;
        }
        // Mostly crisp tiles mean the wide ones are out of focus, not moving.
        if (tiles.empty() || !(very_sharp < 2 || 0.15 * static_cast<double>(tiles.size()) > very_sharp))
            continue;
        std::stable_sort(tiles.begin(), tiles.end(),
                         [](const auto& x, const auto& y) { return float_before(x.first, y.first); });
        // The sharper half is rounded up, so 5 tiles give 3 and one tile still gives 1.
        const std::size_t k = (tiles.size() + 1) / 2;
        std::vector<float> ratios(k);
        for (std::size_t i = 0; i < k; ++i)
            ratios[i] = tiles[i].second;
        std::stable_sort(ratios.begin(), ratios.end(), float_before);
        const float median = k % 2 == 1 ? ratios[k / 2] : (ratios[k / 2 - 1] + ratios[k / 2]) / 2;
        const float whole = std::log(*ga / *gb);
        // ln 1.35 and ln(2.2 / 1.35): a width ratio up to 1.35 is no blur, from 2.2 on full blur.
        float v = -0.30010462f / 0.48835278f;
        // Frame and tiles must agree on which direction is wider, else v stays negative and is
        // clamped to 0. The weaker of the two ratios counts: if both are about 1.72, v is about
        // 0.5.
        if (whole * median > 0)
            v = (std::min(std::fabs(whole), std::fabs(median)) - 0.30010462f) / 0.48835278f;
        const float kf = static_cast<float>(k);
        // Few tiles weaken the result: 1 tile allows at most 0.25, 3 tiles 0.5.
        blur = std::max(blur, kf / (kf + 3) * clamp01(v));
    }
    return blur;
}

} // namespace

// Without an analysis the score is the neutral 0.6 and the other figures keep their defaults.
measure::SharpnessMetrics frame_focus_from(const std::optional<EdgeAnalysis>& analysis) {
    measure::SharpnessMetrics out;
    out.score = kNeutralScore;
    if (!analysis)
        return out;
    const EdgeAnalysis& a = *analysis;
    // Squared because it is subtracted from mean energies below. Where the energy lies under this
    // noise floor, the result is cut to 0.
    const float lap_noise = a.noise.laplacian * a.noise.laplacian;

    std::uint64_t pixels = 0;
    double energy = 0;
    for (std::size_t t = 0; t < a.pixel_counts.size(); ++t) {
        pixels += a.pixel_counts[t];
        energy += a.laplacian_sums[t];
    }
    if (pixels > 0)
        out.global = std::max(0.0f, static_cast<float>(energy / static_cast<double>(pixels)) - lap_noise);

    // Tiles without pixels keep 0 and still take part in the ranking for the peak.
    std::vector<float> per_tile(a.pixel_counts.size(), 0.0f);
    for (std::size_t t = 0; t < per_tile.size(); ++t)
        if (a.pixel_counts[t] > 0)
            per_tile[t] =
                std::max(0.0f, static_cast<float>(a.laplacian_sums[t] / a.pixel_counts[t]) - lap_noise);
    if (!per_tile.empty()) {
        std::stable_sort(per_tile.begin(), per_tile.end(), float_before);
        // The 90th percentile by nearest rank: with 11 tiles it is index 9, the second largest, so
        // one outlier tile does not set the peak.
        const float at = std::round(0.9f * static_cast<float>(per_tile.size() - 1));
        out.peak = per_tile[static_cast<std::size_t>(at)];
    }

    WidthHistogram whole{};
    for (const WidthHistogram& h : a.width_histograms)
        for (std::size_t i = 0; i < kWidthBins; ++i)
            whole[i] += h[i];
    out.score = clamp01(frame_score(a, whole));
    out.motion_blur = clamp01(motion_blur(a));
    return out;
}

// The patch is analysed as a single tile, hence index 0 throughout. An empty result means there
// was no analysis or no width to measure.
PatchFocus patch_focus(const LumaImage& patch, std::optional<NoiseLevels> noise) {
    const auto a = edge_analysis(patch, 1, 1, noise, false);
    if (!a)
        return {};
    const std::uint32_t edges = a->edge_counts[0];
    auto w = width_quantile(a->width_histograms[0], 0.2f);
    if (!w)
        return {};
    // A patch whose sharpest edges are wide across one direction takes the wider width.
    for (const auto& [da, db] : kDirectionPairs) {
        if (count_of(a->direction_histograms[da]) < 40 || count_of(a->direction_histograms[db]) < 40)
            continue;
        const auto qa = width_quantile(a->direction_histograms[da], 0.1f);
        const auto qb = width_quantile(a->direction_histograms[db], 0.1f);
        if (qa && qb)
            w = std::max(*w, std::max(*qa, *qb));
    }
    // A half weight of 25 instead of 80 lets the few edges of a small patch count sooner: 25 edges
    // already weigh as much as the neutral score.
    return {w, clamp01(blended_score(*w, edges, 25)), edges};
}

} // namespace kesta::cull::analysis
