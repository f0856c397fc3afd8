// The GTK shell's windows: building a window around a web view, its signals, the window
// operations of the services, of the window host and of the page's own window, and the
// navigation policy.
#include "gtk/shell_impl.hpp"

#include "background/window_events.hpp"
#include "library/item_windows.hpp"
#include "start/run.hpp"
#include "web-host/features.hpp"

#include <fmt/core.h>

namespace kesta::app::gtk {

// Keeps the shell's windows in views, a map from window label to View, and lets services, pages
// and an automation session act on them by label. Calls that may come from other threads reach GTK
// through on_main or a posted task, while signal handlers work on it directly. create_window makes
// the page first, puts it in a window and enters it in the map; window_destroyed undoes this and
// ends the application after the last window that is not a service. update_buttons keeps page and
// button bar agreed on side and room, and drag signals pass through the View's drag state to
// send_drag.
std::vector<std::string> Shell::window_labels() {
    return on_main<std::vector<std::string>>(
        [this] {
            std::vector<std::string> out;
            for (const auto& [label, v] : views)
                out.push_back(label);
            return out;
        },
        {});
}

// Looks for a window first and then for a child view, so a window wins if both carry the label.
// The label is copied because the caller's text need not outlive the task.
VoidResult Shell::window_op(std::string_view label, WindowOp op) {
    std::string l(label);
    return on_main<VoidResult>(
        [this, l, op]() -> VoidResult {
            auto it = views.find(l);
            if (it == views.end()) {
                // A child view only shows and hides.
                auto c = children.find(l);
                if (c == children.end() || (op != WindowOp::Show && op != WindowOp::Hide))
                    return fail(std::string("window not found"));
                if (op == WindowOp::Show)
                    gtk_widget_show(GTK_WIDGET(c->second->web));
                else
                    gtk_widget_hide(GTK_WIDGET(c->second->web));
                return {};
            }
            GtkWindow* w = GTK_WINDOW(it->second->window);
            switch (op) {
            case WindowOp::Show:
                gtk_widget_show(GTK_WIDGET(w));
                break;
            case WindowOp::Hide:
                gtk_widget_hide(GTK_WIDGET(w));
                break;
            case WindowOp::Focus:
                gtk_window_present(w);
                break;
            // Close only asks, as the window's own close button does, and a delete-event handler
            // may refuse it; Destroy below takes the window down without asking.
            case WindowOp::Close:
                gtk_window_close(w);
                break;
            case WindowOp::Minimize:
                gtk_window_iconify(w);
                break;
            case WindowOp::Unminimize:
                gtk_window_deiconify(w);
                break;
            case WindowOp::Destroy:
                gtk_widget_destroy(GTK_WIDGET(w));
                break;
            }
            return {};
        },
        stopped());
}

std::vector<WebViewInfo> Shell::web_views() {
    // Every window holds one web view of the interface; the Pinterest window also its page.
    return on_main<std::vector<WebViewInfo>>(
        [this] {
            std::vector<WebViewInfo> out;
            for (const auto& [label, v] : views) {
                // Each entry pairs a web view's label with its window's, so a window with the
                // Pinterest page gives two entries under the same window label.
                out.push_back({v->web_label, label});
                if (v->pinterest)
                    out.push_back({"pinterest-web", label});
            }
            for (const auto& [label, c] : children)
                out.push_back({label, c->window});
            return out;
        },
        {});
}

// Answers for a window or, failing that, for a child view's web view. This is GTK's own visible
// flag: a minimized or covered window still counts as visible.
Result<bool, std::string> Shell::is_visible(std::string_view label) {
    std::string l(label);
    return on_main<Result<bool, std::string>>(
        [this, l]() -> Result<bool, std::string> {
            auto it = views.find(l);
            if (it == views.end()) {
                if (auto c = children.find(l); c != children.end())
                    return gtk_widget_get_visible(GTK_WIDGET(c->second->web)) != FALSE;
                return fail(std::string("window not found"));
            }
            return gtk_widget_get_visible(it->second->window) != FALSE;
        },
        fail(std::string("the application is stopping")));
}

VoidResult Shell::request_attention(std::string_view label) {
    std::string l(label);
    return on_main<VoidResult>(
        [this, l]() -> VoidResult {
            auto it = views.find(l);
            if (it == views.end())
                return fail(std::string("window not found"));
            // A focused window needs no marking, and its hint would linger until the next focus.
            GtkWindow* w = GTK_WINDOW(it->second->window);
            // The hint set here is cleared by the focus-in handler in track_window.
            if (!gtk_window_has_toplevel_focus(w))
                gtk_window_set_urgency_hint(w, TRUE);
            return {};
        },
        stopped());
}

VoidResult Shell::set_keep_above(std::string_view label, bool on) {
    std::string l(label);
    return on_main<VoidResult>(
        [this, l, on]() -> VoidResult {
            auto it = views.find(l);
            if (it == views.end())
                return fail(std::string("window not found"));
            gtk_window_set_keep_above(GTK_WINDOW(it->second->window), on ? TRUE : FALSE);
            return {};
        },
        stopped());
}

// Takes a web view's label, not a window's, so web_of can also find the Pinterest page or a child
// view. Success means that the load was started, not that the page arrived.
VoidResult Shell::load_address(std::string_view web_view, std::string_view address) {
    std::string l(web_view), a(address);
    return on_main<VoidResult>(
        [this, l, a]() -> VoidResult {
            WebKitWebView* web = web_of(l);
            if (!web)
                return fail(std::string("window not found"));
            webkit_web_view_load_uri(web, a.c_str());
            return {};
        },
        stopped());
}

VoidResult Shell::window_set_title(std::string_view label, std::string_view title) {
    std::string l(label), t(title);
    return on_main<VoidResult>(
        [this, l, t]() -> VoidResult {
            auto it = views.find(l);
            if (it == views.end())
                return fail(std::string("window not found"));
            gtk_window_set_title(GTK_WINDOW(it->second->window), t.c_str());
            return {};
        },
        stopped());
}

// Works on GTK directly instead of through on_main, so it must be called on the loop's thread.
VoidResult Shell::set_zoom(const CallContext& caller, double factor) {
    WebKitWebView* web = web_of(caller.webview_label);
    if (!web)
        return fail(std::string("window not found"));
    webkit_web_view_set_zoom_level(web, factor);
    // The buttons take other room in the page's pixels now.
    if (View* v = view_of(web))
        update_buttons(*v);
    return {};
}

// Answers the page exactly once on each path: the branches that return have answered already, the
// others fall through to the empty answer at the end. The window is taken from the caller's label,
// so a page acts only on the window it is in.
void Shell::window_op(const CallContext& caller, const WindowRequest& request, Responder& responder) {
    auto it = views.find(caller.window_label);
    if (it == views.end())
        return responder.error_text("window not found");
    View& v = *it->second;
    GtkWindow* w = GTK_WINDOW(v.window);
    const std::string& name = request.name;
    if (name == window_op::is_fullscreen) {
        // Without a GdkWindow, before the window is realized, the answer is false.
        GdkWindow* gw = gtk_widget_get_window(v.window);
        return responder.ok(json::Value(gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN) != 0));
    }
    if (name == window_op::toggle_maximize) {
        if (gtk_window_is_maximized(w))
            gtk_window_unmaximize(w);
        else
            gtk_window_maximize(w);
    } else if (name == window_op::set_always_on_top) {
        // The value is read without a test, here and for set_fullscreen, so whoever builds the
        // request must have set it for these names.
        gtk_window_set_keep_above(w, *request.value);
    } else if (name == window_op::set_fullscreen) {
        if (*request.value)
            gtk_window_fullscreen(w);
        else
            gtk_window_unfullscreen(w);
    } else if (name == window_op::start_dragging) {
        // The page asks on a press in its drag region; the move follows the pointer from where it
        // is now, as a press on a title bar would.
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(v.window));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer)
            return responder.error_text("no pointer to drag with");
        gint x = 0, y = 0;
        // The position is in root window coordinates, which is what the move drag expects.
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(w, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
    } else if (name == window_op::close) {
        // Answered first: the page goes with its window.
        responder.ok(json::Value());
        gtk_window_close(w);
        return;
    } else if (name == window_op::set_size) {
        gtk_window_resize(w, static_cast<gint>(request.width), static_cast<gint>(request.height));
    }
    responder.ok(json::Value());
}

