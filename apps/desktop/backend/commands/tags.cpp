// Tag commands. Each runs one library operation as the job. Only the two item edits carry `lib`
// and drop items of closed virtual-folder locks; their sidecars and the windows' details follow
// for every id given. Library-wide renames, merges and deletes tell the windows to reload and
// leave the sidecars to the next folder sync, which sees their event rows. Stars and groups
// belong to the tags alone: no event, no sidecar.
#include "commands/tags.hpp"

#include "commands/hand_args.hpp"
#include "commands/shown_counts.hpp"
#include "desktop/sidecar_writers.hpp"
#include "road/binder.hpp"
#include "road/contract.hpp"
#include "road/emitters.hpp"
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
auto sidecars_then_details(const App& app, Ids ids) {
    return [&app, ids = std::move(ids)](const std::shared_ptr<LibCtx>& ctx, const auto&...) {
        xmp_after(app, ctx, ids);
        changed(app, ids);
    };
}

// An item tag edit over the ids outside closed locks; a failed lock check fails the edit. An edit
// of none of them changes nothing and makes no tag, whose name would tell what the locked
// pictures are.
template <class Edit>
void item_tag_edit(CommandCall& call, Edit edit) {
    LibArgs a;
    cmd::args::IdsTags rec;
    if (!take_lib_args(call, a) || !cmd::take_record(call, rec))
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
        sidecars_then_details(*call.app, ids));
}

void cmd_add_tags(CommandCall& call) {
    item_tag_edit(call, &core::TagOps::add_tags);
}

void cmd_remove_tags(CommandCall& call) {
    item_tag_edit(call, &core::TagOps::remove_tags);
}

void cmd_rename_tag(CommandCall& call) {
    LibArgs a;
    cmd::args::FromTo rec;
    if (!take_lib_args(call, a) || !cmd::take_record(call, rec))
        return;
    const auto& [from, to] = rec;
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->tags().rename_tag(from, to); },
        library_changed(*call.app));
}

void cmd_delete_tag(CommandCall& call) {
    LibArgs a;
    cmd::args::Name rec;
    if (!take_lib_args(call, a) || !cmd::take_record(call, rec))
        return;
    const auto& name = rec.name;
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->tags().delete_tag(name); }, library_changed(*call.app));
}

void cmd_merge_tags(CommandCall& call) {
    LibArgs a;
    cmd::args::SourcesTarget rec;
    if (!take_lib_args(call, a) || !cmd::take_record(call, rec))
        return;
    const auto& [sources, target] = rec;
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->tags().merge_tags(sources, target); },
        library_changed(*call.app));
}

// Counts leave out the items under closed locks, as every list and search does.
void cmd_list_tags(CommandCall& call) {
    cmd::answer_library_op(call, [](LibCtx& ctx) { return cmd::shown_tags(*ctx.lib); });
}

void cmd_list_tag_infos(CommandCall& call) {
    cmd::answer_library_op(call, [](LibCtx& ctx) { return cmd::shown_tag_infos(*ctx.lib); });
}

void cmd_rename_tags_bulk(CommandCall& call) {
    LibArgs a;
    cmd::args::Renames rec;
    if (!take_lib_args(call, a) || !cmd::take_record(call, rec))
        return;
    auto& given = rec.renames;
    std::vector<std::pair<std::string, std::string>> renames;
    renames.reserve(given.size());
    for (auto& [from, to] : given)
        renames.emplace_back(std::move(from), std::move(to));
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->tags().rename_tags_bulk(renames); },
        library_changed(*call.app));
}

constexpr CommandContract kTagContracts[] = {
    contract<NoArgs, std::vector<core::TagCount>>("list_tags"),
    contract<NoArgs, std::vector<core::TagInfo>>("list_tag_infos"),
    contract<cmd::args::IdsTags, std::uint64_t>("add_tags"),
    contract<cmd::args::IdsTags, std::uint64_t>("remove_tags"),
    contract<cmd::args::FromTo, void>("rename_tag", refusals<RefusalCode::not_found>),
    contract<cmd::args::Name, void>("delete_tag"),
    contract<cmd::args::SourcesTarget, void>("merge_tags"),
    contract<cmd::args::Renames, std::uint64_t>("rename_tags_bulk"),
};

} // namespace

Result<void, std::string> register_tag_commands(CommandRouter& router) {
    // set_tag_starred and the tag-group commands are rows of the binder.
    return cmd::register_with_rows(router, Owner::Tags, cmd::RowGroup::Tags,
                                   {
                                       {"list_tags", cmd_list_tags},
                                       {"list_tag_infos", cmd_list_tag_infos},
                                       {"add_tags", cmd_add_tags},
                                       {"remove_tags", cmd_remove_tags},
                                       {"rename_tag", cmd_rename_tag},
                                       {"delete_tag", cmd_delete_tag},
                                       {"merge_tags", cmd_merge_tags},
                                       {"rename_tags_bulk", cmd_rename_tags_bulk},
                                   },
                                   kTagContracts);
}

} // namespace kesta::app
