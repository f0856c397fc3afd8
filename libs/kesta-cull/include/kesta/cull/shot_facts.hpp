#pragma once
// What the culling assessment knows of one shot: facts read off its measurement record, references
// taken over the whole shoot, and a score from 0 to 100 with its parts. Pure functions, all float
// arithmetic; none of them fails (absent or non-finite inputs fall back as each rule says).
#include "kesta/cull/measure.hpp"
#include "kesta/cull/settings.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kesta::cull::analysis {

// Once any face of the shoot carries a mesh presence, faces without one are treated as doubtful
// detections everywhere.
bool mesh_seen(std::span<const measure::ShotInput> shots);

// The confidence floor aside, the face rules all share this: a positive finite area and a mesh
// presence of at least 0.5 (or none while no face of the shoot has one).
bool passes_mesh_rule(const measure::FaceObservation& face, bool mesh_seen);

// A face worth reporting and weighing for the shot's best sharpness.
bool reportable_face(const measure::FaceObservation& face, bool mesh_seen);

// The largest clamped sharpness over the reportable faces that have one; 0 when none does.
float best_face_sharpness(std::span<const measure::FaceObservation> faces, bool mesh_seen);

// Index of the shot's main face: the largest confident face (the later one on equal areas), and
// only when it covers at least 0.0015 of the picture.
std::optional<std::size_t> main_face(std::span<const measure::FaceObservation> faces, bool mesh_seen);

struct EyeReading {
    bool judged = false;
    float value = 0; // openness of the more open eye, raised for a smile; 0 when not judged
    friend bool operator==(const EyeReading&, const EyeReading&) = default;
};

// Whether the face's eyes can be judged at all (large enough, facing the camera, in focus), and
// how open they are.
EyeReading eye_reading(const measure::FaceObservation& face, bool mesh_seen, const measure::ExifInfo& exif,
                       float best_face_sharpness);

struct ShotFacts {
    std::optional<std::int64_t> captured_at_ms;
    std::vector<float> eye_values; // one per judged face, in face order
    std::vector<float> eye_areas;  // the same faces' area ratios
    std::optional<float> main_sharpness;
    std::optional<float> subject_sharpness; // only for shots without a main face
    bool main_judged = false;
    float main_eye_value = 0;
    bool tilt_usable = false;
    float tilt_degrees = 0;
    bool skin_measured = false;
    float exposure_score = 0;
    std::optional<float> aesthetic;
    float sharpness = 0;
    float motion = 0;
    float main_area = 0;
    float exposure_quality = 0;
    bool other_sharp_face = false;
    bool pose_extreme = false;
    bool over_side = false;
    bool face_lit = false;
    friend bool operator==(const ShotFacts&, const ShotFacts&) = default;
};

ShotFacts shot_facts(const measure::ShotInput& shot, bool mesh_seen);

// Linear between the two nearest ranks of the ascending values (IEEE total order, with every NaN
// last whatever its sign); none for an empty list. q is limited to 0..1, a NaN counting as 0.
std::optional<float> percentile(std::vector<float> values, float q);

// References over all shots of one call, each pulled towards a fixed prior so that a small shoot
// is not judged against itself alone.
struct RunStats {
    float sharpness_ref = 0.85f;
    float face_sharpness_ref = 0.85f;
    float exposure_ref = 0.9f;
    float aesthetic_median = 5;
    float aesthetic_spread = 0.35f;
    float aesthetic_count = 0;
    friend bool operator==(const RunStats&, const RunStats&) = default;
};

RunStats run_stats(std::span<const ShotFacts> facts);

// Eye values below this count as closed.
float closed_eye_threshold(Sensitivity sensitivity);

struct EyeCounts {
    std::uint32_t closed = 0;
    std::uint32_t judged = 0;
    friend bool operator==(const EyeCounts&, const EyeCounts&) = default;
};

struct ScoreParts {
    std::optional<float> eyes;
    std::optional<float> aesthetic;
    std::optional<EyeCounts> eye_counts;
    std::optional<float> tilt; // degrees, to one decimal
    float focus = 0;
    float exposure = 0;
    float uniqueness = 0;
    float score = 0; // 0..100
    friend bool operator==(const ScoreParts&, const ScoreParts&) = default;
};

// `group_size` is 1 for a shot in no group (or in a group whose kind is switched off); 0 counts
// as 1.
ScoreParts score_shot(const ShotFacts& facts, const RunStats& stats, const CullSettings& settings,
                      std::size_t group_size);

} // namespace kesta::cull::analysis