VoidResult Shell::open_window(const WindowSpec& spec) {
    return on_main<VoidResult>(
        [this, spec]() -> VoidResult {
            // Labels are the keys of views, so a duplicate is refused before anything is built.
            if (views.contains(spec.label))
                return fail(fmt::format("a window labelled {} exists already", spec.label));
            create_window(spec, false);
            return {};
        },
        stopped());
}

void Shell::float_on_all_spaces(std::string_view label) {
    // Keep-above is a hint that X11 window managers honour; Wayland compositors ignore it.
    loop->post([this, l = std::string(label)] {
        if (auto it = views.find(l); it != views.end()) {
            gtk_window_set_keep_above(GTK_WINDOW(it->second->window), TRUE);
            gtk_window_stick(GTK_WINDOW(it->second->window));
        }
    });
}

// On the loop's thread the opacity changes before the call returns; from another thread it is
// posted and the caller does not wait. A label without a window is ignored in both cases.
void Shell::set_window_opacity(std::string_view label, double opacity) {
    auto task = [this, l = std::string(label), opacity] {
        if (auto it = views.find(l); it != views.end())
            gtk_widget_set_opacity(it->second->window, opacity);
    };
    if (loop->is_loop_thread())
        task();
    else
        loop->post(task);
}

namespace {

// gdk_monitor_get_geometry is in logical points already.
ScreenArea area_of(GdkMonitor* monitor) {
    GdkRectangle r{};
    gdk_monitor_get_geometry(monitor, &r);
    return {static_cast<double>(r.width), static_cast<double>(r.height), static_cast<double>(r.x),
            static_cast<double>(r.y)};
}

} // namespace

