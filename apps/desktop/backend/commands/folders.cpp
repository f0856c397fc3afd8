// Source folders of the current library. None of these commands reads `lib`: they act on whatever
// library is current when they run. Adding starts the folder's watcher and first scan; removing
// drops its watcher once the folder is gone from the library; rescans only ask the folder's scan
// thread for a run and answer at once.
#include "commands/folders.hpp"

#include "commands/family.hpp"
#include "commands/shown_counts.hpp"
#include "road/arg_records.hpp"
#include "road/contract.hpp"
#include "road/frame.hpp"

#include "kesta/base/try.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/volume.hpp"
#include "kesta/wire/command_records.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace kesta::app {

namespace {

using cmd::LibArgs;
using cmd::run_library_job;
using cmd::take_lib_args;
using cmd::take_record;
using cmd::args::FolderId;
using cmd::args::Path;

Result<core::Folder, std::string> add_source(LibCtx& ctx, const std::string& given) {
    auto canonical = canonical_folder(given);
    if (!canonical)
        return fail(std::move(canonical).error());
    auto folder = ctx.lib->folders().add_folder(*canonical, "dir");
    if (!folder)
        return fail(folder.error().text());
    (void)list_and_refresh(ctx); // the roots only; the record above is the answer
    return std::move(*folder);
}

void cmd_list_folders(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    if (!take_lib_args(call, c.library, a))
        return;
    run_library_job(
        call, a,
        [](LibCtx& ctx) -> Result<std::vector<core::Folder>, core::CoreError> {
            auto folders = list_and_refresh(ctx);
            if (folders)
                KESTA_CHECK(cmd::show_folder_counts(*ctx.lib, *folders));
            return folders;
        },
        cmd::no_after);
}

void cmd_add_folder(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    Path p;
    if (!take_lib_args(call, c.library, a) || !take_record(call, p))
        return;
    run_library_job(
        call, a, [&](LibCtx& ctx) { return add_source(ctx, p.path); },
        [&c](const std::shared_ptr<LibCtx>& ctx, const core::Folder& folder) {
            c.library.changed();
            c.work.watch(ctx, folder);
            c.work.scan(ctx, folder.id);
        });
}

void cmd_remove_folder(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    FolderId f;
    if (!take_lib_args(call, c.library, a) || !take_record(call, f))
        return;
    const std::int64_t folder_id = f.folder_id;
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->folders().remove_folder(folder_id); },
        [&c, folder_id](const std::shared_ptr<LibCtx>& ctx) {
            // Only a folder that is really gone loses its watcher: a failed removal leaves it
            // in the library and still watched.
            std::shared_ptr<core::FolderWatcher> dropped;
            {
                auto watchers = ctx->runtime.watchers.lock();
                if (auto it = watchers->find(folder_id); it != watchers->end()) {
                    dropped = std::move(it->second);
                    watchers->erase(it);
                }
            }
            dropped.reset(); // stops the watcher and ends its watch thread, outside the table lock
            c.library.changed();
        });
}

void cmd_rescan_folder(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    FolderId f;
    if (!take_lib_args(call, c.library, a) || !take_record(call, f))
        return;
    const std::int64_t folder_id = f.folder_id;
    // No check of the id: the scan thread reports an unknown folder through "scan-error".
    c.work.scan(a.state->ctx(), folder_id);
    call.responder.ok(json::Value());
}

void cmd_rescan_all(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    if (!take_lib_args(call, c.library, a))
        return;
    std::vector<core::Folder> folders;
    run_library_job(
        call, a,
        [&](LibCtx& ctx) -> Result<void, core::CoreError> {
            auto listed = ctx.lib->folders().folders();
            if (!listed)
                return fail(std::move(listed).error());
            folders = std::move(*listed);
            return {};
        },
        [&](const std::shared_ptr<LibCtx>& ctx) {
            // Offline folders too: their scans report them as offline.
            for (const auto& folder : folders)
                c.work.scan(ctx, folder.id);
        });
}

} // namespace

Result<std::filesystem::path, std::string> canonical_folder(const std::string& given) {
    auto canonical = core::canonical_path(given);
    if (!canonical)
        return fail(fmt::format("{}: {}", given, canonical.error().text()));
    std::error_code ec;
    if (!std::filesystem::is_directory(*canonical, ec) || ec)
        return fail(fmt::format("không phải thư mục: {}", canonical->string()));
    return std::move(*canonical);
}

Result<std::vector<core::Folder>, core::CoreError> list_and_refresh(LibCtx& ctx) {
    auto folders = ctx.lib->folders().folders();
    if (folders)
        ctx.refresh_net_roots(*folders);
    return folders;
}

Result<void, std::string> register_folder_commands(CommandRouter& router, LibraryContextPtr c) {
    return router.declare(
        Owner::Library,
        {
            command<NoArgs, std::vector<core::Folder>>("list_folders", with_context(c, cmd_list_folders)),
            command<Path, core::Folder>("add_folder", with_context(c, cmd_add_folder)),
            command<FolderId, void, refusals<RefusalCode::not_found>>("remove_folder",
                                                                      with_context(c, cmd_remove_folder)),
            command<FolderId, void>("rescan_folder", with_context(c, cmd_rescan_folder)),
            command<NoArgs, void>("rescan_all", with_context(c, cmd_rescan_all)),
        });
}

} // namespace kesta::app
