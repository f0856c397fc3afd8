// The Pinterest window: the interface's side panel "pinterest-side" beside the page web view
// "pinterest-web", which shows the site in a web context of its own (its cookies apart from the
// interface's, and none of the application's schemes). The page may only navigate; its script's
// requests arrive as navigations to the bridge host, each handled on an App thread.
#include "gtk/shell_impl.hpp"

#include "collect/feature.hpp"
#include "collect/server_state.hpp"
#include "desktop/shell_helpers.hpp"
#include "kesta/app/threads.hpp"
#include "kesta/base/url.hpp"
#include "kesta/platform/paths.hpp"
#include "pinterest/bridge.hpp"
#include "pinterest/feature.hpp"
#include "pinterest/open.hpp"
#include "pinterest/page.hpp"
#include "pinterest/state.hpp"
#include "web-host/features.hpp"

#include <fmt/core.h>

namespace kesta::app::gtk {

namespace {

constexpr std::string_view kLogTarget = "pinterest";
// kWindow is the key in `views`, kSide the label of the interface's web view in that window, and
// kPage the label by which web_of finds the page's view.
constexpr std::string_view kWindow = "pinterest";
constexpr std::string_view kSide = "pinterest-side";
constexpr std::string_view kPage = "pinterest-web";
constexpr int kWidth = 1280, kHeight = 820, kMinWidth = 760, kMinHeight = 480;

// The Pinterest state and the collection server's slot, the composed features'.
std::shared_ptr<Pinterest> pinterest_state(const FeatureSet* features) {
    // Null when no features are composed, so callers have to test the result.
    return features ? features->pinterest->state_ptr() : nullptr;
}

std::shared_ptr<CollectServer> collect_server(const FeatureSet* features) {
    return features ? features->collect->server() : nullptr;
}

// Drops what is left in the Pinterest state's entries when the window could not be built. The
// temporary from lock() lives until the end of the statement, so clear() runs under it.
void empty_entries(const FeatureSet* features) {
    if (auto state = pinterest_state(features))
        state->entries.lock()->clear();
}

// Moves and resizes a child only where something differs. This runs from the layout's own
// size-allocate signal, and both calls queue another resize, so making them each time would keep
// the layout busy without end.
void place(GtkWidget* layout, GtkWidget* child, const pinterest::Rect& r) {
    gint x = 0, y = 0, w = 0, h = 0;
    gtk_container_child_get(GTK_CONTAINER(layout), child, "x", &x, "y", &y, nullptr);
    if (x != r.x || y != r.y)
        gtk_layout_move(GTK_LAYOUT(layout), child, r.x, r.y);
    gtk_widget_get_size_request(child, &w, &h);
    if (w != r.width || h != r.height)
        gtk_widget_set_size_request(child, r.width, r.height);
    // The layout has placed its children at their old sizes already: this turn gets the new ones.
    GtkAllocation now{};
    gtk_widget_get_allocation(child, &now);
    if (now.x != r.x || now.y != r.y || now.width != r.width || now.height != r.height) {
        // GTK 3 expects a widget's preferred size to have been asked for before it is allocated
        // and warns otherwise; the values themselves are not needed.
        gtk_widget_get_preferred_size(child, nullptr, nullptr);
        GtkAllocation a{r.x, r.y, r.width, r.height};
        gtk_widget_size_allocate(child, &a);
    }
}

// Questions to the loop thread and answers to the page, for the bridge's threads: they never hold
// a web view, only look it up by label on the loop thread.
pinterest::BridgeHooks hooks_of(Shell& shell, std::stop_token stop) {
    pinterest::BridgeHooks h;
    h.now = [] { return std::chrono::steady_clock::now(); };
    h.page_address = [&shell, stop](std::chrono::milliseconds bound) {
        using PageAddress = pinterest::BridgeHooks::PageAddress;
        // Shared with the posted callback, because the waiting thread may give up at its bound or
        // on a stop request. The callback then still has a live promise to set.
        auto answer = std::make_shared<std::promise<PageAddress>>();
        auto future = answer->get_future();
        if (!shell.loop->post([&shell, answer] {
                // Three outcomes: `gone` when the view no longer exists, an address when it has
                // one, and neither when the view exists but has loaded nothing yet. When the loop
                // does not take the callback, the page counts as gone too.
                PageAddress a;
                WebKitWebView* web = shell.web_of(kPage);
                if (!web)
                    a.gone = true;
                else if (const char* uri = webkit_web_view_get_uri(web))
                    a.address = uri;
                answer->set_value(std::move(a));
            }))
            return PageAddress{true, std::nullopt};
        return pinterest::await_page_address(future, bound, stop,
                                             [] { return std::chrono::steady_clock::now(); });
    };
    const FeatureSet* features = shell.run.features;
    // An empty optional means that there was no collection server, or none with a handle, to save
    // with. A Result inside it is the outcome of a save that was tried.
    h.save = [features](
                 const std::vector<std::string>& candidates, const std::string& referer,
                 const std::optional<std::string>& page,
                 const std::optional<std::string>& title) -> std::optional<Result<json::Value, std::string>> {
        auto server = collect_server(features);
        if (!server)
            return std::nullopt;
        // The saver is made from the handle under the lock but used after it, so that server->mu
        // is not held for the length of a save.
        std::optional<collect::CollectSaver> saver;
        {
            std::lock_guard lk(server->mu);
            if (server->handle)
                saver.emplace(*server->handle);
        }
        if (!saver)
            return std::nullopt;
        collect::ImportMeta meta;
        meta.pageUrl = page;
        meta.title = title;
        return saver->save_url(candidates, referer, std::move(meta));
    };
    // An address that fails the check is dropped silently; the result of opening a valid one is
    // not reported back either.
    h.open_url = [&shell](const std::string& address) {
        if (valid_web_url(address))
            (void)shell.open_url(address);
    };
    // The script text is built on the calling thread and moved into the callback, so nothing of
    // the caller's is read later. The view is looked up only when the callback runs; if it has
    // closed by then, the answer is dropped. The script runs in the same world as the injected
    // page script, whose globals it can reach and the site's own scripts cannot. The -1 marks the
    // text as null-terminated.
    h.notify = [&shell](std::uint32_t n, const std::string& answer) {
        shell.loop->post([&shell, script = pinterest::done_script(n, answer)] {
            if (WebKitWebView* web = shell.web_of(kPage))
                webkit_web_view_evaluate_javascript(web, script.c_str(), -1,
                                                    std::string(pinterest::kScriptWorld).c_str(), nullptr,
                                                    nullptr, nullptr, nullptr);
        });
    };
    h.warn = [](const std::string& text) { log::warn(kLogTarget, "{}", text); };
    return h;
}

// A navigation to the bridge host, already refused: read, then handled on a thread of the App's.
void bridge(Shell& shell, const pinterest::Site& site, std::string_view address) {
    // Ends without a reply when there is no state, the address does not parse, the request is not
    // accepted with the state's token, or the App has no threads.
    auto state = pinterest_state(shell.run.features);
    auto parsed = url::parse(address);
    if (!state || !parsed)
        return;
    auto request = pinterest::read_bridge_request(site, state->token(), *parsed);
    if (!request)
        return;
    // The thread may run after the caller's `site` and `address` are gone, so it gets copies of
    // the site and the request and shares ownership of the state. Only the shell is held by plain
    // pointer and must outlive the App's threads.
    Shell* s = &shell;
    if (!shell.run.threads)
        return;
    auto started =
        shell.run.threads->start("pinterest-bridge", [s, site, state, req = *request](std::stop_token stop) {
            pinterest::handle_bridge_request(site, *state, req, hooks_of(*s, stop));
        });
    // With no thread to handle it, a save would never be answered, so the page is told "failed"
    // under the request's own number n. notify does not use the stop token, so an empty one will
    // do.
    if (!started && request->kind == pinterest::BridgeRequest::Kind::Save)
        hooks_of(shell, {}).notify(request->n, "failed");
}

// Settles every decision itself with use or ignore and returns TRUE, so WebKit's default handling
// does not run as well. `p` is the window's View, which must therefore live as long as the signal
// is connected.
gboolean on_page_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer p) {
    auto* v = static_cast<View*>(p);
    const pinterest::Site& site = v->pinterest->site;
    // Has to come before the navigation cast below, since a response decision is an object of
    // another type.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // What the view cannot show would become a download.
        if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(d)))
            webkit_policy_decision_use(d);
        else
            webkit_policy_decision_ignore(d);
        return TRUE;
    }
    auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
    const std::string address = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // No window or view of ours: web addresses go to the default browser.
        webkit_policy_decision_ignore(d);
        if (valid_web_url(address))
            (void)v->shell->open_url(address);
        return TRUE;
    }
    // Allow lets the page move on; any other verdict keeps it in place, and Bridge also has the
    // address read as a request.
    const pinterest::Navigation verdict = pinterest::navigation_policy(site, address);
    if (verdict == pinterest::Navigation::Allow) {
        webkit_policy_decision_use(d);
        return TRUE;
    }
    // Decided before the request is read: the page stays where it is whatever the request holds.
    webkit_policy_decision_ignore(d);
    if (verdict == pinterest::Navigation::Bridge)
        bridge(*v->shell, site, address);
    return TRUE;
}

