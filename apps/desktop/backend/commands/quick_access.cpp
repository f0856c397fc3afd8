// Quick Access commands. Each runs one library operation as the job on whatever library is
// current (they take no `lib`); a change, even one that changed nothing, makes the windows reload.
#include "commands/quick_access.hpp"

#include "commands/family.hpp"
#include "road/arg_records.hpp"
#include "road/contract.hpp"
#include "road/frame.hpp"

#include "kesta/core/library/quick_access.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/wire/command_records.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kesta::app {

namespace quick_access_args {
using cmd::key;
// Whether the folders or tags of one kind ("folder", "vfolder", "smart", "tag") show in Quick Access.
struct Set {
    std::string kind;
    std::vector<std::int64_t> ids;
    bool on = false;
    static constexpr auto keys() {
        return StaticList{key("kind", &Set::kind), key("ids", &Set::ids), key("on", &Set::on)};
    }
};
struct Reorder {
    std::vector<core::QuickAccessKey> entries;
    static constexpr auto keys() { return StaticList{key("entries", &Reorder::entries)}; }
};
} // namespace quick_access_args

namespace {

using cmd::LibArgs;
using cmd::library_changed;
using cmd::run_library_job;
using cmd::take_lib_args;
using cmd::take_record;

void cmd_set_quick_access(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    quick_access_args::Set s;
    if (!take_lib_args(call, c.library, a) || !take_record(call, s))
        return;
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->quick_access().set_quick_access(s.kind, s.ids, s.on); },
        cmd::library_changed(c.library));
}

void cmd_reorder_quick_access(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    quick_access_args::Reorder r;
    if (!take_lib_args(call, c.library, a) || !take_record(call, r))
        return;
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->quick_access().reorder_quick_access(r.entries); },
        cmd::library_changed(c.library));
}

} // namespace

Result<void, std::string> register_quick_access_commands(CommandRouter& router, LibraryContextPtr c) {
    // list_quick_access is a row of the binder.
    return cmd::declare_with_rows(router, Owner::Library, cmd::RowGroup::QuickAccess, c->library,
                                  {
                                      command<quick_access_args::Set, void, refusals<RefusalCode::not_found>>(
                                          "set_quick_access", with_context(c, cmd_set_quick_access)),
                                      command<quick_access_args::Reorder, void>(
                                          "reorder_quick_access", with_context(c, cmd_reorder_quick_access)),
                                  });
}

} // namespace kesta::app
