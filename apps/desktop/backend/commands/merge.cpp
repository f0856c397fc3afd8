/*
 * Merges another library file into the open one on a thread of its own, and copies chosen items of
 * the open one into another registered library within the call. A merge is answered as soon as its
 * thread has started; its progress passes through a throttle, and its counts or failure text
 * arrive in the closing event. An add gives its counts or its refusal as the command's own answer.
 * Two process-wide flags each admit one job of their kind: an atomic exchange sets the flag before
 * the work, and it is cleared before the window hears of the end.
 */
#include "commands/merge.hpp"
#include "commands/events.hpp"
#include "commands/family.hpp"

#include "road/arg_records.hpp"
#include "road/contract.hpp"
#include "road/core_refusals.hpp"
#include "road/frame.hpp"
#include "road/road_events.hpp"

#include "kesta/app/threads.hpp"
#include "kesta/base/json.hpp"
#include "kesta/core/library/merge.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/merge.hpp"
#include "kesta/wire/command_records.hpp"
#include "library/library_registry.hpp"
#include "library/path_parts.hpp"

#include <algorithm>
#include <atomic>

namespace kesta::app {

namespace merge_args {
// The library to add to, and which items of this one.
struct AddTo {
    // Compared with the paths in the library registry, so it has to name a registered library and
    // not just a file.
    std::string target;
    core::OtherLibraryScope scope;
    static constexpr auto keys() {
        return StaticList{cmd::key("target", &AddTo::target), cmd::key("scope", &AddTo::scope)};
    }
};
} // namespace merge_args

namespace {

namespace fs = std::filesystem;

// Set while a merge thread runs, and while an add runs; process-wide, like the work they guard.
std::atomic<bool> g_merging{false};
// Separate from the merge flag, so a running merge does not refuse an add.
std::atomic<bool> g_adding{false};

// Clears a busy flag on every way out, an exception included.
struct FlagRelease {
    // A reference to one of the flags above. Create the guard after the exchange has won the flag;
    // a guard made by a refused call would clear the flag of the job still running.
    std::atomic<bool>& flag;
    ~FlagRelease() { flag.store(false); }
};

// The body of the merge thread. It merges, asks for scans of the source folders the merge reports,
// releases the flag, then sends the outcome and the change notice. The reference `c` stays valid
// because the thread's lambda holds the shared pointer.
void run_merge(const LibraryContext& c, const std::shared_ptr<LibCtx>& ctx, const std::string& path) {
    MergeProgressThrottle throttle;
    auto report = ctx->lib->merge().merge_library(path, [&](std::uint64_t done, std::uint64_t total) {
        // The merge may report far more often than a page needs to redraw, so the throttle decides
        // which reports become events.
        if (throttle.offer(done, total))
            c.library.send(road_events::merge_progress, Progress{done, total});
    });
    MergeDone done;
    if (report) {
        // Folder ids from the report, scanned in the context the merge ran on, even if another
        // library has become current meanwhile.
        for (auto id : report->source_folders)
            c.work.scan(ctx, id);
        done = merge_done(&*report, std::nullopt);
    } else {
        // No report exists here, so the counts stay 0 and the event carries the error's text, with
        // a code where core_refusal finds one.
        done = merge_done(nullptr, report.error().text(), core_refusal(report.error()));
    }
    // Cleared before "merge-done", so a window hearing it can start the next merge at once.
    g_merging.store(false);
    c.library.send(command_events::merge_done, done);
    // Sent after a failed merge as well as after a good one.
    c.library.changed();
}

// Takes the shared pointer and not a plain reference, because the thread it starts needs its own
// hold on the context.
void cmd_merge_library(const LibraryContextPtr& c, CommandCall& call) {
    cmd::LibArgs a;
    cmd::args::Path p;
    if (!cmd::take_lib_args(call, c->library, a) || !cmd::take_record(call, p))
        return;
    const std::string& path = p.path;
    auto ctx = cmd::checked_ctx(call, a);
    if (!ctx)
        return;
    // exchange sets the flag and returns its old value in one step, so of two calls arriving
    // together just one sees false. The argument and library checks stand before it, which lets
    // them return without clearing anything.
    if (g_merging.exchange(true)) {
        call.responder.error_text("a merge is already running");
        return;
    }
    // The thread holds the context: the router may go before a merge ends.
    auto started =
        c->work.spawn("merge-library", [c, ctx, path](std::stop_token) { run_merge(*c, ctx, path); });
    // run_merge did not start, so its release of the flag will not happen. Without this store,
    // later merges would be refused as already running.
    if (!started) {
        g_merging.store(false);
        call.responder.error_text("thread: " + started.error());
        return;
    }
    // Says that the merge has started, not that it succeeded.
    call.responder.ok(json::Value());
}

// Reduces the report to what the page is told: source folders become a number, while the error
// texts go over in full.
wire::AddReport add_report(const core::MergeReport& r) {
    return {.items_added = r.items_added,
            .items_merged = r.items_merged,
            .vfolders = r.vfolders,
            .tags = r.tags,
            .source_folders = r.source_folders.size(),
            .errors = r.errors};
}

// Does the add while its caller holds the flag. The order is the open library, the registered
// target, the comparison of the two, then the copying, so the refusals made here come before
// anything is written.
Result<wire::AddReport, Failure> add_job(AppState& state, const std::string& target,
                                         const core::OtherLibraryScope& scope) {
    auto ctx = state.ctx();
    if (!ctx)
        return fail(Failure("no library is open"));
    // Filled inside the block below and used after it. The path is copied because `it` points into
    // `reg`, which ends with the block; the registry is thus not held during the copying.
    fs::path entry_path;
    {
        const auto reg = state.registry().read();
        auto it = std::ranges::find_if(
            reg.libraries, [&](const libraries::Entry& e) { return same_path(e.path.native(), target); });
        if (it == reg.libraries.end())
            return fail(Failure("library not found"));
        entry_path = it->path;
    }
    // Compares the registry's own path with the open library's, through same_path, as the lookup
    // above does. The code lets the page tell this refusal apart from plain texts.
    if (same_path(entry_path.native(), ctx->path.native()))
        return fail(Failure(RefusalCode::same_library, "same library"));
    auto report = ctx->lib->merge().add_to_other_library(entry_path, scope);
    if (!report)
        return fail(failure_of(report.error()));
    return add_report(*report);
}

void cmd_add_to_other_library(const LibraryContext& c, CommandCall& call) {
    cmd::LibArgs a;
    merge_args::AddTo add;
    if (!cmd::take_lib_args(call, c.library, a) || !cmd::take_record(call, add))
        return;
    const std::string& target = add.target;
    const core::OtherLibraryScope& scope = add.scope;
    // A refused call returns before any FlagRelease exists, so it leaves the running add's flag
    // set.
    if (g_adding.exchange(true)) {
        call.responder.error_text("already running");
        return;
    }
    // The lambda gives the guard a scope of its own: its destructor runs once the result is made
    // and before the answer below.
    auto result = [&] {
        FlagRelease release{g_adding};
        return add_job(*a.state, target, scope);
    }();
    // Cleared before the answer, so a window that hears it can start the next add at once.
    answer(call.responder, result);
}

} // namespace

// With a total of 1000 the step is 10: 3 is held back, 10 is sent, 15 is held back, 20 is sent.
// With a total of 50 the division gives 0, so the step is raised to 1. The test for done == total
// comes first, so the last report passes however small its growth, and so does 0 of 0.
bool MergeProgressThrottle::offer(std::uint64_t done, std::uint64_t total) {
    const std::uint64_t step = std::max<std::uint64_t>(total / 100, 1);
    if (done != total && done < last_ + step)
        return false;
    // Moves only when a report is sent, so small steps add up until they reach the threshold.
    last_ = done;
    return true;
}

// A record that cannot be turned into JSON becomes null.
json::Value merge_done_value(const MergeDone& done) {
    auto v = json::to_value(done);
    return v ? std::move(*v) : json::Value();
}

// Callers pass a report or a failure text. Without a report the counts keep their zeros; without a
// text both failure fields stay empty and are left out of the JSON.
MergeDone merge_done(const core::MergeReport* report, std::optional<std::string_view> failed,
                     std::optional<Code> failed_code) {
    MergeDone done;
    if (report) {
        done.items_added = report->items_added;
        done.items_merged = report->items_merged;
        done.vfolders = report->vfolders;
        done.smart_folders = report->smart_folders;
        done.tags = report->tags;
        done.errors = report->errors;
        done.source_folders = report->source_folders.size();
    }
    if (failed)
        done.failed = std::string(*failed);
    // A code given without a text is dropped, so `failed_code` implies `failed`.
    if (failed && failed_code)
        done.failed_code = std::string(failed_code->name());
    return done;
}

json::Value merge_done_payload(const core::MergeReport* report, std::optional<std::string_view> failed,
                               std::optional<Code> failed_code) {
    return merge_done_value(merge_done(report, failed, failed_code));
}

// merge_library gets its own lambda where the add uses with_context, because its handler needs the
// shared pointer itself to pass to the thread.
Result<void, std::string> register_merge_commands(CommandRouter& router, LibraryContextPtr c) {
    // merge_library_preview is a row of the binder; the merge's own refusal of this library comes
    // in its "merge-done", the preview before it answers it as a refusal.
    return cmd::declare_with_rows(
        router, Owner::Library, cmd::RowGroup::Merge, c->library,
        {
            command<cmd::args::Path, void>("merge_library",
                                           [c](CommandCall& call) { cmd_merge_library(c, call); }),
            command<merge_args::AddTo, wire::AddReport,
                    refusals<RefusalCode::same_library, RefusalCode::folder_locked>>(
                "add_to_other_library", with_context(c, cmd_add_to_other_library)),
        });
}

} // namespace kesta::app
