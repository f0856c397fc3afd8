/*
 * Takes one snapshot of the library context, so the key checked is that of the context returned.
 */
#include "road/wrapper.hpp"

namespace kesta::app {

Result<std::shared_ptr<LibCtx>, Failure> call_ctx(const AppState& state,
                                                  const std::optional<std::string>& lib) {
    auto ctx = state.ctx();
    if (!lib_matches(lib, ctx->key))
        return fail(Failure::of(RefusalCode::lib_switched));
    return ctx;
}

} // namespace kesta::app