// Gives nothing for an unknown label, and also for a window that is not realized yet, since only a
// GdkWindow can be placed on a monitor.
std::optional<ScreenArea> Shell::monitor_of(std::string_view label) {
    return on_main<std::optional<ScreenArea>>(
        [this, l = std::string(label)]() -> std::optional<ScreenArea> {
            auto it = views.find(l);
            if (it == views.end())
                return std::nullopt;
            GdkWindow* gw = gtk_widget_get_window(it->second->window);
            if (!gw)
                return std::nullopt;
            GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw);
            return m ? std::optional(area_of(m)) : std::nullopt;
        },
        std::nullopt);
}

std::optional<ScreenArea> Shell::primary_monitor() {
    return on_main<std::optional<ScreenArea>>(
        []() -> std::optional<ScreenArea> {
            GdkDisplay* d = gdk_display_get_default();
            GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
            // A display need not name a primary monitor; then the first one stands in, and only a
            // display without monitors gives nothing.
            if (!m && d && gdk_display_get_n_monitors(d) > 0)
                m = gdk_display_get_monitor(d, 0);
            return m ? std::optional(area_of(m)) : std::nullopt;
        },
        std::nullopt);
}

bool Shell::translucent_windows() {
    return on_main<bool>(
        [] {
            GdkDisplay* d = gdk_display_get_default();
            // A Wayland compositor does not apply a client's toplevel opacity. Named by type, as
            // gdkx.h brings X11's macros into the unit.
            if (!d || std::string_view(G_OBJECT_TYPE_NAME(d)) != "GdkX11Display")
                return false;
            GdkScreen* screen = gdk_screen_get_default();
            // On X11 too, opacity needs a running compositor to have any effect.
            return screen && gdk_screen_is_composited(screen);
        },
        false);
}

// Windows that also hold the Pinterest page are passed over, even when focused. It reads views and
// GTK directly, so it belongs on the loop's thread.
std::optional<std::string> Shell::focused_single_view_window() {
    for (const auto& [label, v] : views)
        if (!v->pinterest && gtk_window_has_toplevel_focus(GTK_WINDOW(v->window)))
            return label;
    return std::nullopt;
}

GtkWindow* Shell::active_window() {
    return gtk_application_get_active_window(gapp);
}

