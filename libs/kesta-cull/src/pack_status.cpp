/*
 * Builds a status that sets just the given pack.
 */
#include "kesta/cull/pack_status.hpp"

namespace kesta::cull {

PackStatus PackStatus::unsupported(std::string pack) {
    PackStatus s;
    s.pack = std::move(pack);
    return s;
}

} // namespace kesta::cull
