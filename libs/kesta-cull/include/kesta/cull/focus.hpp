#pragma once
// Sharpness figures from the edge widths: the whole picture's focus, energy and directional blur,
// and the focus of one small patch. A sharp picture has edges about a pixel wide or less on the
// analysis image; the score maps the sharpest width w to 1 / (1 + w^4) and blends it with a
// neutral 0.6 by how many edges support it.
#include "kesta/cull/edges.hpp"
#include "kesta/cull/luma.hpp"
#include "kesta/cull/measure.hpp"

#include <cstdint>
#include <optional>

namespace kesta::cull::analysis {

// `global`, `peak`, `motionBlur` and `score` of a whole picture's analysis; `subject` stays
// absent. Without an analysis (a picture under 8 px on a side): 0, 0, 0 and 0.6.
measure::SharpnessMetrics frame_focus_from(const std::optional<EdgeAnalysis>& analysis);

struct PatchFocus {
    std::optional<float> width; // px
    float score = 0.6f;
    std::uint32_t edges = 0;
    friend bool operator==(const PatchFocus&, const PatchFocus&) = default;
};

// The focus of a patch on a 1 x 1 grid, with the context's noise levels when given. Too small a
// patch, or one without edges, gives the neutral result: no width, score 0.6, 0 edges.
PatchFocus patch_focus(const LumaImage& patch, std::optional<NoiseLevels> noise);

} // namespace kesta::cull::analysis
