// The export commands through the command road. Each checks the destination first: it must be an
// existing folder outside every source folder, so nothing is ever written beside an original.
// export_items answers as soon as its thread runs; the outcome reaches the pages only as events,
// sent to every window whatever library is current. combine_items does its whole work in its job
// and sends nothing.
#include "commands/export.hpp"

#include "background/export_run.hpp"
#include "desktop/shell_helpers.hpp"
#include "road/binder.hpp"
#include "road/frame.hpp"

#include "kesta/base/json.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/text.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/export.hpp"
#include "kesta/decode/export_options.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kesta::app {
namespace {

// The answer of export_conflicts.
struct ExportConflicts {
    std::uint64_t count = 0;
    std::vector<std::string> names; // the first kMaxConflictNames, in job order
};

} // namespace
} // namespace kesta::app

template <>
struct kesta::json::Record<kesta::app::ExportConflicts> {
    using T = kesta::app::ExportConflicts;
    static constexpr std::string_view name = "ExportConflicts";
    static constexpr auto fields = StaticList{req("count", &T::count), req("names", &T::names)};
};

namespace kesta::app {
namespace {

namespace fs = std::filesystem;
using cmd::key;
using cmd::LibArgs;
using cmd::run_library_job;
using cmd::take_lib_args;
using cmd::take_record;

// The keys export_items and export_conflicts share, read in this order after `lib`.
struct ExportArgs {
    std::vector<std::int64_t> ids;
    decode::ExportOptions options;
    std::string dest;
    std::optional<decode::ExportRename> rename;
    static constexpr auto keys() {
        return StaticList{key("ids", &ExportArgs::ids), key("options", &ExportArgs::options),
                          key("destDir", &ExportArgs::dest), key("rename", &ExportArgs::rename)};
    }
};

// export_items reads one key more, last.
struct OnConflict {
    std::optional<decode::ExportConflict> on_conflict;
    static constexpr auto keys() { return StaticList{key("onConflict", &OnConflict::on_conflict)}; }
};

// The page's view of export_items' keys: ExportArgs' and then OnConflict's.
struct ExportItemsArgs {
    std::vector<std::int64_t> ids;
    decode::ExportOptions options;
    std::string dest;
    std::optional<decode::ExportRename> rename;
    std::optional<decode::ExportConflict> on_conflict;
    static constexpr auto keys() {
        return StaticList{key("ids", &ExportItemsArgs::ids), key("options", &ExportItemsArgs::options),
                          key("destDir", &ExportItemsArgs::dest), key("rename", &ExportItemsArgs::rename),
                          key("onConflict", &ExportItemsArgs::on_conflict)};
    }
};

bool take_export_args(CommandCall& call, const CurrentLibrary& library, LibArgs& a, ExportArgs& args) {
    return take_lib_args(call, library, a) && take_record(call, args);
}

void cmd_export_items(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    ExportArgs args;
    OnConflict conflict;
    if (!take_export_args(call, c.library, a, args) || !take_record(call, conflict))
        return;
    const std::optional<decode::ExportConflict>& on_conflict = conflict.on_conflict;
    // The frame's job, except that its context must outlive the answer: the thread keeps it.
    auto ctx = call_ctx(*a.state, a.lib);
    if (!ctx) {
        call.responder.fail(ctx.error());
        return;
    }
    auto dest = export_dest(*(*ctx)->lib, args.dest);
    if (!dest) {
        call.responder.fail(dest.error());
        return;
    }
    ExportRequest request{*ctx,
                          std::move(args.ids),
                          std::move(args.options),
                          std::move(*dest),
                          std::move(args.rename),
                          on_conflict == decode::ExportConflict::Skip};
    answer(call.responder, c.work.start_export(std::move(request)));
}

Result<ExportConflicts, Failure> conflicts_job(LibCtx& ctx, const ExportArgs& args) {
    auto dest = export_dest(*ctx.lib, args.dest);
    if (!dest)
        return fail(std::move(dest.error()));
    // Refused items have no target name; the export itself reports them.
    ItemExports planned = library_export_jobs(*ctx.lib, args.ids, args.options, args.rename);
    ExportConflicts out;
    for (const auto& job : planned.jobs) {
        auto taken = target_taken(*dest, job);
        if (!taken)
            continue;
        ++out.count;
        if (out.names.size() < kMaxConflictNames)
            out.names.push_back(std::move(*taken));
    }
    return out;
}

void cmd_export_conflicts(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    ExportArgs args;
    if (!take_export_args(call, c.library, a, args))
        return;
    run_library_job(call, a, [&](LibCtx& ctx) { return conflicts_job(ctx, args); }, cmd::no_after);
}

struct CombineArgs {
    std::vector<std::int64_t> ids;
    decode::CombineOptions options;
    std::string dest;
    static constexpr auto keys() {
        return StaticList{key("ids", &CombineArgs::ids), key("options", &CombineArgs::options),
                          key("destDir", &CombineArgs::dest)};
    }
};

// A sheet past the size this build makes is too_large; the decoder's other failures carry no code.
Failure combine_failure(const decode::DecodeError& e) {
    if (e.kind() == decode::DecodeErrorKind::TooLarge)
        return Failure(RefusalCode::too_large, e.text());
    return Failure(e.text());
}

Result<std::string, Failure> combine_job(LibCtx& ctx, const CombineArgs& args, const ExportHooks& hooks) {
    auto dest = export_dest(*ctx.lib, args.dest);
    if (!dest)
        return fail(std::move(dest.error()));
    ItemExports planned = library_export_jobs(*ctx.lib, args.ids, decode::ExportOptions{}, std::nullopt);
    // One unusable picture spoils the sheet: nothing is written.
    if (!planned.errors.empty())
        return fail(std::move(planned.errors.front()));
    std::vector<std::string> paths;
    paths.reserve(planned.jobs.size());
    for (const auto& job : planned.jobs)
        paths.push_back(job.path.native());
    try {
        auto written = decode::combine_images(paths, args.options, *dest, hooks.sheet_decoder);
        if (!written)
            return fail(combine_failure(written.error()));
        return core::lossy_utf8(written->native());
    } catch (...) {
        return fail(Failure("decoder crashed"));
    }
}

void cmd_combine_items(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    CombineArgs args;
    if (!take_lib_args(call, c.library, a) || !take_record(call, args))
        return;
    auto hooks = c.work.export_hooks();
    run_library_job(call, a, [&](LibCtx& ctx) { return combine_job(ctx, args, *hooks); }, cmd::no_after);
}

} // namespace

Result<void, std::string> register_export_commands(CommandRouter& router, LibraryContextPtr c) {
    return router.declare(
        Owner::Library,
        {
            command<ExportItemsArgs, void, refusals<RefusalCode::dest_in_source>>(
                "export_items", with_context(c, cmd_export_items)),
            command<ExportArgs, ExportConflicts, refusals<RefusalCode::dest_in_source>>(
                "export_conflicts", with_context(c, cmd_export_conflicts)),
            command<
                CombineArgs, std::string,
                refusals<RefusalCode::dest_in_source, RefusalCode::too_large, RefusalCode::folder_locked>>(
                "combine_items", with_context(c, cmd_combine_items)),
        });
}

} // namespace kesta::app
