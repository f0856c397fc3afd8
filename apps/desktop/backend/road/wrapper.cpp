#include "road/wrapper.hpp"

#include "kesta/app/app.hpp"

namespace kesta::app {

Result<std::shared_ptr<AppState>, std::string> need_state(const CommandCall& call) {
    std::shared_ptr<AppState> state = call.app ? call.app->state<AppState>() : nullptr;
    if (!state)
        return fail(state_not_managed_text(call.name()));
    return state;
}

Result<std::shared_ptr<LibCtx>, Failure> call_ctx(const AppState& state,
                                                  const std::optional<std::string>& lib) {
    auto ctx = state.ctx();
    if (!lib_matches(lib, ctx->key))
        return fail(Failure::of(RefusalCode::lib_switched));
    return ctx;
}

} // namespace kesta::app
