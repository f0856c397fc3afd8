#pragma once
// The menu and tray of the desktop shell, as the shell that has them registers them with the App
// (the GTK shell; serve mode's page menu). The shell commands reach them through their context.
#include "road/responder.hpp"

#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

// Without it the menu language and tray icon commands change nothing and answer null.
class ShellControls {
public:
    virtual ~ShellControls() = default;
    // Switches the menus to English or Vietnamese and rebuilds them when the language changed.
    virtual Result<void, std::string> set_menu_language(bool english) = 0;
    // Creates or removes the tray icon "kesta-tray".
    virtual Result<void, std::string> set_tray_icon(bool show) = 0;
    // Runs the exit clean-up and starts the program again. The call is never answered: a shell
    // that restarts keeps it until the program is replaced (or drops it, which answers "task:
    // cancelled" to a page that is going anyway); one that only records the restart answers null.
    virtual void restart(Responder call) = 0;
};

} // namespace kesta::app
