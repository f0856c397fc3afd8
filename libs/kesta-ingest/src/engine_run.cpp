// One ingest run: the destination and space checks, the plan, the threads in their order, the
// ticker, the report, the run log and the final save.
#include <kesta/ingest/run.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <limits>
#include <thread>

#include <fcntl.h>

#include <fmt/format.h>

#include <kesta/base/clock.hpp>
#include <kesta/base/random.hpp>
#include <kesta/base/utf8.hpp>
#include <kesta/ingest/plan.hpp>
#include <kesta/ingest/report.hpp>
#include <kesta/ingest/verify.hpp>
#include <kesta/platform/volumes.hpp>

#include "engine_detail.hpp"
#include "kesta/base/path_text.hpp"

namespace kesta::ingest::engine {
namespace {

namespace fs = std::filesystem;
using error::IngestErrKind;

// Drives one run from the refusal checks to the saved record. run_using checks and probes the
// destinations, plans the jobs under the claims lock, then starts the verifiers, the ticker and
// the copiers, and joins them in an order that lets the verify queues drain. With a later backup,
// two more workers copy the collected backup jobs once the card phase is over. The threads meet in
// RunState: its counters feed the ticker, its record is saved during the run and again at the end,
// and its errors and full-disk mark shape the summary. A fatal finding before the copy empties the
// plan, yet the run is still logged and saved.
constexpr std::uint64_t kWindowNs = 3'000'000'000;
// Below this span the ticker shows a rate of 0: one 8 MB chunk landing within 1 ms would otherwise
// read as 8000 MB/s.
constexpr std::uint64_t kMinSpanNs = 200'000'000;
constexpr std::uint64_t kSaveEveryNs = 2'000'000'000;
// The card must have delivered this much before slowdown() judges any stage by its share of time.
constexpr std::uint64_t kSlowMinBytes = 8'388'608;
// The share of its threads' time a stage must take to be named as what holds the copy back.
constexpr double kBoundShare = 0.8;

IngestErr fatal_of(IngestErrKind kind, std::string detail = {}) {
    IngestErr e;
    e.kind = kind;
    e.detail = std::move(detail);
    return e;
}

// Resolves links so that two spellings of one folder compare equal; a path that cannot be resolved
// is compared as written.
std::string canonical_or(const std::string& p) {
    std::error_code ec;
    const fs::path c = fs::canonical(p, ec);
    return ec ? p : c.string();
}

// Returns the first reason to refuse the run, or nothing. The folder test comes before the path
// comparisons, and the paths are compared in resolved form so that a link leading onto the card is
// caught too.
std::optional<IngestErr> check_dests(const CardInfo& card, const RunOptions& options) {
    if (options.dests.empty() || options.dests.size() > 2)
        return fatal_of(IngestErrKind::destCount, fmt::format("{}", options.dests.size()));
    const std::string root = canonical_or(card.root);
    std::vector<std::string> canon;
    for (const auto& d : options.dests) {
        std::error_code ec;
        if (!fs::is_directory(d, ec))
            return fatal_of(IngestErrKind::destMissing, d);
        canon.push_back(canonical_or(d));
        if (path_within(canon.back(), root))
            return fatal_of(IngestErrKind::destOnCard, d);
    }
    // Tested both ways, since either folder may contain the other: /a with /a/b is refused in both
    // orders.
    if (canon.size() == 2 && (path_within(canon[0], canon[1]) || path_within(canon[1], canon[0])))
        return fatal_of(IngestErrKind::destSame);
    return std::nullopt;
}

// Where a refused run leaves its report: each destination that is a folder, never one on the card
// (nothing is written to a card), each folder once however it was named.
std::vector<std::string> refusal_dirs(const CardInfo& card, const RunOptions& options) {
    const std::string root = canonical_or(card.root);
    std::vector<std::string> out, seen;
    for (const auto& d : options.dests) {
        std::error_code ec;
        if (!fs::is_directory(d, ec))
            continue;
        const std::string canon = canonical_or(d);
        // Compared in resolved form but returned as the user wrote it, so the report paths keep
        // the familiar spelling.
        if (path_within(canon, root) || std::find(seen.begin(), seen.end(), canon) != seen.end())
            continue;
        seen.push_back(canon);
        out.push_back(d);
    }
    return out;
}

// Decimal gigabytes with one digit: 12,340,000,000 bytes give "12.3".
std::string gb(std::uint64_t bytes) {
    return fmt::format("{:.1f}", static_cast<double>(bytes) / 1e9);
}

// Each destination takes a file before the run starts: a folder on a read-only mount (or one the
// user may not write) ends the run at once, naming it, instead of failing every file and leaving
// the healthy destination without its copies. The probe is created new and removed again.
std::optional<IngestErr> probe_dests(const RunOptions& options, ingest::detail::FileOps& ops) {
    for (const auto& d : options.dests) {
        const std::string suffix = random_hex(6).value_or("0");
        const std::string probe = (fs::path(d) / (".zelvik-probe-" + suffix)).string();
        // O_EXCL makes an existing name fail instead of being opened, so the unlink below removes
        // a file this call created.
        const int fd = ops.open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return IngestErr::io(IngestErrKind::write, fs::path(d),
                                 std::error_code(errno, std::generic_category()));
        ops.close(fd);
        (void)ops.unlink(probe.c_str());
    }
    return std::nullopt;
}

// The fatal error of a destination that ran out of space mid-run: what it still lacked (the jobs
// with a copy there that the record does not hold) and what it has left.
IngestErr full_dest(const RunOptions& options, const std::vector<Job>& jobs, const CardRecord& record,
                    std::size_t j, const RunEnv& env, const std::optional<IngestErr>& cause) {
    std::uint64_t missing = 0;
    for (const auto& job : jobs) {
        // A kept copy needs no new room, and a job may have fewer targets than there are
        // destinations.
        if (j >= job.targets.size() || job.targets[j].mode == TargetMode::Keep)
            continue;
        const auto it = record.files.find(job.rel);
        const bool there =
            it != record.files.end() &&
            std::any_of(it->second.dests.begin(), it->second.dests.end(),
                        [&](const std::string& p) { return path_within(p, options.dests[j]); });
        // With three 10 GB files to write and one of them already recorded under this destination,
        // 20 GB are reported as missing.
        if (!there)
            missing += job.size;
    }
    const std::uint64_t available = env.free_space(options.dests[j]).value_or(0);
    IngestErr e = fatal_of(IngestErrKind::noSpace,
                           fmt::format("{}: {} GB / {} GB", options.dests[j], gb(missing), gb(available)));
    // The system's own word for it, as the write that met the full disk heard it.
    if (cause) {
        e.os = cause->os;
        e.os_text = cause->os_text;
    }
    return e;
}

std::vector<std::string> show_dirs_of(const RunOptions& options, const std::vector<Job>& jobs) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < options.dests.size(); ++i) {
        const auto base = path_components(options.dests[i]);
        std::optional<std::vector<std::string>> common;
        for (const auto& job : jobs) {
            if (i >= job.targets.size())
                continue;
            auto parts = path_components(job.targets[i].path);
            // The path must lie under the destination and have at least a file name beyond it,
            // which also keeps the range built below from running backwards.
            if (parts.size() < base.size() + 1 || !std::equal(base.begin(), base.end(), parts.begin()))
                continue;
            std::vector<std::string> folder(parts.begin() + static_cast<std::ptrdiff_t>(base.size()),
                                            parts.end() - 1);
            // The first file sets the whole folder as the candidate; later files can shorten it
            // but not lengthen it.
            if (!common) {
                common = std::move(folder);
                continue;
            }
            std::size_t n = 0;
            while (n < common->size() && n < folder.size() && (*common)[n] == folder[n])
                ++n;
            common->resize(n);
        }
        fs::path dir = options.dests[i];
        if (common)
            for (const auto& c : *common)
                dir /= c;
        out.push_back(dir.string());
    }
    return out;
}

