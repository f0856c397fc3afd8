#pragma once
// The Quick Access commands: the sidebar's user-ordered shortcuts to virtual and smart folders.
#include "background/library_context.hpp"

#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

// Registers list_quick_access, set_quick_access and reorder_quick_access.
Result<void, std::string> register_quick_access_commands(CommandRouter& router, LibraryContextPtr c);

} // namespace kesta::app
