#pragma once
// The export of items into a folder outside the library: the jobs built from the library, the
// per-job step on the export's own pool of four workers, throttled "export-progress" and the
// closing "export-done", on a thread "export" that the App owns. Nothing in the library changes;
// files are only created, never replaced, so what was written before a failure stays.
#include "background/hooks.hpp"
#include "road/event_bus.hpp"
#include "desktop/shell_helpers.hpp"
#include "road/throttle.hpp"

#include "kesta/app/app.hpp"
#include "library/state.hpp"
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/export.hpp"
#include "kesta/decode/export_options.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace kesta::core {
class Library;
}

namespace kesta::app {

inline constexpr std::size_t kExportWorkers = 4;
inline constexpr std::int64_t kExportProgressMs = 200;
inline constexpr std::size_t kMaxExportErrors = 200;
inline constexpr std::size_t kMaxConflictNames = 20;

using ItemExport = ExportJob<decode::ExportOptions>;
using ItemExports = ExportJobs<decode::ExportOptions>;

using ExportImageFn = std::function<Result<std::filesystem::path, decode::DecodeError>(
    const std::filesystem::path& source, const decode::ExportOptions& options,
    const std::filesystem::path& destination)>;

// What exports and sheets take from their surroundings; the App may manage its own (tests inject
// failing renderers, a hand-driven clock and a refusing thread starter).
struct ExportHooks {
    ExportImageFn export_image = decode::export_image;
    decode::SheetDecoder sheet_decoder = {}; // empty: the sheet's own decoding
    MonoClock clock = steady_ms;
    Spawner spawn = start_owned;
};
std::shared_ptr<const ExportHooks> export_hooks(const App& app);

// A rename pattern's stem for one item, cleaned as every export stem is, so that no pattern can
// name a file outside the destination.
std::string export_rename_stem(std::string_view pattern, std::string_view stem, std::uint32_t number);

// export_jobs over the library with the export records and their name rules.
ItemExports library_export_jobs(core::Library& lib, std::span<const std::int64_t> ids,
                                const decode::ExportOptions& options,
                                const std::optional<decode::ExportRename>& rename);

// The job's target file name when an entry of that name is already in the folder.
std::optional<std::string> target_taken(const std::filesystem::path& dest, const ItemExport& job);

// The counts an export's workers share.
class ExportCounters {
public:
    // `errors` are the refusals found before the first job; they count as done.
    ExportCounters(std::uint64_t total, std::uint64_t done, std::vector<std::string> errors, MonoClock clock);

    const std::uint64_t total;
    std::atomic<std::uint64_t> done;
    std::atomic<std::uint64_t> written{0};
    Throttle progress;

    // Keeps the first kMaxExportErrors texts; later ones are only counted by their job.
    void add_error(std::string text);
    std::vector<std::string> errors() const;

private:
    mutable std::mutex errors_mu_;
    std::vector<std::string> errors_;
};

// One job: the picture exported, counted as written or its error kept ("{file name}: {text}", or
// "{file name}: decoder crashed" when the renderer throws), then counted as done with a throttled
// "export-progress" (the last job's always goes when the throttle is free).
void export_one(const App& app, const ItemExport& job, const std::filesystem::path& dest, ExportCounters& counters,
                const ExportImageFn& export_image);

// Runs export_one over the jobs on a pool of `workers` threads of its own (the shared
// data-parallel pool when that cannot be made) and returns once all have ended. Jobs not begun
// when `stop` is asked for are left out.
void export_all(const App& app, std::span<const ItemExport> jobs, const std::filesystem::path& dest,
                ExportCounters& counters, const ExportImageFn& export_image, std::stop_token stop,
                std::size_t workers = kExportWorkers);

struct ExportRequest {
    std::shared_ptr<LibCtx> ctx;
    std::vector<std::int64_t> ids;
    decode::ExportOptions options;
    std::filesystem::path dest; // canonical, checked by export_dest
    std::optional<decode::ExportRename> rename;
    bool skip = false; // leave out the jobs whose target name is taken
};

// The "export-done" payload.
struct ExportDone {
    std::uint64_t written = 0;
    std::uint64_t skipped = 0;
    std::vector<std::string> errors; // at most kMaxExportErrors
};

// The whole export on the calling thread: jobs, the skip test, the pool, the final
// "export-progress" {total, total} and then "export-done", always the last event of an export.
ExportDone run_export(const App& app, const ExportRequest& request, const ExportHooks& hooks,
                      std::stop_token stop = {});

// Starts run_export on a thread "export" of the App; the system's text when it cannot start.
Result<void, std::string> start_export(const App& app, ExportRequest request);

} // namespace kesta::app
