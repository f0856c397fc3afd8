// Virtual-folder commands. Each runs one library operation as the job. The tree commands act on
// whatever library is current and tell nobody but for a delete, which makes the windows reload.
// The membership commands carry `lib`, skip items of closed locks like every command addressed by
// item ids, and tell the windows about every id given; adding applies the folders' auto tags,
// whose event rows carry them to the sidecars at the next folder sync, so no sidecar is written
// here.
#include "commands/vfolders.hpp"

#include "commands/family.hpp"
#include "commands/hand_args.hpp"
#include "commands/shown_counts.hpp"
#include "road/binder.hpp"
#include "road/contract.hpp"
#include "road/frame.hpp"

#include "kesta/core/library/locks.hpp"
#include "kesta/core/library/vfolders.hpp"
#include "kesta/wire/command_records.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kesta::app {

namespace {

using cmd::LibArgs;
using cmd::run_library_job;
using cmd::take_lib_args;

void cmd_list_vfolders(const LibraryContext& c, CommandCall& call) {
    // Locked folders are listed, so that the sidebar can offer unlocking, but show no size.
    cmd::answer_library_op(call, c.library, [](LibCtx& ctx) { return cmd::shown_vfolders(*ctx.lib); });
}

void cmd_delete_vfolder(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    cmd::args::Id rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    const auto id = rec.id;
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->vfolders().delete_vfolder(id); },
        cmd::library_changed(c.library));
}

// add_to_vfolder and remove_from_vfolder: the items outside closed locks join or leave the folder
// (a failed lock check fails the call); the windows hear of the ids as given.
void change_members(const LibraryContext& c, CommandCall& call, bool add) {
    LibArgs a;
    cmd::args::IdIds rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    const auto& [id, ids] = rec;
    run_library_job(
        call, a,
        [&](LibCtx& ctx) -> Result<std::uint64_t, core::CoreError> {
            auto open = ctx.lib->locks().without_locked(ids);
            if (!open)
                return fail(std::move(open.error()));
            return ctx.lib->vfolders().change_vfolder_items(id, *open, add);
        },
        [&c, &ids, add](const std::shared_ptr<LibCtx>&, std::uint64_t) {
            c.library.detail_changed(ids);
            // Removing changes what the folder lists show; adding is seen through the details.
            if (!add)
                c.library.changed();
        });
}

void cmd_add_to_vfolder(const LibraryContext& c, CommandCall& call) {
    change_members(c, call, true);
}

void cmd_remove_from_vfolder(const LibraryContext& c, CommandCall& call) {
    change_members(c, call, false);
}

// The store's NotFound of an unknown folder; FolderLocked of an edit inside a closed one.
constexpr auto kMissingOrLocked = refusals<RefusalCode::not_found, RefusalCode::folder_locked>;

} // namespace

Result<void, std::string> register_vfolder_commands(CommandRouter& router, LibraryContextPtr c) {
    // The tree commands but list and delete are rows of the binder.
    return cmd::declare_with_rows(
        router, Owner::Tags, cmd::RowGroup::VFolders, c->library,
        {
            command<NoArgs, std::vector<core::VFolder>>("list_vfolders", with_context(c, cmd_list_vfolders)),
            command<cmd::args::Id, void, kMissingOrLocked>("delete_vfolder",
                                                           with_context(c, cmd_delete_vfolder)),
            command<cmd::args::IdIds, std::uint64_t, kMissingOrLocked>("add_to_vfolder",
                                                                       with_context(c, cmd_add_to_vfolder)),
            command<cmd::args::IdIds, std::uint64_t, kMissingOrLocked>(
                "remove_from_vfolder", with_context(c, cmd_remove_from_vfolder)),
        });
}

} // namespace kesta::app
