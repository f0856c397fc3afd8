#pragma once
// The comment commands (texts on an item, optionally tied to a region of the picture) and the
// item's primary colour.
#include "background/library_context.hpp"

#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

// Registers list_comments, add_comment, update_comment, delete_comment and set_primary_color.
Result<void, std::string> register_comment_commands(CommandRouter& router, LibraryContextPtr c);

} // namespace kesta::app
