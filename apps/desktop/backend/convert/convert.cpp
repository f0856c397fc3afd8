/*
 * Converts a selection of library items on a background thread, one job at a time per feature.
 * start() claims the feature's slot with a fresh cancel flag, checks the items on the caller's
 * thread and hands the accepted ones to a job thread. That thread runs them through a worker pool,
 * collects the outcomes into a summary, frees the slot and then reports the end. The flag links
 * all parties: a user's cancel and the application's exit both set it, and the workers receive it.
 * The slot's mutex guards which flag is in place, and a null flag means that no job runs.
 */
#include "convert/convert.hpp"
#include "road/core_refusals.hpp"

#include "convert/convert_one.hpp"
#include "convert/feature.hpp"
#include "desktop/sidecar_writers.hpp"
#include "road/router.hpp"

#include "kesta/base/log.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/core/library/locks.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/text.hpp"
#include "kesta/core/volume.hpp"

#include <fmt/format.h>

#include <exception>
#include <set>
#include <stop_token>

namespace kesta::app::convert {

namespace fs = std::filesystem;
namespace tc = decode::transcode;

namespace {

// Frees the slot of the job that holds `flag` (and only that job's).
void release(JobSlot& slot, const std::shared_ptr<CancelFlag>& flag) {
    std::lock_guard lk(slot.mu);
    // Compared by identity, so a late release by one job cannot free the slot of a job that
    // started after it.
    if (slot.flag == flag)
        slot.flag.reset();
}

// Frees the slot on every early return or exception in start(). It is disarmed once the thread
// runs, since the job's body then does the release.
struct SlotGuard {
    JobSlot& slot;
    std::shared_ptr<CancelFlag> flag;
    bool armed = true;
    ~SlotGuard() {
        if (armed)
            release(slot, flag);
    }
};

// The seams replace the converter, the clock and the worker pool one by one; an unset seam falls
// back to the real thing.
ConvertFn converter_of(const ConvertSeams& seams) {
    if (seams.convert)
        return seams.convert;
    return [](const fs::path& source, const ConvertOptions& options, const fs::path& dest,
              const CancelFlag& cancel, const tc::Progress& progress) {
        return tc::convert_file(source, options, dest, cancel, progress);
    };
}

MonoClock clock_of(const ConvertSeams& seams) {
    if (seams.clock)
        return seams.clock;
    return steady_ms;
}

PoolFn pool_of(const ConvertSeams& seams) {
    if (seams.pool)
        return seams.pool;
    return [](std::size_t n, const ThreadPool::NameFn& name) { return ThreadPool::start(n, name); };
}

Summary pool_failed(std::string text) {
    Summary s;
    s.error = std::move(text);
    return s;
}

// Sidecars of the new items when the library writes them; a failure only reaches the log.
void write_sidecars(const std::shared_ptr<SidecarWriters>& writers, const std::shared_ptr<LibCtx>& ctx,
                    std::span<const std::int64_t> ids) {
    if (ids.empty() || !writers || !writers->for_ctx)
        return;
    auto writer = writers->for_ctx(ctx);
    if (!writer)
        return;
    // A setting that cannot be read counts as switched off, and nothing is logged for it.
    auto on = writer->writing_on();
    if (!on || !*on)
        return;
    if (auto r = writer->write(ids); !r)
        log::warn(kLogTarget, "convert: xmp: {}", r.error());
}

} // namespace

// Bytes that are not valid UTF-8 do not survive this, so the result suits messages and comparison
// keys, not reopening a file.
std::string lossy(const fs::path& p) {
    return core::lossy_utf8(p.native());
}

// Sorts the ids into sources to convert and a count of skipped ones, keeping the order given. Five
// ids with one locked and one trashed give three entries and skipped = 2. Unusable items never
// fail the call; a failed item lookup or a bad destination folder does.
Result<Checked, Failure> check_sources(core::Library& lib, std::span<const std::int64_t> ids,
                                       ConvertKind kind, const std::optional<fs::path>& folder) {
    Checked out;
    for (std::int64_t id : ids) {
        // An item in a closed folder lock is treated as unknown; so is one whose check fails.
        auto shown = lib.locks().item_shown(id);
        if (!shown || !*shown) {
            ++out.skipped;
            continue;
        }
        auto item = lib.items().item(id);
        if (!item)
            return fail(failure_of(item.error()));
        // The test for an absent item comes first, as the others dereference it.
        if (!*item || (*item)->missing || (*item)->trashed || !tc::accepts(kind, (*item)->path)) {
            ++out.skipped;
            continue;
        }
        const auto& it = **item;
        // A negative size becomes 0; cast directly, -1 would turn into the largest 64-bit number
        // and ruin the byte totals.
        out.entries.push_back(Source{it.path, it.id, it.size < 0 ? 0 : static_cast<std::uint64_t>(it.size)});
    }
    if (folder) {
        // Resolved first, so a path that does not resolve fails with the system's own text, and
        // one that leads to something other than a folder gets the not_a_folder code.
        auto canon = core::canonical_path(*folder);
        if (!canon)
            return fail(Failure(fmt::format("{}: {}", lossy(*folder), canon.error().text())));
        std::error_code ec;
        if (!fs::is_directory(*canon, ec))
            return fail(Failure(RefusalCode::not_a_folder, fmt::format("not a folder: {}", lossy(*canon))));
        out.out_dir = std::move(*canon);
    }
    return out;
}

// Tells whether the folder is a source folder of kind "dir" or lies below one. A folder list that
// cannot be read answers false.
bool in_dir_source(core::Library& lib, const fs::path& folder) {
    auto folders = lib.folders().folders();
    if (!folders)
        return false;
    const std::string key = core::path_key(lossy(folder));
    for (const auto& f : *folders) {
        if (f.kind != "dir")
            continue;
        const std::string fk = core::path_key(f.path);
        if (key == fk)
            return true;
        // A shared prefix is not enough; a separator must follow it. With the keys "/a/photos" and
        // "/a/photos2", position 9 holds "2", so the second is not inside the first.
        if (key.size() > fk.size() && key.starts_with(fk) &&
            (key[fk.size()] == '/' || key[fk.size()] == '\\'))
            return true;
    }
    return false;
}

void Progress::report(std::string_view current, bool force, float fraction) {
    // The lock spans the clock reading, the decision and the sending, so workers that finish
    // together cannot both pass the interval check or send out of order.
    std::lock_guard lk(mu_);
    const std::int64_t now = clock_();
    // The first report always passes, as there is no earlier time. A clock that has gone backwards
    // holds reports until it catches up, unless they are forced. A forced report also restarts the
    // interval.
    if (!force && last_ms_ && (now < *last_ms_ || now - *last_ms_ < kProgressIntervalMs))
        return;
    last_ms_ = now;
    if (send_)
        send_(ProgressEvent{done.load(), total, std::string(current), fraction});
}

std::size_t worker_count(ConvertKind kind) {
    return kind == ConvertKind::MovToMp4 ? 1 : 3;
}

// Does the whole job on the calling thread and blocks until the workers are finished. Trouble with
// single files lands in the summary; only a pool that cannot start ends the run early with an
// error.
Summary run(const ConvertFeature& feature, const std::shared_ptr<LibCtx>& ctx, const ConvertOptions& options,
            std::vector<Source> entries, const std::optional<fs::path>& out_dir, bool skip_existing,
            const std::shared_ptr<CancelFlag>& cancel) {
    Progress progress(entries.size(), clock_of(feature.seams()),
                      [&feature, &ctx](const ProgressEvent& p) { feature.progress(ctx, p); });
    // Forced, so the total is known before the first file is finished.
    progress.report("", true, 0);

    auto pool = pool_of(feature.seams())(worker_count(options.kind),
                                         [](std::size_t i) { return fmt::format("convert-{}", i); });
    if (!pool)
        return pool_failed(fmt::format("convert: cannot start workers: {}", pool.error().message()));

    Summary s;
    if (out_dir)
        s.dir = lossy(*out_dir);

    const JobContext job{ctx,     options, out_dir, skip_existing, cancel, converter_of(feature.seams()),
                         progress};
    // Each worker writes only its own slot, so the outcomes come out in selection order.
    std::vector<Outcome> outcomes(entries.size());
    (*pool)->parallel_for(entries.size(), [&](std::size_t i) { outcomes[i] = convert_one(job, entries[i]); });

    // Runs after the workers, on one thread, so the totals need no lock.
    for (auto& o : outcomes) {
        if (const auto* made = std::get_if<Made>(&o.value)) {
            ++s.made;
            s.bytes_before += made->bytes_before;
            s.bytes_after += made->bytes_after;
            // A made file without an item id did not become a library item; the summary only notes
            // that there was one.
            if (made->id)
                s.ids.push_back(*made->id);
            else
                s.outside = true;
            continue;
        }
        if (std::holds_alternative<Existed>(o.value))
            ++s.existed;
        else if (auto* f = std::get_if<Failed>(&o.value))
            s.failed.push_back(std::move(*f));
    }
    // Read after the work, so a cancel that arrives after the last file still marks the job as
    // cancelled, with its made files counted.
    s.cancelled = cancel->load() != 0;

    // Without a chosen folder, one is named only when all sources share a parent: /a/1 and /a/2
    // give /a, while adding /b/3 leaves it unset.
    if (!s.dir && s.made > 0) {
        std::set<std::string> parents;
        for (const auto& e : entries)
            parents.insert(lossy(fs::path(e.path).parent_path()));
        if (parents.size() == 1)
            s.dir = *parents.begin();
    }

    write_sidecars(feature.writers(), ctx, s.ids);
    // Sent after the sidecars and past the interval, so the last count is not lost to the
    // throttle.
    progress.report("", true, 0);
    pool->reset();
    return s;
}

// Answers the number of accepted sources, without the skipped ones. Zero is possible: the job then
// still runs and reports its end.
Result<std::uint64_t, Failure> start(ConvertFeature& feature, const std::shared_ptr<LibCtx>& ctx,
                                     std::vector<std::int64_t> ids, const ConvertOptions& options,
                                     const std::optional<fs::path>& folder, bool skip_existing) {
    JobSlot* slot = &feature.slot();
    auto flag = std::make_shared<CancelFlag>(0);
    {
        // Test and claim share one lock, so of two simultaneous starts one gets busy. The claim
        // comes before the item checks, which therefore run under it too.
        std::lock_guard lk(slot->mu);
        if (slot->flag)
            return fail(Failure::of(RefusalCode::busy));
        slot->flag = flag;
    }
    SlotGuard guard{*slot, flag};

    Result<Checked, Failure> checked = fail(Failure());
    try {
        checked = check_sources(*ctx->lib, ids, options.kind, folder);
    } catch (const std::exception& e) {
        return fail(Failure(task_failed_text(e.what())));
    }
    if (!checked)
        return fail(std::move(checked.error()));
    // Taken now, because the closure below moves the entries away.
    const std::uint64_t count = checked->entries.size();

    // The feature joins the thread before it goes, so the thread may hold it by address.
    auto body = [feature = &feature, ctx, options, checked = std::move(*checked), skip_existing, flag,
                 slot](std::stop_token stop) mutable {
        // The App's exit asks the job to stop like the user would; what is made is still imported.
        std::stop_callback on_stop(stop, [&flag] { flag->store(1); });
        Summary s;
        // An exception leaving a thread's function would end the process, so it becomes the
        // summary's error and the steps below still run.
        try {
            s = run(*feature, ctx, options, std::move(checked.entries), checked.out_dir, skip_existing, flag);
        } catch (const std::exception& e) {
            s = pool_failed(fmt::format("convert: {}", e.what()));
        }
        s.skipped = checked.skipped;
        // Freed before the end is announced, so whoever starts the next job on that news is not
        // told busy.
        release(*slot, flag);
        feature->done(ctx, s);
    };
    // If the thread cannot start, the body never runs, and the still armed guard frees the slot.
    if (auto started = feature.threads().start("convert", std::move(body)); !started)
        return fail(Failure(std::move(started.error())));
    guard.armed = false;
    return count;
}

// Only raises the flag and returns at once; the slot stays taken until the job has wound up.
// Without a job it does nothing.
void cancel(ConvertFeature& feature) {
    JobSlot& slot = feature.slot();
    std::lock_guard lk(slot.mu);
    if (slot.flag)
        slot.flag->store(1);
}

// True from the claim in start(), item checks included, until just before the end is announced.
bool running(ConvertFeature& feature) {
    JobSlot& slot = feature.slot();
    std::lock_guard lk(slot.mu);
    return slot.flag != nullptr;
}

} // namespace kesta::app::convert
