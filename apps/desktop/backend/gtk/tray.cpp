// The GTK shell's menu bar, tray icon and the application actions their items fire.
#include "gtk/shell_impl.hpp"

#include "road/menu_commands.hpp"
#include "start/run.hpp"
#include "web-host/features.hpp"

namespace kesta::app::gtk {

// Puts the application's menu bar and tray icon in place and answers what their items fire. Menu
// bar items reach the actions that add_actions registers on the application, while the tray menu
// carries its own action group, whose one action passes the chosen item's id to
// on_tray_menu_event. Both ways lead to run, which is tested first because an item can fire while
// it is not set. create_tray must come before set_tray_menu, which hands its menu to the indicator
// held in tray.
VoidResult Shell::install_app_menu(GMenuModel* menu) {
    gtk_application_set_menubar(gapp, menu);
    // Windows take the menu bar when they are realized; this notice makes the open ones (the
    // main window exists before the menu is built) fetch the new one.
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_notify(G_OBJECT(settings), "gtk-shell-shows-menubar");
    for (const auto& b : menu_accels()) {
        // GTK reads a null-terminated list here and replaces the accelerators the action had, so
        // an action listed twice in menu_accels keeps only its last one.
        const char* accels[] = {b.accel.c_str(), nullptr};
        gtk_application_set_accels_for_action(gapp, b.detailed_action.c_str(), accels);
    }
    return {};
}

VoidResult Shell::create_tray(GMenuModel* menu) {
    AppIndicator* ind = app_indicator_new(std::string(kTrayId).c_str(), "image-x-generic",
                                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!ind)
        return fail(std::string("the tray icon cannot be made"));
    app_indicator_set_title(ind, std::string(kProductName).c_str());
    // Stored before the menu is made because set_tray_menu works on this member; if the menu
    // fails, the reference is dropped and the member is cleared again, so remove_tray finds
    // nothing to do.
    tray = ind;
    if (auto r = set_tray_menu(menu); !r) {
        g_object_unref(ind);
        tray = nullptr;
        return r;
    }
    // Shown last, so the icon never appears without a menu.
    app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
    return {};
}

// Builds a new menu widget from the model each time, so a changed menu replaces the old one whole.
VoidResult Shell::set_tray_menu(GMenuModel* menu) {
    GtkWidget* m = gtk_menu_new_from_model(menu);
    if (!m)
        return fail(std::string("the tray menu cannot be made"));
    GSimpleActionGroup* group = g_simple_action_group_new();
    // One action serves the whole menu: the item's string target is its id. Under the "tray"
    // prefix given below, an item reaches it as "tray.item".
    GSimpleAction* item = g_simple_action_new("item", G_VARIANT_TYPE_STRING);
    g_signal_connect(item, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* id, gpointer p) {
                         static_cast<Shell*>(p)->on_tray_menu_event(g_variant_get_string(id, nullptr));
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(item));
    g_object_unref(item);
    gtk_widget_insert_action_group(m, "tray", G_ACTION_GROUP(group));
    g_object_unref(group);
    app_indicator_set_menu(tray, GTK_MENU(m));
    // The old menu is let go only after the indicator has taken the new one.
    tray_menu.reset(m);
    return {};
}

void Shell::remove_tray() {
    if (!tray)
        return;
    // Hidden first, then released; clearing the member makes a second call do nothing.
    app_indicator_set_status(tray, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(tray);
    tray = nullptr;
}

void Shell::restart() {
    // The exit is posted, so the flag is already set when the loop comes to it.
    restart_requested = true;
    loop->post([this] {
        if (run)
            run.exit(0);
    });
}

void Shell::on_tray_menu_event(std::string_view id) {
    if (id == "tray_show") {
        if (auto it = views.find("main"); it != views.end()) {
            GtkWindow* w = GTK_WINDOW(it->second->window);
            // A window may be minimized, hidden or merely covered: each of the three calls undoes
            // one of these.
            gtk_window_deiconify(w);
            gtk_widget_show(GTK_WIDGET(w));
            gtk_window_present(w);
        }
    } else if (id == "tray_quit" && run) {
        run.exit(0);
    }
}

void Shell::add_actions() {
    auto add = [this](const char* name, const GVariantType* param, GCallback cb) {
        GSimpleAction* a = g_simple_action_new(name, param);
        g_signal_connect(a, "activate", cb, this);
        g_action_map_add_action(G_ACTION_MAP(gapp), G_ACTION(a));
        // The action map holds its own reference, so ours is dropped.
        g_object_unref(a);
    };
    add("menu", G_VARIANT_TYPE_STRING, G_CALLBACK(+[](GSimpleAction*, GVariant* id, gpointer p) {
            auto* s = static_cast<Shell*>(p);
            if (s->run)
                s->run.menu_event(g_variant_get_string(id, nullptr));
        }));
    add("about", nullptr, G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer p) {
            gtk_show_about_dialog(static_cast<Shell*>(p)->active_window(), "program-name",
                                  std::string(kProductName).c_str(), "version", "0.1.0", nullptr);
        }));
    add("quit", nullptr, G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer p) {
            auto* s = static_cast<Shell*>(p);
            if (s->run)
                s->run.exit(0);
        }));
    add("close-window", nullptr, G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer p) {
            if (GtkWindow* w = static_cast<Shell*>(p)->active_window())
                gtk_window_close(w);
        }));
    // Runs the command in the interface's web view of the active window, found by comparing window
    // pointers; with no active window nothing happens.
    auto edit = [](gpointer p, const char* command) {
        auto* s = static_cast<Shell*>(p);
        if (GtkWindow* w = s->active_window())
            for (auto& [label, v] : s->views)
                if (GTK_WINDOW(v->window) == w)
                    webkit_web_view_execute_editing_command(v->web, command);
    };
    // A lambda that captures cannot become a C callback, so the helper is reached through a static
    // copy.
    static decltype(edit) edit_fn = edit;
    add("cut", nullptr,
        G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer p) { edit_fn(p, WEBKIT_EDITING_COMMAND_CUT); }));
    add("copy", nullptr,
        G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer p) { edit_fn(p, WEBKIT_EDITING_COMMAND_COPY); }));
    add("paste", nullptr,
        G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer p) { edit_fn(p, WEBKIT_EDITING_COMMAND_PASTE); }));
    add("fullscreen", nullptr, G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer p) {
            if (GtkWindow* w = static_cast<Shell*>(p)->active_window()) {
                // A window that is not realized has no GdkWindow yet and counts as not fullscreen.
                GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
                if (gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN))
                    gtk_window_unfullscreen(w);
                else
                    gtk_window_fullscreen(w);
            }
        }));
    add("minimize", nullptr, G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer p) {
            if (GtkWindow* w = static_cast<Shell*>(p)->active_window())
                gtk_window_iconify(w);
        }));
    add("zoom", nullptr, G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer p) {
            if (GtkWindow* w = static_cast<Shell*>(p)->active_window()) {
                if (gtk_window_is_maximized(w))
                    gtk_window_unmaximize(w);
                else
                    gtk_window_maximize(w);
            }
        }));
}

} // namespace kesta::app::gtk
