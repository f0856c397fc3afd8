// The GTK shell's plug-in web views: a plug-in's window and hidden service (top-level windows of one
// web view each) and its inspector view (a child web view laid over the main window). Every one
// has the plug-in's "kplugin" channel and page scripts, stays on its own origin, opens no window,
// and has media capture, preconnects, DNS prefetches, XSLT (and, unless the plug-in is granted
// network, real-time communication) off in the engine itself, where no page script can turn them
// back on.
#include "gtk/plugin_channel.hpp"
#include "gtk/shell_impl.hpp"

#include "plugins/events.hpp"
#include "plugins/feature.hpp"
#include "plugins/host.hpp"
#include "plugins/windows.hpp"
#include "road/emitters.hpp"
#include "schemes/plugins.hpp"
#include "web-host/features.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace kesta::app::gtk {

namespace {

// What a plug-in web view's handlers need; owned by the web view.
struct PluginPage {
    Shell* shell;
    std::string label;
    // Empty when the label names no plug-in.
    std::string id;
};

PluginPage* page_of(gpointer p) {
    return static_cast<PluginPage*>(p);
}

// TRUE tells WebKit that the decision was made here; FALSE leaves the remaining kinds, such as
// response decisions, to the engine's default. Navigation actions are raised for frames as well as
// for the page itself, so a frame is held to the same addresses.
gboolean on_plugin_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                          gpointer p) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(d);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;
    auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
    // A request without an address counts as foreign and is ignored.
    if (uri && plugins::url_in_plugin(uri, page_of(p)->id))
        webkit_policy_decision_use(d);
    else
        webkit_policy_decision_ignore(d);
    return TRUE;
}

// Refuses without looking at the kind of request. TRUE ends the signal here, so no later handler
// can grant it.
gboolean on_plugin_permission(WebKitWebView*, WebKitPermissionRequest* r, gpointer) {
    webkit_permission_request_deny(r);
    return TRUE;
}

// Pushes the inspector item into the page as a script. It waits for the finished load, because the
// page's listeners exist only once its own scripts have run, and it acts again on each later
// finished load, so a reloaded page is told anew.
void on_inspector_loaded(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    const PluginPage& page = *page_of(p);
    // The features pointer is filled in by start_transport; without it, or without a plug-in host,
    // nothing is sent.
    const FeatureSet* features = page.shell->run.features;
    auto host = features ? features->plugins->plugin_host() : nullptr;
    auto id = id_from_label(page.label);
    if (host && id)
        page.shell->evaluate(
            page.label, plugin_event_script("inspectorItem", plugins::inspector_item_payload(*host, *id)));
}

// Document start puts the script ahead of the page's own. The two null arguments are the allow and
// block lists: without them the script is not limited to certain addresses.
void add_script(WebKitUserContentManager* ucm, const std::string& source,
                WebKitUserContentInjectedFrames frames) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    // The manager holds its own reference, so ours is dropped.
    webkit_user_script_unref(script);
}

// What the engine does past the page policy: a preconnect (a link's, or the engine's own for a
// link the page clicks) looks the host up and connects, a DNS prefetch looks it up, and an XSLT
// style sheet writes markup that no policy sees. Off, where this engine has them.
void keep_engine_off_the_network(WebKitSettings* settings) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
    // Features are looked up by identifier at run time, so a name this engine does not know is
    // passed over without an error. Before WebKit 2.42 this function changes nothing.
    WebKitFeatureList* all = webkit_settings_get_all_features();
    constexpr std::string_view off[] = {"LinkPreconnect", "LinkPreconnectEarlyHints", "LinkDNSPrefetch",
                                        "LinkPrefetch", "XSLT"};
    for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
        // Borrowed from the list, so only the list itself is released at the end.
        WebKitFeature* f = webkit_feature_list_get(all, i);
        if (std::ranges::find(off, std::string_view(webkit_feature_get_identifier(f))) != std::end(off))
            webkit_settings_set_feature_enabled(settings, f, FALSE);
    }
    webkit_feature_list_unref(all);
