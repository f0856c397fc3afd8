#pragma once
// The source folder commands: list, add, remove, rescan one, rescan all.
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

// Registers list_folders, add_folder, remove_folder, rescan_folder and rescan_all.
Result<void, std::string> register_folder_commands(CommandRouter& router);

} // namespace kesta::app