std::uint64_t steady_ns() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

} // namespace

RunEnv RunEnv::system() {
    RunEnv env;
    env.wall_ms = [] { return now_ms(); };
    env.mono_ns = steady_ns;
    env.free_space = [](const fs::path& p) { return platform::free_space(p); };
    return env;
}

// The save mutex spans both the copy and the write. Otherwise one thread could copy the record, a
// second could copy and save a newer one, and the first would then overwrite it with the older
// state. The record's own lock is held just for the copy, so workers do not wait for the disk.
Result<void, store::IoError> save_snapshot(RunState& state, const store::Store& store) {
    std::lock_guard lock(state.save_mutex);
    const CardRecord snapshot = state.record.with([](CardRecord& r) { return r; });
    return store.save(snapshot);
}

void ticker(RunState& state, const store::Store& store, const RunEnv& env, std::stop_token stop,
            std::uint64_t workers, std::uint64_t started_ns) {
    std::deque<std::pair<std::uint64_t, std::uint64_t>> samples;
    std::uint64_t last_save = env.mono_ns();
    for (;;) {
        // Read before the counters, so a stop request still gets one full round and the last
        // progress event carries the final figures.
        const bool stopping = stop.stop_requested();
        const std::uint64_t now = env.mono_ns();
        const std::uint64_t done = state.bytes_done.load();
        samples.emplace_back(now, done);
        // Drops samples older than the window but keeps at least two, so that slow ticks still
        // leave a span to measure. With samples at 0, 1, 2, 3 and 4 s the one at 0 goes, and the
        // rate covers 1 to 4 s.
        while (samples.size() >= 3 && now - samples.front().first > kWindowNs)
            samples.pop_front();
        const auto& [t0, b0] = samples.front();
        const std::uint64_t span = now - t0;
        // The backup phase sets bytes_done back to 0, so the count can lie below the oldest
        // sample. That reads as a rate of 0 instead of a wrapped, huge unsigned difference.
        const double rate = span >= kMinSpanNs ? static_cast<double>(done > b0 ? done - b0 : 0) /
                                                     (static_cast<double>(span) / 1e9)
                                               : 0.0;
        Progress p;
        p.bytes_done = done;
        p.bytes_total = state.bytes_total.load();
        p.files_done = state.files_done.load();
        p.files_total = state.files_total.load();
        p.skipped = state.skipped.load();
        p.verify_pending = state.verify_pending.load();
        p.repaired = state.repaired.load();
        p.backup = state.backup_phase.load();
        // No estimate is set at a standstill, where the division would give a huge or infinite
        // time. With 600 MB left at 150 MB/s it gives 4 s.
        if (rate > 1.0)
            p.eta_s = static_cast<double>(p.bytes_total > done ? p.bytes_total - done : 0) / rate;
        p.mbps = rate / 1e6;
        p.errors = state.errors.with([](std::vector<IngestErr>& e) { return e.size(); });
        p.current = state.current.with([](std::optional<std::string>& c) { return c; });
        p.slow = detail::slowdown(state, now > started_ns ? now - started_ns : 0, workers, p.mbps);
        if (state.sink)
            state.sink(p);
        // A failed save is ignored here because the record is written again later, and run_using
        // reports a failure of the final save.
        if (now - last_save > kSaveEveryNs) {
            (void)save_snapshot(state, store);
            last_save = now;
        }
        if (stopping)
            return;
        if (env.sleep)
            env.sleep(env.tick_ns);
        else
            (void)sleep_unless_stopped(stop, std::chrono::nanoseconds(env.tick_ns));
    }
}

