#pragma once
// A culling run: the folder's shots selected, one engine loaded for the run, every shot without a
// current analysis row measured (on a pool of the run's own in process, or as jobs of the helper),
// and each outcome stored as a row, 50 to a transaction. Rows already produced are stored on every
// way out, a cancel and a failed pass included, so the next run only measures what is missing.
#include "cull/engine.hpp"
#include "desktop/measure_shot.hpp"
#include "road/event_bus.hpp"
#include "road/throttle.hpp"

#include "kesta/base/json_record.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/cull.hpp"
#include "kesta/core/cull_pairing.hpp"
#include "kesta/core/error.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace kesta::core {
class Library;
}

namespace kesta::app {

// Rows per set_cull_rows call, one transaction each.
inline constexpr std::size_t kCullRowBatch = 50;
inline constexpr std::int64_t kCullProgressMs = 250;
inline constexpr std::uint64_t kCullDefaultThreads = 4;
inline constexpr std::uint64_t kCullMaxPool = 16;

// What a run answers the page.
struct CullRunSummary {
    std::uint64_t photos = 0;     // shots of the selection
    std::uint64_t measured = 0;   // processed and stored
    std::uint64_t up_to_date = 0; // skipped: their row was current
    std::uint64_t failed = 0;     // processed without a stored row
    bool cancelled = false;       // some shot that needed measuring was never processed
    double seconds = 0;           // the measuring pass, engine loading left out
    friend bool operator==(const CullRunSummary&, const CullRunSummary&) = default;
};

using CullProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;
using CullKeepGoing = std::function<bool()>;
using StoreCullRows = std::function<Result<void, core::CoreError>(core::Library& lib,
                                                                  std::span<const core::cull::CullRow> rows)>;

// What a run takes besides its arguments; tests measure with a function of their own, count and
// fail the stores and drive the progress throttle.
struct CullRunHooks {
    MeasureCall measure = {};         // in process; empty: measure_files with the engine's models
    StoreCullRows set_cull_rows = {}; // empty: the library's own
    MonoClock clock = steady_ms;
};

// What the workers of one measuring pass share.
struct MeasureRun {
    MeasureRun(core::Library& lib, std::uint64_t total, const CullProgress& progress,
               const CullRunHooks& hooks)
        : lib(lib), total(total), progress(progress), store(hooks.set_cull_rows),
          throttle(kCullProgressMs, hooks.clock) {
        batch.reserve(kCullRowBatch);
    }

    core::Library& lib;
    const std::uint64_t total; // shots to measure
    const CullProgress& progress;
    const StoreCullRows& store;

    std::mutex batch_mu;
    std::vector<core::cull::CullRow> batch; // under batch_mu
    std::atomic<std::uint64_t> failed{0};
    std::atomic<std::uint64_t> processed{0};
    Throttle throttle;
};

// Whether a stored row still holds for the shot: the primary's size and time as the library
// records them, the engine's models byte for byte, and a facts text that reads (a damaged row
// would otherwise never be measured again, nor shown).
bool row_is_current(const core::cull::CullRow& row, const core::cull::CullPhoto& shot,
                    std::string_view models);

// Stores the batch in one call and empties it, stored or not; the caller holds batch_mu. A batch
// that fails to store is logged and its shots count as failed, so "measured" never claims rows
// that are not there.
void flush_rows(MeasureRun& run);

// One processed shot, from any thread: its row appended (the batch stored by the worker that
// fills it, under the lock) or its failure counted and logged, then counted as processed with
// throttled progress that never waits for another reporter.
void record_measures(MeasureRun& run, const core::cull::CullPhoto& shot, const MeasureOutcome& outcome);

// A helper result by job id: the shot's outcome recorded; an id of no shot is dropped uncounted.
void on_result(MeasureRun& run, const std::unordered_map<std::int64_t, const core::cull::CullPhoto*>& shots,
               std::int64_t id, const MeasureOutcome& outcome);

// The measuring pass: the stored rows read in one query (their failure ends the pass before any
// event), progress (0, total), the stale shots measured on min(max(threads, 1), 16) workers
// "cull-0"… (the shared data-parallel pool when they cannot start) or through the helper with
// twice that many jobs outstanding, the rest of the batch stored, progress (processed, total).
// A failure of the helper's batch is the answer once the rows are stored.
Result<CullRunSummary, std::string>
measure_photos(core::Library& lib, std::span<const core::cull::CullPhoto> shots, CullEngine& engine,
               std::uint64_t threads, const CullProgress& progress, const CullKeepGoing& keep_going,
               const CullRunHooks& hooks = {});

struct CullRequest {
    std::int64_t folder_id = 0;
    std::optional<std::string> sub_dir;
    bool recursive = false;
    std::optional<std::uint64_t> threads; // none: 4
};

// The run's job: the shots (the library's display text on failure), the engine for the pack and
// the helper folder (even for nothing to measure, so a missing pack still says so), the pass, and
// on success the INFO line. The engine, and with it the helper process, ends before this returns.
Result<CullRunSummary, std::string> run_cull(core::Library& lib, const CullRequest& request,
                                             const std::filesystem::path& pack,
                                             const std::filesystem::path& exe_dir,
                                             const CullProgress& progress, const CullKeepGoing& keep_going,
                                             const CullRunHooks& hooks = {});

} // namespace kesta::app

namespace kesta::json {
template <>
struct Record<app::CullRunSummary> {
    using R = app::CullRunSummary;
    static constexpr std::string_view name = "CullRunSummary";
    static constexpr auto fields = StaticList{req("photos", &R::photos),       req("measured", &R::measured),
                                              req("upToDate", &R::up_to_date), req("failed", &R::failed),
                                              req("cancelled", &R::cancelled), req("seconds", &R::seconds)};
};
} // namespace kesta::json