#else
    (void)settings;
#endif
}

// The overlay child that holds the plug-in's views sits exactly at its bounds.
gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* out, gpointer p) {
    // GTK hands over the widget and not its label, so the table is searched by web view. GTK asks
    // again at each layout, which is how new bounds take effect.
    auto* shell = static_cast<Shell*>(p);
    for (const auto& [label, c] : shell->children) {
        if (GTK_WIDGET(c->web) != widget)
            continue;
        // Bounds are fractional and GTK wants whole pixels; lround rounds halves away from zero,
        // so 10.5 becomes 11.
        out->x = static_cast<int>(std::lround(c->bounds.x));
        out->y = static_cast<int>(std::lround(c->bounds.y));
        // A width of 0.4 rounds to 0 and is raised to 1, and a negative one is raised too, so the
        // rectangle stays valid however small the bounds get. The stored bounds keep the value
        // they were given.
        out->width = std::max(1, static_cast<int>(std::lround(c->bounds.w)));
        out->height = std::max(1, static_cast<int>(std::lround(c->bounds.h)));
        return TRUE;
    }
    // Not one of our children: FALSE lets the overlay place it by its alignment and margins.
    return FALSE;
}

} // namespace

// Builds a view that is ready to load but has no address yet, so scripts, channel and handlers are
// in place before the first page. The reference it returns is floating; the container the caller
// adds the view to takes it over. window_label is the view's own label for a window and the
// parent's for a child.
WebKitWebView* Shell::make_plugin_web_view(const PluginViewSpec& spec, const std::string& window_label,
                                           bool child) {
    // A new manager for each view keeps its scripts and its message handler from reaching any
    // other view.
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // Scripts run in the order they were added: in the top frame the bridge comes before the
    // sandbox script, while inner frames get the sandbox script alone.
    add_script(ucm, spec.bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
    add_script(ucm, spec.sandbox_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
    WebKitSettings* settings = webkit_settings_new();
    g_object_set(settings, "enable-media-stream", FALSE, "enable-webrtc", spec.webrtc ? TRUE : FALSE,
                 "javascript-can-open-windows-automatically", FALSE, nullptr);
    keep_engine_off_the_network(settings);
    // The content manager and the ephemeral flag can be set only at construction, hence
    // g_object_new with properties. An ephemeral child writes no website data to disk.
    auto* web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_ctx,
                                             "user-content-manager", ucm, "settings", settings,
                                             "is-ephemeral", child ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    // Needs both objects, so it comes after the view is made and before our reference to the
    // manager is dropped.
    install_plugin_channel(ucm, web, window_label, spec.label, *router, *loop);
    g_object_unref(ucm);

    auto* page = new PluginPage{this, spec.label, id_from_label(spec.label).value_or(std::string())};
    // Freed together with the view, which lets the handlers below take the plain pointer.
    g_object_set_data_full(G_OBJECT(web), "kesta-plugin-page", page,
                           [](gpointer p) { delete static_cast<PluginPage*>(p); });
    g_signal_connect(web, "decide-policy", G_CALLBACK(on_plugin_policy), page);
    // Answers script calls that ask for a new view: with no widget returned, WebKit opens nothing.
    g_signal_connect(web, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) {
                         return static_cast<GtkWidget*>(nullptr);
                     }),
                     nullptr);
    g_signal_connect(web, "permission-request", G_CALLBACK(on_plugin_permission), nullptr);
    if (child)
        g_signal_connect(web, "load-changed", G_CALLBACK(on_inspector_loaded), page);
    return web;
}