// Reads the layout anew on each call, so callers see a changed setting at once. Without settings
// or without a value, button_side decides from an empty layout.
std::string_view Shell::window_button_side() {
    gchar* layout = nullptr;
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_get(settings, "gtk-decoration-layout", &layout, nullptr);
    std::string_view side = button_side(layout ? layout : "");
    // g_object_get hands over a copy that must be freed here. The side outlives it, so button_side
    // must not return a view into the text it was given.
    g_free(layout);
    return side;
}

void Shell::install_styles() {
    // The buttons' bar is see-through over the page; the empty title bar takes no room.
    static constexpr const char* css =
        "headerbar.kesta-buttons{background:none;border:none;box-shadow:none;min-height:0;padding:4px "
        "8px}"
        "box.titlebar{min-height:0;padding:0;border:none;background:none;box-shadow:none}"
        // Without a compositor GTK draws a solid frame around the window for resize grips,
        // which makes the window bigger than its content; without the frame, resizing goes
        // through the window manager's keys and gestures.
        "window.solid-csd{margin:0;padding:0;border:none;box-shadow:none}"
        "window.solid-csd decoration{margin:0;padding:0;border:none;box-shadow:none}";
    // The provider is added for the whole screen, so windows opened later are styled too. The
    // screen keeps its own reference and ours is dropped at the end.
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    if (GdkScreen* screen = gdk_screen_get_default())
        gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

// A WebDriver session's first browsing context is the main window; each further one it asks
// for opens as an item window, the kind of page with the fewest rights.
void Shell::start_automation(WebKitAutomationSession* session) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "zelvik-kesta");
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(
        session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer p) -> WebKitWebView* {
            auto* s = static_cast<Shell*>(p);
            auto main = s->views.find("main");
            // The main window is handed out once. If it does not exist at the first request, the
            // flag stays unset and a later request can still get it.
            if (!s->automation_has_main && main != s->views.end()) {
                s->automation_has_main = true;
                return main->second->web;
            }
            // Numbered by the item windows' counter, so it never takes an opened item's label.
            std::string label = s->run.item_windows ? s->run.item_windows->next_label()
                                                    : fmt::format("item-{}", ++s->automation_windows);
            s->create_window(
                WindowSpec{label, std::string(kProductName), 1100, 760, std::nullopt, std::nullopt}, false);
            // Relies on create_window having entered the new view in the map before it returns.
            return s->views.at(label)->web;
        }),
        this);
}

// Only the interface's own web views: the Pinterest page is nobody's page.
View* Shell::view_of(WebKitWebView* web) {
    for (auto& [label, v] : views)
        if (v->web == web)
            return v.get();
    return nullptr;
}

// Searches the windows' own views, each with its Pinterest page, and then the child views; null
// means that no web view carries the label.
WebKitWebView* Shell::web_of(std::string_view web_label) {
    for (auto& [label, v] : views) {
        if (v->web_label == web_label)
            return v->web;
        if (v->pinterest && web_label == "pinterest-web")
            return v->pinterest->web;
    }
    if (auto c = children.find(web_label); c != children.end())
        return c->second->web;
    return nullptr;
}

// The reverse of web_of, except that the Pinterest page gets an empty label, as an unknown web
// view does.
std::string Shell::label_of(WebKitWebView* web) {
    if (View* v = view_of(web))
        return v->web_label;
    for (const auto& [label, c] : children)
        if (c->web == web)
            return label;
    return {};
}

namespace {

gboolean on_app_permission(WebKitWebView*, WebKitPermissionRequest* r, gpointer) {
    // Our pages may notify; nothing else (camera, location ...) is granted.
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(r))
        webkit_permission_request_allow(r);
    else
        webkit_permission_request_deny(r);
    // TRUE tells the engine that the request has been answered here.
    return TRUE;
}

