#pragma once
// Item upkeep: the web link, the time an item was last viewed, and dropping its cached pictures.
#include "background/library_context.hpp"

#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

// Registers set_url, touch_viewed and refresh_thumbnail.
Result<void, std::string> register_item_field_commands(CommandRouter& router, LibraryContextPtr c);

} // namespace kesta::app
