#pragma once
// Measures of parts of a picture the model stage found: the focus of a face's eyes or of any
// region, the brightness of a face's skin, the focus and over-exposure of the main subject, and a
// hash of what the person below a face wears. Every crop is shrunk before it is filtered.
#include "kesta/cull/luma.hpp"
#include "kesta/cull/measure.hpp"

#include <cstdint>
#include <optional>

namespace kesta::cull::analysis {

// The focus (0..1) of the eyes, from landmarks 0 and 1; absent when they are under 8 px apart or
// nothing around them can be rated.
std::optional<float> eye_sharpness(const RgbView& picture, const measure::FaceObservation& face);

// The focus (0..1) of a region; 0.6 when it cannot be rated.
float region_sharpness(const RgbView& picture, const measure::NormRect& rect);

struct SkinExposure {
    float luma = 0;    // 0..1
    float clipped = 0; // share of samples at 250 or above
    friend bool operator==(const SkinExposure&, const SkinExposure&) = default;
};

std::optional<SkinExposure> skin_exposure(const RgbView& picture, const measure::FaceObservation& face);

struct SubjectMeasures {
    std::optional<float> sharpness;
    std::optional<float> ev_over; // stops
    friend bool operator==(const SubjectMeasures&, const SubjectMeasures&) = default;
};

SubjectMeasures subject_measures(const RgbView& picture, const measure::SubjectObservation& subject);

// The body box below a face on a 27 x 36 grid, the parts outside the picture at the mean of the
// rest; absent for a face under 4 px or a box with nothing visible.
std::optional<LumaImage> body_canvas(const RgbView& picture, const measure::FaceObservation& face);

// dhash of the body canvas.
std::optional<std::uint64_t> body_hash(const RgbView& picture, const measure::FaceObservation& face);

} // namespace kesta::cull::analysis
