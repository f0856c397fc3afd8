#pragma once
// The GTK shell's one object, shared by its parts: window management (windows.cpp), the page's
// message bridge (bridge.cpp), the dialogs (dialogs.cpp), the menu bar and tray (tray.cpp), and the
// loop, web context, schemes and start (shell.cpp). Everything here runs on the loop thread unless
// a method says otherwise.
#include "background/window_events.hpp"
#include "desktop/desktop_services.hpp"
#include "gtk/file_drag.hpp"
#include "gtk/media_listener.hpp"
#include "gtk/menu_model.hpp"
#include "gtk/shell.hpp"
#include "kesta/app/app.hpp"
#include "kesta/app/windows.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/base/log.hpp"
#include "library/item_windows.hpp"
#include "pinterest/site.hpp"
#include "road/bridge_secret.hpp"
#include "road/event_bus.hpp"
#include "road/router.hpp"
#include "runtime/blocking_pool.hpp"
#include "schemes/schemes.hpp"
#include "web-host/features.hpp"
#include "web-host/page_protocol.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kesta::app::gtk {

// ---------------------------------------------------------------------------------------------
// The loop: GLib's default main context, entered through the GtkApplication.

class GtkLoop final : public MainLoop {
public:
    explicit GtkLoop(GtkApplication* gapp) : gapp_(gapp) {}

    bool post(Task task) override {
        {
            std::lock_guard lk(mu_);
            if (ended_)
                return false;
        }
        auto* boxed = new Task(std::move(task));
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                auto* t = static_cast<std::pair<GtkLoop*, Task*>*>(p);
                t->first->run_task(*t->second);
                return G_SOURCE_REMOVE;
            },
            new std::pair<GtkLoop*, Task*>(this, boxed),
            [](gpointer p) {
                auto* t = static_cast<std::pair<GtkLoop*, Task*>*>(p);
                delete t->second;
                delete t;
            });
        return true;
    }

    int run(Task ready) override {
        {
            std::lock_guard lk(mu_);
            loop_thread_ = std::this_thread::get_id();
        }
        ready_ = std::move(ready);
        g_application_run(G_APPLICATION(gapp_), 0, nullptr);
        std::lock_guard lk(mu_);
        ended_ = true;
        return exit_code_.value_or(0);
    }

    void quit(int code) override {
        {
            std::lock_guard lk(mu_);
            if (!exit_code_)
                exit_code_ = code;
        }
        g_main_context_invoke(
            nullptr,
            [](gpointer p) -> gboolean {
                g_application_quit(G_APPLICATION(p));
                return G_SOURCE_REMOVE;
            },
            gapp_);
    }

    // The calling thread turns the default context itself (tests that never call run).
    void adopt_current_thread() {
        std::lock_guard lk(mu_);
        loop_thread_ = std::this_thread::get_id();
    }

    bool is_loop_thread() const override {
        std::lock_guard lk(mu_);
        return loop_thread_ == std::this_thread::get_id();
    }

    // The first activation: `before` (the main window), then setup.
    void activate(const std::function<void()>& before) {
        if (activated_)
            return;
        activated_ = true;
        run_task([&] {
            before();
            if (ready_)
                ready_();
        });
    }

    void run_task(const Task& t) {
        try {
            t();
        } catch (const std::exception& e) {
            diag("panic", "main loop: {}", e.what());
            log::error("panic", "{}", e.what());
            quit(kFailureExit);
        } catch (...) {
            diag("panic", "main loop: unknown exception");
            quit(kFailureExit);
        }
    }

private:
    GtkApplication* gapp_;
    mutable std::mutex mu_;
    std::optional<int> exit_code_;
    bool ended_ = false;
    bool activated_ = false;
    std::thread::id loop_thread_;
    Task ready_;
};

// ---------------------------------------------------------------------------------------------

using VoidResult = Result<void, std::string>;

struct Shell;

