#pragma once
// The faces the culling results show beside a photo's verdict, each with its eye state.
#include "kesta/cull/measure.hpp"
#include "kesta/cull/settings.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kesta::cull::analysis {

enum class EyeState : std::uint8_t { Open, Closed, Unsure };

struct FaceReport {
    std::optional<float> sharpness; // 0..1
    measure::NormRect bbox;
    EyeState eyes = EyeState::Unsure;
    friend bool operator==(const FaceReport&, const FaceReport&) = default;
};

// One list per shot, in input order; the reportable faces in the shot's face order.
std::vector<std::vector<FaceReport>> face_reports(std::span<const measure::ShotInput> shots,
                                                  const CullSettings& settings);

} // namespace kesta::cull::analysis
