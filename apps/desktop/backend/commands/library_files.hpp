#pragma once
// The library tool commands: library_files, open_library_file and empty_cache, and the
// smart-folder icon map: smart_folder_icons and set_smart_folder_icon.
#include "background/library_context.hpp"

#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

Result<void, std::string> register_library_file_commands(CommandRouter& router, LibraryContextPtr c);

} // namespace kesta::app
