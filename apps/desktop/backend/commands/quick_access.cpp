// Quick Access commands. Each runs one library operation as the job on whatever library is
// current (they take no `lib`); a change, even one that changed nothing, makes the windows reload.
#include "commands/quick_access.hpp"

#include "commands/binder.hpp"
#include "commands/frame.hpp"

#include "kesta/core/library/quick_access.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/wire/command_records.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kesta::app {

namespace {

using cmd::LibArgs;
using cmd::library_changed;
using cmd::run_library_job;
using cmd::take;
using cmd::take_lib_args;

void cmd_set_quick_access(CommandCall& call) {
    LibArgs a;
    std::string kind;
    std::vector<std::int64_t> ids;
    bool on = false;
    if (!take_lib_args(call, a) || !take(call, "kind", kind) || !take(call, "ids", ids) ||
        !take(call, "on", on))
        return;
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->quick_access().set_quick_access(kind, ids, on); },
        library_changed(*call.app));
}

void cmd_reorder_quick_access(CommandCall& call) {
    LibArgs a;
    std::vector<core::QuickAccessKey> entries;
    if (!take_lib_args(call, a) || !take(call, "entries", entries))
        return;
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->quick_access().reorder_quick_access(entries); },
        library_changed(*call.app));
}

} // namespace

Result<void, std::string> register_quick_access_commands(CommandRouter& router) {
    // list_quick_access is a row of the binder.
    return cmd::register_with_rows(router, Owner::Library, cmd::RowGroup::QuickAccess,
                                   {
                                       {"set_quick_access", cmd_set_quick_access},
                                       {"reorder_quick_access", cmd_reorder_quick_access},
                                   });
}

} // namespace kesta::app
