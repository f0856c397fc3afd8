// Tag commands. Each runs one library operation as the job. Only the two item edits carry `lib`
// and drop items of closed virtual-folder locks; their sidecars and the windows' details follow
// for every id given. Library-wide renames, merges and deletes tell the windows to reload and
// leave the sidecars to the next folder sync, which sees their event rows. Stars and groups
// belong to the tags alone: no event, no sidecar.
#include "commands/tags.hpp"

#include "commands/family.hpp"
#include "commands/hand_args.hpp"
#include "commands/shown_counts.hpp"
#include "desktop/sidecar_writers.hpp"
#include "road/binder.hpp"
#include "road/contract.hpp"
#include "road/frame.hpp"

#include "kesta/core/library/groups.hpp"
#include "kesta/core/library/tags.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/wire/command_records.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kesta::app {

namespace {

using cmd::LibArgs;
using cmd::library_changed;
using cmd::run_library_job;
using cmd::take_lib_args;

using Ids = std::vector<std::int64_t>;

// Sidecars first, then the details: both with the ids as the call gave them.
auto sidecars_then_details(const LibraryContext& c, Ids ids) {
    return [&c, ids = std::move(ids)](const std::shared_ptr<LibCtx>& ctx, const auto&...) {
        c.after.sidecars_after(ctx, ids);
        c.library.detail_changed(ids);
    };
}

// An item tag edit over the ids outside closed locks; a failed lock check fails the edit. An edit
// of none of them changes nothing and makes no tag, whose name would tell what the locked
// pictures are.
template <class Edit>
void item_tag_edit(const LibraryContext& c, CommandCall& call, Edit edit) {
    LibArgs a;
    cmd::args::IdsTags rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    const auto& [ids, tags] = rec;
    run_library_job(
        call, a,
        [&](LibCtx& ctx) {
            return cmd::edit_open(*ctx.lib, ids, [&](auto open) -> Result<std::uint64_t, core::CoreError> {
                if (open.empty())
                    return 0;
                return (ctx.lib->tags().*edit)(open, tags);
            });
        },
        sidecars_then_details(c, ids));
}

void cmd_add_tags(const LibraryContext& c, CommandCall& call) {
    item_tag_edit(c, call, &core::TagOps::add_tags);
}

void cmd_remove_tags(const LibraryContext& c, CommandCall& call) {
    item_tag_edit(c, call, &core::TagOps::remove_tags);
}

void cmd_rename_tag(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    cmd::args::FromTo rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    const auto& [from, to] = rec;
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->tags().rename_tag(from, to); },
        cmd::library_changed(c.library));
}

void cmd_delete_tag(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    cmd::args::Name rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    const auto& name = rec.name;
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->tags().delete_tag(name); },
        cmd::library_changed(c.library));
}

void cmd_merge_tags(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    cmd::args::SourcesTarget rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    const auto& [sources, target] = rec;
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->tags().merge_tags(sources, target); },
        cmd::library_changed(c.library));
}

// Counts leave out the items under closed locks, as every list and search does.
void cmd_list_tags(const LibraryContext& c, CommandCall& call) {
    cmd::answer_library_op(call, c.library, [](LibCtx& ctx) { return cmd::shown_tags(*ctx.lib); });
}

void cmd_list_tag_infos(const LibraryContext& c, CommandCall& call) {
    cmd::answer_library_op(call, c.library, [](LibCtx& ctx) { return cmd::shown_tag_infos(*ctx.lib); });
}

void cmd_rename_tags_bulk(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    cmd::args::Renames rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    auto& given = rec.renames;
    std::vector<std::pair<std::string, std::string>> renames;
    renames.reserve(given.size());
    for (auto& [from, to] : given)
        renames.emplace_back(std::move(from), std::move(to));
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->tags().rename_tags_bulk(renames); },
        cmd::library_changed(c.library));
}

} // namespace

Result<void, std::string> register_tag_commands(CommandRouter& router, LibraryContextPtr c) {
    // set_tag_starred and the tag-group commands are rows of the binder.
    return cmd::declare_with_rows(
        router, Owner::Tags, cmd::RowGroup::Tags, c->library,
        {
            command<NoArgs, std::vector<core::TagCount>>("list_tags", with_context(c, cmd_list_tags)),
            command<NoArgs, std::vector<core::TagInfo>>("list_tag_infos",
                                                        with_context(c, cmd_list_tag_infos)),
            command<cmd::args::IdsTags, std::uint64_t>("add_tags", with_context(c, cmd_add_tags)),
            command<cmd::args::IdsTags, std::uint64_t>("remove_tags", with_context(c, cmd_remove_tags)),
            command<cmd::args::FromTo, void, refusals<RefusalCode::not_found>>(
                "rename_tag", with_context(c, cmd_rename_tag)),
            command<cmd::args::Name, void>("delete_tag", with_context(c, cmd_delete_tag)),
            command<cmd::args::SourcesTarget, void>("merge_tags", with_context(c, cmd_merge_tags)),
            command<cmd::args::Renames, std::uint64_t>("rename_tags_bulk",
                                                       with_context(c, cmd_rename_tags_bulk)),
        });
}

} // namespace kesta::app
