#include "desktop/measure_shot.hpp"

#include <algorithm>

namespace kesta::app {

namespace fs = std::filesystem;

void measure_one(const MeasureContext& run, const core::cull::CullPhoto& shot) {
    if (!run.keep_going())
        return;
    std::vector<fs::path> companions;
    companions.reserve(shot.companions.size());
    for (const auto& c : shot.companions)
        companions.emplace_back(c.path);
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(shot.primary.size, 0));
    MeasureOutcome outcome = fail(std::string(kMeasurePanicked));
    // A damaged file can still make a model or decoder throw; it costs this shot only.
    try {
        outcome = run.measure(shot.primary.path, companions, size);
    } catch (...) {
        outcome = fail(std::string(kMeasurePanicked));
    }
    run.record(shot, outcome);
}

} // namespace kesta::app
