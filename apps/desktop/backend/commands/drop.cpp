// Files dropped on the window from outside. classify_drop runs while the drag is still over the
// window, so its one folder listing is bounded by a time budget; disk_free reads no state at all.
// copy_into_library first makes sure the storage folder is a source folder (adding it when no
// folder covers it yet, which the pages learn of at once), then copies, and only a finished copy
// scans the new folder and asks the pages to reload.
#include "commands/drop.hpp"

#include "commands/copy_progress.hpp"
#include "commands/folders.hpp"
#include "road/arg_records.hpp"
#include "road/frame.hpp"

#include "kesta/base/log.hpp"
#include "kesta/core/drop_in.hpp"
#include "kesta/core/library/drop.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library/scan.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/volume.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {

namespace drop_args {
using cmd::key;
struct Paths {
    std::vector<std::string> paths;
    static constexpr auto keys() { return StaticList{key("paths", &Paths::paths)}; }
};
// The storage folder and the files to copy into it.
struct CopyInto {
    std::string dest;
    std::vector<std::string> paths;
    static constexpr auto keys() {
        return StaticList{key("dest", &CopyInto::dest), key("paths", &CopyInto::paths)};
    }
};
} // namespace drop_args

namespace {

using cmd::LibArgs;
using cmd::run_library_job;
using cmd::take_lib_args;
using cmd::take_record;
using drop_args::CopyInto;
using drop_args::Paths;

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "zelvik_kesta_lib";
// The drag waits for the answer: the count of the first new file's folder stops here.
constexpr std::chrono::milliseconds kClassifyBudget{300};

std::vector<fs::path> as_paths(const std::vector<std::string>& texts) {
    return {texts.begin(), texts.end()};
}

void cmd_classify_drop(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    Paths p;
    if (!take_lib_args(call, c.library, a) || !take_record(call, p))
        return;
    const std::vector<std::string>& paths = p.paths;
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->drop().classify_drop(as_paths(paths), kClassifyBudget); },
        cmd::no_after);
}

void cmd_disk_free(CommandCall& call) {
    cmd::args::Path p;
    if (!take_record(call, p))
        return;
    auto free = core::free_space(p.path);
    call.responder.ok(free ? json::Value(*free) : json::Value());
}

void cmd_import_dropped(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    Paths p;
    if (!take_lib_args(call, c.library, a) || !take_record(call, p))
        return;
    const std::vector<std::string>& paths = p.paths;
    run_library_job(
        call, a,
        [&](LibCtx& ctx) -> Result<std::vector<std::int64_t>, core::CoreError> {
            std::vector<std::int64_t> ids;
            for (const std::string& path : paths) {
                auto item = ctx.lib->scan().import_file(path);
                if (!item) {
                    log::warn(kLogTarget, "import_dropped {}: {}", path, item.error().text());
                    continue;
                }
                if (std::find(ids.begin(), ids.end(), item->id) == ids.end())
                    ids.push_back(item->id);
            }
            return ids;
        },
        cmd::no_after);
}

// The storage folder of a copy as a source folder: nothing when one covers it already (any kind,
// online or not), else the folder just added.
Result<std::optional<core::Folder>, std::string> ensure_dest_folder(LibCtx& ctx, const std::string& dest) {
    auto canonical = canonical_folder(dest);
    if (!canonical)
        return fail(std::move(canonical).error());
    auto folders = ctx.lib->folders().folders();
    if (!folders)
        return fail(folders.error().text());
    for (const core::Folder& folder : *folders)
        if (core::lies_within(*canonical, folder.path))
            return std::optional<core::Folder>();
    auto added = ctx.lib->folders().add_folder(*canonical, "dir");
    if (!added)
        return fail(added.error().text());
    (void)list_and_refresh(ctx); // the roots only; a failed read leaves them as they were
    return std::optional<core::Folder>(std::move(*added));
}

void cmd_copy_into_library(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    CopyInto rec;
    if (!take_lib_args(call, c.library, a) || !take_record(call, rec))
        return;
    const std::string& dest = rec.dest;
    const std::vector<std::string>& paths = rec.paths;
    auto ctx = cmd::checked_ctx(call, a);
    if (!ctx)
        return;
    auto added = ensure_dest_folder(*ctx, dest);
    if (!added) {
        call.responder.error_text(added.error());
        return;
    }
    // The new folder shows in the sidebar while the copy runs, whatever library is current.
    if (*added) {
        c.library.changed();
        c.work.watch(ctx, **added);
    }
    CopyProgress progress(c.library, ctx, copy_clock(c));
    auto report = ctx->lib->drop().copy_into(dest, as_paths(paths), progress.callback());
    // A failed copy leaves the added folder in the library, unscanned until its watcher or a
    // rescan says otherwise.
    if (report) {
        if (*added)
            c.work.scan(ctx, (*added)->id);
        c.library.changed_if_current(ctx);
    }
    answer(call.responder, report);
}

} // namespace

Result<void, std::string> register_drop_commands(CommandRouter& router, LibraryContextPtr c) {
    return router.declare(
        Owner::Library,
        {
            command<Paths, core::DropPlan>("classify_drop", with_context(c, cmd_classify_drop)),
            command<cmd::args::Path, std::optional<std::uint64_t>>("disk_free", cmd_disk_free),
            command<Paths, std::vector<std::int64_t>>("import_dropped", with_context(c, cmd_import_dropped)),
            command<CopyInto, core::CopyReport>("copy_into_library", with_context(c, cmd_copy_into_library)),
        });
}

} // namespace kesta::app
