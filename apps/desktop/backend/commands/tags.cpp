// Tag commands. Each runs one library operation as the job. Only the two item edits carry `lib`
// and drop items of closed virtual-folder locks; their sidecars and the windows' details follow
// for every id given. Library-wide renames, merges and deletes tell the windows to reload and
// leave the sidecars to the next folder sync, which sees their event rows. Stars and groups
// belong to the tags alone: no event, no sidecar.
#include "commands/tags.hpp"

#include "commands/frame.hpp"
#include "shell-core/emitters.hpp"
#include "shell-core/shell_helpers.hpp"

#include "kesta/core/command_records.hpp"
#include "kesta/core/library/groups.hpp"
#include "kesta/core/library/tags.hpp"
#include "kesta/core/library_core.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kesta::app {

namespace {

using cmd::LibArgs;
using cmd::library_changed;
using cmd::no_after;
using cmd::run_library_job;
using cmd::take;
using cmd::take_lib_args;
using cmd::take_optional;

using Ids = std::vector<std::int64_t>;
using Names = std::vector<std::string>;

// Sidecars first, then the details: both with the ids as the call gave them.
auto sidecars_then_details(const App& app, Ids ids) {
    return [&app, ids = std::move(ids)](const std::shared_ptr<LibCtx>& ctx, const auto&...) {
        xmp_after(app, ctx, ids);
        changed(app, ids);
    };
}

// An item tag edit over the ids outside closed locks; a failed lock check fails the edit.
template <class Edit>
void item_tag_edit(CommandCall& call, Edit edit) {
    LibArgs a;
    Ids ids;
    Names tags;
    if (!take_lib_args(call, a) || !take(call, "ids", ids) || !take(call, "tags", tags))
        return;
    run_library_job(
        call, a,
        [&](LibCtx& ctx) {
            return cmd::edit_open(*ctx.lib, ids,
                                  [&](auto open) { return (ctx.lib->tags().*edit)(open, tags); });
        },
        sidecars_then_details(*call.app, ids));
}

void cmd_list_tags(CommandCall& call) {
    cmd::answer_library_op(call, [](LibCtx& ctx) { return ctx.lib->tags().tags(); });
}

void cmd_add_tags(CommandCall& call) {
    item_tag_edit(call, &core::TagOps::add_tags);
}

void cmd_remove_tags(CommandCall& call) {
    item_tag_edit(call, &core::TagOps::remove_tags);
}

void cmd_rename_tag(CommandCall& call) {
    LibArgs a;
    std::string from, to;
    if (!take_lib_args(call, a) || !take(call, "from", from) || !take(call, "to", to))
        return;
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->tags().rename_tag(from, to); },
        library_changed(*call.app));
}

void cmd_delete_tag(CommandCall& call) {
    LibArgs a;
    std::string name;
    if (!take_lib_args(call, a) || !take(call, "name", name))
        return;
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->tags().delete_tag(name); }, library_changed(*call.app));
}

void cmd_merge_tags(CommandCall& call) {
    LibArgs a;
    Names sources;
    std::string target;
    if (!take_lib_args(call, a) || !take(call, "sources", sources) || !take(call, "target", target))
        return;
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->tags().merge_tags(sources, target); },
        library_changed(*call.app));
}

void cmd_rename_tags_bulk(CommandCall& call) {
    LibArgs a;
    // Each pair exactly two strings, old name first.
    std::vector<std::array<std::string, 2>> given;
    if (!take_lib_args(call, a) || !take(call, "renames", given))
        return;
    std::vector<std::pair<std::string, std::string>> renames;
    renames.reserve(given.size());
    for (auto& [from, to] : given)
        renames.emplace_back(std::move(from), std::move(to));
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->tags().rename_tags_bulk(renames); },
        library_changed(*call.app));
}

void cmd_list_tag_infos(CommandCall& call) {
    cmd::answer_library_op(call, [](LibCtx& ctx) { return ctx.lib->tags().tag_infos(); });
}

void cmd_set_tag_starred(CommandCall& call) {
    LibArgs a;
    Names names;
    bool starred = false;
    if (!take_lib_args(call, a) || !take(call, "names", names) || !take(call, "starred", starred))
        return;
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->tags().set_tag_starred(names, starred); }, no_after);
}

void cmd_list_tag_groups(CommandCall& call) {
    cmd::answer_library_op(call, [](LibCtx& ctx) { return ctx.lib->groups().tag_groups(); });
}

void cmd_create_tag_group(CommandCall& call) {
    LibArgs a;
    std::string name;
    std::optional<std::string> color;
    if (!take_lib_args(call, a) || !take(call, "name", name) || !take_optional(call, "color", color))
        return;
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->groups().create_tag_group(name, color); }, no_after);
}

void cmd_rename_tag_group(CommandCall& call) {
    LibArgs a;
    std::int64_t id = 0;
    std::string name;
    if (!take_lib_args(call, a) || !take(call, "id", id) || !take(call, "name", name))
        return;
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->groups().rename_tag_group(id, name); }, no_after);
}

void cmd_set_tag_group_color(CommandCall& call) {
    LibArgs a;
    std::int64_t id = 0;
    std::optional<std::string> color;
    if (!take_lib_args(call, a) || !take(call, "id", id) || !take_optional(call, "color", color))
        return;
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->groups().set_tag_group_color(id, color); }, no_after);
}

void cmd_delete_tag_group(CommandCall& call) {
    LibArgs a;
    std::int64_t id = 0;
    if (!take_lib_args(call, a) || !take(call, "id", id))
        return;
    run_library_job(call, a, [&](LibCtx& ctx) { return ctx.lib->groups().delete_tag_group(id); }, no_after);
}

// add_tags_to_group and remove_tags_from_group: a group id and names.
template <class Op>
void group_members(CommandCall& call, Op op) {
    LibArgs a;
    std::int64_t id = 0;
    Names names;
    if (!take_lib_args(call, a) || !take(call, "id", id) || !take(call, "names", names))
        return;
    run_library_job(call, a, [&](LibCtx& ctx) { return (ctx.lib->groups().*op)(id, names); }, no_after);
}

void cmd_add_tags_to_group(CommandCall& call) {
    group_members(call, &core::GroupOps::add_tags_to_group);
}

void cmd_remove_tags_from_group(CommandCall& call) {
    group_members(call, &core::GroupOps::remove_tags_from_group);
}

} // namespace

Result<void, std::string> register_tag_commands(CommandRouter& router) {
    return router.register_family(Owner::Tags, {
                                                   {"list_tags", cmd_list_tags},
                                                   {"add_tags", cmd_add_tags},
                                                   {"remove_tags", cmd_remove_tags},
                                                   {"rename_tag", cmd_rename_tag},
                                                   {"delete_tag", cmd_delete_tag},
                                                   {"merge_tags", cmd_merge_tags},
                                                   {"rename_tags_bulk", cmd_rename_tags_bulk},
                                                   {"list_tag_infos", cmd_list_tag_infos},
                                                   {"set_tag_starred", cmd_set_tag_starred},
                                                   {"list_tag_groups", cmd_list_tag_groups},
                                                   {"create_tag_group", cmd_create_tag_group},
                                                   {"rename_tag_group", cmd_rename_tag_group},
                                                   {"set_tag_group_color", cmd_set_tag_group_color},
                                                   {"delete_tag_group", cmd_delete_tag_group},
                                                   {"add_tags_to_group", cmd_add_tags_to_group},
                                                   {"remove_tags_from_group", cmd_remove_tags_from_group},
                                               });
}

} // namespace kesta::app
