#pragma once
// similar_groups: the similar-picture scan of the current library, answered as groups.
#include "background/library_context.hpp"

#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

// Registers similar_groups.
Result<void, std::string> register_similar_commands(CommandRouter& router, LibraryContextPtr c);

} // namespace kesta::app
