#pragma once
// The threads of an ingest run: the copy workers that take the planned files from the card, and
// the backup workers that later copy a deferred second destination from the first copy.
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include <kesta/ingest/engine.hpp>

namespace kesta::ingest::engine {

// A copy worker's thread body: takes jobs by `next` until the list ends, the run is cancelled or
// the card is gone, with one file of lookahead. Per-file errors are recorded, never fatal.
void copy_worker(RunState& state, const std::vector<Job>& jobs, std::atomic<std::size_t>& next);

// A backup worker's thread body: copies each queued file from its first copy to the deferred
// destination, checked against the card's digest. The run sets backup_phase before starting it.
void backup_worker(RunState& state, std::atomic<bool>& cancel, const std::vector<BackupJob>& jobs,
                   std::atomic<std::size_t>& next);

// Queues the job's first deferred target when the first target was not deferred and a digest is
// known.
void queue_backup(RunState& state, const Job& job, const std::string& digest);

// One FileDone for the job: the paths of its targets that are not deferred.
void report_file_done(RunState& state, const Job& job, const std::string& digest, bool skipped);

} // namespace kesta::ingest::engine
