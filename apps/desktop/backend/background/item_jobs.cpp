/*
 * Makes the JPEG copy of one upload element and turns each outcome, including cancellation and a
 * throw, into a result for its slot, so that no failure reaches the other elements.
 */
#include "background/item_jobs.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

namespace kesta::app {

namespace fs = std::filesystem;

void prepare_one(PrepareContext& prep, const DriveFile& file, PrepareResult& slot) {
    std::optional<std::string> error;
    std::optional<FileErrorKind> kind;
    PrepareResult result;
    // A cancelled element still counts as failed and done, so the done count can reach the total.
    if (prep.cancel.load()) {
        error = std::string(kPrepareCancelled);
    } else {
        try {
            auto written = prep.export_image(file.path, prep.options, prep.temp_dir);
            if (written) {
                // The error_code form does not throw; a throw here would turn a copy already
                // written into a failure. An unreadable size becomes 0.
                std::error_code ec;
                const auto size = fs::file_size(*written, ec);
                result = DriveFile{*written, file.name, file.rel_dir, ec ? 0 : size};
            } else {
                error = written.error().text();
                kind = file_error_kind(written.error());
            }
        } catch (...) {
            error = std::string(kPrepareCrashed);
        }
    }
    if (error) {
        result = PrepareFailed{file.name, std::move(*error), kind};
        // Raised before done, so the worker that brings done to the total reads the final number
        // of failures.
        prep.failed.fetch_add(1);
    }
    const std::uint64_t done = prep.done.fetch_add(1) + 1;
    const DriveProgress progress{
        .phase = "prepare", .done = done, .failed = prep.failed.load(), .total = prep.total};
    prep.reporter.report(progress, false);
    // Stored after the count, so done reaching the total does not mean the slots are filled: wait
    // for the workers to end before reading them.
    slot = std::move(result);
}

} // namespace kesta::app
