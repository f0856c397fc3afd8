// The XMP switches are two rows of the library's settings; the folder sync is the library's own
// run under its folder-operation lock. Only a finished sync tells the windows: it may have taken
// ratings, labels and tags from sidecars, so every list may have changed.
#include "commands/xmp.hpp"

#include "commands/frame.hpp"

#include "kesta/core/command_records.hpp"
#include "kesta/core/library/xmp.hpp"

#include <cstdint>

namespace kesta::app {

namespace {

using cmd::LibArgs;
using cmd::run_library_job;
using cmd::take;
using cmd::take_lib_args;

void cmd_get_xmp_settings(CommandCall& call) {
    cmd::answer_library_op(call, [](LibCtx& ctx) { return ctx.lib->xmp().xmp_settings(); });
}

void cmd_set_xmp_settings(CommandCall& call) {
    LibArgs a;
    core::XmpSettings settings;
    if (!take_lib_args(call, a) || !take(call, "settings", settings))
        return;
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->xmp().set_xmp_settings(settings); }, cmd::no_after);
}

void cmd_sync_xmp_folder(CommandCall& call) {
    LibArgs a;
    std::int64_t folder_id = 0;
    if (!take_lib_args(call, a) || !take(call, "folderId", folder_id))
        return;
    // Sent also when nothing was read or written: the interface reloads after every sync.
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->xmp().sync_xmp_folder(folder_id); },
        cmd::library_changed(*call.app));
}

} // namespace

Result<void, std::string> register_xmp_commands(CommandRouter& router) {
    return router.register_family(Owner::Items, {
                                                    {"get_xmp_settings", cmd_get_xmp_settings},
                                                    {"set_xmp_settings", cmd_set_xmp_settings},
                                                    {"sync_xmp_folder", cmd_sync_xmp_folder},
                                                });
}

} // namespace kesta::app
