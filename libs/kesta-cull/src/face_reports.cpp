// Face reports use the scoring's own eye reading, so a face shown as closed is one the score
// counted as closed.
#include "kesta/cull/face_reports.hpp"

#include "kesta/cull/shot_facts.hpp"

#include <algorithm>
#include <cmath>

namespace kesta::cull::analysis {

// The result has one entry per shot in input order, and a shot without a reportable face gets an
// empty list. Skipped faces leave no gap, so an index into the inner list may differ from the
// index in shot.faces.
std::vector<std::vector<FaceReport>> face_reports(std::span<const measure::ShotInput> shots,
                                                  const CullSettings& settings) {
    const bool mesh = mesh_seen(shots);
    const float threshold = closed_eye_threshold(settings.sensitivity);
    std::vector<std::vector<FaceReport>> out;
    out.reserve(shots.size());
    for (const auto& shot : shots) {
        const float best = best_face_sharpness(shot.faces, mesh);
        auto& reports = out.emplace_back();
        for (const auto& face : shot.faces) {
            if (!reportable_face(face, mesh))
                continue;
            FaceReport r;
            const EyeReading eye = eye_reading(face, mesh, shot.exif, best);
            // A value equal to the threshold counts as open, and an unjudged reading is never
            // compared.
            r.eyes =
                !eye.judged ? EyeState::Unsure : (eye.value < threshold ? EyeState::Closed : EyeState::Open);
            // std::clamp lets NaN through, hence the finite test first.
            if (face.sharpness && std::isfinite(*face.sharpness))
                r.sharpness = std::clamp(*face.sharpness, 0.0f, 1.0f);
            r.bbox = face.bbox;
            reports.push_back(r);
        }
    }
    return out;
}

} // namespace kesta::cull::analysis
