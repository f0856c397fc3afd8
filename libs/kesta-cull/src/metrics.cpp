/*
 * Computes the technical metrics of one picture from a single luma image. The RGB overload reduces
 * the whole frame with kAnalysisSide as its limit and hands over to the luma overload, so
 * sharpness, exposure, hashes and tilt all start from the same samples. An empty image gives
 * default metrics and a trace with zero tiles.
 */
#include "kesta/cull/metrics.hpp"

#include "kesta/cull/edges.hpp"
#include "kesta/cull/exposure.hpp"
#include "kesta/cull/focus.hpp"
#include "kesta/cull/hashes.hpp"
#include "kesta/cull/tilt.hpp"

#include <algorithm>
#include <cmath>

namespace kesta::cull::analysis {

namespace {

constexpr float kTileSide = 128;
constexpr std::uint64_t kMaxTiles = 16;

std::uint64_t tiles_along(std::uint32_t side) {
    // A side of 1000 gives 7.8 and so 8 tiles; 50 rounds to 0 and is raised to 1; 4000 gives 31
    // and is cut to 16.
    const float n = std::round(static_cast<float>(side) / kTileSide);
    return std::clamp<std::uint64_t>(static_cast<std::uint64_t>(n), 1, kMaxTiles);
}

} // namespace

measure::TechnicalMetrics compute_metrics(const LumaImage& analysis, MetricsTrace* trace) {
    measure::TechnicalMetrics m;
    if (trace)
        *trace = {analysis.width, analysis.height, 0, 0};
    if (analysis.empty())
        return m;
    const std::uint64_t columns = tiles_along(analysis.width), rows = tiles_along(analysis.height);
    if (trace) {
        trace->columns = columns;
        trace->rows = rows;
    }
    m.sharpness = frame_focus_from(edge_analysis(analysis, columns, rows, std::nullopt, false));
    m.exposure = exposure_metrics(exposure_stats(analysis));
    m.hashes.phash = phash(analysis);
    m.hashes.dhash = dhash(analysis);
    m.tilt = estimate_tilt(analysis);
    return m;
}

measure::TechnicalMetrics compute_metrics(const RgbView& picture, MetricsTrace* trace) {
    return compute_metrics(luma_region(picture, 0, 0, picture.width, picture.height, kAnalysisSide), trace);
}

} // namespace kesta::cull::analysis