// The Pinterest window's page web view "pinterest-web", showing the site in a context of its own
// (or, when that cannot be made, the application's), with no message bridge.
struct PinterestPage {
    WebKitWebView* web = nullptr;
    GtkWidget* layout = nullptr; // holds both web views at their places
    std::unique_ptr<WebKitWebContext, void (*)(WebKitWebContext*)> own_ctx{
        nullptr, [](WebKitWebContext* c) { g_object_unref(c); }};
    pinterest::Site site;
};

// One web window of the interface.
struct View {
    Shell* shell = nullptr;
    std::string label;     // the window's
    std::string web_label; // `web`'s: the window's own, or "pinterest-side"
    GtkWidget* window = nullptr;
    WebKitWebView* web = nullptr;
    std::optional<BridgeSecret> secret;
    std::string media_token;
    EventBus::Id sink = 0;
    FileDragTracker drag;
    std::unique_ptr<PinterestPage> pinterest;
    // The bar of the window's own buttons over the page (none in a window without decorations),
    // the bridge's user script and the room the page was last told of.
    GtkWidget* buttons = nullptr;
    WebKitUserScript* bridge = nullptr;
    WindowButtonsRoom room;
    ~View() {
        if (bridge)
            webkit_user_script_unref(bridge);
    }
};

// A web view inside another window: a plug-in's inspector view over the main window.
struct ChildView {
    std::string label;
    std::string window; // the holding window's label
    WebKitWebView* web = nullptr;
    ViewBounds bounds;
};

// What the shell reaches of the running application and its features, handed over when its
// transport starts (loop thread); until then a window's events, the menu and Quit reach nothing
// (Quit ends the loop).
struct ShellRun {
    // The regular exit with `code`, the plug-ins told first.
    std::function<void(int code)> exit;
    std::function<void(std::string_view id)> menu_event;
    std::function<void(std::string_view label, WindowEvent event)> window_event;
    std::shared_ptr<ItemWindows> item_windows;
    std::shared_ptr<EventBus> bus;
    // The App's threads, which the Pinterest bridge's requests run on.
    ThreadGroup* threads = nullptr;
    const FeatureSet* features = nullptr;

    explicit operator bool() const { return static_cast<bool>(exit); }
};

struct Shell final : ShellServices, WindowHost, MenuBackend, PageWindow {
    using VoidResult = Result<void, std::string>;

    GtkApplication* gapp = nullptr;
    std::shared_ptr<GtkLoop> loop;
    ShellRun run;
    WebKitWebContext* web_ctx = nullptr;
    std::map<std::string, std::unique_ptr<View>, std::less<>> views;         // loop thread only
    std::map<std::string, std::unique_ptr<ChildView>, std::less<>> children; // loop thread only
    std::unique_ptr<BlockingPool> pool;
    std::unique_ptr<CommandRouter> router;
    std::unique_ptr<PageProtocol> page;
    std::unique_ptr<SchemeRouter> schemes;
    MediaListener media;
    // Opening, revealing, the Trash, notifications and launch at login need no window.
    DesktopServices desktop;
    AppIndicator* tray = nullptr;
    std::unique_ptr<GtkWidget, void (*)(GtkWidget*)> tray_menu{nullptr, [](GtkWidget* w) {
                                                                   if (w)
                                                                       gtk_widget_destroy(w);
                                                               }};
    std::shared_ptr<MenuLanguage> language = std::make_shared<MenuLanguage>();
    std::shared_ptr<ShellMenus> menus;
    bool restart_requested = false;
    // Set by KESTA_AUTOMATION=1: a WebDriver session may drive the web views (the smoke tests),
    // and the pages' dialogs answer from this queue instead of opening.
    gboolean automation = FALSE;
    std::unique_ptr<RecordingServices> scripted;
    bool automation_has_main = false;
    int automation_windows = 0;

    Shell();

