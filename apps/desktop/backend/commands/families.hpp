#pragma once
// Plugs every command family into a router. The transport that builds the router calls it once,
// before the first call.
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

Result<void, std::string> register_command_families(CommandRouter& router);

} // namespace kesta::app
