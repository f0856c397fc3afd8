/*
 * Routes a chosen menu item, by its id, to whatever does the work. Most ids become an event for
 * the interface, while undo, redo and select all may instead run as a script in a focused
 * secondary window. Locking goes through a hook held in the App's state, and opening the support
 * link or the log folder only logs a warning on failure. An id that matches no branch has no
 * effect.
 */
#include "road/menu_commands.hpp"

#include "desktop/shell_helpers.hpp"
#include "log/file_log.hpp"
#include "road/commands_table.hpp"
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
void editing(App& app, std::string_view command, const EventType<void>& event) {
    if (auto host = app.state<WindowHost>()) {
        if (auto focused = host->focused_single_view_window(); focused && *focused != "main") {
            // The name goes between the script's quotes as it is, so callers pass fixed words such
            // as selectAll.
            host->evaluate(*focused, "document.execCommand('" + std::string(command) + "')");
            return;
        }
    }
    send(app, event);
}

} // namespace

void open_support_link(App& app, std::string_view link) {
    std::string error;
    // The link is checked before anything is opened; a refused link and a failed open end in the
    // same warning.
    if (!valid_web_url(link)) {
        error = "Chỉ mở được link http/https";
    } else if (auto r = app.services().open_url(link); !r) {
        error = r.error();
    }
    if (!error.empty())
        log::warn(kMenuCommandsLog, "open support page: {}", error);
}

void on_app_menu_event(App& app, std::string_view id) {
    if (id == command_names::app_lock_now) {
        // Both the hooks object and the function in it may be absent, so each is tested before the
        // call.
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
        return send(app, road_events::menu_goto);
    if (id == "app_preferences")
        return send(app, road_events::menu_preferences);
    if (id == "zoom_in")
        return send(app, road_events::menu_zoom, std::int64_t{1});
    if (id == "edit_undo")
        return editing(app, "undo", road_events::menu_undo);
    if (id == "edit_redo")
        return editing(app, "redo", road_events::menu_redo);
    if (id == "select_all")
        return editing(app, "selectAll", road_events::menu_select_all);
    if (id == "ingest_open")
        return send(app, road_events::ingest_open);
    if (id == "help_guides")
        return send(app, road_events::menu_guides);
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
    // Clamp would pass NaN through, so non-finite input is settled first as 1.0. Otherwise 0.05
    // becomes 0.2 and 3.0 becomes 1.0.
    if (!std::isfinite(value))
        return 1.0;
    return std::clamp(value, 0.2, 1.0);
}

} // namespace pin

} // namespace kesta::app