    // Runs `fn` on the loop thread and waits for it; `fallback` once the loop has ended.
    template <class T>
    T on_main(std::function<T()> fn, T fallback) {
        if (loop->is_loop_thread())
            return fn();
        auto done = std::make_shared<std::promise<T>>();
        auto f = done->get_future();
        if (!loop->post([fn = std::move(fn), done] { done->set_value(fn()); }))
            return fallback;
        try {
            return f.get();
        } catch (const std::future_error&) {
            return fallback;
        }
    }
    static VoidResult stopped() { return fail(std::string("the application is stopping")); }

    // ---- ShellServices: dialogs (dialogs.cpp)
    void message_box(const MessageBox& box) override;
    void message(const MessageBox& box) override;
    bool confirm(const MessageBox& box) override;
    GtkFileChooserNative* chooser(const FileDialog& d, GtkFileChooserAction action);
    std::vector<std::filesystem::path> open_dialog(const FileDialog& d) override;
    std::optional<std::filesystem::path> save_dialog(const FileDialog& d) override;
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer p);

    // ---- ShellServices: the clipboard and the desktop (shell.cpp)
    VoidResult clipboard_set_text(std::string_view text) override;
    VoidResult clipboard_set_image(std::span<const std::uint8_t> png) override;
    VoidResult clipboard_set_files(std::span<const std::filesystem::path> files) override;
    std::optional<std::string> clipboard_text() override;
    Result<void, std::string> notify(std::string_view title, std::string_view body) override {
        return desktop.notify(title, body);
    }
    Result<bool, std::string> autostart_enabled() override { return desktop.autostart_enabled(); }
    VoidResult set_autostart(bool enabled) override { return desktop.set_autostart(enabled); }
    VoidResult open_path(const std::filesystem::path& path) override { return desktop.open_path(path); }
    VoidResult open_url(std::string_view url) override { return desktop.open_url(url); }
    VoidResult reveal(const std::filesystem::path& path) override { return desktop.reveal(path); }
    VoidResult launch_with(const std::filesystem::path& app,
                           std::span<const std::filesystem::path> files) override {
        return desktop.launch_with(app, files);
    }
    VoidResult trash(const std::filesystem::path& path) override { return desktop.trash(path); }

    // ---- windows (windows.cpp)
    std::vector<std::string> window_labels() override;
    VoidResult window_op(std::string_view label, WindowOp op) override;
    std::vector<WebViewInfo> web_views() override;
    Result<bool, std::string> is_visible(std::string_view label) override;
    VoidResult request_attention(std::string_view label) override;
    // Keep-above is a hint: X11 window managers honour it, Wayland compositors ignore it.
    VoidResult set_keep_above(std::string_view label, bool on) override;
    VoidResult load_address(std::string_view web_view, std::string_view address) override;
    VoidResult window_set_title(std::string_view label, std::string_view title) override;
    VoidResult open_window(const WindowSpec& spec) override;
    void float_on_all_spaces(std::string_view label) override;
    void set_window_opacity(std::string_view label, double opacity) override;
    std::optional<std::string> focused_single_view_window() override;
    std::optional<ScreenArea> monitor_of(std::string_view label) override;
    std::optional<ScreenArea> primary_monitor() override;
    bool translucent_windows() override;
    GtkWindow* active_window();
    static std::string_view window_button_side();
    static void install_styles();
    void start_automation(WebKitAutomationSession* session);
    View* view_of(WebKitWebView* web);
    // The web view of that label, the Pinterest page's included.
    WebKitWebView* web_of(std::string_view web_label);
    // A web view of the interface for `view`, with its bridge, secret and handlers; not yet loaded.
    WebKitWebView* make_app_web_view(View& view, const WindowButtonsRoom& buttons);
    // Tells the view's page where its buttons are and how much room they take, when that changed:
    // at the start, when GTK's decoration layout changes, when the bar is laid out anew and when the
    // page's zoom changes.
    void update_buttons(View& view);
    // Every window's buttons follow GTK's decoration layout from the first window that has them.
    void watch_decoration_layout();
    gulong layout_watch = 0;
    ~Shell() override {
        if (layout_watch)
            if (GtkSettings* settings = gtk_settings_get_default())
                g_signal_handler_disconnect(settings, layout_watch);
    }
    // Focus and destruction of the view's window reach the window-event handler.
    void track_window(View& view);
    void create_window(const WindowSpec& spec, bool main);
    void window_destroyed(View* v);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                     gpointer);
    static gboolean on_drag_motion(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint, gpointer p);
    static void on_drag_leave(GtkWidget*, GdkDragContext* ctx, guint, gpointer p);
    static gboolean on_drag_drop(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint, gpointer p);
    void send_drag(View& v, const std::vector<FileDragEvent>& events);
    static void on_drag_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint,
                             guint, gpointer p);
    // PageWindow: the page's own window and web view.
    std::string_view transport() const override { return "webkit"; }
    DialogDrawer dialogs() const override { return scripted ? DialogDrawer::Queue : DialogDrawer::Native; }
    VoidResult set_zoom(const CallContext& caller, double factor) override;
    void window_op(const CallContext& caller, const WindowRequest& request, Responder& responder) override;

    // ---- the Pinterest window (pinterest_window.cpp)
    VoidResult open_pinterest_window(const std::string& title, const WebLabels& labels) override;
    // On the loop thread: the window, its two web views and their layout.
    VoidResult build_pinterest_window(const std::string& title, const WebLabels& labels,
                                      const pinterest::Site& site);
    // The page web view, made with a context of its own or the application's.
    Result<WebKitWebView*, std::string> page_webview_builder(View& view, const WebLabels& labels,
                                                             const pinterest::Site& site, bool own_store);
    static void layout_webviews(View& view);
    // Where the page's store lives; empty: the data folder's (tests point it elsewhere).
    std::filesystem::path pinterest_data_dir;
    bool shared_downloads_guarded = false;

    // ---- plug-in views (plugin_views.cpp)
    Result<PluginWindowOpened, std::string> open_plugin_window(const PluginViewSpec& spec,
                                                               std::size_t service_limit) override;
    VoidResult open_plugin_child(const PluginViewSpec& spec, std::string_view parent,
                                 const ViewBounds& bounds) override;
    VoidResult move_child(std::string_view label, double x, double y) override;
    VoidResult resize_child(std::string_view label, double w, double h) override;
    void close_child(std::string_view label) override;
    std::vector<std::string> web_view_labels() override;
    // A plug-in page's web view with its channel, scripts, settings and handlers; not yet loaded.
    // `child`: an inspector view, in a website data store that ends with it.
    WebKitWebView* make_plugin_web_view(const PluginViewSpec& spec, const std::string& window_label,
                                        bool child);
    // The label the schemes know the web view by: a window's, a child view's, or none.
    std::string label_of(WebKitWebView* web);

    // ---- the message bridge (bridge.cpp)
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer p);
    void message(View& v, JSCValue* value, WebKitScriptMessageReply* reply);
    void evaluate(std::string_view label, std::string script) override;
    void attach_sink(View& v);

    // ---- menu bar and tray (tray.cpp)
    VoidResult install_app_menu(GMenuModel* menu) override;
    bool tray_exists() override { return tray != nullptr; }
    VoidResult create_tray(GMenuModel* menu) override;
    VoidResult set_tray_menu(GMenuModel* menu) override;
    void remove_tray() override;
    void restart() override;
    void on_tray_menu_event(std::string_view id);
    void add_actions();

    // ---- set-up and the schemes (shell.cpp)
    static void finish(WebKitURISchemeRequest* req, const Response& r, std::vector<std::uint8_t> body);
    static std::vector<std::uint8_t> body_of(Response& r);
    void serve_app(WebKitURISchemeRequest* req);
    void serve_scheme(WebKitURISchemeRequest* req);
    void init_web_context();
    void create_main_window();
    Result<void, std::string> start_transport(App& a);
    std::vector<std::string> stop_transport(Deadline deadline);
};

} // namespace kesta::app::gtk
