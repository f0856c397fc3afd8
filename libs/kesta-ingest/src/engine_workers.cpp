// The copy and backup workers: which file each takes, and everything that happens to a file after
// its bytes reached the lanes.
#include <kesta/ingest/run.hpp>

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include <kesta/base/clock.hpp>
#include <kesta/base/utf8.hpp>
#include <kesta/ingest/lanes.hpp>
#include <kesta/ingest/verify.hpp>
#include <kesta/ingest/xmp.hpp>

#include "engine_detail.hpp"
#include "kesta/base/path_text.hpp"

namespace kesta::ingest::engine {
namespace {

using error::IngestErrKind;
using ingest::detail::FileOps;
using ingest::detail::ThreadStarter;

using Outcome = Result<std::string, CopyErr>;

IngestErr plain(IngestErrKind kind, std::string detail = {}) {
    IngestErr e;
    e.kind = kind;
    e.detail = std::move(detail);
    return e;
}

bool stopping(const RunState& state) {
    return state.stop_reading();
}

bool any_deferred(const std::vector<Target>& targets) {
    for (const auto& t : targets)
        if (t.deferred)
            return true;
    return false;
}

xmp::XmpShot shot_of(const RunState& state, std::int64_t time_ms, std::uint8_t stars) {
    xmp::XmpShot shot;
    if (state.options.clock_offset_s != 0)
        shot.time_ms = time_ms;
    shot.stars = stars;
    return shot;
}

// The destination whose folder holds `path`, by component.
std::optional<std::size_t> dest_of(const RunState& state, const std::string& path) {
    for (std::size_t j = 0; j < state.options.dests.size(); ++j)
        if (path_within(path, state.options.dests[j], {.self = false}))
            return j;
    return std::nullopt;
}

// An error of a destination that has run out of space ends the run with one fatal error naming
// it: the first one marks the destination, and neither it nor the ones that follow is recorded.
bool destination_full(RunState& state, const IngestErr& err) {
    if (err.os != std::optional<std::string>("full"))
        return false;
    const auto j = dest_of(state, err.detail);
    if (!j)
        return false;
    int none = -1;
    state.dest_full.compare_exchange_strong(none, static_cast<int>(*j));
    return true;
}

// An error of a file, recorded unless the run has already been told why it stops.
void record_file_error(RunState& state, const std::string& rel, IngestErr err) {
    if (destination_full(state, err))
        return;
    state.files_done.fetch_add(1);
    record_error(state, rel, std::move(err));
}

void write_sidecar(RunState& state, const std::string& rel, const std::string& path,
                   const xmp::XmpShot& shot) {
    auto written = xmp::write_new(path, *state.options.xmp, shot);
    if (!written) {
        IngestErr err = IngestErr::io(IngestErrKind::xmp, std::filesystem::path(path), written.error());
        if (!destination_full(state, err))
            record_error(state, rel, std::move(err));
    }
}

// Removes the temporaries the lanes wrote for these targets; used when a finished copy is given up.
void drop_temporaries(RunState& state, const std::vector<Target>& targets, std::size_t from, FileOps& ops) {
    for (std::size_t i = from; i < targets.size(); ++i)
        if (targets[i].selected() && targets[i].mode == TargetMode::Write)
            (void)ops.unlink(temp_name(state.tag, targets[i].path).c_str());
}

// One worker's lanes and file layer, with the copy steps the workers share.
struct Copier {
    RunState& state;
    Lanes& lanes;
    FileOps& ops;

