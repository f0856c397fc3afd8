#pragma once
// How a luma image is exposed: brightness, clipping, contrast and two estimates in stops of how
// far it is under- and over-exposed, folded into one score. The stops compare percentiles with
// fixed reference tones after undoing the sRGB curve.
#include "kesta/cull/luma.hpp"
#include "kesta/cull/measure.hpp"

namespace kesta::cull::analysis {

// Brightness values are on 0..1; `under` and `over` in stops, 0 or more; `score` 1 = well exposed.
struct ExposureStats {
    float mean = 0;
    float median = 0;
    float p02 = 0;
    float p98 = 0;
    float p999 = 0;
    float highlights = 0; // share of samples at levels 250..255
    float shadows = 0;    // share at levels 0..5
    float contrast = 0;   // standard deviation of brightness
    float under = 0;
    float over = 0;
    float score = 0;
    friend bool operator==(const ExposureStats&, const ExposureStats&) = default;
};

// All zeros for an empty image.
ExposureStats exposure_stats(const LumaImage& image);

// The six values the measurement record keeps.
measure::ExposureMetrics exposure_metrics(const ExposureStats& stats);

} // namespace kesta::cull::analysis
