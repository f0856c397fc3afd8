#pragma once
// Small hand-built faces and shots for the shot facts, score, scene and face report tests: a
// default face is one whose eyes can be judged, so each case changes only what it is about.
#include "kesta/cull/measure.hpp"

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

namespace kesta::cull::testing {

inline measure::FaceObservation judged_face(float area = 0.04f) {
    measure::FaceObservation f;
    f.bbox = {0.3f, 0.2f, 0.2f, 0.2f};
    f.confidence = 0.95f;
    f.landmarks[0] = {0.35f, 0.3f};
    f.landmarks[1] = {0.45f, 0.3f};
    f.right_eye_open = 0.9f;
    f.left_eye_open = 0.8f;
    f.sharpness = 0.8f;
    f.area_ratio = area;
    return f;
}

inline measure::ShotInput shot_with(std::initializer_list<measure::FaceObservation> faces,
                                    std::optional<std::int64_t> at = std::nullopt, std::string key = "1") {
    measure::ShotInput s;
    s.key = std::move(key);
    s.exif.captured_at_ms = at;
    s.faces = faces;
    s.metrics.sharpness.score = 0.8f;
    s.metrics.exposure = {0.3f, 0.3f, 0, 0, 0.2f, 0.7f};
    return s;
}

} // namespace kesta::cull::testing
