#pragma once
// The technical half of a picture's measurement: sharpness and motion blur, exposure, the two
// hashes and the horizon tilt, all from one shared analysis image of at most 1,024 px.
#include "kesta/cull/luma.hpp"
#include "kesta/cull/measure.hpp"

#include <cstdint>

namespace kesta::cull::analysis {

inline constexpr std::uint32_t kAnalysisSide = 1024;

// What a call worked on, for callers and tests that need to see it.
struct MetricsTrace {
    std::uint32_t width = 0; // analysis image
    std::uint32_t height = 0;
    std::uint64_t columns = 0; // tile grid asked of the edge analysis
    std::uint64_t rows = 0;
};

// Never fails: an empty picture gives the all-zero record without tilt; a picture too small for
// the edge analysis gets the neutral sharpness. Runs every step on the calling thread.
measure::TechnicalMetrics compute_metrics(const RgbView& picture, MetricsTrace* trace = nullptr);

// The same from an analysis image already made.
measure::TechnicalMetrics compute_metrics(const LumaImage& analysis, MetricsTrace* trace = nullptr);

} // namespace kesta::cull::analysis
