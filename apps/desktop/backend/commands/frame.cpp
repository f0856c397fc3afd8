/*
 * Fills a command's leading arguments in order; when reading `lib` fails, `out` already holds the
 * state, yet false is returned.
 */
#include "commands/frame.hpp"

namespace kesta::app::cmd {

bool take_lib_args(CommandCall& call, LibArgs& out) {
    auto state = need_state(call);
    if (!state) {
        call.responder.error_text(state.error());
        return false;
    }
    out.state = std::move(*state);
    if (call.row->takes_lib && !take_optional(call, "lib", out.lib))
        return false;
    return true;
}

} // namespace kesta::app::cmd