RunSummary run(const CardInfo& card, const RunOptions& options, const store::Store& store,
               std::atomic<bool>& cancel, const EventSink& sink, const RunEnv& env) {
    return detail::run_using(card, options, store, cancel, sink, env, nullptr);
}

namespace detail {

// Names the one stage that holds the copy back, or nothing. A slow USB link wins outright;
// otherwise it is the stage with the largest share of the worker time, if that reaches
// kBoundShare. With 2 workers after 10 s there are 20 s of thread time: 17 s of card reading make
// 0.85 and name the card, unless a destination reaches as much.
std::optional<Slowdown> slowdown(const RunState& state, std::uint64_t age_ns, std::uint64_t workers,
                                 double copy_mbps) {
    if (state.backup_phase.load())
        return std::nullopt;
    if (const auto link = state.card.volume.usb_link_mbps; link && *link <= 480)
        return Usb2{*link};
    const std::uint64_t card_bytes = state.card_bytes.load();
    // Written as a negated comparison so that a NaN rate is turned away as well as zero; age_ns
    // and workers are divisors further down.
    if (age_ns == 0 || workers == 0 || card_bytes < kSlowMinBytes || !(copy_mbps > 0))
        return std::nullopt;
    // Keeps age_ns * workers below from overflowing.
    if (age_ns > std::numeric_limits<std::uint64_t>::max() / workers)
        return std::nullopt;
    // A stage holds the copy back when the workers' threads for it (a card reader each, a writer
    // each per destination) spend nearly all the run on it; a stage that had time to spare is not
    // what the copy waits for, however slow its own figure looks.
    const double worker_ns = static_cast<double>(age_ns * workers);
    const double seconds = static_cast<double>(age_ns) / 1e9;
    const auto share = [&](std::uint64_t ns) { return static_cast<double>(ns) / worker_ns; };
    // What the stage moved over the run, at most what the copy moves now.
    const auto figure = [&](std::uint64_t bytes) {
        // A stage that moved 5 GB in 50 s averages 100 MB/s, but if the copy now runs at 80 MB/s,
        // 80 is shown.
        return static_cast<float>(std::min(static_cast<double>(bytes) / seconds / 1e6, copy_mbps));
    };
    // With a later backup the second destination is not written during the card phase, so it is
    // left out of the comparison.
    const std::size_t written =
        state.options.backup_later ? 1 : std::min<std::size_t>(state.options.dests.size(), 2);
    std::optional<Slowdown> named;
    double most = kBoundShare;
    if (const double card = share(state.card_ns.load()); card >= most) {
        most = card;
        named = Card{figure(card_bytes)};
    }
    for (std::size_t k = 0; k < written; ++k)
        if (const double dest = share(state.dest_ns[k].load()); dest >= most) {
            most = dest;
            named = Dest{static_cast<std::uint8_t>(k), figure(state.dest_bytes[k].load())};
        }
    return named;
}

// Carries out the whole run. When files is given, the probe, the copiers, the verifiers and the
// backup workers use it in place of the system's file calls. A refused run passes through the same
// closing steps, so callers get a filled summary either way.
RunSummary run_using(const CardInfo& card, const RunOptions& options, const store::Store& store,
                     std::atomic<bool>& cancel, const EventSink& sink, const RunEnv& env, FileLayer* files) {
    RunSummary summary;
    summary.started_ms = env.wall_ms();
    const std::uint64_t started_ns = env.mono_ns();
    const platform::CardVolumes& volumes = env.volumes ? *env.volumes : platform::CardVolumes::system();

    RunState state(card, options, cancel, sink, store.load(card), env.claims ? env.claims->join() : nullptr);
    state.store = &store;
    summary.fatal = check_dests(card, options);
    // Probed after the checks have passed, so no probe file is created on the card or in a folder
    // that was refused.
    if (!summary.fatal)
        summary.fatal = probe_dests(options, files ? files->ops : ingest::detail::FileOps::system());
    if (!summary.fatal)
        state.mark_card(volumes);

    std::vector<Job> jobs;
    if (!summary.fatal) {
        // One run lock at a time: the record's files are copied out before taken is locked.
        const auto files = state.record.with([](CardRecord& r) { return r.files; });
        jobs = state.taken.with([&](Taken& taken) { return plan(card, options, files, taken); });
    }

    // Bytes still to be written at each destination. Kept copies and files waiting to be compared
    // already occupy their space and do not count; a 4 GB file new to both destinations adds 4 GB
    // to each.
    std::vector<std::uint64_t> needed(options.dests.size(), 0);
    for (const auto& job : jobs)
        for (std::size_t j = 0; j < job.targets.size() && j < needed.size(); ++j)
            if (job.targets[j].mode == TargetMode::Write)
                needed[j] += job.size;
    if (!summary.fatal) {
        for (std::size_t j = 0; j < options.dests.size(); ++j) {
            const auto available = env.free_space(options.dests[j]);
            // A destination whose free space cannot be read is not refused for it.
            if (available && *available < needed[j] + kSpaceMargin) {
                summary.fatal =
                    fatal_of(IngestErrKind::noSpace, fmt::format("{}: {} GB / {} GB", options.dests[j],
                                                                 gb(needed[j]), gb(*available)));
                break;
            }
        }
    }
    // Without jobs the totals below come out as 0 and the planned folders fall back to the bare
    // destinations.
    if (summary.fatal)
        jobs.clear();

    state.files_total.store(jobs.size());
    std::uint64_t bytes_total = 0;
    // A file counts once however many destinations it goes to, matching the single read of it from
    // the card.
    for (const auto& job : jobs)
        if (std::any_of(job.targets.begin(), job.targets.end(), [](const Target& t) { return t.selected(); }))
            bytes_total += job.size;
    state.bytes_total.store(bytes_total);
    const std::uint64_t workers = effective_workers(options, card);

    std::vector<Receiver<VerifyJob>> receivers;
    // One queue per destination. The senders live in the run state, where the workers can reach
    // them, and the receivers stay here for the verifier threads.
    if (options.verify && !summary.fatal) {
        state.verify_senders.with([&](std::vector<Sender<VerifyJob>>& senders) {
            for (std::size_t i = 0; i < options.dests.size(); ++i) {
                auto [tx, rx] = channel<VerifyJob>();
                senders.push_back(std::move(tx));
                receivers.push_back(std::move(rx));
            }
        });
    }
    summary.show_dirs = show_dirs_of(options, jobs);

    std::uint64_t card_phase_bytes = 0;
    if (!summary.fatal) {
        std::vector<std::jthread> verifiers;
        for (std::size_t i = 0; i < receivers.size(); ++i) {
            const bool ssd =
                card::volume_info(options.dests[i], volumes).solid_state == card::SolidState::yes;
            // Two readers where the disk is known to be solid state, one otherwise, since parallel
            // reads make a spinning disk seek. Each thread keeps a pointer into receivers, so that
            // vector must not grow from here on.
            for (int k = 0; k < (ssd ? 2 : 1); ++k)
                verifiers.emplace_back([&state, files, rx = &receivers[i]] {
                    if (files)
                        verifier_with(*rx, state, files->ops);
                    else
                        verifier(*rx, state);
                });
        }
        std::jthread tick(
            [&](std::stop_token stop) { ticker(state, store, env, stop, workers, started_ns); });
        {
            // The shared index hands out the jobs. It is declared before the threads so that it
            // outlives them: leaving this block joins the copiers, and the counters read after it
            // are final for the card phase.
            std::atomic<std::size_t> next{0};
            std::vector<std::jthread> copiers;
            for (std::uint64_t i = 0; i < workers; ++i)
                copiers.emplace_back([&] {
                    if (files)
                        copy_worker_using(state, jobs, next, files->ops, files->start);
                    else
                        copy_worker(state, jobs, next);
                });
        }
        // Taken now because the backup phase starts the same counter again from 0.
        card_phase_bytes = state.bytes_done.load();
        // Moved out of the shared state, so the backup workers can read the list without its lock.
        const auto backups =
            state.backup_jobs.with([](std::vector<BackupJob>& b) { return std::exchange(b, {}); });
        if (options.backup_later && options.dests.size() == 2) {
            (void)save_snapshot(state, store);
            const CardRecord snapshot = state.record.with([](CardRecord& r) { return r; });
            const CardStatus status = store::card_status(card, snapshot, volumes);
            summary.card_done_ms = env.wall_ms();
            const std::uint64_t errors =
                state.errors.with([](std::vector<IngestErr>& e) { return e.size(); });
            if (sink)
                sink(CardDone{status, errors, backups.size(), state.card_removed.load()});
            if (!backups.empty() && !cancel.load()) {
                std::uint64_t total = 0;
                for (const auto& b : backups)
                    total += b.size;
                // From here progress describes the backup alone: the totals become those of the
                // queued backups and the done counters start over.
                state.bytes_total.store(total);
                state.files_total.store(backups.size());
                state.bytes_done.store(0);
                state.files_done.store(0);
                state.backup_phase.store(true);
                std::atomic<std::size_t> next{0};
                const auto body = [&] {
                    if (files)
                        backup_worker_using(state, cancel, backups, next, files->ops, files->start);
                    else
                        backup_worker(state, cancel, backups, next);
                };
                // Both threads are joined at the end of this block, while the index and the
                // closure they use still exist.
                std::jthread a(body);
                std::jthread b(body);
            }
        }
        // Dropping the senders closes the queues, which lets the verifiers finish; with them still
        // open the join below would wait forever. By now the copiers and backup workers are
        // joined, so nobody can still be sending.
        state.verify_senders.with([](std::vector<Sender<VerifyJob>>& s) { s.clear(); });
        verifiers.clear(); // joins them once their queues are drained
        // Stopped after the verifiers, so progress keeps coming while they drain and the last tick
        // sees their final counts. The end of the block joins it.
        tick.request_stop();
    }

    summary.finished_ms = env.wall_ms();
    // Covers verification and backup as well as the copy, so the summary's rate is lower than the
    // copy's own whenever those take extra time.
    const std::uint64_t elapsed_ns = env.mono_ns() - started_ns;
    summary.copied = state.copied.load();
    summary.skipped = state.skipped.load();
    summary.backed_up = state.backed_up.load();
    summary.errors = state.errors.with([](std::vector<IngestErr>& e) { return e; });
    summary.repaired = state.repairs.with([](std::vector<Repair>& r) { return r; });
    // The card's bytes once: a backup that copied what the card phase read adds nothing, one of a
    // file whose first copy was there before the run is all that run moved of it.
    summary.bytes_copied = card_phase_bytes + state.backup_only_bytes.load();
    summary.elapsed_ms = elapsed_ns / 1'000'000;
    summary.mbps = elapsed_ns == 0 ? 0.0
                                   : static_cast<double>(summary.bytes_copied) /
                                         (static_cast<double>(elapsed_ns) / 1e9) / 1e6;
    summary.cancelled = cancel.load();
    summary.card_removed = state.card_removed.load();
    CardRecord record = state.record.with([](CardRecord& r) { return r; });
    summary.status = store::card_status(card, record, volumes);
    // A run refused before the copy leaves its report at each destination that can take one, so
    // the disks say why nothing was copied; one that a fatal error stopped says what was copied
    // until then and why it stopped.
    summary.refused = summary.fatal.has_value();
    // Comes after refused is set, so a disk that filled up mid-run yields a fatal error without
    // marking the run as refused. A negative index means that no destination ran full.
    if (const int full = state.dest_full.load(); full >= 0 && !summary.fatal)
        summary.fatal = full_dest(options, jobs, record, static_cast<std::size_t>(full), env,
                                  state.full_error.with([](std::optional<IngestErr>& e) { return e; }));

    if (summary.refused) {
        // The planned folders mean nothing for a refused run, and a destination may be missing or
        // on the card, so the list is replaced by the folders that can hold a report.
        summary.show_dirs = refusal_dirs(card, options);
        summary.reports = report::write(card, options, summary, record);
    } else if (summary.copied > 0 || summary.skipped > 0 || !summary.errors.empty() || summary.fatal) {
        summary.reports = report::write(card, options, summary, record);
    }

    std::lock_guard save_lock(state.save_mutex);
    // Appended after the report is written, because the log entry holds the report paths. The
    // local copy is then taken afresh, so the record being saved includes this run.
    state.record.with([&](CardRecord& r) {
        r.runs.push_back({summary.started_ms, summary.finished_ms, options.show, summary.copied,
                          summary.skipped, summary.errors.size(), summary.reports});
        // Drops the oldest entries: at one over the limit the first one goes.
        if (r.runs.size() > kMaxRunLogs)
            r.runs.erase(r.runs.begin(), r.runs.end() - static_cast<std::ptrdiff_t>(kMaxRunLogs));
        record = r;
    });
    // The report and the log entry already exist at this point, so a failure here shows up in the
    // returned summary alone.
    if (auto saved = store.save(record); !saved) {
        IngestErr e = fatal_of(IngestErrKind::saveRecord, saved.error().text());
        summary.errors.push_back(std::move(e));
    }
    return summary;
}

} // namespace detail
} // namespace kesta::ingest::engine
