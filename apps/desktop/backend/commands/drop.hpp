#pragma once
// The commands of files dropped from outside: what a drop holds, the free space of a volume, the
// import of dropped files that lie in source folders, and the copy of dropped files into one.
#include "background/library_context.hpp"

#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

// Registers classify_drop, disk_free, import_dropped and copy_into_library.
Result<void, std::string> register_drop_commands(CommandRouter& router, LibraryContextPtr c);

} // namespace kesta::app
