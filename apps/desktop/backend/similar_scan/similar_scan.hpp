#pragma once
// The similar-picture scan: a perceptual hash for every picture of the library (or of chosen items)
// that lacks a current one, computed from the gallery's cached 512-pixel thumbnail on a pool of
// four workers and stored in batches, then the stored hashes read back and grouped by similarity.
// Hashes once stored stay, whatever happens to the rest of the run, so a second scan only groups.
#include "road/event_bus.hpp"
#include "road/throttle.hpp"

#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/hashes.hpp"
#include "kesta/decode/cache.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::core {
class Library;
}

namespace kesta::app::similar_scan {

inline constexpr std::string_view kLogTarget = "zelvik_kesta_lib::similar_scan";
inline constexpr std::size_t kHashWorkers = 4;
// Records per set_phashes call, one transaction each.
inline constexpr std::size_t kStoreBatch = 200;
inline constexpr std::int64_t kProgressMs = 250;

struct SimilarRun {
    std::vector<std::vector<std::int64_t>> groups; // each led by the picture it was grown from
    std::chrono::nanoseconds hash_time{0};         // from the start until every hash was stored
    std::chrono::nanoseconds group_time{0};        // reading the hashes back and grouping them
    std::uint64_t jobs = 0;
    std::uint64_t failed = 0; // jobs whose thumbnail or hash failed
};

using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;
using KeepGoing = std::function<bool()>;
using StorePhashes =
    std::function<Result<void, core::CoreError>(core::Library& lib, std::span<const core::PhashUpdate> records)>;

// What a run takes besides its arguments; tests count and fail stores and drive the throttle.
struct ScanHooks {
    StorePhashes set_phashes = {}; // empty: Library::set_phashes
    MonoClock clock = steady_ms;
    std::size_t workers = kHashWorkers;
};

// Stores the buffer's records in one set_phashes call and empties the buffer, stored or not: a
// failed batch is logged and those pictures are hashed again by the next scan. The caller holds
// the buffer's lock.
void store_hashes(core::Library& lib, std::vector<core::PhashUpdate>& buffer, const StorePhashes& store = {});

// What the workers of one run share.
struct HashContext {
    HashContext(core::Library& lib, decode::ThumbCache* cache, std::uint64_t total, const Progress& progress,
                const KeepGoing& keep_going, const ScanHooks& hooks)
        : lib(lib), cache(cache), total(total), progress(progress), keep_going(keep_going),
          store(hooks.set_phashes), throttle(kProgressMs, hooks.clock) {}

    core::Library& lib;
    decode::ThumbCache* const cache; // null: every job fails
    const std::uint64_t total;
    const Progress& progress;
    const KeepGoing& keep_going;
    const StorePhashes& store;

    std::mutex buffer_mu;
    std::vector<core::PhashUpdate> buffer;
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> failed{0};
    std::atomic<bool> stopped{false}; // keep_going said no once: every later job is skipped
    Throttle throttle;
};

// One picture: skipped uncounted once keep_going says no; otherwise its thumbnail and hash, the
// record appended to the buffer (a full buffer stored by the worker that filled it, under the
// buffer's lock) or a failure counted, then counted as done with throttled progress.
void hash_job(HashContext& run, const core::PhashJob& job);

// The whole run: the jobs listed (their failure ends the run with its text), progress (0, total),
// the jobs on a pool of ScanHooks::workers threads of its own (the shared data-parallel pool when
// that cannot be made), the rest of the buffer stored, progress (total, total), the current hashes
// read back (their failure ends the run with its text) and grouped at `similarity`.
Result<SimilarRun, std::string> hash_and_group(core::Library& lib, decode::ThumbCache* cache,
                                               const std::optional<std::vector<std::int64_t>>& restrict_ids,
                                               const Progress& progress, float similarity,
                                               const KeepGoing& keep_going, const ScanHooks& hooks = {});

// "similar: hashed {} item(s) ({} failed) in {}, grouped in {}: {} group(s)".
std::string run_summary(const SimilarRun& run);

} // namespace kesta::app::similar_scan
