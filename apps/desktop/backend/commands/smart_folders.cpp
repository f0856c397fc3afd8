// Smart-folder commands. Each runs one library operation as the job and answers its result; the
// library checks names, rules and the tree. None takes `lib`, sends an event or writes an event
// row: the interface reloads its lists itself after a change.
#include "commands/smart_folders.hpp"

#include "commands/frame.hpp"

#include "kesta/core/command_records.hpp"
#include "kesta/core/library/listing.hpp"
#include "kesta/core/library/vfolders.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kesta::app {

namespace {

using cmd::LibArgs;
using cmd::no_after;
using cmd::run_library_job;
using cmd::take;
using cmd::take_lib_args;
using cmd::take_optional;

using core::SmartNode;

void cmd_list_smart_folders(CommandCall& call) {
    cmd::answer_library_op(call, [](LibCtx& ctx) { return ctx.lib->vfolders().smart_folders(); });
}

void cmd_create_smart_folder(CommandCall& call) {
    LibArgs a;
    std::optional<std::int64_t> parent_id;
    std::string name;
    bool is_group = false;
    std::optional<SmartNode> rules;
    if (!take_lib_args(call, a) || !take_optional(call, "parentId", parent_id) || !take(call, "name", name) ||
        !take(call, "isGroup", is_group) || !take_optional(call, "rules", rules))
        return;
    run_library_job(
        call, a,
        [&](LibCtx& ctx) {
            return ctx.lib->vfolders().create_smart_folder(parent_id, name, is_group, rules);
        },
        no_after);
}

void cmd_update_smart_folder(CommandCall& call) {
    LibArgs a;
    std::int64_t id = 0;
    std::optional<std::string> name;
    std::optional<SmartNode> rules;
    if (!take_lib_args(call, a) || !take(call, "id", id) || !take_optional(call, "name", name) ||
        !take_optional(call, "rules", rules))
        return;
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->vfolders().update_smart_folder(id, name, rules); },
        no_after);
}

void cmd_move_smart_folder(CommandCall& call) {
    LibArgs a;
    std::int64_t id = 0;
    std::optional<std::int64_t> parent_id;
    std::int64_t index = 0;
    if (!take_lib_args(call, a) || !take(call, "id", id) || !take_optional(call, "parentId", parent_id) ||
        !take(call, "index", index))
        return;
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->vfolders().move_smart_folder(id, parent_id, index); },
        no_after);
}

void cmd_count_smart_rules(CommandCall& call) {
    LibArgs a;
    SmartNode rules;
    if (!take_lib_args(call, a) || !take(call, "rules", rules))
        return;
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->listing().count_smart_rules(rules); }, no_after);
}

void cmd_delete_smart_folder(CommandCall& call) {
    LibArgs a;
    std::int64_t id = 0;
    if (!take_lib_args(call, a) || !take(call, "id", id))
        return;
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->vfolders().delete_smart_folder(id); }, no_after);
}

} // namespace

Result<void, std::string> register_smart_folder_commands(CommandRouter& router) {
    return router.register_family(Owner::Tags, {
                                                   {"list_smart_folders", cmd_list_smart_folders},
                                                   {"create_smart_folder", cmd_create_smart_folder},
                                                   {"update_smart_folder", cmd_update_smart_folder},
                                                   {"move_smart_folder", cmd_move_smart_folder},
                                                   {"count_smart_rules", cmd_count_smart_rules},
                                                   {"delete_smart_folder", cmd_delete_smart_folder},
                                               });
}

} // namespace kesta::app
