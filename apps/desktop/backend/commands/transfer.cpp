// transfer_items works on whatever library is current when it runs (it takes no `lib`). Items in a
// closed virtual-folder lock are dropped before the library sees the ids, as if they did not
// exist: they appear nowhere in the report, and none of their files is copied or trashed.
#include "commands/transfer.hpp"

#include "commands/copy_progress.hpp"
#include "road/binder.hpp"
#include "road/core_refusals.hpp"
#include "road/frame.hpp"

#include "kesta/core/library/drop.hpp"
#include "kesta/core/library/locks.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/transfer.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kesta::app {

namespace transfer_args {
// The folder to take the items to, and whether their files move (to the trash here) or are copied.
struct Transfer {
    std::string dest;
    std::vector<std::int64_t> ids;
    bool move_files = false;
    static constexpr auto keys() {
        using cmd::key;
        return StaticList{key("dest", &Transfer::dest), key("ids", &Transfer::ids),
                          key("moveFiles", &Transfer::move_files)};
    }
};
} // namespace transfer_args

namespace {

using cmd::LibArgs;
using cmd::take_lib_args;

void cmd_transfer_items(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    transfer_args::Transfer t;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, t))
        return;
    const std::string& dest = t.dest;
    const std::vector<std::int64_t>& ids = t.ids;
    const bool move_files = t.move_files;
    auto ctx = cmd::checked_ctx(call, a);
    if (!ctx)
        return;
    core::Library& lib = *ctx->lib;
    // A failed lock check counts as locked: nothing is transferred then.
    const std::vector<std::int64_t> open =
        lib.locks().without_locked(ids).value_or(std::vector<std::int64_t>{});
    // Without a trash operation the library copies and never touches an original.
    core::TrashOp trash = move_files ? copy_trash(c) : core::TrashOp{};
    CopyProgress progress(c.library, ctx, copy_clock(c));
    auto report = lib.drop().transfer_items(std::filesystem::path(dest), open, trash, progress.callback());
    if (report)
        c.library.changed_if_current(ctx);
    answer(call.responder, report, transfer_refusal);
}

using TransferReport = decltype(std::declval<core::DropOps&>().transfer_items({}, {}, {}, {}));

} // namespace

std::optional<RefusalCode> transfer_refusal(const core::TransferError& e) {
    using K = core::TransferErrorKind;
    if (e.kind) {
        switch (*e.kind) {
        case K::Offline:
            return RefusalCode::transfer_offline;
        case K::ReadOnly:
            return RefusalCode::transfer_read_only;
        case K::Denied:
            return RefusalCode::transfer_denied;
        case K::Full:
            return RefusalCode::transfer_full;
        case K::TrashFailed:
        case K::VerifyFailed:
        case K::ImportOnly:
            break;
        }
    }
    return core_refusal(e.error);
}

Result<void, std::string> register_transfer_commands(CommandRouter& router, LibraryContextPtr c) {
    return router.declare(Owner::Library,
                          {
                              command<transfer_args::Transfer, TransferReport,
                                      refusals<RefusalCode::transfer_offline, RefusalCode::transfer_read_only,
                                               RefusalCode::transfer_denied, RefusalCode::transfer_full,
                                               RefusalCode::not_found, RefusalCode::folder_locked>>(
                                  "transfer_items", with_context(c, cmd_transfer_items)),
                          });
}

} // namespace kesta::app