// The bar of the window's buttons, see-through over the page's top corner on `side`; its buttons
// follow GTK's decoration layout by themselves.
GtkWidget* button_bar(std::string_view side) {
    // A header bar is used for its buttons alone: GTK draws and wires them, although the bar sits
    // in an overlay and not in the title bar's place.
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    // No title: the bar is only as wide as its buttons.
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    gtk_style_context_add_class(gtk_widget_get_style_context(bar), "kesta-buttons");
    gtk_widget_set_halign(bar, side == "left" ? GTK_ALIGN_START : GTK_ALIGN_END);
    gtk_widget_set_valign(bar, GTK_ALIGN_START);
    return bar;
}

// Lays the bar over the page instead of above it, so the page fills the whole window. Setting a
// title bar makes GTK use client-side decorations, and the empty box given for it leaves only our
// bar visible. GTK wants the title bar set before the window is realized, so this must run before
// the window is shown.
void add_button_bar(GtkWidget* win, GtkWidget* web, GtkWidget* bar) {
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), web);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), bar);
    gtk_window_set_titlebar(GTK_WINDOW(win), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    gtk_container_add(GTK_CONTAINER(win), overlay);
}

// The room of the bar in the page's pixels: as laid out, or its natural size before that.
WindowButtonsRoom room_of(GtkWidget* bar, std::string_view side, double zoom) {
    GtkAllocation a{};
    gtk_widget_get_allocation(bar, &a);
    int w = a.width, h = a.height;
    // A widget that was never laid out reports a 1 by 1 allocation, which would tell the page to
    // leave almost no room; its natural size is used until then.
    if (!gtk_widget_get_realized(bar) || w <= 1) {
        gtk_widget_get_preferred_width(bar, nullptr, &w);
        gtk_widget_get_preferred_height(bar, nullptr, &h);
    }
    zoom = std::max(zoom, 0.1);
    // Rounded up, so the page never reserves less than the bar covers. A bar of 101 by 38 at zoom
    // 2.0 gives 50.5 by 19 and so 51 by 19. The lower bound on zoom keeps a zero from dividing.
    return {side, static_cast<int>(std::ceil(w / zoom)), static_cast<int>(std::ceil(h / zoom))};
}

} // namespace

// Connects once for the whole shell, however many windows are made: a handler id is never zero, so
// layout_watch also says whether the watch exists. One notice then updates every window.
void Shell::watch_decoration_layout() {
    if (layout_watch)
        return;
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return;
    layout_watch = g_signal_connect(settings, "notify::gtk-decoration-layout",
                                    G_CALLBACK(+[](GObject*, GParamSpec*, gpointer p) {
                                        auto* s = static_cast<Shell*>(p);
                                        for (auto& [label, v] : s->views)
                                            s->update_buttons(*v);
                                    }),
                                    this);
}

