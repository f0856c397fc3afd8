#pragma once
// The export commands: export_items starts an export of items into a folder outside the library,
// export_conflicts names the target files that already exist there, combine_items lays pictures
// out on one new sheet.
#include "background/library_context.hpp"

#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

// Registers export_items, export_conflicts and combine_items.
Result<void, std::string> register_export_commands(CommandRouter& router, LibraryContextPtr c);

} // namespace kesta::app
