#pragma once
// The sidecar switches of the current library and the on-request sync of one source folder's
// sidecars. None of the three takes `lib`: each acts on the library that is current when it runs.
#include "background/library_context.hpp"

#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

// Registers get_xmp_settings, set_xmp_settings and sync_xmp_folder.
Result<void, std::string> register_xmp_commands(CommandRouter& router, LibraryContextPtr c);

} // namespace kesta::app
