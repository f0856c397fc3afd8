#pragma once
// The smart-folder commands: the tree of saved rule trees with the live count of each, its
// changes, and the live count of a rule tree while it is edited.
#include "background/library_context.hpp"

#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

// Registers list_smart_folders, create_smart_folder, update_smart_folder, move_smart_folder,
// count_smart_rules and delete_smart_folder.
Result<void, std::string> register_smart_folder_commands(CommandRouter& router, LibraryContextPtr c);

} // namespace kesta::app
