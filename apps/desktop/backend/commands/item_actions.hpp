#pragma once
// The commands that hand items to the rest of the desktop and read them afresh: item windows,
// the applications that open a file, sharing, copying files and thumbnails to the clipboard, the
// drop mode of the held keys, and re-analysis.
#include "kesta/base/result.hpp"

#include <functional>
#include <string>

namespace kesta::app {

class CommandRouter;

// Whether embedded keywords are read into tags (the keyword feature's option); items read afresh
// then wait for the keyword loop again. Empty: off.
using KeywordOption = std::function<bool()>;

// Registers open_item_window, item_window_info, open_with_apps, open_with_app, share_items,
// copy_files, copy_thumbnail, drop_modifier and reanalyze_items.
Result<void, std::string> register_item_action_commands(CommandRouter& router, KeywordOption keywords_on);

} // namespace kesta::app
