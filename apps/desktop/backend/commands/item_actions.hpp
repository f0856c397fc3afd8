#pragma once
// The commands that hand items to the rest of the desktop and read them afresh: item windows,
// the applications that open a file, sharing, copying files and thumbnails to the clipboard, the
// drop mode of the held keys, and re-analysis.
#include "background/library_context.hpp"

#include "kesta/base/result.hpp"

#include <functional>
#include <memory>
#include <string>

namespace kesta::app {

class CommandRouter;

namespace item_actions {
struct Desktop;
struct Readers;
} // namespace item_actions

// Whether embedded keywords are read into tags (the keyword feature's option); items read afresh
// then wait for the keyword loop again. Empty: off.
using KeywordOption = std::function<bool()>;

// What the item actions use besides the context.
struct ItemActionParts {
    KeywordOption keywords_on;
    // The desktop calls and the re-analysis' readers; null: the system's and the decoders.
    std::shared_ptr<item_actions::Desktop> desktop;
    std::shared_ptr<item_actions::Readers> readers;
};

// Registers open_item_window, item_window_info, open_with_apps, open_with_app, share_items,
// copy_files, copy_thumbnail, drop_modifier and reanalyze_items.
Result<void, std::string> register_item_action_commands(CommandRouter& router, LibraryContextPtr c,
                                                        ItemActionParts parts);

} // namespace kesta::app
