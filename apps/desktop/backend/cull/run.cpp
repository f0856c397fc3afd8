/*
 * Measures the shots whose stored analysis is out of date and saves the outcomes in batches. A run
 * lists the shots, loads the engine and hands both to the measuring pass, which picks the stale
 * shots and sends them to worker threads or to the helper client. Both routes end in the same
 * recording step, where a mutex guards the batch and atomics count processed and failed shots.
 * Once the measuring returns or throws, the remaining rows are flushed before the counters are
 * read for the summary.
 */
#include "cull/run.hpp"

#include "background/data_arena.hpp"
#include "road/router.hpp"

#include "kesta/base/debug_text.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/pool.hpp"
#include "kesta/core/library.hpp"
#include "kesta/cull/measure_files.hpp"

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <exception>

namespace kesta::app {

namespace fs = std::filesystem;
using core::cull::CullPhoto;
using core::cull::CullRow;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    return std::max(d.count(), 0.0);
}

void measure_in_process(MeasureRun& run, const std::vector<const CullPhoto*>& todo, std::size_t pool_size,
                        const cull::ml::ModelSet* models, const CullKeepGoing& keep_going,
                        const CullRunHooks& hooks) {
    // The context and the loop body capture locals by reference, so the loops below must finish
    // before this function returns.
    MeasureContext context{
        keep_going,
        hooks.measure ? hooks.measure
                      : MeasureCall([models](const fs::path& primary, const std::vector<fs::path>& companions,
                                             std::uint64_t size) {
                            // The model set is borrowed through a raw pointer; the engine that
                            // owns it has to outlive the pass.
                            return cull::measure::measure_files(primary, companions, size, models);
                        }),
        [&run](const CullPhoto& shot, const MeasureOutcome& outcome) {
            record_measures(run, shot, outcome);
        }};
    const auto body = [&](std::size_t i) { measure_one(context, *todo[i]); };
    auto pool = ThreadPool::start(pool_size, [](std::size_t i) { return fmt::format("cull-{}", i); });
    if (pool) {
        (*pool)->parallel_for(todo.size(), body);
        return;
    }
    log::warn(kCullLog, "cull: no measuring threads ({}), measuring on the shared pool",
              pool.error().message());
    // Without threads of its own the pass still runs, here in the background arena, where
    // pool_size no longer sets the number of workers.
    background_arena().execute([&] { tbb::parallel_for(std::size_t{0}, todo.size(), body); });
}

Result<void, std::string> measure_through_helper(MeasureRun& run, const std::vector<const CullPhoto*>& todo,
                                                 std::size_t pool_size, cull::helper::Client& client,
                                                 const CullKeepGoing& keep_going) {
    std::vector<cull::helper::Job> jobs;
    jobs.reserve(todo.size());
    std::unordered_map<std::int64_t, const CullPhoto*> shots;
    shots.reserve(todo.size());
    for (const CullPhoto* shot : todo) {
        // A negative recorded size becomes 0 before the cast; -1 would otherwise turn into the
        // largest unsigned value.
        cull::helper::Job job{shot->primary.id,
                              shot->primary.path,
                              {},
                              static_cast<std::uint64_t>(std::max<std::int64_t>(shot->primary.size, 0))};
        for (const auto& c : shot->companions)
            job.companions.push_back(c.path);
        jobs.push_back(std::move(job));
        // Results come back with an id alone, so this map leads from the id to the shot whose size
        // and time go into the row.
        shots.emplace(shot->primary.id, shot);
    }
    // With a pool size of 4, up to 8 jobs are outstanding.
    return client.measure_all(
        jobs, 2 * pool_size, keep_going,
        [&](std::int64_t id, cull::helper::Outcome outcome) { on_result(run, shots, id, outcome); });
}

} // namespace

// The cheap comparisons come first, so the facts text is parsed only for a row that matches in
// size, time and models.
bool row_is_current(const CullRow& row, const CullPhoto& shot, std::string_view models) {
    return row.size == shot.primary.size && row.mtime_ms == shot.primary.mtime_ms && row.models == models &&
           cull::measure::from_facts_json(row.facts_json).has_value();
}

void flush_rows(MeasureRun& run) {
    if (run.batch.empty())
        return;
    auto stored = run.store ? run.store(run.lib, run.batch) : run.lib.cull().set_cull_rows(run.batch);
    if (!stored) {
        log::warn(kCullLog, "cull: storing measures failed: {}", stored.error().text());
        // These shots are counted as processed separately, so adding the whole batch to failed
        // takes them out of the measured figure: 50 lost rows lower it by 50.
        run.failed.fetch_add(run.batch.size());
    }
    // Emptied after a failed store as well; otherwise the same rows would be sent again with the
    // next batch and counted as failed twice.
    run.batch.clear();
}

