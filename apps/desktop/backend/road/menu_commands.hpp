#pragma once
// The application menu's custom items: events to the interface, editing scripts for a focused
// secondary window, the application lock, the support chat and the log folder. Standard items
// and the tray's items never reach it. Runs on the loop thread; never fails.
#include <functional>
#include <string_view>

namespace kesta::app {

class App;

// The support contact opened by Help > Contact Support: a build setting (CMake's
// KESTA_SUPPORT_LINK).
inline constexpr std::string_view kSupportLink = KESTA_SUPPORT_LINK;

// Menu items whose work belongs to a command family, registered with the App at start by the
// shell that has the menu; without them such an item does nothing.
struct MenuHooks {
    // The Lock Now item, named after the command it runs: the application lock's lock-now.
    std::function<void(App&)> lock_now;
};

void on_app_menu_event(App& app, std::string_view id);

// The menu's "open support page" step with a given link: the log line's text, or none.
void open_support_link(App& app, std::string_view link);

} // namespace kesta::app
