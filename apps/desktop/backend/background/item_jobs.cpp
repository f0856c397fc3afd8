#include "background/item_jobs.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

namespace kesta::app {

namespace fs = std::filesystem;

void prepare_one(PrepareContext& prep, const DriveFile& file, PrepareResult& slot) {
    std::optional<std::string> error;
    PrepareResult result;
    if (prep.cancel.load()) {
        error = std::string(kPrepareCancelled);
    } else {
        try {
            auto written = prep.export_image(file.path, prep.options, prep.temp_dir);
            if (written) {
                std::error_code ec;
                const auto size = fs::file_size(*written, ec);
                result = DriveFile{*written, file.name, file.rel_dir, ec ? 0 : size};
            } else {
                error = written.error().text();
            }
        } catch (...) {
            error = std::string(kPrepareCrashed);
        }
    }
    if (error) {
        result = PrepareFailed{file.name, std::move(*error)};
        prep.failed.fetch_add(1);
    }
    const std::uint64_t done = prep.done.fetch_add(1) + 1;
    const DriveProgress progress{.phase = "prepare", .done = done, .failed = prep.failed.load(), .total = prep.total};
    prep.reporter.report(progress, false);
    slot = std::move(result);
}

void measure_one(const MeasureContext& run, const CullPhoto& photo) {
    if (!run.keep_going())
        return;
    std::vector<fs::path> companions;
    companions.reserve(photo.companions.size());
    for (const auto& c : photo.companions)
        companions.push_back(c.path);
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(photo.size, 0));
    MeasureOutcome outcome = fail(std::string(kMeasurePanicked));
    // A damaged file can still make a model or decoder throw; it costs this photo only.
    try {
        outcome = run.measure(photo.path, companions, size);
    } catch (...) {
        outcome = fail(std::string(kMeasurePanicked));
    }
    run.record(photo, outcome);
}

} // namespace kesta::app
