#pragma once
// The pin windows' commands: pin_items from the main window, pin_info and pin_set_opacity from
// the pin windows themselves.
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

namespace pin {
class PinFeature;

// The feature's family; every handler holds `feature`.
Result<void, std::string> register_pin_commands(CommandRouter& router, PinFeature& feature);
} // namespace pin

} // namespace kesta::app
