#pragma once
// Copying or moving library items, with the other files of their shots, into a source folder.
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

// Registers transfer_items.
Result<void, std::string> register_transfer_commands(CommandRouter& router);

} // namespace kesta::app
