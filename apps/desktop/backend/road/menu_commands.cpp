#include "road/menu_commands.hpp"

#include "desktop/shell_helpers.hpp"
#include "log/file_log.hpp"
#include "road/emitters.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/windows.hpp"
#include "kesta/base/log.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace kesta::app {

namespace {

constexpr std::string_view kMenuCommandsLog = "zelvik_kesta_lib";

// A focused secondary window edits its own page; otherwise the main window's interface does it.
void editing(App& app, std::string_view command, std::string_view event) {
    if (auto host = app.state<WindowHost>()) {
        if (auto focused = host->focused_single_view_window(); focused && *focused != "main") {
            host->evaluate(*focused, "document.execCommand('" + std::string(command) + "')");
            return;
        }
    }
    emit(app, event, json::Value(), Target::Main);
}

} // namespace

void open_support_link(App& app, std::string_view link) {
    std::string error;
    if (!valid_web_url(link)) {
        error = "Chỉ mở được link http/https";
    } else if (auto r = app.services().open_url(link); !r) {
        error = r.error();
    }
    if (!error.empty())
        log::warn(kMenuCommandsLog, "open support page: {}", error);
}

void on_app_menu_event(App& app, std::string_view id) {
    if (id == "app_lock_now") {
        if (auto hooks = app.state<MenuHooks>(); hooks && hooks->lock_now)
            hooks->lock_now(app);
        return;
    }
    if (id == "view_sidebar")
        return emit_menu_panel(app, "sidebar");
    if (id == "view_inspector")
        return emit_menu_panel(app, "inspector");
    if (id == "view_swap")
        return emit_menu_panel(app, "swap");
    if (id == "view_ins_side")
        return emit_menu_panel(app, "ins-side");
    if (id == "view_ins_bottom")
        return emit_menu_panel(app, "ins-bottom");
    if (id == "view_goto")
        return emit(app, "menu-goto", json::Value(), Target::Main);
    if (id == "app_preferences")
        return emit(app, "menu-preferences", json::Value(), Target::Main);
    if (id == "zoom_in")
        return emit(app, "menu-zoom", json::Value(std::int64_t{1}), Target::Every);
    if (id == "edit_undo")
        return editing(app, "undo", "menu-undo");
    if (id == "edit_redo")
        return editing(app, "redo", "menu-redo");
    if (id == "select_all")
        return editing(app, "selectAll", "menu-select-all");
    if (id == "ingest_open")
        return emit(app, "ingest-open", json::Value(), Target::Every);
    if (id == "help_guides")
        return emit(app, "menu-guides", json::Value(), Target::Every);
    if (id == "help_support")
        return open_support_link(app, kSupportLink);
    if (id == "help_logs") {
        if (auto r = open_log_dir(app); !r)
            log::warn(kMenuCommandsLog, "open log folder: {}", r.error());
        return;
    }
}

namespace pin {

double opacity_for(double value) {
    if (!std::isfinite(value))
        return 1.0;
    return std::clamp(value, 0.2, 1.0);
}

} // namespace pin

} // namespace kesta::app
