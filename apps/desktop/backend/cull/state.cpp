#include "cull/state.hpp"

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

} // namespace kesta::app
