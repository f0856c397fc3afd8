#pragma once
// The item edit commands: rating, label, title and note, for one item or many.
#include "background/library_context.hpp"

#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

// Registers set_rating, set_label, set_rating_many, set_label_many, set_title and set_note.
Result<void, std::string> register_item_edit_commands(CommandRouter& router, LibraryContextPtr c);

} // namespace kesta::app
