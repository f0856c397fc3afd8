#pragma once
// The GMenu models of the application menu and the tray menu (road/menu_table.hpp holds them as
// data). Pure GIO: building a model needs no display, so the language switch is testable headless. The GTK
// shell installs the models (menu bar, AppIndicator menu) through a MenuBackend.
//
// Custom items activate "app.menu" with their id as a string target; standard items activate an
// action of their own ("app.about", "app.quit", ...). The tray's items activate "tray.item".
#include "commands/shell_commands.hpp"
#include "kesta/base/product.hpp"
#include "kesta/base/result.hpp"
#include "road/menu_table.hpp"

#include <gio/gio.h>

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kesta::app {
class App;
}

namespace kesta::app::gtk {

using menu::app_menu_table;
using menu::entry_label;
using menu::kTrayId;
using menu::MenuEntry;
using menu::Role;
using menu::role_available;
using menu::Submenu;
using menu::tray_menu_table;

// The action an entry activates ("app.menu" for custom items) and its target id, if any.
std::string_view role_action(Role role);
// The GTK accelerator of a standard role ("<Primary>q"), empty for none.
std::string_view role_accel(Role role);

// "CmdOrCtrl+Alt+L" -> "<Primary><Alt>l". None for a text that is not one key with modifiers.
std::optional<std::string> gtk_accel(std::string_view accel);

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p)
            g_object_unref(p);
    }
};
using MenuPtr = std::unique_ptr<GMenu, GObjectUnref>;

// The menu bar: six submenus in table order, each made of sections between separators.
MenuPtr build_app_menu_model(bool english);
MenuPtr build_tray_menu_model(bool english);

// The detailed action name and accelerator of every item that has one, for
// gtk_application_set_accels_for_action.
struct AccelBinding {
    std::string detailed_action;
    std::string accel;
};
std::vector<AccelBinding> menu_accels();

// The shell's language flag: false (Vietnamese) at start; written only by the language switch.
struct MenuLanguage {
    std::atomic<bool> english{false};
};
// Whether names the application creates should be English; false while no shell registered it.
bool menu_in_english(const App& app);

// Where the built models go. Implemented by the GTK shell and by tests.
class MenuBackend {
public:
    virtual ~MenuBackend() = default;
    virtual Result<void, std::string> install_app_menu(GMenuModel* menu) = 0;
    virtual bool tray_exists() = 0;
    virtual Result<void, std::string> create_tray(GMenuModel* menu) = 0;
    virtual Result<void, std::string> set_tray_menu(GMenuModel* menu) = 0;
    virtual void remove_tray() = 0;
    virtual void restart() = 0;
};

// The menu language and tray commands over a backend; runs on the loop thread.
class ShellMenus final : public ShellControls {
public:
    ShellMenus(std::shared_ptr<MenuLanguage> language, MenuBackend& backend)
        : language_(std::move(language)), backend_(backend) {}

    // Builds the menu bar in the current language and installs it; nothing is installed when a
    // step fails.
    Result<void, std::string> build_app_menu();
    Result<void, std::string> set_menu_language(bool english) override;
    Result<void, std::string> set_tray_icon(bool show) override;
    void restart(Responder) override { backend_.restart(); }

private:
    std::shared_ptr<MenuLanguage> language_;
    MenuBackend& backend_;
};

} // namespace kesta::app::gtk
