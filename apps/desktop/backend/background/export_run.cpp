/*
 * Decides where an export may go, turns item ids into jobs and runs them on a small pool,
 * reporting progress as events. start_export puts run_export on a thread of its own; run_export
 * plans the jobs, drops those whose target name is taken when the request asks for it, and gives
 * the rest to export_all, whose workers call export_one and meet in one ExportCounters. Each id
 * ends as a refusal, a skip or a job, so the counts add up to the number of ids. run_export does
 * not test the destination again, so export_dest has to pass it first.
 */
#include "background/export_run.hpp"

#include "background/data_arena.hpp"
#include "background/events.hpp"
#include "desktop/shell_helpers.hpp"
#include "road/core_refusals.hpp"
#include "road/emitters.hpp"

#include "kesta/base/json.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/core/library/locks.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/volume.hpp"

#include <fmt/core.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <unordered_set>
#include <utility>

namespace kesta::app {

namespace fs = std::filesystem;

// Both tests run on the canonical path, not on the text as given, and that same path is returned
// for the request to carry.
Result<fs::path, Failure> export_dest(core::Library& lib, std::string_view dest) {
    static constexpr std::string_view kMissing = "destination folder does not exist";
    auto canon = core::canonical_path(fs::path(dest));
    if (!canon)
        return fail(std::string(kMissing));
    // stat also fails on a folder this process may not reach, so the text covers more than plain
    // absence.
    struct stat st{};
    if (::stat(canon->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(std::string(kMissing));
    auto folders = lib.folders().folders();
    // Without the list of source folders nobody can tell whether the destination lies in one, so
    // the export is refused.
    if (!folders)
        return fail(failure_of(folders.error()));
    std::vector<std::string> roots;
    roots.reserve(folders->size());
    for (const auto& f : *folders)
        roots.push_back(f.path);
    if (under_any_root(canon->native(), roots))
        return fail(Failure::of(RefusalCode::dest_in_source));
    return *canon;
}

std::uint32_t rename_number(std::uint32_t start, std::uint64_t position) {
    // Numbers stop at UINT32_MAX instead of wrapping round to small ones already given out. This
    // test comes first so that the 64-bit sum below cannot overflow: start 4294967290 with
    // position 10 gives 4294967295.
    if (position > UINT32_MAX)
        return UINT32_MAX;
    const std::uint64_t sum = static_cast<std::uint64_t>(start) + position;
    return sum > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(sum);
}

ExportPlan plan_export(ExportSource& src, std::span<const std::int64_t> ids,
                       const std::optional<std::string>& file_name, const std::string* pattern,
                       std::uint32_t start, const RenameStemFn& rename_stem) {
    ExportPlan plan;
    // When the lock query fails the set stays empty, so every id is refused as folder_locked: an
    // unknown lock counts as closed.
    std::unordered_set<std::int64_t> unlocked;
    if (auto open = src.without_locked(ids))
        unlocked.insert(open->begin(), open->end());
    std::string_view trimmed;
    if (pattern)
        trimmed = utf8::trim(*pattern);
    std::uint64_t position = 0;
    for (const std::int64_t id : ids) {
        // The position advances for refused ids too, so a number depends on the place in the
        // selection alone. With start 5 and ids A, B, C where B is locked, A gets 5 and C gets 7.
        const std::uint64_t pos = position++;
        if (!unlocked.contains(id)) {
            plan.errors.emplace_back(RefusalCode::folder_locked, fmt::format("item {}: folder locked", id));
            continue;
        }
        auto item = src.item(id);
        if (!item) {
            plan.errors.push_back(failure_of(item.error(), fmt::format("item {}: ", id)));
            continue;
        }
        // An id without a record and a record marked missing give the same message.
        if (!*item || (*item)->missing) {
            plan.errors.push_back(fmt::format("item {}: file missing", id));
            continue;
        }
        // The slot begins with the request's own file_name, which stays in force when the pattern
        // is absent or blank.
        ExportSlot slot{(*item)->name, (*item)->path, file_name};
        if (!trimmed.empty()) {
            std::string stem =
                rename_stem(trimmed, stem_of(fs::path((*item)->path)), rename_number(start, pos));
            // The stem is joined to the destination folder: it must not lead out of it.
            if (!stem.empty() && !single_component(stem)) {
                plan.errors.push_back(fmt::format("item {}: invalid file name", id));
                continue;
            }
            slot.file_name = std::move(stem);
        }
        plan.slots.push_back(std::move(slot));
    }
    return plan;
}

namespace {

// Adapts the library to what plan_export reads, so that planning can run without a real one. It
// holds a reference only: the library must outlive it.
class LibraryExportSource final : public ExportSource {
public:
    explicit LibraryExportSource(core::Library& lib) : lib_(lib) {}
    Result<std::vector<std::int64_t>, core::CoreError>
    without_locked(std::span<const std::int64_t> ids) override {
        return lib_.locks().without_locked(ids);
    }
    Result<std::optional<core::Item>, core::CoreError> item(std::int64_t id) override {
        return lib_.items().item(id);
    }

private:
    core::Library& lib_;
};

} // namespace

std::shared_ptr<const ExportHooks> export_hooks(const App& app) {
    if (auto hooks = app.state<ExportHooks>())
        return hooks;
    // One shared default set, built on the first call that finds no registered hooks.
    static const auto defaults = std::make_shared<const ExportHooks>();
    return defaults;
}

// Cleaning comes after the pattern is filled in, so it covers text from the source stem as well as
// from the pattern.
std::string export_rename_stem(std::string_view pattern, std::string_view stem, std::uint32_t number) {
    return decode::clean_stem(decode::rename_stem(pattern, stem, number));
}

ItemExports library_export_jobs(core::Library& lib, std::span<const std::int64_t> ids,
                                const decode::ExportOptions& options,
                                const std::optional<decode::ExportRename>& rename) {
    LibraryExportSource src(lib);
    return export_jobs(src, ids, options, rename, export_rename_stem);
}

std::optional<std::string> target_taken(const fs::path& dest, const ItemExport& job) {
    return name_taken(dest, job.path, job.options, decode::target_file_name);
}

// Refusals take their place in the limit first: 250 of them leave the first 200 and no room for
// any worker's error. files_ gets an empty entry for each one kept, so that index i means the same
// error in both lists.
ExportCounters::ExportCounters(std::uint64_t total_, std::uint64_t done_, std::vector<std::string> errors,
                               MonoClock clock)
    : total(total_), done(done_), progress(kExportProgressMs, std::move(clock)), errors_(std::move(errors)) {
    if (errors_.size() > kMaxExportErrors)
        errors_.resize(kMaxExportErrors);
    files_.resize(errors_.size());
}

void ExportCounters::add_error(std::string text, std::optional<ExportFileError> file) {
    std::lock_guard lk(errors_mu_);
    // Both lists grow together under one lock; a push to only one would shift each later file onto
    // the wrong error.
    if (errors_.size() < kMaxExportErrors) {
        errors_.push_back(std::move(text));
        files_.push_back(std::move(file));
    }
}

std::vector<std::string> ExportCounters::errors() const {
    std::lock_guard lk(errors_mu_);
    return errors_;
}

std::optional<std::vector<std::optional<ExportFileError>>> ExportCounters::file_errors() const {
    std::lock_guard lk(errors_mu_);
    if (std::ranges::none_of(files_, [](const auto& f) { return f.has_value(); }))
        return std::nullopt;
    return files_;
}

// Runs on several workers at once, so it touches shared state only through the atomics, the locked
// error list and the throttle.
void export_one(const App& app, const ItemExport& job, const fs::path& dest, ExportCounters& counters,
                const ExportImageFn& export_image) {
    std::optional<std::string> error;
    std::optional<ExportFileError> file;
    // Our own parsers are bounds-checked; what can still escape a third-party decoder is an
    // exception, and it must cost this picture only.
    try {
        auto written = export_image(job.path, job.options, dest);
        if (written) {
            counters.written.fetch_add(1);
        } else {
            error = fmt::format("{}: {}", job.name, written.error().text());
            if (auto kind = file_error_kind(written.error()))
                file = ExportFileError{job.name, *kind};
        }
    } catch (...) {
        error = fmt::format("{}: decoder crashed", job.name);
    }
    // The error is stored before the job counts as done, so a done count never runs ahead of the
    // errors behind it.
    if (error)
        counters.add_error(std::move(*error), std::move(file));
    // fetch_add gives each worker a different value, so just one of them sees done equal to total
    // and offers the closing progress.
    const std::uint64_t done = counters.done.fetch_add(1) + 1;
    counters.progress.offer(done == counters.total, [&] { emit_export_progress(app, done, counters.total); });
}

void export_all(const App& app, std::span<const ItemExport> jobs, const fs::path& dest,
                ExportCounters& counters, const ExportImageFn& export_image, std::stop_token stop,
                std::size_t workers) {
    if (jobs.empty())
        return;
    auto body = [&](const tbb::blocked_range<std::size_t>& range) {
        // The stop is looked at before each job. A picture already being exported is finished, and
        // the jobs left out are never counted as done.
        for (std::size_t i = range.begin(); i != range.end(); ++i)
            if (!stop.stop_requested())
                export_one(app, jobs[i], dest, counters, export_image);
    };
    // One job per task: pictures differ too much in cost for chunks to balance.
    auto run = [&] {
        // Grain size 1 with simple_partitioner splits the range down to single jobs; the default
        // partitioner could keep several in one chunk.
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, jobs.size(), 1), body,
                          tbb::simple_partitioner());
    };
    run_in_own_arena(static_cast<int>(std::max<std::size_t>(workers, 1)), "export-pool", run);
}

ExportDone run_export(const App& app, const ExportRequest& request, const ExportHooks& hooks,
                      std::stop_token stop) {
    ItemExports planned =
        library_export_jobs(*request.ctx->lib, request.ids, request.options, request.rename);
    ExportDone out;
    std::vector<ItemExport> jobs;
    jobs.reserve(planned.jobs.size());
    for (auto& job : planned.jobs) {
        // Decided before anything is written, so two items of one target name both go out.
        if (request.skip && target_taken(request.dest, job)) {
            ++out.skipped;
            continue;
        }
        jobs.push_back(std::move(job));
    }

    // The total counts all requested ids, so refused and skipped ones must start as done. With 10
    // ids, 2 refused and 1 skipped, 7 jobs remain and done starts at 3.
    const std::uint64_t total = request.ids.size();
    std::vector<std::string> refused;
    refused.reserve(planned.errors.size());
    for (auto& e : planned.errors)
        refused.push_back(std::move(e.message));
    ExportCounters counters(total, total - jobs.size(), std::move(refused), hooks.clock);
    export_all(app, jobs, request.dest, counters, hooks.export_image, stop);

    // export_all has returned, so no worker is adding any more and the two error lists read here
    // match entry for entry.
    out.written = counters.written.load();
    out.errors = counters.errors();
    out.file_errors = counters.file_errors();
    // Sent outside the throttle and even after a stop, so the progress reaches {total, total}
    // whatever the workers managed to report.
    emit_export_progress(app, total, total);
    send(app, background_events::export_done, out);
    return out;
}

Result<void, std::string> start_export(const App& app, ExportRequest request) {
    auto hooks = export_hooks(app);
    // The thread takes its own share of the hooks and owns the request, whose ctx keeps the
    // library context alive during the run. The App is held by reference and must outlive the
    // thread.
    return hooks->spawn(app_threads(app).threads(), "export",
                        [&app, hooks, request = std::move(request)](std::stop_token stop) {
                            (void)run_export(app, request, *hooks, stop);
                        });
}

} // namespace kesta::app
