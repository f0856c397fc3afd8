#pragma once
// The engine's calls with their file layer given, for tests that inject faults.
#include <kesta/ingest/engine.hpp>

#include <kesta/ingest/lanes.hpp>

#include "file_ops.hpp"

namespace kesta::ingest::engine::detail {

void verifier_with(Receiver<VerifyJob>& jobs, RunState& state, ingest::detail::FileOps& ops);

} // namespace kesta::ingest::engine::detail

namespace kesta::ingest::engine {
struct Lanes;
struct PendingCopy;
} // namespace kesta::ingest::engine

namespace kesta::ingest::engine::detail {

// with_lanes and start_copy with their file layer and lane thread starter.
void with_lanes_using(RunState& state, std::size_t writes, const std::function<void(Lanes&)>& body,
                      ingest::detail::FileOps& ops, const ingest::detail::ThreadStarter& start);
Result<PendingCopy, IngestErr> start_copy_using(RunState& state, Lanes& lanes, const std::string& source,
                                                std::uint64_t size, std::int64_t mtime_ms,
                                                const std::vector<Target>& targets,
                                                ingest::detail::FileOps& ops);
Result<std::string, CopyErr> finish_copy_using(RunState& state, PendingCopy pending,
                                               ingest::detail::FileOps& ops);

} // namespace kesta::ingest::engine::detail

namespace kesta::ingest::engine::detail {

// The workers with their file layer and lane thread starter.
void copy_worker_using(RunState& state, const std::vector<Job>& jobs, std::atomic<std::size_t>& next,
                       ingest::detail::FileOps& ops, const ingest::detail::ThreadStarter& start);
void backup_worker_using(RunState& state, std::atomic<bool>& cancel, const std::vector<BackupJob>& jobs,
                         std::atomic<std::size_t>& next, ingest::detail::FileOps& ops,
                         const ingest::detail::ThreadStarter& start);

} // namespace kesta::ingest::engine::detail

#include <kesta/ingest/run.hpp>

namespace kesta::ingest::engine::detail {

// The file layer a run's workers and verifiers use, and how their lanes' threads start.
struct FileLayer {
    ingest::detail::FileOps& ops;
    ingest::detail::ThreadStarter start;
};

// The slow hint of a tick: the stage that holds the copy back, if one does, with what it moved over
// the run as its figure (never above `copy_mbps`, the copy's own speed now; 0: not known yet).
std::optional<Slowdown> slowdown(const RunState& state, std::uint64_t age_ns, std::uint64_t workers,
                                 double copy_mbps);

// run with its file layer; null is the system's.
RunSummary run_using(const CardInfo& card, const RunOptions& options, const store::Store& store,
                     std::atomic<bool>& cancel, const EventSink& sink, const RunEnv& env, FileLayer* files);

} // namespace kesta::ingest::engine::detail
