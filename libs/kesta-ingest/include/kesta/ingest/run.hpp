#pragma once
// The threads of an ingest run: the copy workers that take the planned files from the card, and
// the backup workers that later copy a deferred second destination from the first copy.
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

#include <kesta/ingest/engine.hpp>
#include <kesta/ingest/store.hpp>
#include <kesta/platform/card_volumes.hpp>

namespace kesta::ingest::engine {

// A copy worker's thread body: takes the jobs' stem groups (runs of one group number) by `next`
// until the list ends, the run is cancelled or the card is gone, with one file of lookahead, and
// puts each group's copies in place as one. Per-file errors are recorded, never fatal.
void copy_worker(RunState& state, const std::vector<Job>& jobs, std::atomic<std::size_t>& next);

// A backup worker's thread body: copies each queued stem group from its first copies to the
// deferred destination, checked against the card's digest, and puts it in place as one. The run
// sets backup_phase before starting it.
void backup_worker(RunState& state, std::atomic<bool>& cancel, const std::vector<BackupJob>& jobs,
                   std::atomic<std::size_t>& next);

// Queues the job's first deferred target when the first target was not deferred and a digest is
// known.
void queue_backup(RunState& state, const Job& job, const std::string& digest);

// One FileDone for the job: the paths of its targets that are not deferred.
void report_file_done(RunState& state, const Job& job, const std::string& digest, bool skipped);

// What a run asks of the system, replaceable so tests drive time and space.
struct RunEnv {
    std::function<std::int64_t()> wall_ms;  // ms since the epoch
    std::function<std::uint64_t()> mono_ns; // a monotonic clock
    // The ticker's pause; empty: one that a stop cuts short, so a run ends when its work does.
    std::function<void(std::uint64_t ns)> sleep;
    std::uint64_t tick_ns = 250'000'000; // the ticker's period
    std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space;
    const platform::CardVolumes* volumes = nullptr; // null: the system's
    // The claimed names shared with the other runs of the application; null: the run's own.
    ClaimRegistry* claims = nullptr;

    static RunEnv system();
};

inline constexpr std::uint64_t kSpaceMargin = 268'435'456;
inline constexpr std::size_t kMaxRunLogs = 50;

// Copies one scanned card to its one or two destinations and returns what happened. Blocks;
// never fails as a whole. `store` is the application's, so its saves of this card share one lock.
RunSummary run(const CardInfo& card, const RunOptions& options, const store::Store& store,
               std::atomic<bool>& cancel, const EventSink& sink, const RunEnv& env = RunEnv::system());

// Saves a snapshot of the run's record under the run's save lock.
Result<void, store::IoError> save_snapshot(RunState& state, const store::Store& store);

// The progress ticker's thread body: a Progress every `env.tick_ns` and a save whenever more than
// 2 s passed since the last, until `stop` is seen (one last tick follows).
void ticker(RunState& state, const store::Store& store, const RunEnv& env, std::stop_token stop,
            std::uint64_t workers, std::uint64_t started_ns);

} // namespace kesta::ingest::engine
