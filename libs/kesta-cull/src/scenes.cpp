// Scenes from the pauses between capture times. The gap is whole milliseconds in 64 bits, as the
// capture times are.
#include "kesta/cull/scenes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace kesta::cull::analysis {

std::vector<Scene> split_scenes(std::span<const measure::ShotInput> shots, const CullSettings& settings) {
    double gap = static_cast<double>(settings.scene_gap_s);
    gap = std::isnan(gap) ? 0.0 : std::min(std::max(gap, 0.0) * 1000.0, 1e15);
    const auto gap_ms = static_cast<std::uint64_t>(static_cast<std::int64_t>(gap));

    std::vector<std::pair<std::int64_t, const std::string*>> timed;
    std::vector<std::string> untimed;
    for (const auto& shot : shots) {
        if (shot.exif.captured_at_ms)
            timed.emplace_back(*shot.exif.captured_at_ms, &shot.key);
        else
            untimed.push_back(shot.key);
    }
    // std::string compares as unsigned bytes.
    std::sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : *a.second < *b.second;
    });

    std::vector<Scene> scenes;
    for (const auto& [time, key] : timed) {
        // Times are sorted, so the difference is never negative; unsigned arithmetic keeps it
        // exact across the whole 64-bit range.
        if (scenes.empty() ||
            static_cast<std::uint64_t>(time) - static_cast<std::uint64_t>(*scenes.back().end_ms) > gap_ms) {
            Scene s;
            s.number = static_cast<std::uint32_t>(scenes.size() + 1);
            s.start_ms = time;
            scenes.push_back(std::move(s));
        }
        scenes.back().keys.push_back(*key);
        scenes.back().end_ms = time;
    }
    if (!untimed.empty()) {
        std::sort(untimed.begin(), untimed.end());
        Scene s;
        s.number = static_cast<std::uint32_t>(scenes.size() + 1);
        s.keys = std::move(untimed);
        scenes.push_back(std::move(s));
    }
    return scenes;
}

} // namespace kesta::cull::analysis