// Runs as one task on the loop and gives its result to the caller. A label that is already open
// yields Existing, and that window is left as it is, neither reloaded nor raised. The limit
// applies to labels starting with "plugin-svc:" and to no others.
Result<PluginWindowOpened, std::string> Shell::open_plugin_window(const PluginViewSpec& spec,
                                                                  std::size_t service_limit) {
    using Opened = Result<PluginWindowOpened, std::string>;
    return on_main<Opened>(
        [this, spec, service_limit]() -> Opened {
            if (views.contains(spec.label))
                return PluginWindowOpened::Existing;
            // Counted and made in this one turn of the loop: no other opener comes between.
            const auto services = std::ranges::count_if(
                views, [](const auto& kv) { return std::string_view(kv.first).starts_with("plugin-svc:"); });
            // With a limit of 4, the fourth service still opens, since 3 are counted; the fifth
            // finds 4 and is refused. An ordinary plug-in window passes whatever the count.
            if (std::string_view(spec.label).starts_with("plugin-svc:") &&
                static_cast<std::size_t>(services) >= service_limit)
                return fail(fmt::format("at most {} services can run at once", service_limit));
            // make_plugin_web_view dereferences the router, which exists only from start_transport
            // on.
            if (!router)
                return fail(std::string("the application is starting"));
            auto v = std::make_unique<View>();
            View* view = v.get();
            view->shell = this;
            view->label = spec.label;
            view->web_label = spec.label;
            view->web = make_plugin_web_view(spec, spec.label, false);
            // An ordinary window with the desktop's title bar: plug-in pages cannot move it.
            GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            view->window = win;
            gtk_window_set_title(GTK_WINDOW(win), spec.title.c_str());
            gtk_window_set_default_size(GTK_WINDOW(win), spec.width, spec.height);
            if (spec.min_size) {
                // The mask names the minimum size alone, so GTK ignores the zeros in the other
                // fields.
                GdkGeometry hints{};
                hints.min_width = spec.min_size->first;
                hints.min_height = spec.min_size->second;
                gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
            }
            gtk_window_set_resizable(GTK_WINDOW(win), spec.resizable);
            if (spec.keep_above)
                gtk_window_set_keep_above(GTK_WINDOW(win), TRUE);
            // The web view is the window's direct child, with no overlay between, so
            // open_plugin_child refuses such a window as a parent.
            gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view->web));
            track_window(*view);
            // The table owns the view from here. The raw pointer stays good, because moving a
            // unique_ptr does not move the object it points to.
            views.emplace(spec.label, std::move(v));
            webkit_web_view_load_uri(view->web, spec.address.c_str());
            // A service's window is never shown; its page loads and runs all the same.
            gtk_widget_show(GTK_WIDGET(view->web));
            if (spec.visible)
                gtk_widget_show(win);
            return PluginWindowOpened::Created;
        },
        fail(std::string("the application is stopping")));
}

