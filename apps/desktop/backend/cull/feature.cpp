#include "cull/feature.hpp"

#include "cull/cull.hpp"

#include <utility>

namespace kesta::app {

CullFeature::CullFeature(App& host, std::shared_ptr<AppState> app_state, std::shared_ptr<CullState> state)
    : host_(host), app_state_(std::move(app_state)), state_(std::move(state)) {}

Result<void, std::string> CullFeature::declare(CommandRouter& router) {
    return register_cull_commands(router, *this);
}

} // namespace kesta::app