void record_measures(MeasureRun& run, const CullPhoto& shot, const MeasureOutcome& outcome) {
    if (!outcome) {
        run.failed.fetch_add(1);
        log::warn(kCullLog, "cull: {}: {}", shot.primary.path, outcome.error());
    } else {
        // to_facts_json replaces what is not finite, so every measured record has its text.
        CullRow row{shot.primary.id,
                    shot.primary.size,
                    shot.primary.mtime_ms,
                    outcome->models,
                    cull::measure::to_facts_json(outcome->measures),
                    cull::measure::embedding_row_bytes(outcome->embedding)};
        // The row is built before the lock is taken, which keeps the JSON work parallel. A full
        // batch is stored under the lock, so other workers wait to append until the store returns.
        std::lock_guard lk(run.batch_mu);
        run.batch.push_back(std::move(row));
        if (run.batch.size() >= kCullRowBatch)
            flush_rows(run);
    }
    // A failed measurement counts as processed too, so done can reach total when some shots fail.
    // n is the value this call's own increment produced, so two workers never report the same
    // count.
    const std::uint64_t n = run.processed.fetch_add(1) + 1;
    run.throttle.offer(false, [&] { run.progress(n, run.total); });
}

void on_result(MeasureRun& run, const std::unordered_map<std::int64_t, const CullPhoto*>& shots,
               std::int64_t id, const MeasureOutcome& outcome) {
    if (auto it = shots.find(id); it != shots.end())
        record_measures(run, *it->second, outcome);
}

Result<CullRunSummary, std::string> measure_photos(core::Library& lib, std::span<const CullPhoto> shots,
                                                   CullEngine& engine, std::uint64_t threads,
                                                   const CullProgress& progress,
                                                   const CullKeepGoing& keep_going,
                                                   const CullRunHooks& hooks) {
    const auto start = std::chrono::steady_clock::now();
    // A request for 0 threads gives one worker, and 40 gives 16.
    const std::size_t pool_size =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(threads, 1, kCullMaxPool));
    const std::string models = engine.models_id();

    std::vector<std::int64_t> ids;
    ids.reserve(shots.size());
    for (const auto& shot : shots)
        ids.push_back(shot.primary.id);
    auto stored = lib.cull().cull_rows(ids);
    if (!stored)
        return fail(stored.error().text());
    // The entries point into the caller's shots, which must stay in place until the pass ends.
    std::vector<const CullPhoto*> todo;
    for (const auto& shot : shots) {
        auto row = stored->find(shot.primary.id);
        // A shot needs measuring when it has no row or when its row no longer matches; the rest
        // count as up to date.
        if (row == stored->end() || !row_is_current(row->second, shot, models))
            todo.push_back(&shot);
    }
    stored->clear();

    MeasureRun run(lib, todo.size(), progress, hooks);
    progress(0, run.total);
    // A failure is kept here instead of returned at once, so the flush and the final progress
    // report below still happen.
    std::optional<std::string> failure;
    try {
        // The engine holds either a model set, measured with in this process, or a helper client.
        if (auto* models_set = std::get_if<std::unique_ptr<cull::ml::ModelSet>>(&engine.engine)) {
            measure_in_process(run, todo, pool_size, models_set->get(), keep_going, hooks);
        } else if (auto done = measure_through_helper(
                       run, todo, pool_size, std::get<cull::helper::Client>(engine.engine), keep_going);
                   !done) {
            failure = std::move(done).error();
        }
    } catch (const std::exception& e) {
        // Whatever was recorded before is still stored below.
        failure = task_failed_text(e.what());
    }
    {
        // flush_rows expects the lock to be held. This flush must come before failed is read
        // below, because a store that fails here still adds to it.
        std::lock_guard lk(run.batch_mu);
        flush_rows(run);
    }
    const std::uint64_t processed = run.processed.load();
    progress(processed, run.total);
    if (failure)
        return fail(std::move(*failure));
    const std::uint64_t failed = run.failed.load();
    // With 100 shots, 60 of them stale, 55 processed and 5 failed, this gives 50 measured, 40 up
    // to date and cancelled true. The min keeps the unsigned subtraction from wrapping.
    return CullRunSummary{.photos = shots.size(),
                          .measured = processed - std::min(failed, processed),
                          .up_to_date = shots.size() - run.total,
                          .failed = failed,
                          .cancelled = processed < run.total,
                          .seconds = seconds_since(start)};
}

Result<CullRunSummary, std::string> run_cull(core::Library& lib, const CullRequest& request,
                                             const fs::path& pack, const fs::path& exe_dir,
                                             const CullProgress& progress, const CullKeepGoing& keep_going,
                                             const CullRunHooks& hooks) {
    // Listing comes before loading, so a library error is answered without the cost of an engine.
    // The list must outlive the pass, which keeps pointers into it.
    auto shots = lib.cull().cull_photos(request.folder_id, request.sub_dir.value_or(""), request.recursive);
    if (!shots)
        return fail(shots.error().text());
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t threads = request.threads.value_or(kCullDefaultThreads);
    // The engine gets the thread count as requested; the clamp to 1 through 16 applies later, in
    // measure_photos.
    auto engine = load_engine(pack, threads, exe_dir);
    if (!engine)
        return fail(std::move(engine).error());
    const auto loading =
        std::max(std::chrono::steady_clock::now() - start, std::chrono::steady_clock::duration{0});
    // Loading time is taken separately because the summary's seconds start inside this call.
    auto summary = measure_photos(lib, *shots, *engine, threads, progress, keep_going, hooks);
    if (summary)
        log::info(kCullLog,
                  "cull: {} photo(s): measured {} ({} failed), {} up to date, cancelled {}, in {:.1f}s (+ "
                  "models {}, {})",
                  summary->photos, summary->measured, summary->failed, summary->up_to_date,
                  summary->cancelled, summary->seconds, debug_duration(loading), engine->kind_text());
    return summary;
}

} // namespace kesta::app
