#pragma once
// The measuring of one culling shot inside the application, as each worker of a run's pool does
// it. Kept below the features so that the culling run reaches it without going through a peer.
#include "kesta/base/result.hpp"
#include "kesta/core/cull_pairing.hpp"
#include "kesta/cull/helper_protocol.hpp"
#include "kesta/cull/measure.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kesta::app {

// The whole measured record, so the embedding and the models text reach the recorder too.
using MeasureOutcome = Result<cull::measure::WireMeasured, std::string>;
// measure_files with the run's loaded models: the primary path, the companions' paths and the size.
using MeasureCall =
    std::function<MeasureOutcome(const std::filesystem::path& primary,
                                 const std::vector<std::filesystem::path>& companions, std::uint64_t size)>;
// The run's recorder, which stores the outcome as the shot's analysis.
using MeasureRecorder = std::function<void(const core::cull::CullPhoto& shot, const MeasureOutcome& outcome)>;

struct MeasureContext {
    std::function<bool()> keep_going;
    MeasureCall measure;
    MeasureRecorder record;
};

// The same text the culling helper answers for a measurement that throws.
using cull::helper::kMeasurePanicked;

// One shot: nothing once keep_going says no; otherwise its primary measured with the companions'
// paths in their order (an exception becomes the error "panic", a negative size counts as 0) and
// the outcome handed to the recorder.
void measure_one(const MeasureContext& run, const core::cull::CullPhoto& shot);

} // namespace kesta::app
