#pragma once
// The export of items into a folder outside the library: where it may go, the jobs built from the
// library with their rename numbering, the per-job step on the export's own pool of four workers,
// throttled "export-progress" and the closing "export-done", on a thread "export" that the App
// owns. Nothing in the library changes; files are only created, never replaced, so what was
// written before a failure stays.
#include "background/hooks.hpp"
#include "road/event_bus.hpp"
#include "road/file_errors.hpp"
#include "road/refusal.hpp"
#include "road/throttle.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/records.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/export.hpp"
#include "kesta/decode/export_options.hpp"
#include "library/state.hpp"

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
#include <string_view>
#include <vector>

namespace kesta::core {
class Library;
}

namespace kesta::app {

// The canonical destination of an export: "destination folder does not exist" when it is no
// folder, "dest-in-source" (dest_in_source) when it lies in a source folder of the library.
Result<std::filesystem::path, Failure> export_dest(core::Library& lib, std::string_view dest);

// What export_jobs reads of the library.
class ExportSource {
public:
    virtual ~ExportSource() = default;
    // The ids that lie outside locked virtual folders.
    virtual Result<std::vector<std::int64_t>, core::CoreError>
    without_locked(std::span<const std::int64_t> ids) = 0;
    virtual Result<std::optional<core::Item>, core::CoreError> item(std::int64_t id) = 0;
};

// The output stem a rename pattern gives for a source stem and running number.
using RenameStemFn =
    std::function<std::string(std::string_view pattern, std::string_view stem, std::uint32_t n)>;

// One exportable item before the request's options are attached.
struct ExportSlot {
    std::string name;
    std::string path;
    std::optional<std::string> file_name; // the stem to write under
};
struct ExportPlan {
    std::vector<ExportSlot> slots;
    std::vector<Failure> errors; // "item {}: …", in the order of the ids; a closed lock is folder_locked
};

// The number of the item at `position` of an export whose rename rule starts at `start`.
std::uint32_t rename_number(std::uint32_t start, std::uint64_t position);

// The items of an export in id order: locked, unreadable and missing items become errors, the
// others slots with the stem of the rename rule (a blank pattern means no rule).
ExportPlan plan_export(ExportSource& src, std::span<const std::int64_t> ids,
                       const std::optional<std::string>& file_name, const std::string* pattern,
                       std::uint32_t start, const RenameStemFn& rename_stem);

template <class Options>
struct ExportJob {
    std::string name;
    std::filesystem::path path;
    Options options; // the request's, with file_name set to the item's stem
};
template <class Options>
struct ExportJobs {
    std::vector<ExportJob<Options>> jobs;
    std::vector<Failure> errors;
};

// `Options` has an optional `file_name`; `Rename` a `pattern` and a `start`.
template <class Options, class Rename>
ExportJobs<Options> export_jobs(ExportSource& src, std::span<const std::int64_t> ids, const Options& options,
                                const std::optional<Rename>& rename, const RenameStemFn& rename_stem) {
    ExportPlan plan = plan_export(src, ids, options.file_name, rename ? &rename->pattern : nullptr,
                                  rename ? rename->start : 0, rename_stem);
    ExportJobs<Options> out;
    out.errors = std::move(plan.errors);
    out.jobs.reserve(plan.slots.size());
    for (auto& slot : plan.slots) {
        ExportJob<Options> job{std::move(slot.name), std::filesystem::path(slot.path), options};
        job.options.file_name = std::move(slot.file_name);
        out.jobs.push_back(std::move(job));
    }
    return out;
}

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

// A picture the decoder could not export: its file name and the kind of the failure.
struct ExportFileError {
    std::string name;
    FileErrorKind kind = FileErrorKind::Corrupt;
    friend bool operator==(const ExportFileError&, const ExportFileError&) = default;
};

// The counts an export's workers share.
class ExportCounters {
public:
    // `errors` are the refusals found before the first job; they count as done.
    ExportCounters(std::uint64_t total, std::uint64_t done, std::vector<std::string> errors, MonoClock clock);

    const std::uint64_t total;
    std::atomic<std::uint64_t> done;
    std::atomic<std::uint64_t> written{0};
    Throttle progress;

    // Keeps the first kMaxExportErrors texts, each with the file and kind of a file error the page
    // words itself; later ones are only counted by their job.
    void add_error(std::string text, std::optional<ExportFileError> file = std::nullopt);
    std::vector<std::string> errors() const;
    // One per error of errors(); none when no error has a kind.
    std::optional<std::vector<std::optional<ExportFileError>>> file_errors() const;

private:
    mutable std::mutex errors_mu_;
    std::vector<std::string> errors_;
    std::vector<std::optional<ExportFileError>> files_;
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
    // Beside `errors`, one per error: the file and kind of a decoder's failure; absent when none has one.
    std::optional<std::vector<std::optional<ExportFileError>>> file_errors;
};

// The whole export on the calling thread: jobs, the skip test, the pool, the final
// "export-progress" {total, total} and then "export-done", always the last event of an export.
ExportDone run_export(const App& app, const ExportRequest& request, const ExportHooks& hooks,
                      std::stop_token stop = {});

// Starts run_export on a thread "export" of the App; the system's text when it cannot start.
Result<void, std::string> start_export(const App& app, ExportRequest request);

} // namespace kesta::app
