#pragma once
// A shoot cut into scenes (ceremony, portraits, reception) by the pauses between capture times.
#include "kesta/cull/measure.hpp"
#include "kesta/cull/settings.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kesta::cull::analysis {

struct Scene {
    std::uint32_t number = 0; // from 1
    std::vector<std::string> keys;
    // Capture times of the first and last members; none for the scene of untimed shots.
    std::optional<std::int64_t> start_ms;
    std::optional<std::int64_t> end_ms;
    friend bool operator==(const Scene&, const Scene&) = default;
};

// Timed shots in time order (then key bytes), a new scene whenever a shot comes more than
// `scene_gap_s` after the scene's latest one; the untimed shots, by key bytes, form one last scene.
std::vector<Scene> split_scenes(std::span<const measure::ShotInput> shots, const CullSettings& settings);

} // namespace kesta::cull::analysis
