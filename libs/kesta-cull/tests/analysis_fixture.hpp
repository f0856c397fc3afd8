#pragma once
// Shots for the grouping and assessment tests, built in code. A fresh shot is clean (sharp, well
// exposed, no faces) and looks like every other fresh shot (the same hashes and camera), but is
// never an exact copy of one (its file size is its own).
#include "kesta/cull/measure.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kesta::cull::testing {

inline constexpr std::uint64_t base_hash = 0x5a5a'f0f0'3c3c'0ff0ull;

// `bits` of the base hash flipped, counted from the lowest.
inline std::uint64_t hash_off(int bits, int from = 0) {
    std::uint64_t h = base_hash;
    for (int b = from; b < from + bits; ++b)
        h ^= 1ull << b;
    return h;
}

struct Shot {
    measure::ShotInput s;

    explicit Shot(std::string key) {
        s.key = std::move(key);
        s.exif.camera_make = "Cam";
        s.exif.camera_model = "X1";
        s.exif.file_size = 1'000'000 + std::hash<std::string>{}(s.key) % 1'000'000;
        s.metrics.sharpness.score = 0.9f;
        s.metrics.exposure = {0.45f, 0.45f, 0, 0, 0.2f, 0.9f};
        s.metrics.hashes = {base_hash, base_hash};
    }
    Shot& at(std::int64_t ms) {
        s.exif.captured_at_ms = ms;
        return *this;
    }
    Shot& untimed() {
        s.exif.captured_at_ms.reset();
        return *this;
    }
    Shot& serial(std::string v) {
        s.exif.camera_serial = std::move(v);
        return *this;
    }
    Shot& camera(std::optional<std::string> make, std::optional<std::string> model) {
        s.exif.camera_make = std::move(make);
        s.exif.camera_model = std::move(model);
        return *this;
    }
    Shot& size(std::optional<std::uint64_t> bytes) {
        s.exif.file_size = bytes;
        return *this;
    }
    Shot& hashes(std::uint64_t phash, std::uint64_t dhash) {
        s.metrics.hashes = {phash, dhash};
        return *this;
    }
    Shot& embedding(std::vector<float> e) {
        s.embedding = std::move(e);
        return *this;
    }
    Shot& face(measure::FaceObservation f) {
        s.faces.push_back(std::move(f));
        return *this;
    }
    Shot& sharpness(float score, float motion = 0) {
        s.metrics.sharpness.score = score;
        s.metrics.sharpness.motion_blur = motion;
        return *this;
    }
    Shot& exposure(float score, float mean_luma) {
        s.metrics.exposure.score = score;
        s.metrics.exposure.mean_luma = mean_luma;
        return *this;
    }
    Shot& tilt(float degrees) {
        s.metrics.tilt = measure::TiltMetrics{degrees, 0.1f, 2.0f, 0.9f};
        return *this;
    }
    operator measure::ShotInput() const { return s; }
};

// A confident face with a box of the given area (square, in a square picture) at (x, y).
inline measure::FaceObservation face_of(float area, float x = 0.3f, float y = 0.2f) {
    measure::FaceObservation f;
    const float side = std::sqrt(area);
    f.bbox = {x, y, side, side};
    f.confidence = 0.95f;
    f.landmarks[0] = {x + side * 0.25f, y + side * 0.4f};
    f.landmarks[1] = {x + side * 0.75f, y + side * 0.4f};
    f.right_eye_open = 0.9f;
    f.left_eye_open = 0.9f;
    f.sharpness = 0.9f;
    f.area_ratio = area;
    return f;
}

// A burst: `n` fresh shots `gap_ms` apart from `start`, keyed prefix + index.
inline std::vector<measure::ShotInput> burst(int n, std::int64_t start = 0, std::int64_t gap_ms = 1000,
                                             const std::string& prefix = "") {
    std::vector<measure::ShotInput> out;
    for (int i = 0; i < n; ++i)
        out.push_back(Shot(prefix + std::to_string(i + 1)).at(start + i * gap_ms));
    return out;
}

} // namespace kesta::cull::testing
