#pragma once
// The virtual-folder commands: the tree of the sidebar (list, create, rename, move, sort,
// duplicate, delete, properties) and the membership of items.
#include "background/library_context.hpp"

#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

// Registers list_vfolders, create_vfolder, rename_vfolder, move_vfolder, sort_vfolders,
// duplicate_vfolder, delete_vfolder, set_vfolder_props, add_to_vfolder and remove_from_vfolder.
Result<void, std::string> register_vfolder_commands(CommandRouter& router, LibraryContextPtr c);

} // namespace kesta::app