// Brings the bar, the page's start script and the loaded page to the current side and room. It is
// called when the bar is laid out, when the zoom changes and when the decoration layout changes.
// Windows without a bar are left alone.
void Shell::update_buttons(View& v) {
    if (!v.buttons || !v.web)
        return;
    const std::string_view side = window_button_side();
    gtk_widget_set_halign(v.buttons, side == "left" ? GTK_ALIGN_START : GTK_ALIGN_END);
    const WindowButtonsRoom room = room_of(v.buttons, side, webkit_web_view_get_zoom_level(v.web));
    // Layout runs often, mostly with the same result; this test keeps each pass from replacing the
    // script and evaluating JavaScript in the page.
    if (room == v.room)
        return;
    v.room = room;
    // A page loaded from now on starts with it; the page there now hears of it.
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(v.web);
    if (v.bridge) {
        // The script must be removed while our reference still names it. Left in place, the old
        // one would run beside the new one on the next load and the page would be told two
        // different rooms.
        webkit_user_content_manager_remove_script(ucm, v.bridge);
        webkit_user_script_unref(v.bridge);
        v.bridge = nullptr;
    }
    // Built with the same secret and media token as the first script, so a reload changes only
    // what the page knows of its buttons.
    std::string source = bridge_script(v.web_label, v.secret ? v.secret->text() : std::string(),
                                       media.base_of(v.media_token), room);
    const char* allow[] = {"zelvik://app/*", nullptr};
    v.bridge = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, v.bridge);
    const std::string told = window_buttons_script(room);
    // Nobody waits for the result: a page that cannot take the call now reads the new room from
    // the start script at its next load.
    webkit_web_view_evaluate_javascript(v.web, told.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Builds the web view with its bridge script and signal handlers. The View must already have its
// shell and web_label, and it must stay at the same address, because the handlers keep a raw
// pointer to it.
WebKitWebView* Shell::make_app_web_view(View& v, const WindowButtonsRoom& buttons) {
    View* view = &v;
    if (auto s = BridgeSecret::generate())
        view->secret = std::move(*s);
    // Taken before the script is built, since the script carries the base address that belongs to
    // this token.
    view->media_token = media.add_view(view->web_label);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "kesta", nullptr);
    // window_destroyed disconnects this handler by its data pointer, so the data must remain the
    // View itself.
    g_signal_connect(ucm, "script-message-with-reply-received::kesta", G_CALLBACK(on_message), view);
    std::string source = bridge_script(view->web_label, view->secret ? view->secret->text() : std::string(),
                                       media.base_of(view->media_token), buttons);
    // The script runs only in top-level pages of the application's own scheme and host, so a page
    // from elsewhere shown in this view does not get the secret.
    const char* allow[] = {"zelvik://app/*", nullptr};
    view->room = buttons;
    // Our reference is kept in the View because update_buttons needs it to remove exactly this
    // script later.
    view->bridge = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, view->bridge);

    // These properties can be set only at construction, hence g_object_new with all of them at
    // once.
    auto* web =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_ctx, "user-content-manager",
                                     ucm, "is-controlled-by-automation", automation, nullptr));
    // The web view holds the content manager from here on.
    g_object_unref(ucm);
    view->web = web;
    // Channels run from 0 to 1, so 55 becomes about 0.216. This is what shows until the page has
    // painted.
    GdkRGBA bg{55 / 255.0, 56 / 255.0, 60 / 255.0, 1.0};
    webkit_web_view_set_background_color(web, &bg);
    g_signal_connect(web, "decide-policy", G_CALLBACK(on_decide_policy), view);
    g_signal_connect(web, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) {
                         return static_cast<GtkWidget*>(nullptr); // no new windows
                     }),
                     nullptr);
    g_signal_connect(web, "script-dialog", G_CALLBACK(on_script_dialog), view);
    g_signal_connect(web, "show-notification",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNotification* n, gpointer p) {
                         const char* t = webkit_notification_get_title(n);
                         const char* b = webkit_notification_get_body(n);
                         (void)static_cast<Shell*>(p)->desktop.notify(t ? t : "", b ? b : "");
                         // TRUE means that the notice is handled, so the engine does not show a
                         // second one of its own.
                         return TRUE;
                     }),
                     this);
    g_signal_connect(web, "permission-request", G_CALLBACK(on_app_permission), nullptr);
    return web;
}

void Shell::track_window(View& view) {
    g_signal_connect(view.window, "focus-in-event", G_CALLBACK(+[](GtkWidget* w, GdkEventFocus*, gpointer p) {
                         auto* v = static_cast<View*>(p);
                         // The user has looked: an attention request has done its work.
                         gtk_window_set_urgency_hint(GTK_WINDOW(w), FALSE);
                         if (v->shell->run)
                             v->shell->run.window_event(v->label,
                                                        WindowEvent{WindowEventKind::Focused, true});
                         // FALSE lets GTK's own focus handling go on.
                         return FALSE;
                     }),
                     &view);
    g_signal_connect(view.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                         static_cast<View*>(p)->shell->window_destroyed(static_cast<View*>(p));
                     }),
                     &view);
}