void cancel_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
}

// In the application's context only the page's downloads are refused.
void cancel_page_download(WebKitWebContext*, WebKitDownload* download, gpointer p) {
    // A download not started by a web view has none and is left alone, as are those of the
    // application's other views in this context.
    WebKitWebView* from = webkit_download_get_web_view(download);
    if (from && from == static_cast<Shell*>(p)->web_of(kPage))
        webkit_download_cancel(download);
}

} // namespace

VoidResult Shell::open_pinterest_window(const std::string& title, const WebLabels& labels) {
    return on_main<VoidResult>(
        [this, title, labels] { return build_pinterest_window(title, labels, pinterest::built_site()); },
        stopped());
}

// Makes the page's web view, either in a context with a data folder of its own or in the
// application's shared one. The failures all return before the content manager and the view are
// created, and a context made by then is released by `own`, so the caller can simply try again
// with the other choice.
Result<WebKitWebView*, std::string> Shell::page_webview_builder(View& view, const WebLabels& labels,
                                                                const pinterest::Site& site, bool own_store) {
    if (!url::parse(site.home))
        return fail(std::string("url"));
    auto state = pinterest_state(run.features);
    const std::string source =
        pinterest::page_script(pinterest::page_script_resource(), site, labels, state ? state->token() : "");

    WebKitWebContext* ctx = web_ctx;
    std::unique_ptr<WebKitWebContext, void (*)(WebKitWebContext*)> own{
        nullptr, [](WebKitWebContext* c) { g_object_unref(c); }};
    if (own_store) {
        // A folder set on the shell takes precedence; the platform's data directory is created and
        // used only when that is empty.
        std::filesystem::path data = pinterest_data_dir;
        if (data.empty()) {
            auto dir = platform::ensure_data_dir();
            if (!dir)
                return fail(dir.error().message());
            data = *dir;
        }
        auto folder = pinterest::make_store_folder(data, site);
        if (!folder)
            return fail(folder.error());
        const std::string base = folder->string(), cache = (*folder / "cache").string();
        auto* manager = WEBKIT_WEBSITE_DATA_MANAGER(
            g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", base.c_str(),
                         "base-cache-directory", cache.c_str(), nullptr));
        own.reset(webkit_web_context_new_with_website_data_manager(manager));
        // The context keeps its own reference to the manager.
        g_object_unref(manager);
        g_signal_connect(own.get(), "download-started", G_CALLBACK(cancel_download), nullptr);
        ctx = own.get();
    } else if (!shared_downloads_guarded) {
        // Connected once per shell: web_ctx stays when the window closes, so a window opened again
        // would otherwise add a second handler.
        g_signal_connect(web_ctx, "download-started", G_CALLBACK(cancel_page_download), this);
        shared_downloads_guarded = true;
    }
    if (!ctx)
        return fail(std::string("no web context"));

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    const std::string world(pinterest::kScriptWorld);
    // Runs at document start, before the site's scripts, and in the top frame only, so embedded
    // frames do not get it. In a world of its own it shares the DOM with the site but not the
    // JavaScript globals, which keeps the token in its source out of their reach. The two null
    // lists put no limit on the addresses it runs on.
    WebKitUserScript* script = webkit_user_script_new_for_world(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        world.c_str(), nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    // Both properties can be set only at construction, which is why the view is made with
    // g_object_new.
    auto* web = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    g_signal_connect(web, "decide-policy", G_CALLBACK(on_page_policy), &view);
    // Returning null means no new view for a page that asks for one, such as through window.open.
    g_signal_connect(web, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) {
                         return static_cast<GtkWidget*>(nullptr);
                     }),
                     nullptr);
    g_signal_connect(web, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* r, gpointer) {
                         webkit_permission_request_deny(r);
                         return TRUE;
                     }),
                     nullptr);
    // Handed over last, once nothing can fail any more. The context then lives with the window's
    // page data; in the shared case this stores null.
    view.pinterest->own_ctx = std::move(own);
    return web;
}

