#include "cull/state.hpp"

#include "road/emitters.hpp"

#include "kesta/app/app.hpp"

#include <cstdlib>

#ifndef KESTA_CULL_PACK_URL
#define KESTA_CULL_PACK_URL ""
#endif

namespace kesta::app {

const std::string& CullState::configured_pack_base() {
    static const std::string base = [] {
        const char* env = std::getenv("ZELVIK_CULL_PACK_URL");
        return std::string(env ? env : KESTA_CULL_PACK_URL);
    }();
    return base;
}

std::shared_ptr<CullState> cull_state(App& app) {
    if (auto s = app.state<CullState>())
        return s;
    // Two first callers may race here; manage keeps the first value and both read it back.
    app.manage(std::make_shared<CullCancel>());
    app.manage(std::make_shared<CullState>());
    return app.state<CullState>();
}

} // namespace kesta::app
