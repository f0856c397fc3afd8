#pragma once
// The application menu and the tray menu as data: one table that the GTK shell turns into its
// menu bar and that serve mode hands the page, which draws the same menu bar itself.
#include "kesta/base/json.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app::menu {

// Standard roles of the menus. Those without a Linux counterpart (Services, Hide, Hide Others)
// stay in the tables but are left out of the built menus.
enum class Role {
    Custom,
    Separator,
    About,
    Services,
    Hide,
    HideOthers,
    Quit,
    CloseWindow,
    Cut,
    Copy,
    Paste,
    FullScreen,
    Minimize,
    Zoom
};

struct MenuEntry {
    Role role = Role::Custom;
    std::string_view id; // custom items only
    std::string_view vi;
    std::string_view en;    // empty for standard items: the role's own English label is used
    std::string_view accel; // framework notation ("CmdOrCtrl+Shift+Z"); empty for none
};

struct Submenu {
    std::string_view vi;
    std::string_view en;
    std::span<const MenuEntry> entries;
};

inline constexpr std::string_view kTrayId = "kesta-tray";

std::span<const Submenu> app_menu_table();
std::span<const MenuEntry> tray_menu_table();

// Whether the role is shown on Linux.
bool role_available(Role role);
// The label an entry shows in the language.
std::string entry_label(const MenuEntry& entry, bool english);
// The role's name in the page's menu ("custom", "separator", "about", "quit", "closeWindow",
// "cut", "copy", "paste", "fullScreen", "minimize", "zoom").
std::string_view role_name(Role role);
// The custom item of that id; none for an id the menu bar does not have.
const MenuEntry* custom_entry(std::string_view id);

// The menu bar as the page draws it: the submenus in table order, each with the entries shown on
// Linux, both languages' labels and the accelerator.
struct PageMenuEntry {
    std::string role;
    std::string id; // custom items only
    std::string vi;
    std::string en;
    std::string accel;
};
struct PageMenu {
    std::string vi;
    std::string en;
    std::vector<PageMenuEntry> entries;
};
std::vector<PageMenu> page_menu_bar();

} // namespace kesta::app::menu

template <>
struct kesta::json::Record<kesta::app::menu::PageMenuEntry> {
    using T = kesta::app::menu::PageMenuEntry;
    static constexpr std::string_view name = "PageMenuEntry";
    static constexpr auto fields = StaticList{req("role", &T::role), req("id", &T::id), req("vi", &T::vi),
                                              req("en", &T::en), req("accel", &T::accel)};
};

template <>
struct kesta::json::Record<kesta::app::menu::PageMenu> {
    using T = kesta::app::menu::PageMenu;
    static constexpr std::string_view name = "PageMenu";
    static constexpr auto fields =
        StaticList{req("vi", &T::vi), req("en", &T::en), req("entries", &T::entries)};
};
