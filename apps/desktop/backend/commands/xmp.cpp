// The XMP switches are two rows of the library's settings; the folder sync is the library's own
// run under its folder-operation lock. Only a finished sync tells the windows: it may have taken
// ratings, labels and tags from sidecars, so every list may have changed.
#include "commands/xmp.hpp"

#include "commands/family.hpp"
#include "road/arg_records.hpp"
#include "road/contract.hpp"
#include "road/frame.hpp"

#include "kesta/core/library/xmp.hpp"
#include "kesta/wire/command_records.hpp"

#include <cstdint>

namespace kesta::app {

namespace {

using cmd::LibArgs;
using cmd::run_library_job;
using cmd::take_lib_args;
using cmd::take_record;

void cmd_sync_xmp_folder(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    cmd::args::FolderId f;
    if (!take_lib_args(call, c.library, a) || !take_record(call, f))
        return;
    // Sent also when nothing was read or written: the interface reloads after every sync.
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->xmp().sync_xmp_folder(f.folder_id); },
        cmd::library_changed(c.library));
}

} // namespace

Result<void, std::string> register_xmp_commands(CommandRouter& router, LibraryContextPtr c) {
    // get_xmp_settings and set_xmp_settings are rows of the binder.
    return cmd::declare_with_rows(
        router, Owner::Items, cmd::RowGroup::Xmp, c->library,
        {
            command<cmd::args::FolderId, core::XmpSyncReport, refusals<RefusalCode::not_found>>(
                "sync_xmp_folder", with_context(c, cmd_sync_xmp_folder)),
        });
}

} // namespace kesta::app
