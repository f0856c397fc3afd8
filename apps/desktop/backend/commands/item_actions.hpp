#pragma once
// The commands that hand items to the rest of the desktop and read them afresh: item windows,
// the applications that open a file, sharing, copying files and thumbnails to the clipboard, the
// drop mode of the held keys, and re-analysis.
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

// Registers open_item_window, item_window_info, open_with_apps, open_with_app, share_items,
// copy_files, copy_thumbnail, drop_modifier and reanalyze_items.
Result<void, std::string> register_item_action_commands(CommandRouter& router);

} // namespace kesta::app
