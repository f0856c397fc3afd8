/*
 * Reads a library command's leading arguments and resolves its context, answering the call on
 * failure so the caller just returns, and decides when an item counts as unknown.
 */
#include "road/frame.hpp"

#include "kesta/core/edit.hpp"
#include "kesta/core/library/locks.hpp"
#include "kesta/core/library_core.hpp"

namespace kesta::app::cmd {

bool take_lib_args(CommandCall& call, const CurrentLibrary& library, LibArgs& out) {
    if (!library.state()) {
        call.responder.error_text(state_not_managed_text(call.name()));
        return false;
    }
    out.state = library.state();
    // When the row does not take lib, out.lib is left as it was and the arguments are not
    // searched.
    if (call.row->takes_lib && !take_optional(call, "lib", out.lib))
        return false;
    return true;
}

std::shared_ptr<LibCtx> checked_ctx(CommandCall& call, const LibArgs& args) {
    auto ctx = call_ctx(*args.state, args.lib);
    if (!ctx) {
        call.responder.fail(ctx.error());
        return nullptr;
    }
    return std::move(*ctx);
}

bool item_hidden(core::Library& lib, std::int64_t id) {
    auto shown = lib.locks().item_shown(id);
    // Only a successful check that says true shows the item.
    return !shown || !*shown;
}

core::CoreError hidden_item(std::int64_t id) {
    return core::item_not_found(id);
}

} // namespace kesta::app::cmd