// Makes the View, its page and its window, and enters them in the map. The label must be new, as
// emplace keeps an existing entry and would drop this View while its handlers still point to it;
// open_window tests for that. The window is shown last, after title bar, size limits and hints are
// set.
void Shell::create_window(const WindowSpec& spec, bool main) {
    auto v = std::make_unique<View>();
    View* view = v.get();
    // These fields are filled in first because make_app_web_view reads the label for the token and
    // the script.
    view->shell = this;
    view->label = spec.label;
    view->web_label = spec.label;
    // The page and the buttons' bar follow the same side; the page starts with the bar's natural
    // size, and hears of its real one once it is laid out.
    const std::string_view side = window_button_side();
    if (spec.decorated) {
        view->buttons = button_bar(side);
        watch_decoration_layout();
    }
    // Zoom is 1.0 for a new view. A window without decorations is told a room of 0 by 0, so its
    // page leaves nothing free.
    WebKitWebView* web = make_app_web_view(*view, view->buttons ? room_of(view->buttons, side, 1.0)
                                                                : WindowButtonsRoom{side, 0, 0});
    // Ahead of the web engine's own handlers, which still run (each answers FALSE).
    if (spec.shell_file_drops) {
        g_signal_connect(web, "drag-motion", G_CALLBACK(on_drag_motion), view);
        g_signal_connect(web, "drag-leave", G_CALLBACK(on_drag_leave), view);
        g_signal_connect(web, "drag-drop", G_CALLBACK(on_drag_drop), view);
        g_signal_connect(web, "drag-data-received", G_CALLBACK(on_drag_data), view);
    }

    GtkWidget* win = gtk_application_window_new(gapp);
    view->window = win;
    gtk_window_set_title(GTK_WINDOW(win), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), spec.width, spec.height);
    if (main || spec.min_size) {
        GdkGeometry hints{};
        // The main window gets 720 by 420 when the spec names no minimum. Another window without
        // one gets no hint at all: a spec of 800 by 600 sets only its first size, and the user may
        // shrink it further.
        hints.min_width = spec.min_size ? spec.min_size->first : 720;
        hints.min_height = spec.min_size ? spec.min_size->second : 420;
        gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (spec.position)
        gtk_window_move(GTK_WINDOW(win), spec.position->first, spec.position->second);
    gtk_window_set_resizable(GTK_WINDOW(win), spec.resizable);
    gtk_window_set_focus_on_map(GTK_WINDOW(win), spec.focus_on_show);
    if (spec.keep_above)
        gtk_window_set_keep_above(GTK_WINDOW(win), TRUE);
    if (spec.all_workspaces)
        gtk_window_stick(GTK_WINDOW(win));
    if (!spec.decorated) {
        // The page draws its own bar; the window manager draws no frame and the shell no buttons.
        gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
        // Nor the application's menu bar, which would also hold the window at its width.
        gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(win), FALSE);
        gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(web));
    } else {
        // Client-side decorations: the window's buttons sit over the page's top corner, and the
        // page leaves them room.
        add_button_bar(win, GTK_WIDGET(web), view->buttons);
        // The first layout replaces the natural size that the page began with; later ones, as
        // after a theme change, pass through the same handler.
        g_signal_connect(view->buttons, "size-allocate",
                         G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer p) {
                             auto* v = static_cast<View*>(p);
                             v->shell->update_buttons(*v);
                         }),
                         view);
    }
    track_window(*view);
    // Moving the pointer into the map does not move the View, so the raw pointers held by the
    // handlers and used below stay valid.
    views.emplace(spec.label, std::move(v));
    attach_sink(*view);
    webkit_web_view_load_uri(web, "zelvik://app/index.html");
    gtk_widget_show_all(win);
}

// Takes a window's traces out of the shell in the course of its destroy signal. The label is
// copied because it is needed until the map entry is gone.
void Shell::window_destroyed(View* v) {
    std::string label = v->label;
    if (v->sink)
        if (run.bus)
            run.bus->remove_sink(v->sink);
    media.remove_view(v->media_token);
    // The handlers on the content manager hold this View as a raw pointer, and the manager is an
    // object of its own that may live on for a while.
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(v->web), v);
    // Told before the entry is erased, so whoever handles the event still finds the window in
    // views.
    if (run)
        run.window_event(label, WindowEvent{WindowEventKind::Destroyed, false});
    // Deleted later: signal handlers of this very destruction may still hold it.
    auto it = views.find(label);
    if (it != views.end()) {
        auto owned = std::move(it->second);
        views.erase(it);
        // The shared pointer makes the task copyable, which a captured unique pointer would not
        // be. The task does nothing itself: the View dies with it.
        loop->post([keep = std::shared_ptr<View>(std::move(owned))] {});
    }
    // Services are never shown: they keep no application running once the last window went.
    if (std::ranges::all_of(views, [](const auto& kv) { return kv.first.starts_with("plugin-svc:"); })) {
        // Also reached when views is empty, as all_of holds for an empty map. With main closed and
        // only a plugin-svc: window left, the application ends; with item-1 still open it goes on.
        // While run is not set, the bare loop is stopped instead.
        if (run)
            run.exit(0);
        else
            loop->quit(0);
    }
}