// Lays a new view over an existing window. Unlike open_plugin_window, a label already in use is an
// error here, whether a window or a child has it.
Result<void, std::string> Shell::open_plugin_child(const PluginViewSpec& spec, std::string_view parent,
                                                   const ViewBounds& bounds) {
    return on_main<VoidResult>(
        [this, spec, p = std::string(parent), bounds]() -> VoidResult {
            auto it = views.find(p);
            if (it == views.end())
                return fail(std::string("window not found"));
            if (children.contains(spec.label) || web_of(spec.label))
                return fail(fmt::format("a web view labelled {} exists already", spec.label));
            if (!router)
                return fail(std::string("the application is starting"));
            // Child views need a window whose content is a GtkOverlay; others are refused before
            // anything is built.
            GtkWidget* holder = gtk_bin_get_child(GTK_BIN(it->second->window));
            if (!holder || !GTK_IS_OVERLAY(holder))
                return fail(std::string("the window holds no child views"));
            GtkOverlay* overlay = GTK_OVERLAY(holder);
            // The mark on the overlay keeps the position handler to one connection: a second child
            // in the same window finds it set and skips this step.
            if (!g_object_get_data(G_OBJECT(overlay), "kesta-child-views")) {
                g_signal_connect(overlay, "get-child-position", G_CALLBACK(on_child_position), this);
                g_object_set_data(G_OBJECT(overlay), "kesta-child-views", this);
            }
            auto c = std::make_unique<ChildView>();
            ChildView* child = c.get();
            child->label = spec.label;
            child->window = p;
            child->bounds = bounds;
            // The parent's label goes in as the window label, so the channel reports the child as
            // a view within that window.
            child->web = make_plugin_web_view(spec, p, true);
            GtkWidget* w = GTK_WIDGET(child->web);
            // No keyboard focus until the user clicks into the view.
            gtk_widget_set_can_focus(w, FALSE);
            g_signal_connect(w, "button-press-event", G_CALLBACK(+[](GtkWidget* self, GdkEvent*, gpointer) {
                                 gtk_widget_set_can_focus(self, TRUE);
                                 gtk_widget_grab_focus(self);
                                 // FALSE lets the click go on to the page, so the click that gives
                                 // focus also does its work there.
                                 return FALSE;
                             }),
                             nullptr);
            // The view goes with its window too; the table forgets it then.
            g_signal_connect(
                w, "destroy", G_CALLBACK(+[](GtkWidget* self, gpointer s) {
                    auto& table = static_cast<Shell*>(s)->children;
                    // Matched by widget, as the signal carries no label. Erasing the entry frees
                    // the ChildView, so no pointer to it may be used afterwards.
                    std::erase_if(table, [&](const auto& kv) { return GTK_WIDGET(kv.second->web) == self; });
                }),
                this);
            // Entered before the overlay gets the widget: on_child_position finds bounds through
            // this table and would otherwise leave the view to the default placement.
            children.emplace(spec.label, std::move(c));
            gtk_overlay_add_overlay(overlay, w);
            webkit_web_view_load_uri(child->web, spec.address.c_str());
            gtk_widget_show(w);
            return {};
        },
        stopped());
}

// Changes the position and leaves the size alone. The queued resize makes the overlay ask
// on_child_position again, which reads the new values.
Result<void, std::string> Shell::move_child(std::string_view label, double x, double y) {
    return on_main<VoidResult>(
        [this, l = std::string(label), x, y]() -> VoidResult {
            auto it = children.find(l);
            if (it == children.end())
                return fail(std::string("window not found"));
            it->second->bounds.x = x;
            it->second->bounds.y = y;
            gtk_widget_queue_resize(GTK_WIDGET(it->second->web));
            return {};
        },
        stopped());
}

// The counterpart of move_child for the size. Values are stored as given; on_child_position rounds
// them and applies the minimum of 1.
Result<void, std::string> Shell::resize_child(std::string_view label, double w, double h) {
    return on_main<VoidResult>(
        [this, l = std::string(label), w, h]() -> VoidResult {
            auto it = children.find(l);
            if (it == children.end())
                return fail(std::string("window not found"));
            it->second->bounds.w = w;
            it->second->bounds.h = h;
            gtk_widget_queue_resize(GTK_WIDGET(it->second->web));
            return {};
        },
        stopped());
}

// An unknown label, or a loop that is stopping, makes this a quiet no-op.
void Shell::close_child(std::string_view label) {
    on_main<bool>(
        [this, l = std::string(label)] {
            auto it = children.find(l);
            if (it == children.end())
                return false;
            // The destroy handler drops the table's entry.
            gtk_widget_destroy(GTK_WIDGET(it->second->web));
            // By label and not by iterator: the destroy handler has normally erased the entry by
            // now, which leaves the iterator invalid, and erasing an absent key does nothing.
            children.erase(l);
            return true;
        },
        false);
}

// Windows come first, then children. A window whose second view is set gives two labels: "main"
// with such a view and one child "x" gives main, pinterest-web, x. When the loop is stopping the
// list is empty.
std::vector<std::string> Shell::web_view_labels() {
    return on_main<std::vector<std::string>>(
        [this] {
            std::vector<std::string> out;
            for (const auto& [label, v] : views) {
                out.push_back(v->web_label);
                if (v->pinterest)
                    out.push_back("pinterest-web");
            }
            for (const auto& [label, c] : children)
                out.push_back(label);
            return out;
        },
        {});
}

} // namespace kesta::app::gtk