VoidResult Shell::build_pinterest_window(const std::string& title, const WebLabels& labels,
                                         const pinterest::Site& site) {
    if (views.contains(kWindow))
        return fail(fmt::format("a window labelled {} exists already", kWindow));
    // `v` owns the View until it is moved into `views`. The signal handlers get the raw pointer,
    // which stays valid because the move transfers ownership and leaves the object where it is.
    auto v = std::make_unique<View>();
    View* view = v.get();
    view->shell = this;
    view->label = kWindow;
    view->web_label = kSide;
    view->pinterest = std::make_unique<PinterestPage>();
    view->pinterest->site = site;

    GtkWidget* win = gtk_application_window_new(gapp);
    view->window = win;
    gtk_window_set_title(GTK_WINDOW(win), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), kWidth, kHeight);
    GdkGeometry hints{};
    hints.min_width = kMinWidth;
    hints.min_height = kMinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
    // The two views fill the window; the menu bar belongs to the main window.
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(win), FALSE);
    GtkWidget* layout = gtk_layout_new(nullptr, nullptr);
    view->pinterest->layout = layout;
    gtk_container_add(GTK_CONTAINER(win), layout);

    // Undoes a half-built window. Handlers that carry `view` are disconnected first, because the
    // View is freed when the builder returns, and its media token is withdrawn. Destroying the
    // window takes the layout and the web views in it along.
    auto failed = [&](std::string why) -> VoidResult {
        if (view->web)
            g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view->web), view);
        if (!view->media_token.empty())
            media.remove_view(view->media_token);
        gtk_widget_destroy(win);
        empty_entries(run.features);
        return fail(std::move(why));
    };

    // There is no allocation yet, so the first places are worked out from the default window size.
    const pinterest::Layout start = pinterest::layout_webviews(kWidth, kHeight);
    WebKitWebView* side = make_app_web_view(*view, WindowButtonsRoom{window_button_side()});
    gtk_layout_put(GTK_LAYOUT(layout), GTK_WIDGET(side), start.side.x, start.side.y);
    gtk_widget_set_size_request(GTK_WIDGET(side), start.side.width, start.side.height);

    auto page = page_webview_builder(*view, labels, site, true);
    // Only the separate cookie store is lost if this fails: the second attempt shows the same site
    // in the application's context. The window is given up when that fails as well.
    if (!page) {
        log::warn(kLogTarget, "pinterest webview with its own store: {}", page.error());
        page = page_webview_builder(*view, labels, site, false);
        if (!page)
            return failed(page.error());
        log::warn(kLogTarget,
                  "pinterest: using the shared web data store (cookies shared with the app webview)");
    }
    view->pinterest->web = *page;
    gtk_layout_put(GTK_LAYOUT(layout), GTK_WIDGET(*page), start.page.x, start.page.y);
    gtk_widget_set_size_request(GTK_WIDGET(*page), start.page.width, start.page.height);

    // Follows each new size of the window, including the first real one after it is shown.
    g_signal_connect(layout, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer p) {
                         layout_webviews(*static_cast<View*>(p));
                     }),
                     view);
    g_signal_connect(win, "notify::scale-factor", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer p) {
                         layout_webviews(*static_cast<View*>(p));
                     }),
                     view);
    track_window(*view);
    // The View is registered before either page starts to load, so a lookup by label during the
    // first load can already find the window.
    views.emplace(std::string(kWindow), std::move(v));
    attach_sink(*view);
    webkit_web_view_load_uri(side, "zelvik://app/index.html");
    webkit_web_view_load_uri(*page, site.home.c_str());
    gtk_widget_show_all(win);
    // May come before GTK has allocated the layout. It then does nothing, and the size-allocate
    // handler does the placing.
    layout_webviews(*view);
    return {};
}

void Shell::layout_webviews(View& view) {
    if (!view.pinterest || !view.pinterest->layout)
        return;
    // GTK's allocation is in logical points already.
    GtkAllocation a{};
    gtk_widget_get_allocation(view.pinterest->layout, &a);
    // A widget that has not been allocated yet reports 1 by 1, and a split of that would squeeze
    // both views to nothing.
    if (a.width <= 1 || a.height <= 1)
        return;
    const pinterest::Layout l = pinterest::layout_webviews(a.width, a.height);
    place(view.pinterest->layout, GTK_WIDGET(view.web), l.side);
    if (view.pinterest->web)
        place(view.pinterest->layout, GTK_WIDGET(view.pinterest->web), l.page);
}

} // namespace kesta::app::gtk
