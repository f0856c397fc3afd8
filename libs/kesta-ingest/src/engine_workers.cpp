// The copy and backup workers: which file each takes, and everything that happens to a file after
// its bytes reached the lanes.
#include <kesta/ingest/run.hpp>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <kesta/base/clock.hpp>
#include <kesta/base/utf8.hpp>
#include <kesta/ingest/lanes.hpp>
#include <kesta/ingest/verify.hpp>
#include <kesta/ingest/xmp.hpp>

#include "engine_detail.hpp"
#include "engine_place.hpp"

namespace kesta::ingest::engine {
namespace {

using detail::Copier;
using detail::Got;
using detail::Member;
using detail::Spot;
using error::IngestErrKind;
using ingest::detail::FileOps;
using ingest::detail::ThreadStarter;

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

void write_sidecar(RunState& state, const std::string& rel, const std::string& path,
                   const xmp::XmpShot& shot) {
    auto written = xmp::write_new(path, *state.options.xmp, shot);
    if (!written) {
        IngestErr err = IngestErr::io(IngestErrKind::xmp, std::filesystem::path(path), written.error());
        if (!detail::destination_full(state, err))
            record_error(state, rel, std::move(err));
    }
}

void with_worker_lanes(RunState& state, std::size_t writes, FileOps& ops, const ThreadStarter* start,
                       const std::function<void(Lanes&)>& body) {
    if (start)
        detail::with_lanes_using(state, writes, body, ops, *start);
    else
        with_lanes(state, writes, body);
}

// The runs of consecutive entries with one non-zero group number; an entry of group 0 is alone.
template <class T>
std::vector<std::pair<std::size_t, std::size_t>> groups_of(const std::vector<T>& list) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!out.empty() && list[i].group != 0 && list[i].group == list[out.back().first].group)
            out.back().second = i + 1;
        else
            out.emplace_back(i, i + 1);
    }
    return out;
}