// Decides each navigation before it starts. Requests for a new window are dropped, and decisions
// about responses are left to the engine by answering FALSE.
gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                 gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(d);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;
    auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
    // A navigation that names a target frame is a frame's own; the others move the page.
    bool main_frame = webkit_navigation_action_get_frame_name(nav) == nullptr;
    // A request without an address is refused like one that navigation_allowed turns down.
    if (uri && navigation_allowed(uri, main_frame))
        webkit_policy_decision_use(d);
    else
        webkit_policy_decision_ignore(d);
    return TRUE;
}

// Sends each event as a script of its own, in order; an empty list sends nothing. Name and payload
// are written as JSON, so quotes or backslashes in a path cannot break the script. Before the page
// has its emit function, the guards turn the call into nothing.
void Shell::send_drag(View& v, const std::vector<FileDragEvent>& events) {
    for (const auto& e : events)
        evaluate(v.label, fmt::format("window.__KESTA__&&window.__KESTA__.emit&&window.__KESTA__.emit({},{})",
                                      json::write_value(json::Value(std::string(file_drop_event.name))),
                                      json::write_value(file_drop_payload(e.type, e.paths, e.x, e.y))));
}

gboolean Shell::on_drag_motion(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint, gpointer p) {
    auto* v = static_cast<View*>(p);
    bool uris = false;
    // Stops at the first uri-list among the offered types. Each atom name is a fresh copy and is
    // freed in the same round.
    for (GList* t = gdk_drag_context_list_targets(ctx); t && !uris; t = t->next) {
        gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
        uris = name && std::string_view(name) == "text/uri-list";
        g_free(name);
    }
    v->shell->send_drag(*v, v->drag.motion(ctx, uris, x, y));
    // FALSE leaves the drag to the web engine's own handler, which still has to run.
    return FALSE;
}

void Shell::on_drag_leave(GtkWidget*, GdkDragContext* ctx, guint, gpointer p) {
    auto* v = static_cast<View*>(p);
    v->drag.leave(ctx);
    // The toolkit sends a leave right before a drop: it counts only when no drop followed.
    Shell* shell = v->shell;
    // Posted, so that a drop following at once is recorded before flush_leave looks. The task
    // carries the label and searches again, because the window may be gone by then.
    shell->loop->post([shell, label = v->label] {
        if (auto it = shell->views.find(label); it != shell->views.end())
            shell->send_drag(*it->second, it->second->drag.flush_leave());
    });
}

// Passes the place of the drop to the drag state, which also settles whether the leave recorded
// just before still counts. FALSE again lets the engine handle the drop.
gboolean Shell::on_drag_drop(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint, gpointer p) {
    auto* v = static_cast<View*>(p);
    v->shell->send_drag(*v, v->drag.drop(ctx, x, y));
    return FALSE;
}

void Shell::on_drag_data(GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint, guint,
                         gpointer p) {
    auto* v = static_cast<View*>(p);
    // The web engine asks for the data while the drag moves; the first uri-list names the paths.
    std::optional<std::vector<std::string>> paths;
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        paths.emplace();
        // An entry that is not a local file gives null and is skipped. The others are decoded, so
        // a file URI ending in a%20b.png becomes a path ending in "a b.png".
        for (gchar** u = uris; *u; ++u)
            if (char* f = g_filename_from_uri(*u, nullptr, nullptr)) {
                paths->emplace_back(f);
                g_free(f);
            }
        g_strfreev(uris);
    }
    v->shell->send_drag(*v, v->drag.data(ctx, std::move(paths)));
}

} // namespace kesta::app::gtk
