#pragma once
// The pin windows' commands: pin_items from the main window, pin_info and pin_set_opacity from
// the pin windows themselves.
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

Result<void, std::string> register_pin_commands(CommandRouter& router);

} // namespace kesta::app
