#pragma once
// Comparisons of two measured shots shared by the grouping and the assessment: hash distances,
// embedding cosines, exact-copy candidates and the best-first order. Internal to this library.
#include "kesta/cull/hashes.hpp"
#include "kesta/cull/measure.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kesta::cull::analysis::compare {

inline int hamming(std::uint64_t a, std::uint64_t b) {
    return std::popcount(a ^ b);
}

inline float norm(const std::optional<std::vector<float>>& e) {
    if (!e)
        return 0;
    float sum = 0;
    for (float v : *e)
        sum += v * v;
    return std::sqrt(sum);
}

// The cosine of two embeddings, or none when they cannot be compared (one missing or empty,
// lengths differ, a norm that is not above 0). The cosine itself may come out not finite.
inline std::optional<float> cosine(const std::optional<std::vector<float>>& a, float norm_a,
                                   const std::optional<std::vector<float>>& b, float norm_b) {
    if (!a || !b || a->empty() || a->size() != b->size() || !(norm_a > 0) || !(norm_b > 0))
        return std::nullopt;
    float dot = 0;
    for (std::size_t i = 0; i < a->size(); ++i)
        dot += (*a)[i] * (*b)[i];
    return dot / (norm_a * norm_b);
}

inline std::vector<CopyCandidate> copy_candidates(std::span<const measure::ShotInput> shots) {
    std::vector<CopyCandidate> out;
    out.reserve(shots.size());
    for (const auto& s : shots)
        out.push_back({s.exif.captured_at_ms, s.exif.file_size, s.metrics.hashes.phash,
                       s.metrics.hashes.dhash, s.metrics.sharpness.score, s.metrics.exposure.mean_luma});
    return out;
}

// Timed before untimed, then earlier, then the key byte by byte (std::string compares chars as
// unsigned bytes). The last tie-break of every order here.
inline bool earlier(const measure::ShotInput& a, const measure::ShotInput& b) {
    const auto& ta = a.exif.captured_at_ms;
    const auto& tb = b.exif.captured_at_ms;
    if (ta.has_value() != tb.has_value())
        return ta.has_value();
    if (ta && *ta != *tb)
        return *ta < *tb;
    return a.key < b.key;
}

// Higher score first (IEEE total order), then `earlier`.
inline bool better(float score_a, const measure::ShotInput& a, float score_b, const measure::ShotInput& b) {
    const auto order = std::strong_order(score_a, score_b);
    if (order != 0)
        return order > 0;
    return earlier(a, b);
}

// Distance of two face boxes' centres over the larger width (at least 0.0001).
inline float centre_distance(const measure::NormRect& a, const measure::NormRect& b) {
    const float dx = (a.x + a.w / 2) - (b.x + b.w / 2);
    const float dy = (a.y + a.h / 2) - (b.y + b.h / 2);
    const float width = std::max(std::max(a.w, b.w), 0.0001f);
    return std::sqrt(dx * dx + dy * dy) / width;
}

struct Roots {
    float larger = 0;
    float smaller = 0;
};

// The square roots of two face area ratios, larger first: the faces' linear sizes.
inline Roots face_sizes(float area_a, float area_b) {
    const float ra = std::sqrt(area_a), rb = std::sqrt(area_b);
    return ra >= rb ? Roots{ra, rb} : Roots{rb, ra};
}

} // namespace kesta::cull::analysis::compare