// A skipped file's kept copies that were never read back (a run with read-back off, or cut off
// during its read-back): queued for the verifiers now, against the digest the record holds, so the
// card can still become safe; a copy that no longer matches is written again by the verifier.
void verify_kept(RunState& state, const Job& job) {
    if (!state.options.verify || !job.known_hash)
        return;
    std::vector<std::pair<std::size_t, VerifyJob>> queue; // sender index, job
    state.record.with([&](CardRecord& r) {
        const auto it = r.files.find(job.rel);
        if (it == r.files.end())
            return;
        const auto& rec = it->second;
        for (std::size_t j = 0; j < job.targets.size(); ++j) {
            const Target& t = job.targets[j];
            if (t.mode != TargetMode::Keep || t.verified)
                continue;
            const auto at = std::find(rec.dests.begin(), rec.dests.end(), utf8::lossy(t.path));
            if (at == rec.dests.end())
                continue;
            const auto k = static_cast<std::size_t>(at - rec.dests.begin());
            // Not read back yet, or read back wrong and left so by a check of the copies.
            if (store::copy_state(rec, k) != store::CopyState::Verified)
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

std::optional<BackupJob> backup_of(const Job& job, const std::string& digest) {
    if (job.targets.empty() || job.targets.front().deferred || digest.empty())
        return std::nullopt;
    const auto it =
        std::find_if(job.targets.begin(), job.targets.end(), [](const Target& t) { return t.deferred; });
    if (it == job.targets.end())
        return std::nullopt;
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
    b.group = job.group;
    const auto slot = static_cast<std::size_t>(it - job.targets.begin());
    if (slot < job.sidecars.size())
        b.sidecar = job.sidecars[slot];
    return b;
}

// A copied file once its group is in place: its sidecars beside its final names, its record,
// its read-back and its deferred copy.
void land_copied(RunState& state, const Job& job, const std::string& digest,
                 std::vector<BackupJob>& backups) {
    const bool deferred = any_deferred(job.targets);
    if (state.options.xmp && !job.sidecars.empty()) {
        const auto shot = shot_of(state, job.time_ms, job.stars);
        for (std::size_t i = 0; i < job.sidecars.size(); ++i)
            if (i != 1 || !deferred)
                write_sidecar(state, job.rel,
                              i < job.targets.size() ? sidecar_beside(job.targets[i].path) : job.sidecars[i],
                              shot);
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
    rec.at_ms = now_ms();
    const auto dests = rec.dests;
    state.record.with([&](CardRecord& r) {
        // Each copy says what is known of it, read-back off or on: a compared one was read whole, a
        // kept one keeps what the record said, a written one is not read back yet.
        const auto old = r.files.find(job.rel);
        std::size_t i = 0;
        for (const auto& t : job.targets) {
            if (t.deferred)
                continue;
            store::CopyState copy = t.verified ? store::CopyState::Verified : store::CopyState::NotReadBack;
            if (t.mode == TargetMode::Keep && old != r.files.end()) {
                const auto& before = old->second;
                const auto at = std::find(before.dests.begin(), before.dests.end(), dests[i]);
                if (at != before.dests.end())
                    copy = store::copy_state(before, static_cast<std::size_t>(at - before.dests.begin()));
            }
            store::set_copy_state(rec, i, copy);
            ++i;
        }
        r.files[job.rel] = std::move(rec);
    });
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
    if (auto b = backup_of(job, digest))
        backups.push_back(std::move(*b));
    state.copied.fetch_add(1);
    state.files_done.fetch_add(1);
    report_file_done(state, job, digest, false);
}

void land_skipped(RunState& state, const Job& job, std::vector<BackupJob>& backups) {
    state.skipped.fetch_add(1);
    state.files_done.fetch_add(1);
    const std::string known = job.known_hash.value_or("");
    verify_kept(state, job);
    if (auto b = backup_of(job, known)) {
        b->first_kept = true;
        backups.push_back(std::move(*b));
    }
    report_file_done(state, job, known, true);
}

// A stem group one copy worker has taken: its planned jobs and where each member stands.
struct Open {
    std::vector<Job> jobs;
    std::vector<Member> members;
    std::vector<bool> moved; // destinations where a compared file differed
    std::size_t waiting = 0; // members without an answer yet
};

std::shared_ptr<Open> open_group(RunState& state, const std::vector<Job>& jobs, std::size_t from,
                                 std::size_t to) {
    auto g = std::make_shared<Open>();
    for (std::size_t i = from; i < to; ++i) {
        const Job& job = jobs[i];
        g->jobs.push_back(job);
        Member m;
        m.rel = job.rel;
        m.source = (std::filesystem::path(state.card.root) / job.rel).string();
        m.size = job.size;
        m.mtime_ms = job.mtime_ms;
        m.targets = job.targets;
        m.ext = job.targets.empty() ? std::string() : detail::extension_of(job.targets.front().path);
        m.sidecar = !job.sidecars.empty();
        // A file with a kept copy must read as the record says, or the card has changed.
        if (job.known_hash && std::any_of(job.targets.begin(), job.targets.end(),
                                          [](const Target& t) { return t.mode == TargetMode::Keep; }))
            m.digest = job.known_hash;
        g->members.push_back(std::move(m));
    }
    g->moved.assign(state.options.dests.size(), false);
    g->waiting = g->members.size();
    return g;
}

// A file whose copy has been started (or failed to start), taken to its answer.
struct Flight {
    std::shared_ptr<Open> group;
    std::size_t k = 0;
    Result<PendingCopy, IngestErr> started;
};

void collect(RunState& state, Copier& copier, Flight flight) {
    Open& g = *flight.group;
    Member& m = g.members[flight.k];
    auto result = copier.finish(std::move(flight.started));
    --g.waiting;
    if (result) {
        detail::take_copied(state, copier.ops, m, *result, IngestErrKind::cardChanged);
        return;
    }
    std::visit(
        [&](auto& err) {
            using E = std::decay_t<decltype(err)>;
            if constexpr (std::is_same_v<E, Differs>) {
                // Something else stands under a planned name: the group moves on at every
                // destination where a compared file stood, the matching ones included.
                if (stopping(state)) {
                    m.got = Got::Stopped;
                    return;
                }
                m.got = Got::Differs;
                for (std::size_t j = 0; j < m.targets.size() && j < g.moved.size(); ++j)
                    if (m.targets[j].mode == TargetMode::Compare && !m.targets[j].deferred)
                        g.moved[j] = true;
            } else if constexpr (std::is_same_v<E, IngestErr>) {
                m.got = detail::file_failed(state, m.rel, std::move(err)) ? Got::Failed : Got::Stopped;
            } else {
                m.got = Got::Stopped;
            }
        },
        result.error());
}

// Puts the group's copies in place, then lands each member in card order; its deferred copies go
// to the backup list together, so a backup worker takes the group as one too.
void finish_group(RunState& state, Copier& copier, Open& g) {
    for (auto& m : g.members)
        if (m.got == Got::Waiting)
            m.got = Got::Stopped; // a stop came before it was taken
    detail::place_group(state, copier, g.members, g.moved, IngestErrKind::cardChanged);
    std::vector<BackupJob> backups;
    for (std::size_t k = 0; k < g.members.size(); ++k) {
        Member& m = g.members[k];
        Job& job = g.jobs[k];
        if (m.got != Got::Copied && m.got != Got::Skipped)
            continue;
        job.targets = m.targets;
        if (m.got == Got::Skipped && !m.rewritten)
            land_skipped(state, job, backups);
        else
            land_copied(state, job, m.digest.value_or(""), backups);
    }
    if (!backups.empty())
        state.backup_jobs.with([&](std::vector<BackupJob>& list) {
            for (auto& b : backups)
                list.push_back(std::move(b));
        });
}

void copy_loop(RunState& state, const std::vector<Job>& jobs, std::atomic<std::size_t>& next, FileOps& ops,
               const ThreadStarter* start) {
    const auto groups = groups_of(jobs);
    with_worker_lanes(state, state.options.dests.size(), ops, start, [&](Lanes& lanes) {
        Copier copier{state, lanes, ops};
        // The groups taken and not yet in place, oldest first: at most the one whose last file
        // is in flight and the one being started.
        std::deque<std::shared_ptr<Open>> open;
        std::shared_ptr<Open> current;
        std::size_t k = 0;
        std::optional<Flight> pending;
        const auto settle = [&] {
            while (!open.empty() && open.front()->waiting == 0) {
                finish_group(state, copier, *open.front());
                open.pop_front();
            }
        };
        for (;;) {
            std::optional<Flight> fresh;
            if (stopping(state))
                break;
            if (!current || k == current->members.size()) {
                const std::size_t index = next.fetch_add(1);
                if (index >= groups.size())
                    break;
                current = open_group(state, jobs, groups[index].first, groups[index].second);
                open.push_back(current);
                k = 0;
            }
            Member& m = current->members[k];
            if (stopping(state)) {
                // Taken too late: neither counted nor reported.
                m.got = Got::Stopped;
                --current->waiting;
            } else if (std::none_of(m.targets.begin(), m.targets.end(),
                                    [](const Target& t) { return t.selected(); })) {
                m.got = Got::Skipped;
                detail::take_copied(state, ops, m, {}, IngestErrKind::cardChanged);
                --current->waiting;
            } else {
                state.current.with([&](std::optional<std::string>& c) { c = m.rel; });
                fresh.emplace(Flight{current, k, copier.start(m.source, m.size, m.mtime_ms, m.targets)});
            }
            ++k;
            if (pending)
                collect(state, copier, std::move(*pending));
            pending = std::move(fresh);
            settle();
        }
        if (pending)
            collect(state, copier, std::move(*pending));
        // What a stop left untaken is not copied; the rest of the group goes in place.
        for (auto& g : open) {
            for (auto& m : g->members)
                if (m.got == Got::Waiting)
                    --g->waiting;
            finish_group(state, copier, *g);
        }
    });
}

// One backed-up file once its group is in place at the second destination.
void land_backup(RunState& state, const BackupJob& job, const Target& t) {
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
        // The first copy was just read whole and matched the card's digest; the second was read
        // back only when an existing file of its name was compared.
        rec.verified = {true, t.verified};
        rec.read_back = {true, t.verified};
        rec.at_ms = now_ms();
        return rec.dests.size() - 1;
    });
    if (!index)
        return;
    if (state.options.verify && !t.verified) {
        state.verify_senders.with([&](std::vector<Sender<VerifyJob>>& senders) {
            if (*index < senders.size()) {
                state.verify_pending.fetch_add(1);
                if (!senders[*index].send(VerifyJob{job.rel, path, job.hash, *index}))
                    state.verify_pending.fetch_sub(1);
            }
        });
    }
    state.backed_up.fetch_add(1);
    state.files_done.fetch_add(1);
    if (job.first_kept)
        state.backup_only_bytes.fetch_add(job.size);
    if (state.sink) {
        FileDone done;
        done.rel = job.rel;
        done.dests = {utf8::lossy(job.src), path};
        done.hash = job.hash;
        done.time_ms = job.time_ms;
        done.kind = job.kind;
        done.stars = job.stars;
        state.sink(done);
    }
}

void backup_group(RunState& state, Copier& copier, const std::vector<BackupJob>& jobs, std::size_t from,
                  std::size_t to) {
    std::vector<Member> members;
    std::vector<bool> moved(1, false);
    for (std::size_t i = from; i < to; ++i) {
        const BackupJob& job = jobs[i];
        Member m;
        m.rel = job.rel;
        m.source = job.src;
        m.size = job.size;
        m.mtime_ms = job.mtime_ms;
        Target dst = job.dst;
        dst.deferred = false;
        m.targets = {dst};
        m.ext = detail::extension_of(dst.path);
        m.digest = job.hash;
        m.sidecar = job.sidecar.has_value();
        state.current.with([&](std::optional<std::string>& c) { c = job.rel; });
        auto result = copier.copy(m.source, m.size, m.mtime_ms, m.targets);
        if (result) {
            detail::take_copied(state, copier.ops, m, *result, IngestErrKind::backupMismatch);
        } else if (std::holds_alternative<Differs>(result.error())) {
            m.got = Got::Differs;
            moved[0] = true;
        } else if (auto* err = std::get_if<IngestErr>(&result.error())) {
            m.got = detail::file_failed(state, m.rel, std::move(*err)) ? Got::Failed : Got::Stopped;
        } else {
            m.got = Got::Stopped;
        }
        members.push_back(std::move(m));
    }
    detail::place_group(state, copier, members, moved, IngestErrKind::backupMismatch);
    for (std::size_t k = 0; k < members.size(); ++k)
        if (members[k].got == Got::Copied)
            land_backup(state, jobs[from + k], members[k].targets[0]);
}

void backup_loop(RunState& state, std::atomic<bool>& cancel, const std::vector<BackupJob>& jobs,
                 std::atomic<std::size_t>& next, FileOps& ops, const ThreadStarter* start) {
    const auto groups = groups_of(jobs);
    with_worker_lanes(state, 1, ops, start, [&](Lanes& lanes) {
        Copier copier{state, lanes, ops};
        while (!cancel.load() && state.dest_full.load() < 0) {
            const std::size_t index = next.fetch_add(1);
            if (index >= groups.size() || cancel.load())
                break;
            backup_group(state, copier, jobs, groups[index].first, groups[index].second);
        }
    });
}

} // namespace

void queue_backup(RunState& state, const Job& job, const std::string& digest) {
    if (auto b = backup_of(job, digest))
        state.backup_jobs.with([&](std::vector<BackupJob>& list) { list.push_back(std::move(*b)); });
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
