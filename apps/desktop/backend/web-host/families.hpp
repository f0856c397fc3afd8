#pragma once
// Plugs every command family into a router. The transport that builds the router calls it once,
// before the first call. The features' families bind to the features of the router's application
// (compose_features); a router without one is refused.
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class App;
class CommandRouter;

Result<void, std::string> register_command_families(CommandRouter& router);

// The menu items that run a family's work (MenuHooks); the shell with the menu calls it at start.
void register_menu_hooks(App& app);

} // namespace kesta::app