    Result<PendingCopy, IngestErr> start(const std::string& source, std::uint64_t size, std::int64_t mtime_ms,
                                         const std::vector<Target>& targets) {
        return detail::start_copy_using(state, lanes, source, size, mtime_ms, targets, ops);
    }
    Outcome finish(Result<PendingCopy, IngestErr> started) {
        if (!started)
            return fail(CopyErr(std::move(started.error())));
        return detail::finish_copy_using(state, std::move(*started), ops);
    }
    Outcome copy(const std::string& source, std::uint64_t size, std::int64_t mtime_ms,
                 const std::vector<Target>& targets) {
        return finish(start(source, size, mtime_ms, targets));
    }
};

void with_worker_lanes(RunState& state, std::size_t writes, FileOps& ops, const ThreadStarter* start,
                       const std::function<void(Lanes&)>& body) {
    if (start)
        detail::with_lanes_using(state, writes, body, ops, *start);
    else
        with_lanes(state, writes, body);
}

// Sidecar i of the job, beside target i's final name (the plan's name unless the copy moved on
// to a free one).
std::string sidecar_for(const Job& job, std::size_t i) {
    return i < job.targets.size() ? sidecar_beside(job.targets[i].path) : job.sidecars[i];
}

// A skipped file's kept copies that were never read back (a run cut off during its read-back,
// say): queued for the verifiers now, against the digest the record holds, so the card can still
// become safe; a copy that no longer matches is reported as a verify mismatch.
void verify_kept(RunState& state, const Job& job) {
    if (!state.options.verify || !job.known_hash)
        return;
    std::vector<std::pair<std::size_t, VerifyJob>> queue; // sender index, job
    state.record.with([&](CardRecord& r) {
        const auto it = r.files.find(job.rel);
        if (it == r.files.end() || it->second.verified.empty())
            return; // an empty list predates read-back records: every copy counts as verified
        auto& rec = it->second;
        for (std::size_t j = 0; j < job.targets.size(); ++j) {
            const Target& t = job.targets[j];
            if (t.mode != TargetMode::Keep || t.verified)
                continue;
            const auto at = std::find(rec.dests.begin(), rec.dests.end(), utf8::lossy(t.path));
            if (at == rec.dests.end())
                continue;
            const auto k = static_cast<std::size_t>(at - rec.dests.begin());
            if (rec.verified.size() < rec.dests.size())
                rec.verified.resize(rec.dests.size(), false);
            queue.emplace_back(j, VerifyJob{job.rel, *at, *job.known_hash, k});
        }
    });
    if (queue.empty())
        return;
    state.verify_senders.with([&](std::vector<Sender<VerifyJob>>& senders) {
        for (auto& [j, v] : queue) {
            if (j >= senders.size())
                continue;
            state.verify_pending.fetch_add(1);
            if (!senders[j].send(std::move(v)))
                state.verify_pending.fetch_sub(1);
        }
    });
}

// The steps after the card's bytes were copied and hashed.
void finish_copied(RunState& state, Job& job, const std::string& digest, FileOps& ops) {
    bool keeps = false;
    for (const auto& t : job.targets)
        keeps = keeps || t.mode == TargetMode::Keep;
    if (job.known_hash && keeps && *job.known_hash != digest) {
        // The copies on disk are of another content than the record says; they are not ours to keep.
        drop_temporaries(state, job.targets, 0, ops);
        state.files_done.fetch_add(1);
        record_error(state, job.rel, plain(IngestErrKind::cardChanged));
        return;
    }
    for (std::size_t i = 0; i < job.targets.size(); ++i) {
        Target& t = job.targets[i];
        if (t.deferred)
            continue;
        if (t.mode == TargetMode::Compare) {
            t.verified = true;
        } else if (t.mode == TargetMode::Write) {
            if (auto placed = rename_into_place(state, t, !job.sidecars.empty()); !placed) {
                drop_temporaries(state, job.targets, i + 1, ops);
                record_file_error(state, job.rel, std::move(placed.error()));
                return;
            }
        }
    }

    const bool deferred = any_deferred(job.targets);
    if (state.options.xmp && !job.sidecars.empty()) {
        const auto shot = shot_of(state, job.time_ms, job.stars);
        for (std::size_t i = 0; i < job.sidecars.size(); ++i)
            if (i != 1 || !deferred)
                write_sidecar(state, job.rel, sidecar_for(job, i), shot);
    }

    store::FileRecord rec;
    rec.size = job.size;
    rec.mtime_ms = job.mtime_ms;
    rec.hash = digest;
    std::vector<bool> verified;
    for (const auto& t : job.targets) {
        if (t.deferred)
            continue;
        rec.dests.push_back(utf8::lossy(t.path));
        verified.push_back(t.verified);
    }
    if (state.options.verify)
        rec.verified = verified;
    rec.at_ms = now_ms();
    const auto dests = rec.dests;
    state.record.with([&](CardRecord& r) { r.files[job.rel] = std::move(rec); });
    if (state.store && !state.landed.exchange(true))
        (void)save_snapshot(state, *state.store);

    if (state.options.verify && !dests.empty()) {
        state.verify_senders.with([&](std::vector<Sender<VerifyJob>>& senders) {
            for (std::size_t i = 0; i < dests.size() && i < senders.size(); ++i) {
                if (verified[i] || (i == 0 && deferred))
                    continue;
                state.verify_pending.fetch_add(1);
                if (!senders[i].send(VerifyJob{job.rel, dests[i], digest, i}))
                    state.verify_pending.fetch_sub(1);
            }
        });
    }
    queue_backup(state, job, digest);
    state.copied.fetch_add(1);
    state.files_done.fetch_add(1);
    report_file_done(state, job, digest, false);
}

// A file whose copy has been started (or failed to start), taken to its end.
struct Pending {
    Job job;
    Result<PendingCopy, IngestErr> started;
};

void finish_file(RunState& state, Copier& copier, Pending pending) {
    Job& job = pending.job;
    Outcome result = copier.finish(std::move(pending.started));
    if (!result && std::holds_alternative<Differs>(result.error()) && !stopping(state)) {
        // Something else stands under a planned name: every compared target moves on, even one
        // that matched, so the file's copies keep one name stem.
        for (auto& t : job.targets) {
            if (t.mode == TargetMode::Compare && !t.deferred) {
                t.path = free_name(state, t.path, !job.sidecars.empty());
                t.mode = TargetMode::Write;
            }
        }
        result = copier.copy((std::filesystem::path(state.card.root) / job.rel).string(), job.size,
                             job.mtime_ms, job.targets);
    }
    if (result) {
        finish_copied(state, job, *result, copier.ops);
        return;
    }
    std::visit(
        [&](auto& err) {
            using E = std::decay_t<decltype(err)>;
            if constexpr (std::is_same_v<E, Differs>) {
                if (stopping(state))
                    return;
                state.files_done.fetch_add(1);
                record_error(state, job.rel, plain(IngestErrKind::nameConflict));
            } else if constexpr (std::is_same_v<E, IngestErr>) {
                // A pulled card fails every file still to come: the first failure that finds the
                // card gone is its one error, the rest stopped with it and are not reported.
                if (state.card_removed.load())
                    return;
                if (state.card_gone() && state.card_removed.exchange(true))
                    return;
                record_file_error(state, job.rel, std::move(err));
            }
        },
        result.error());
}

void copy_loop(RunState& state, const std::vector<Job>& jobs, std::atomic<std::size_t>& next, FileOps& ops,
               const ThreadStarter* start) {
    with_worker_lanes(state, state.options.dests.size(), ops, start, [&](Lanes& lanes) {
        Copier copier{state, lanes, ops};
        std::optional<Pending> pending;
        for (;;) {
            std::optional<Pending> fresh;
            if (stopping(state))
                break;
            const std::size_t index = next.fetch_add(1);
            if (index >= jobs.size())
                break;
            Job job = jobs[index];
            if (stopping(state)) {
                // Taken too late: neither counted nor reported.
            } else if (std::none_of(job.targets.begin(), job.targets.end(),
                                    [](const Target& t) { return t.selected(); })) {
                state.skipped.fetch_add(1);
                state.files_done.fetch_add(1);
                const std::string known = job.known_hash.value_or("");
                verify_kept(state, job);
                queue_backup(state, job, known);
                report_file_done(state, job, known, true);
            } else {
                state.current.with([&](std::optional<std::string>& c) { c = job.rel; });
                const std::string source = (std::filesystem::path(state.card.root) / job.rel).string();
                auto started = copier.start(source, job.size, job.mtime_ms, job.targets);
                fresh.emplace(Pending{std::move(job), std::move(started)});
            }
            if (pending)
                finish_file(state, copier, std::move(*pending));
            pending = std::move(fresh);
        }
        if (pending)
            finish_file(state, copier, std::move(*pending));
    });
}

void backup_one(RunState& state, Copier& copier, const BackupJob& job) {
    state.current.with([&](std::optional<std::string>& c) { c = job.rel; });
    Target dst = job.dst;
    dst.deferred = false;
    std::vector<Target> targets{dst};
    Outcome result = copier.copy(job.src, job.size, job.mtime_ms, targets);
    const bool sidecar = job.sidecar.has_value();
    if (!result && std::holds_alternative<Differs>(result.error())) {
        targets[0].path = free_name(state, targets[0].path, sidecar);
        targets[0].mode = TargetMode::Write;
        result = copier.copy(job.src, job.size, job.mtime_ms, targets);
    }
    Target& t = targets[0];
    if (!result) {
        std::visit(
            [&](auto& err) {
                using E = std::decay_t<decltype(err)>;
                if constexpr (std::is_same_v<E, Differs>) {
                    state.files_done.fetch_add(1);
                    record_error(state, job.rel, plain(IngestErrKind::nameConflict));
                } else if constexpr (std::is_same_v<E, IngestErr>) {
                    record_file_error(state, job.rel, std::move(err));
                }
            },
            result.error());
        return;
    }
    const std::string& digest = *result;
    if (digest != job.hash) {
        if (t.mode == TargetMode::Write)
            (void)copier.ops.unlink(temp_name(state.tag, t.path).c_str());
        state.files_done.fetch_add(1);
        record_error(state, job.rel,
                     plain(IngestErrKind::backupMismatch,
                           fmt::format("{}: {} ≠ {}", utf8::lossy(job.src), digest, job.hash)));
        return;
    }
    if (t.mode == TargetMode::Compare) {
        t.verified = true;
    } else if (t.mode == TargetMode::Write) {
        if (auto placed = rename_into_place(state, t, sidecar); !placed) {
            record_file_error(state, job.rel, std::move(placed.error()));
            return;
        }
    }
    if (state.options.xmp && job.sidecar)
        write_sidecar(state, job.rel, sidecar_beside(t.path), shot_of(state, job.time_ms, job.stars));

    const std::string path = utf8::lossy(t.path);
    const auto index = state.record.with([&](CardRecord& r) -> std::optional<std::size_t> {
        const auto it = r.files.find(job.rel);
        if (it == r.files.end())
            return std::nullopt;
        auto& rec = it->second;
        rec.dests.resize(std::min<std::size_t>(rec.dests.size(), 1));
        rec.dests.push_back(path);
        if (state.options.verify) {
            // The first copy was just read whole and matched the card's digest.
            rec.verified = {true, t.verified};
        }
        rec.at_ms = now_ms();
        return rec.dests.size() - 1;
    });
    if (!index)
        return;
    if (state.options.verify && !t.verified) {
        state.verify_senders.with([&](std::vector<Sender<VerifyJob>>& senders) {
            if (*index < senders.size()) {
                state.verify_pending.fetch_add(1);
                if (!senders[*index].send(VerifyJob{job.rel, path, digest, *index}))
                    state.verify_pending.fetch_sub(1);
            }
        });
    }
    state.backed_up.fetch_add(1);
    state.files_done.fetch_add(1);
    if (state.sink) {
        FileDone done;
        done.rel = job.rel;
        done.dests = {utf8::lossy(job.src), path};
        done.hash = digest;
        done.time_ms = job.time_ms;
        done.kind = job.kind;
        done.stars = job.stars;
        state.sink(done);
    }
}

void backup_loop(RunState& state, std::atomic<bool>& cancel, const std::vector<BackupJob>& jobs,
                 std::atomic<std::size_t>& next, FileOps& ops, const ThreadStarter* start) {
    with_worker_lanes(state, 1, ops, start, [&](Lanes& lanes) {
        Copier copier{state, lanes, ops};
        while (!cancel.load() && state.dest_full.load() < 0) {
            const std::size_t index = next.fetch_add(1);
            if (index >= jobs.size() || cancel.load())
                break;
            backup_one(state, copier, jobs[index]);
        }
    });
}

} // namespace

void queue_backup(RunState& state, const Job& job, const std::string& digest) {
    if (job.targets.empty() || job.targets.front().deferred || digest.empty())
        return;
    const auto it =
        std::find_if(job.targets.begin(), job.targets.end(), [](const Target& t) { return t.deferred; });
    if (it == job.targets.end())
        return;
    BackupJob b;
    b.rel = job.rel;
    b.size = job.size;
    b.mtime_ms = job.mtime_ms;
    b.shot_ms = job.shot_ms;
    b.locked = job.locked;
    b.kind = job.kind;
    b.rating = job.rating;
    b.time_ms = job.time_ms;
    b.stars = job.stars;
    b.src = job.targets.front().path;
    b.hash = digest;
    b.dst = *it;
    const auto slot = static_cast<std::size_t>(it - job.targets.begin());
    if (slot < job.sidecars.size())
        b.sidecar = job.sidecars[slot];
    state.backup_jobs.with([&](std::vector<BackupJob>& list) { list.push_back(std::move(b)); });
}

void report_file_done(RunState& state, const Job& job, const std::string& digest, bool skipped) {
    if (!state.sink)
        return;
    FileDone done;
    done.rel = job.rel;
    for (const auto& t : job.targets)
        if (!t.deferred)
            done.dests.push_back(utf8::lossy(t.path));
    done.hash = digest;
    done.time_ms = job.time_ms;
    done.skipped = skipped;
    done.xmp = job.xmp;
    done.kind = job.kind;
    done.stars = job.stars;
    state.sink(done);
}

void copy_worker(RunState& state, const std::vector<Job>& jobs, std::atomic<std::size_t>& next) {
    copy_loop(state, jobs, next, FileOps::system(), nullptr);
}

void backup_worker(RunState& state, std::atomic<bool>& cancel, const std::vector<BackupJob>& jobs,
                   std::atomic<std::size_t>& next) {
    backup_loop(state, cancel, jobs, next, FileOps::system(), nullptr);
}

namespace detail {

void copy_worker_using(RunState& state, const std::vector<Job>& jobs, std::atomic<std::size_t>& next,
                       FileOps& ops, const ThreadStarter& start) {
    copy_loop(state, jobs, next, ops, &start);
}

void backup_worker_using(RunState& state, std::atomic<bool>& cancel, const std::vector<BackupJob>& jobs,
                         std::atomic<std::size_t>& next, FileOps& ops, const ThreadStarter& start) {
    backup_loop(state, cancel, jobs, next, ops, &start);
}

} // namespace detail
} // namespace kesta::ingest::engine
