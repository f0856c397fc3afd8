/*
 * Hashes the listed pictures in parallel, saves the hashes in batches and groups what the library
 * then holds. Each worker runs hash_job against one shared HashContext; the worker that fills the
 * buffer stores it, and hash_and_group stores the rest once the pool is done. Grouping works on
 * hashes read back from the library, so those of earlier scans take part and those of a failed
 * batch do not.
 */
#include "similar_scan/similar_scan.hpp"

#include "background/data_arena.hpp"
#include "background/scan_elements.hpp"

#include "kesta/base/debug_text.hpp"
#include "kesta/base/log.hpp"
#include "kesta/core/library/hashes.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/decode/phash.hpp"

#include <fmt/format.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>

#include <algorithm>

namespace kesta::app::similar_scan {

namespace {

// The picture's hash from its cached thumbnail; a decoder that throws fails this picture only.
std::optional<std::uint64_t> picture_phash(decode::ThumbCache* cache, const core::PhashJob& job) {
    if (!cache)
        return std::nullopt;
    try {
        // Negative sizes and times become 0 before the cast; -1 would otherwise turn into
        // 18446744073709551615.
        auto thumb =
            cache->get_or_make(job.path, static_cast<std::uint64_t>(std::max<std::int64_t>(job.size, 0)),
                               static_cast<std::uint64_t>(std::max<std::int64_t>(job.mtime_ms, 0)),
                               kWarmThumbSide, kWarmThumbMode, false);
        if (!thumb)
            return std::nullopt;
        auto hash = decode::phash::phash_jpeg(*thumb);
        if (!hash)
            return std::nullopt;
        return *hash;
    } catch (...) {
        // An exception leaving the loop body would make parallel_for cancel the other tasks and
        // rethrow, ending the run over one picture.
        return std::nullopt;
    }
}

} // namespace

void store_hashes(core::Library& lib, std::vector<core::PhashUpdate>& buffer, const StorePhashes& store) {
    auto stored = store ? store(lib, buffer) : lib.hashes().set_phashes(buffer);
    // Cleared only after the call, which reads the records straight from this buffer.
    buffer.clear();
    if (!stored)
        log::warn(kLogTarget, "similar: storing hashes failed: {}", stored.error().text());
}

void hash_job(HashContext& run, const core::PhashJob& job) {
    // The flag is read first, so jobs starting after a no return without asking again. Workers
    // already past this check still finish their picture.
    if (run.stopped.load() || !run.keep_going()) {
        run.stopped.store(true);
        return;
    }
    if (auto hash = picture_phash(run.cache, job)) {
        std::lock_guard lk(run.buffer_mu);
        // The time stored is the one listed with the job, not a fresh look at the file.
        run.buffer.push_back({job.item_id, *hash, job.mtime_ms});
        // Stored while the lock is held, so at most one write per run is in flight.
        if (run.buffer.size() >= kStoreBatch)
            store_hashes(run.lib, run.buffer, run.store);
    } else {
        // Nothing is stored for a failed picture, so the next scan lists it again.
        run.failed.fetch_add(1);
    }
    // fetch_add returns the old value, so each finished job gets its own number from 1 up. Workers
    // may reach the throttle in a different order.
    const std::uint64_t done = run.done.fetch_add(1) + 1;
    run.throttle.offer(false, [&] { run.progress(done, run.total); });
}

Result<SimilarRun, std::string> hash_and_group(core::Library& lib, decode::ThumbCache* cache,
                                               const std::optional<std::vector<std::int64_t>>& restrict_ids,
                                               const Progress& progress, float similarity,
                                               const KeepGoing& keep_going, const ScanHooks& hooks) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    auto jobs = lib.hashes().phash_jobs(restrict_ids);
    if (!jobs)
        return fail(jobs.error().text());
    const std::uint64_t total = jobs->size();
    progress(0, total);

    // The throttle's first interval counts from here, the listing.
    HashContext run(lib, cache, total, progress, keep_going, hooks);
    if (!jobs->empty()) {
        const auto& list = *jobs;
        // One job per task: a missing thumbnail costs a decode, a cached one almost nothing.
        run_in_own_arena(static_cast<int>(std::max<std::size_t>(hooks.workers, 1)), "similar-pool", [&] {
            tbb::parallel_for(
                tbb::blocked_range<std::size_t>(0, list.size(), 1),
                [&](const tbb::blocked_range<std::size_t>& range) {
                    for (std::size_t i = range.begin(); i != range.end(); ++i)
                        hash_job(run, list[i]);
                },
                tbb::simple_partitioner());
        });
    }
    {
        // Picks up the last partial batch: 450 hashes leave 50 here after two full stores of 200.
        std::lock_guard lk(run.buffer_mu);
        if (!run.buffer.empty())
            store_hashes(lib, run.buffer, run.store);
    }
    // Sent after a stopped run too, so it marks the end of hashing, not that every picture was
    // hashed.
    progress(total, total);
    const auto hashed = clock::now();

    auto entries = lib.hashes().phash_entries(restrict_ids);
    if (!entries)
        return fail(entries.error().text());
    SimilarRun out;
    out.groups = core::group_similar(*entries, similarity);
    out.hash_time = hashed - start;
    out.group_time = clock::now() - hashed;
    // Counts the jobs listed, including any skipped after a stop.
    out.jobs = total;
    out.failed = run.failed.load();
    return out;
}

std::string run_summary(const SimilarRun& run) {
    return fmt::format("similar: hashed {} item(s) ({} failed) in {}, grouped in {}: {} group(s)", run.jobs,
                       run.failed, debug_duration(run.hash_time), debug_duration(run.group_time),
                       run.groups.size());
}

} // namespace kesta::app::similar_scan
