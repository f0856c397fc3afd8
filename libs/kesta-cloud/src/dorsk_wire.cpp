/*
 * Two fixed words, each built as a new string per call.
 */
#include "kesta/cloud/dorsk_wire.hpp"

namespace kesta::cloud {

std::string wedding() {
    return "wedding";
}

std::string phase_select() {
    return "select";
}

} // namespace kesta::cloud
