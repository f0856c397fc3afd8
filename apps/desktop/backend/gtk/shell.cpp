#include "gtk/shell.hpp"

#include "background/services.hpp"
#include "background/window_events.hpp"
#include "commands/families.hpp"
#include "gtk/media_listener.hpp"
#include "gtk/menu_model.hpp"
#include "kesta/app/run.hpp"
#include "kesta/app/windows.hpp"
#include "kesta/base/ascii.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/base/log.hpp"
#include "kesta/platform/autostart.hpp"
#include "kesta/platform/desktop.hpp"
#include "kesta/platform/notify.hpp"
#include "kesta/platform/paths.hpp"
#include "serve/asset_store.hpp"
#include "serve/csp.hpp"
#include "serve/serve.hpp"
#include "shell-core/blocking_pool.hpp"
#include "shell-core/bridge_secret.hpp"
#include "shell-core/event_bus.hpp"
#include "shell-core/file_log.hpp"
#include "shell-core/lifo_pool.hpp"
#include "shell-core/menu_commands.hpp"
#include "shell-core/router.hpp"
#include "shell-core/schemes.hpp"
#include "shell-core/shell_helpers.hpp"

#include <fmt/core.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace kesta::app::gtk {

namespace fs = std::filesystem;

bool display_available() {
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* v = std::getenv(var); v && *v)
            return true;
    return false;
}

namespace {

constexpr std::string_view kAppOrigin = "zelvik://app";
constexpr std::string_view kAppPrefix = "zelvik://app/";

bool is_web(std::string_view uri) {
    auto lower_starts = [&](std::string_view p) {
        if (uri.size() < p.size())
            return false;
        for (std::size_t i = 0; i < p.size(); ++i)
            if (ascii_lower(uri[i]) != p[i])
                return false;
        return true;
    };
    return lower_starts("https://") || lower_starts("http://");
}

} // namespace

bool navigation_allowed(std::string_view uri, bool main_frame) {
    if (uri.starts_with(kAppPrefix))
        return true;
    if (main_frame)
        return false;
    // Frames: the page's own policy says which sites; blank and in-memory documents are harmless.
    return is_web(uri) || uri == "about:blank" || uri == "about:srcdoc" || uri.starts_with("blob:") ||
           uri.starts_with("data:");
}

std::string with_media_origin(std::string_view policy, std::string_view origin) {
    std::string out;
    std::size_t pos = 0;
    while (pos <= policy.size()) {
        std::size_t end = policy.find("; ", pos);
        std::string_view d = policy.substr(pos, end == std::string_view::npos ? policy.npos : end - pos);
        if (!out.empty())
            out += "; ";
        out += d;
        if (d.starts_with("img-src ") || d.starts_with("media-src ") || d.starts_with("font-src ")) {
            out += ' ';
            out += origin;
        }
        if (end == std::string_view::npos)
            break;
        pos = end + 2;
    }
    return out;
}

Response app_page_answer(const AssetStore& store, std::string_view path, std::string_view media_origin) {
    std::string key = path.empty() ? std::string("/") : std::string(path);
    const AssetEntry* entry = key == "/" ? nullptr : store.find(key);
    if (!entry) {
        entry = store.find("/index.html");
        key = "/index.html";
    }
    if (!entry)
        return text_response(404, "the web interface is not part of this build");
    auto bytes = AssetStore::load(*entry);
    if (!bytes)
        return text_response(500, bytes.error());
    Response out;
    out.headers.emplace_back("Content-Type", std::string(asset_content_type(key)));
    if (key != "/index.html") {
        out.headers.emplace_back("Cache-Control", "no-cache");
        out.body = std::move(*bytes);
        return out;
    }
    auto nonce = new_style_nonce();
    if (!nonce)
        return text_response(500, nonce.error());
    std::string policy =
        with_media_origin(content_security_policy(Transport::AppScheme, *nonce), media_origin);
    std::string html = with_style_nonce(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), *nonce);
    // The header is the policy; the same text as a meta element keeps it when a WebKit build
    // does not read headers of custom-scheme answers.
    if (auto head = html.find("<head>"); head != std::string::npos)
        html.insert(head + 6,
                    fmt::format("<meta http-equiv=\"Content-Security-Policy\" content=\"{}\">", policy));
    out.headers.emplace_back("Content-Security-Policy", policy);
    out.headers.emplace_back("Cache-Control", "no-store");
    out.body = std::vector<std::uint8_t>(html.begin(), html.end());
    return out;
}

std::string_view button_side(std::string_view layout) {
    auto colon = layout.find(':');
    std::string_view left = layout.substr(0, colon);
    for (std::size_t pos = 0; pos <= left.size();) {
        std::size_t end = left.find(',', pos);
        if (left.substr(pos, end == std::string_view::npos ? left.npos : end - pos) == "close")
            return "left";
        if (end == std::string_view::npos)
            break;
        pos = end + 1;
    }
    return "right";
}

std::string bridge_script(std::string_view label, std::string_view secret, std::string_view media_base,
                          std::string_view window_buttons) {
    json::Object o;
    o["label"] = json::Value(label);
    o["webviewLabel"] = json::Value(label);
    o["platform"] = json::Value("linux");
    o["windowButtons"] = json::Value(window_buttons);
    o["secret"] = json::Value(secret);
    if (!media_base.empty())
        o["mediaBase"] = json::Value(media_base);
    return fmt::format("window.__KESTA__ = {};", json::write_value(json::Value(std::move(o))));
}

namespace {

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
// One web window of the interface.

struct Shell;

struct View {
    Shell* shell = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* web = nullptr;
    std::optional<BridgeSecret> secret;
    std::string media_token;
    EventBus::Id sink = 0;
    bool dropping = false;
};

struct GObjectRef {
    void operator()(gpointer p) const {
        if (p)
            g_object_unref(p);
    }
};

std::string js_string(std::string_view s) {
    return json::write_value(json::Value(s));
}

struct Shell final : ShellServices, WindowHost, MenuBackend {
    GtkApplication* gapp = nullptr;
    std::shared_ptr<GtkLoop> loop;
    App* app = nullptr;
    WebKitWebContext* web_ctx = nullptr;
    std::map<std::string, std::unique_ptr<View>, std::less<>> views; // loop thread only
    std::unique_ptr<BlockingPool> pool;
    std::unique_ptr<CommandRouter> router;
    std::unique_ptr<SchemeRouter> schemes;
    MediaListener media;
    AppIndicator* tray = nullptr;
    std::unique_ptr<GtkWidget, void (*)(GtkWidget*)> tray_menu{nullptr, [](GtkWidget* w) {
                                                                   if (w)
                                                                       gtk_widget_destroy(w);
                                                               }};
    std::shared_ptr<MenuLanguage> language = std::make_shared<MenuLanguage>();
    std::shared_ptr<ShellMenus> menus;
    bool restart_requested = false;
    // Set by KESTA_AUTOMATION=1: a WebDriver session may drive the web views (the smoke test).
    gboolean automation = FALSE;
    bool automation_has_main = false;
    int automation_windows = 0;

    Shell() {
        g_set_prgname("zelvik-kesta");
        g_set_application_name(std::string(kProductName).c_str());
        gapp = gtk_application_new("com.zelvik.kesta", G_APPLICATION_NON_UNIQUE);
        loop = std::make_shared<GtkLoop>(gapp);
        menus = std::make_shared<ShellMenus>(language, *this);
    }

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

    // ---- ShellServices
    void message_box(const MessageBox& box) override {
        // Queued and not modal: the caller never waits for the user.
        loop->post([box] {
            GtkMessageType type = box.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                                  : box.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                                     : GTK_MESSAGE_INFO;
            GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                                  GTK_BUTTONS_OK, "%s", box.text.c_str());
            gtk_window_set_title(GTK_WINDOW(d), box.title.c_str());
            g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
            gtk_widget_show(d);
        });
    }

    bool confirm(const MessageBox& box) override {
        return on_main<bool>(
            [&] {
                GtkWidget* d = gtk_message_dialog_new(active_window(), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                                      GTK_BUTTONS_OK_CANCEL, "%s", box.text.c_str());
                gtk_window_set_title(GTK_WINDOW(d), box.title.c_str());
                bool ok = gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_OK;
                gtk_widget_destroy(d);
                return ok;
            },
            false);
    }

    GtkFileChooserNative* chooser(const FileDialog& d, GtkFileChooserAction action) {
        GtkFileChooserNative* n =
            gtk_file_chooser_native_new(d.title.c_str(), active_window(), action, nullptr, nullptr);
        GtkFileChooser* fc = GTK_FILE_CHOOSER(n);
        gtk_file_chooser_set_select_multiple(fc, d.multiple);
        if (d.start_dir)
            gtk_file_chooser_set_current_folder(fc, d.start_dir->c_str());
        for (const auto& f : d.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            for (const auto& ext : f.extensions)
                gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
            gtk_file_chooser_add_filter(fc, filter);
        }
        return n;
    }

    std::vector<fs::path> open_dialog(const FileDialog& d) override {
        return on_main<std::vector<fs::path>>(
            [&] {
                std::vector<fs::path> out;
                auto* n = chooser(d, d.folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                               : GTK_FILE_CHOOSER_ACTION_OPEN);
                if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(n)) == GTK_RESPONSE_ACCEPT) {
                    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(n));
                    for (GSList* l = files; l; l = l->next) {
                        out.emplace_back(static_cast<char*>(l->data));
                        g_free(l->data);
                    }
                    g_slist_free(files);
                }
                g_object_unref(n);
                return out;
            },
            {});
    }

    std::optional<fs::path> save_dialog(const FileDialog& d) override {
        return on_main<std::optional<fs::path>>(
            [&]() -> std::optional<fs::path> {
                auto* n = chooser(d, GTK_FILE_CHOOSER_ACTION_SAVE);
                gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(n), TRUE);
                if (!d.file_name.empty())
                    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(n), d.file_name.c_str());
                std::optional<fs::path> out;
                if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(n)) == GTK_RESPONSE_ACCEPT) {
                    if (char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(n))) {
                        out = fs::path(f);
                        g_free(f);
                    }
                }
                g_object_unref(n);
                return out;
            },
            std::nullopt);
    }

    using VoidResult = Result<void, std::string>;
    static VoidResult stopped() { return fail(std::string("the application is stopping")); }

    VoidResult clipboard_set_text(std::string_view text) override {
        std::string t(text);
        return on_main<VoidResult>(
            [t] {
                gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), t.c_str(),
                                       static_cast<gint>(t.size()));
                gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
                return VoidResult{};
            },
            stopped());
    }

    VoidResult clipboard_set_image(std::span<const std::uint8_t> png) override {
        std::vector<std::uint8_t> bytes(png.begin(), png.end());
        return on_main<VoidResult>(
            [bytes] {
                GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
                GError* err = nullptr;
                bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &err) &&
                          gdk_pixbuf_loader_close(loader, &err);
                VoidResult r;
                if (!ok) {
                    r = fail(std::string(err && err->message ? err->message : "not a picture"));
                    if (!err)
                        gdk_pixbuf_loader_close(loader, nullptr);
                } else if (GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader)) {
                    gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pix);
                }
                if (err)
                    g_error_free(err);
                g_object_unref(loader);
                return r;
            },
            stopped());
    }

    VoidResult clipboard_set_files(std::span<const fs::path> files) override {
        // The uri-list for file managers that read it, the file paths as text for everyone else.
        std::string uris, paths;
        for (const auto& f : files) {
            GError* err = nullptr;
            char* uri = g_filename_to_uri(f.c_str(), nullptr, &err);
            if (!uri) {
                std::string why = err ? err->message : "invalid path";
                if (err)
                    g_error_free(err);
                return fail(why);
            }
            uris += uri;
            uris += "\r\n";
            g_free(uri);
            if (!paths.empty())
                paths += '\n';
            paths += f.string();
        }
        return on_main<VoidResult>(
            [uris, paths] {
                struct Data {
                    std::string uris, paths;
                };
                static const GtkTargetEntry targets[] = {
                    {const_cast<char*>("text/uri-list"), 0, 1},
                    {const_cast<char*>("x-special/gnome-copied-files"), 0, 2},
                    {const_cast<char*>("UTF8_STRING"), 0, 3},
                    {const_cast<char*>("text/plain;charset=utf-8"), 0, 3},
                };
                auto* data = new Data{uris, paths};
                bool ok = gtk_clipboard_set_with_data(
                    gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets, G_N_ELEMENTS(targets),
                    [](GtkClipboard*, GtkSelectionData* sel, guint info, gpointer p) {
                        auto* d = static_cast<Data*>(p);
                        std::string s = info == 1 ? d->uris : info == 2 ? "copy\n" + d->uris : d->paths;
                        gtk_selection_data_set(sel, gtk_selection_data_get_target(sel), 8,
                                               reinterpret_cast<const guchar*>(s.data()),
                                               static_cast<gint>(s.size()));
                    },
                    [](GtkClipboard*, gpointer p) { delete static_cast<Data*>(p); }, data);
                if (!ok) {
                    delete data;
                    return VoidResult(fail(std::string("the clipboard refused the files")));
                }
                return VoidResult{};
            },
            stopped());
    }

    std::optional<std::string> clipboard_text() override {
        return on_main<std::optional<std::string>>(
            []() -> std::optional<std::string> {
                char* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
                if (!t)
                    return std::nullopt;
                std::string out(t);
                g_free(t);
                return out;
            },
            std::nullopt);
    }

    void notify(std::string_view title, std::string_view body) override {
        std::string t(title), b(body);
        // The notification service is a D-Bus round trip: never on the caller's thread.
        std::thread([t, b] {
            if (auto r = platform::show_notification(t, b); !r)
                diag("notify", "{}", r.error());
        }).detach();
    }

    Result<bool, std::string> autostart_enabled() override { return platform::autostart_enabled(); }
    VoidResult set_autostart(bool enabled) override {
        std::error_code ec;
        fs::path self = fs::read_symlink("/proc/self/exe", ec);
        if (ec)
            return fail(ec.message());
        return platform::set_autostart(enabled, self);
    }

    VoidResult open_path(const fs::path& path) override { return platform::open_default(path); }

    VoidResult open_url(std::string_view url) override {
        if (!valid_web_url(url))
            return fail(std::string("Chỉ mở được link http/https"));
        GError* err = nullptr;
        if (!g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &err)) {
            std::string why = err && err->message ? err->message : "cannot open";
            if (err)
                g_error_free(err);
            return fail(why);
        }
        return {};
    }

    VoidResult reveal(const fs::path& path) override {
        // The file manager's ShowItems, else the folder that holds the file.
        GError* err = nullptr;
        char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        if (uri) {
            GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
            if (bus) {
                const char* uris[] = {uri, nullptr};
                GVariant* reply = g_dbus_connection_call_sync(
                    bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                    "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                    G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
                g_object_unref(bus);
                if (reply) {
                    g_variant_unref(reply);
                    g_free(uri);
                    return {};
                }
                if (err)
                    g_clear_error(&err);
            }
            g_free(uri);
        }
        return platform::open_default(path.parent_path());
    }

    VoidResult trash(const fs::path& path) override { return platform::trash(path); }

    std::vector<std::string> window_labels() override {
        return on_main<std::vector<std::string>>(
            [this] {
                std::vector<std::string> out;
                for (const auto& [label, v] : views)
                    out.push_back(label);
                return out;
            },
            {});
    }

    VoidResult window_op(std::string_view label, WindowOp op) override {
        std::string l(label);
        return on_main<VoidResult>(
            [this, l, op]() -> VoidResult {
                auto it = views.find(l);
                if (it == views.end())
                    return fail(std::string("window not found"));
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

    // ---- WindowHost
    VoidResult open_window(const WindowSpec& spec) override {
        return on_main<VoidResult>(
            [this, spec]() -> VoidResult {
                if (views.contains(spec.label))
                    return fail(fmt::format("a window labelled {} exists already", spec.label));
                create_window(spec, false);
                return {};
            },
            stopped());
    }

    void float_on_all_spaces(std::string_view label) override {
        // Keep-above is a hint that X11 window managers honour; Wayland compositors ignore it.
        loop->post([this, l = std::string(label)] {
            if (auto it = views.find(l); it != views.end()) {
                gtk_window_set_keep_above(GTK_WINDOW(it->second->window), TRUE);
                gtk_window_stick(GTK_WINDOW(it->second->window));
            }
        });
    }

    void set_window_opacity(std::string_view label, double opacity) override {
        auto task = [this, l = std::string(label), opacity] {
            if (auto it = views.find(l); it != views.end())
                gtk_widget_set_opacity(it->second->window, opacity);
        };
        if (loop->is_loop_thread())
            task();
        else
            loop->post(task);
    }

    std::optional<std::string> focused_single_view_window() override {
        for (const auto& [label, v] : views)
            if (gtk_window_has_toplevel_focus(GTK_WINDOW(v->window)))
                return label;
        return std::nullopt;
    }

    void evaluate(std::string_view label, std::string script) override {
        if (!loop->is_loop_thread()) {
            loop->post([this, l = std::string(label), script = std::move(script)]() mutable {
                evaluate(l, std::move(script));
            });
            return;
        }
        if (auto it = views.find(label); it != views.end())
            webkit_web_view_evaluate_javascript(it->second->web, script.c_str(), -1, nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
    }

    // ---- MenuBackend
    VoidResult install_app_menu(GMenuModel* menu) override {
        gtk_application_set_menubar(gapp, menu);
        // Windows take the menu bar when they are realized; this notice makes the open ones (the
        // main window exists before the menu is built) fetch the new one.
        if (GtkSettings* settings = gtk_settings_get_default())
            g_object_notify(G_OBJECT(settings), "gtk-shell-shows-menubar");
        for (const auto& b : menu_accels()) {
            const char* accels[] = {b.accel.c_str(), nullptr};
            gtk_application_set_accels_for_action(gapp, b.detailed_action.c_str(), accels);
        }
        return {};
    }
    bool tray_exists() override { return tray != nullptr; }
    VoidResult create_tray(GMenuModel* menu) override {
        AppIndicator* ind = app_indicator_new(std::string(kTrayId).c_str(), "image-x-generic",
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!ind)
            return fail(std::string("the tray icon cannot be made"));
        app_indicator_set_title(ind, std::string(kProductName).c_str());
        tray = ind;
        if (auto r = set_tray_menu(menu); !r) {
            g_object_unref(ind);
            tray = nullptr;
            return r;
        }
        app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
        return {};
    }
    VoidResult set_tray_menu(GMenuModel* menu) override {
        GtkWidget* m = gtk_menu_new_from_model(menu);
        if (!m)
            return fail(std::string("the tray menu cannot be made"));
        GSimpleActionGroup* group = g_simple_action_group_new();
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
        tray_menu.reset(m);
        return {};
    }
    void remove_tray() override {
        if (!tray)
            return;
        app_indicator_set_status(tray, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(tray);
        tray = nullptr;
    }
    void restart() override {
        restart_requested = true;
        loop->post([this] {
            if (app)
                request_exit(*app, 0);
        });
    }

    void on_tray_menu_event(std::string_view id) {
        if (id == "tray_show") {
            if (auto it = views.find("main"); it != views.end()) {
                GtkWindow* w = GTK_WINDOW(it->second->window);
                gtk_window_deiconify(w);
                gtk_widget_show(GTK_WIDGET(w));
                gtk_window_present(w);
            }
        } else if (id == "tray_quit" && app) {
            request_exit(*app, 0);
        }
    }

    // ---- windows
    GtkWindow* active_window() { return gtk_application_get_active_window(gapp); }

    static std::string_view window_button_side() {
        gchar* layout = nullptr;
        if (GtkSettings* settings = gtk_settings_get_default())
            g_object_get(settings, "gtk-decoration-layout", &layout, nullptr);
        std::string_view side = button_side(layout ? layout : "");
        g_free(layout);
        return side;
    }

    static void install_styles() {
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
        GtkCssProvider* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, css, -1, nullptr);
        if (GdkScreen* screen = gdk_screen_get_default())
            gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                                      GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(provider);
    }

    // A WebDriver session's first browsing context is the main window; each further one it asks
    // for opens as an item window, the kind of page with the fewest rights.
    void start_automation(WebKitAutomationSession* session) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "zelvik-kesta");
        webkit_application_info_set_version(info, 0, 1, 0);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer p) -> WebKitWebView* {
                             auto* s = static_cast<Shell*>(p);
                             auto main = s->views.find("main");
                             if (!s->automation_has_main && main != s->views.end()) {
                                 s->automation_has_main = true;
                                 return main->second->web;
                             }
                             std::string label = fmt::format("item-{}", ++s->automation_windows);
                             s->create_window(
                                 WindowSpec{label, std::string(kProductName), 1100, 760, std::nullopt},
                                 false);
                             return s->views.at(label)->web;
                         }),
                         this);
    }

    View* view_of(WebKitWebView* web) {
        for (auto& [label, v] : views)
            if (v->web == web)
                return v.get();
        return nullptr;
    }

    void attach_sink(View& v) {
        auto bus = app ? app->state<EventBus>() : nullptr;
        if (!bus || v.sink)
            return;
        v.sink = bus->add_sink(
            v.label, v.label, [this, label = v.label](std::string_view name, const json::Value& payload) {
                std::string script =
                    fmt::format("window.__KESTA__&&window.__KESTA__.emit&&window.__KESTA__.emit({},{})",
                                js_string(name), json::write_value(payload));
                loop->post([this, label, script = std::move(script)] { evaluate(label, script); });
            });
    }

    void create_window(const WindowSpec& spec, bool main) {
        auto v = std::make_unique<View>();
        View* view = v.get();
        view->shell = this;
        view->label = spec.label;
        if (auto s = BridgeSecret::generate())
            view->secret = std::move(*s);
        view->media_token = media.add_view(spec.label);
        // The page and the buttons' bar follow the same side.
        const std::string_view side = window_button_side();

        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "kesta", nullptr);
        g_signal_connect(ucm, "script-message-with-reply-received::kesta", G_CALLBACK(on_message), view);
        std::string source = bridge_script(spec.label, view->secret ? view->secret->text() : std::string(),
                                           media.base_of(view->media_token), side);
        const char* allow[] = {"zelvik://app/*", nullptr};
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(ucm, script);
        webkit_user_script_unref(script);

        auto* web =
            WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_ctx, "user-content-manager",
                                         ucm, "is-controlled-by-automation", automation, nullptr));
        g_object_unref(ucm);
        view->web = web;
        GdkRGBA bg{55 / 255.0, 56 / 255.0, 60 / 255.0, 1.0};
        webkit_web_view_set_background_color(web, &bg);
        g_signal_connect(web, "decide-policy", G_CALLBACK(on_decide_policy), view);
        g_signal_connect(web, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) {
                             return static_cast<GtkWidget*>(nullptr); // no new windows
                         }),
                         nullptr);
        g_signal_connect(web, "script-dialog", G_CALLBACK(on_script_dialog), view);
        g_signal_connect(
            web, "show-notification", G_CALLBACK(+[](WebKitWebView*, WebKitNotification* n, gpointer) {
                const char* t = webkit_notification_get_title(n);
                const char* b = webkit_notification_get_body(n);
                std::string title = t ? t : "";
                std::string body = b ? b : "";
                std::thread([title, body] { (void)platform::show_notification(title, body); }).detach();
                return TRUE;
            }),
            nullptr);
        g_signal_connect(web, "permission-request",
                         G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* r, gpointer) {
                             // Our pages may notify; nothing else (camera, location ...) is granted.
                             if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(r))
                                 webkit_permission_request_allow(r);
                             else
                                 webkit_permission_request_deny(r);
                             return TRUE;
                         }),
                         nullptr);
        g_signal_connect(web, "drag-drop",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer p) {
                             static_cast<View*>(p)->dropping = true;
                             return FALSE;
                         }),
                         view);
        g_signal_connect(web, "drag-data-received", G_CALLBACK(on_drag_data), view);

        GtkWidget* win = gtk_application_window_new(gapp);
        view->window = win;
        gtk_window_set_title(GTK_WINDOW(win), spec.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(win), spec.width, spec.height);
        if (main) {
            GdkGeometry hints{};
            hints.min_width = 720;
            hints.min_height = 420;
            gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
        }
        if (spec.position)
            gtk_window_move(GTK_WINDOW(win), spec.position->first, spec.position->second);
        // Client-side decorations: the window's buttons sit over the page's top corner, as the
        // page's layout expects; the page learns the side through its configuration.
        GtkWidget* overlay = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(web));
        GtkWidget* bar = gtk_header_bar_new();
        gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
        gtk_style_context_add_class(gtk_widget_get_style_context(bar), "kesta-buttons");
        gtk_widget_set_halign(bar, side == "left" ? GTK_ALIGN_START : GTK_ALIGN_END);
        gtk_widget_set_valign(bar, GTK_ALIGN_START);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), bar);
        gtk_window_set_titlebar(GTK_WINDOW(win), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
        gtk_container_add(GTK_CONTAINER(win), overlay);
        g_signal_connect(
            win, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEventFocus*, gpointer p) {
                auto* v = static_cast<View*>(p);
                if (v->shell->app)
                    on_window_event(*v->shell->app, v->label, WindowEvent{WindowEventKind::Focused, true});
                return FALSE;
            }),
            view);
        g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                             static_cast<View*>(p)->shell->window_destroyed(static_cast<View*>(p));
                         }),
                         view);
        views.emplace(spec.label, std::move(v));
        attach_sink(*view);
        webkit_web_view_load_uri(web, "zelvik://app/index.html");
        gtk_widget_show_all(win);
    }

    void window_destroyed(View* v) {
        std::string label = v->label;
        if (v->sink)
            if (auto bus = app ? app->state<EventBus>() : nullptr)
                bus->remove_sink(v->sink);
        media.remove_view(v->media_token);
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(v->web), v);
        if (app)
            on_window_event(*app, label, WindowEvent{WindowEventKind::Destroyed, false});
        // Deleted later: signal handlers of this very destruction may still hold it.
        auto it = views.find(label);
        if (it != views.end()) {
            auto owned = std::move(it->second);
            views.erase(it);
            loop->post([keep = std::shared_ptr<View>(std::move(owned))] {});
        }
        if (views.empty()) {
            if (app)
                request_exit(*app, 0);
            else
                loop->quit(0);
        }
    }

    // ---- the page's messages
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer p) {
        static_cast<View*>(p)->shell->message(*static_cast<View*>(p), value, reply);
        return TRUE;
    }

    // Answers the page once, on the loop thread.
    struct PendingReply {
        WebKitScriptMessageReply* reply;
        JSCContext* ctx;
    };
    void answer(PendingReply r, bool ok, json::Value v) {
        json::Object o;
        o["ok"] = json::Value(ok);
        o[ok ? "value" : "error"] = std::move(v);
        std::string text = json::write_value(json::Value(std::move(o)));
        auto deliver = [r, text] {
            JSCValue* value = jsc_value_new_from_json(r.ctx, text.c_str());
            webkit_script_message_reply_return_value(r.reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(r.reply);
            g_object_unref(r.ctx);
        };
        if (loop->is_loop_thread())
            deliver();
        else
            loop->post(deliver); // a loop that has ended drops the answer with its page
    }

    void message(View& v, JSCValue* value, WebKitScriptMessageReply* reply) {
        PendingReply pending{webkit_script_message_reply_ref(reply),
                             JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
        char* text = jsc_value_to_json(value, 0);
        auto parsed = json::parse_value(text ? std::string_view(text) : std::string_view("null"));
        g_free(text);
        if (!parsed || !parsed->is_object())
            return answer(pending, false, json::Value("bad message"));
        const json::Value& msg = *parsed;
        auto str = [&](const char* key) -> std::string {
            const json::Value* f = msg.find(key);
            return f && f->as_string() ? *f->as_string() : std::string();
        };
        // Our own page in the top frame holds the secret; anything else counts as foreign, and the
        // permission table refuses foreign callers.
        const char* uri = webkit_web_view_get_uri(v.web);
        bool own_page = uri && std::string_view(uri).starts_with(kAppPrefix);
        bool local = own_page && v.secret && v.secret->matches(str("secret"));
        std::string type = str("type");
        const auto& permissions = PermissionTable::builtin();

        if (type == "invoke") {
            if (!router)
                return answer(pending, false, json::Value(app_not_ready_text));
            json::Value args = json::Object{};
            if (const json::Value* a = msg.find("args"); a && a->is_object())
                args = *a;
            router->call(CallContext{v.label, v.label, local}, str("cmd"), std::move(args),
                         Responder([this, pending](Reply r) { answer(pending, r.ok, std::move(r.body)); }));
            return;
        }
        if (type == "zoom") {
            if (!permissions.allowed(window_op::set_zoom, v.label, v.label, local))
                return answer(pending, false, json::Value(not_allowed_text(window_op::set_zoom)));
            const json::Value* f = msg.find("factor");
            std::optional<double> factor;
            if (f && f->as_f64())
                factor = *f->as_f64();
            else if (f && f->as_i64())
                factor = static_cast<double>(*f->as_i64());
            else if (f && f->as_u64())
                factor = static_cast<double>(*f->as_u64());
            if (!factor || !std::isfinite(*factor) || *factor <= 0)
                return answer(pending, false, json::Value("the zoom factor must be a positive number"));
            webkit_web_view_set_zoom_level(v.web, *factor);
            return answer(pending, true, json::Value());
        }
        if (type == "dialog")
            return dialog(v, local, msg, pending);
        if (type == "window")
            return window_message(v, local, msg, pending);
        answer(pending, false, json::Value("unknown message type"));
    }

    // The window operations a page may ask for its own window, as the permission table grants
    // them: {op: "toggle_maximize" | "is_fullscreen" | "set_fullscreen" | "set_always_on_top" |
    // "start_dragging" | "close" | "set_size", value?, width?, height?}.
    void window_message(View& v, bool local, const json::Value& msg, PendingReply pending) {
        const json::Value* o = msg.find("op");
        const std::string name = "window." + (o && o->as_string() ? *o->as_string() : std::string());
        static constexpr std::array<std::string_view, 7> known{
            window_op::toggle_maximize,   window_op::is_fullscreen,  window_op::set_fullscreen,
            window_op::set_always_on_top, window_op::start_dragging, window_op::close,
            window_op::set_size};
        if (std::find(known.begin(), known.end(), name) == known.end())
            return answer(pending, false, json::Value(not_found_text(name)));
        if (!PermissionTable::builtin().allowed(name, v.label, v.label, local))
            return answer(pending, false, json::Value(not_allowed_text(name)));
        GtkWindow* w = GTK_WINDOW(v.window);
        auto flag = [&]() -> std::optional<bool> {
            const json::Value* f = msg.find("value");
            return f && f->as_bool() ? std::optional<bool>(*f->as_bool()) : std::nullopt;
        };
        auto fullscreen = [&] {
            GdkWindow* gw = gtk_widget_get_window(v.window);
            return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        };
        if (name == window_op::is_fullscreen)
            return answer(pending, true, json::Value(fullscreen()));
        if (name == window_op::toggle_maximize) {
            if (gtk_window_is_maximized(w))
                gtk_window_unmaximize(w);
            else
                gtk_window_maximize(w);
        } else if (name == window_op::set_fullscreen || name == window_op::set_always_on_top) {
            auto on = flag();
            if (!on)
                return answer(pending, false, json::Value("value must be true or false"));
            if (name == window_op::set_always_on_top)
                gtk_window_set_keep_above(w, *on);
            else if (*on)
                gtk_window_fullscreen(w);
            else
                gtk_window_unfullscreen(w);
        } else if (name == window_op::start_dragging) {
            // The page asks on a press in its drag region; the move follows the pointer from
            // where it is now, as a press on a title bar would.
            GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(v.window));
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            if (!pointer)
                return answer(pending, false, json::Value("no pointer to drag with"));
            gint x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            gtk_window_begin_move_drag(w, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
        } else if (name == window_op::close) {
            // Answered first: the page goes with its window.
            answer(pending, true, json::Value());
            gtk_window_close(w);
            return;
        } else if (name == window_op::set_size) {
            auto dim = [&](const char* key) -> std::optional<std::int64_t> {
                const json::Value* f = msg.find(key);
                if (f && f->as_i64())
                    return *f->as_i64();
                if (f && f->as_f64() && std::isfinite(*f->as_f64()))
                    return static_cast<std::int64_t>(std::lround(*f->as_f64()));
                return std::nullopt;
            };
            auto width = dim("width"), height = dim("height");
            if (!width || !height || *width < 1 || *height < 1 || *width > 16384 || *height > 16384)
                return answer(pending, false,
                              json::Value("width and height must be whole numbers from 1 to 16384"));
            gtk_window_resize(w, static_cast<gint>(*width), static_cast<gint>(*height));
        }
        answer(pending, true, json::Value());
    }

    void dialog(View& v, bool local, const json::Value& msg, PendingReply pending) {
        const json::Value* k = msg.find("kind");
        std::string kind = k && k->as_string() ? *k->as_string() : std::string();
        const json::Value* o = msg.find("options");
        json::Value options = o && o->is_object() ? *o : json::Value(json::Object{});
        auto opt_str = [&](const char* key) -> std::string {
            const json::Value* f = options.find(key);
            return f && f->as_string() ? *f->as_string() : std::string();
        };
        auto opt_bool = [&](const char* key) {
            const json::Value* f = options.find(key);
            return f && f->as_bool() && *f->as_bool();
        };
        std::string_view op = kind == "save" ? window_op::save_dialog : window_op::open_dialog;
        if (!PermissionTable::builtin().allowed(op, v.label, v.label, local))
            return answer(pending, false, json::Value(not_allowed_text(op)));
        if (kind == "message" || kind == "confirm") {
            MessageBox box{MessageKind::Info,
                           opt_str("title").empty() ? std::string(kProductName) : opt_str("title"),
                           opt_str("message")};
            if (kind == "confirm")
                return answer(pending, true, json::Value(confirm(box)));
            GtkWidget* d = gtk_message_dialog_new(active_window(), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                                  GTK_BUTTONS_OK, "%s", box.text.c_str());
            gtk_window_set_title(GTK_WINDOW(d), box.title.c_str());
            gtk_dialog_run(GTK_DIALOG(d));
            gtk_widget_destroy(d);
            return answer(pending, true, json::Value());
        }
        if (kind != "open" && kind != "save" && kind != "folder")
            return answer(pending, false, json::Value("unknown dialog kind " + kind));
        FileDialog d;
        d.title = opt_str("title");
        d.folders = kind == "folder" || opt_bool("directory");
        d.multiple = opt_bool("multiple");
        if (std::string dp = opt_str("defaultPath"); !dp.empty()) {
            fs::path p = dp;
            if (kind == "save") {
                d.file_name = p.filename().string();
                if (p.has_parent_path())
                    d.start_dir = p.parent_path();
            } else {
                d.start_dir = p;
            }
        }
        if (const json::Value* fl = options.find("filters"); fl && fl->as_array()) {
            for (const auto& f : *fl->as_array()) {
                FileFilter filter;
                if (const json::Value* n = f.find("name"); n && n->as_string())
                    filter.name = *n->as_string();
                if (const json::Value* e = f.find("extensions"); e && e->as_array())
                    for (const auto& x : *e->as_array())
                        if (x.as_string())
                            filter.extensions.push_back(*x.as_string());
                d.filters.push_back(std::move(filter));
            }
        }
        if (kind == "save") {
            auto p = save_dialog(d);
            return answer(pending, true, p ? json::Value(p->string()) : json::Value());
        }
        auto picked = open_dialog(d);
        if (picked.empty())
            return answer(pending, true, json::Value());
        if (!d.multiple)
            return answer(pending, true, json::Value(picked.front().string()));
        json::Array list;
        for (const auto& p : picked)
            list.emplace_back(p.string());
        answer(pending, true, json::Value(std::move(list)));
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                     gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(d);
            return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
            return FALSE;
        auto* nav =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
        // A navigation that names a target frame is a frame's own; the others move the page.
        bool main_frame = webkit_navigation_action_get_frame_name(nav) == nullptr;
        if (uri && navigation_allowed(uri, main_frame))
            webkit_policy_decision_use(d);
        else
            webkit_policy_decision_ignore(d);
        return TRUE;
    }

    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer p) {
        auto* v = static_cast<View*>(p);
        auto type = webkit_script_dialog_get_dialog_type(dialog);
        if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)
            return FALSE; // prompts and leave-page questions keep WebKit's own dialog
        bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
        GtkWidget* d = gtk_message_dialog_new(
            GTK_WINDOW(v->window), GTK_DIALOG_MODAL, confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
            confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", webkit_script_dialog_get_message(dialog));
        gtk_window_set_title(GTK_WINDOW(d), std::string(kProductName).c_str());
        int response = gtk_dialog_run(GTK_DIALOG(d));
        gtk_widget_destroy(d);
        if (confirm)
            webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
        return TRUE;
    }

    static void on_drag_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint,
                             guint, gpointer p) {
        auto* v = static_cast<View*>(p);
        // WebKit asks for the data while the drag moves too; only the drop itself is delivered.
        if (!v->dropping)
            return;
        v->dropping = false;
        gchar** uris = gtk_selection_data_get_uris(data);
        if (!uris)
            return;
        json::Array paths;
        for (gchar** u = uris; *u; ++u)
            if (char* f = g_filename_from_uri(*u, nullptr, nullptr)) {
                paths.emplace_back(std::string(f));
                g_free(f);
            }
        g_strfreev(uris);
        if (paths.empty())
            return;
        json::Object pos;
        pos["x"] = json::Value(static_cast<std::int64_t>(x));
        pos["y"] = json::Value(static_cast<std::int64_t>(y));
        json::Object payload;
        payload["paths"] = json::Value(std::move(paths));
        payload["position"] = json::Value(std::move(pos));
        v->shell->evaluate(v->label,
                           fmt::format("window.__KESTA__&&window.__KESTA__.emit&&window.__KESTA__.emit("
                                       "\"file-drop\",{})",
                                       json::write_value(json::Value(std::move(payload)))));
    }

    // ---- the schemes
    static void finish(WebKitURISchemeRequest* req, const Response& r, std::vector<std::uint8_t> body) {
        GBytes* bytes = g_bytes_new(body.data(), body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* resp =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
        webkit_uri_scheme_response_set_status(resp, static_cast<guint>(r.status), nullptr);
        SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [k, val] : r.headers) {
            if (g_ascii_strcasecmp(k.c_str(), "Content-Type") == 0)
                webkit_uri_scheme_response_set_content_type(resp, val.c_str());
            else if (g_ascii_strcasecmp(k.c_str(), "Content-Length") != 0)
                soup_message_headers_append(h, k.c_str(), val.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(resp, h);
        webkit_uri_scheme_request_finish_with_response(req, resp);
        g_object_unref(resp);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    static std::vector<std::uint8_t> body_of(Response& r) {
        if (auto* b = std::get_if<std::vector<std::uint8_t>>(&r.body))
            return std::move(*b);
        const FileSpan& span = std::get<FileSpan>(r.body);
        std::vector<std::uint8_t> out(span.length);
        int fd = ::open(span.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return {};
        std::size_t got = 0;
        while (got < out.size()) {
            ssize_t n =
                ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(span.offset + got));
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
        out.resize(got);
        return out;
    }

    void serve_app(WebKitURISchemeRequest* req) {
        const char* path = webkit_uri_scheme_request_get_path(req);
        Response r = app_page_answer(AssetStore::builtin(), path ? path : "", media.origin());
        finish(req, r, body_of(r));
    }

    void serve_scheme(WebKitURISchemeRequest* req) {
        const char* scheme = webkit_uri_scheme_request_get_scheme(req);
        View* v = view_of(webkit_uri_scheme_request_get_web_view(req));
        if (!schemes) {
            Response r = text_response(503, "library not open");
            return finish(req, r, body_of(r));
        }
        Request request;
        const char* method = webkit_uri_scheme_request_get_http_method(req);
        request.method = method ? method : "GET";
        request.uri = webkit_uri_scheme_request_get_uri(req);
        if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
            SoupMessageHeadersIter it;
            soup_message_headers_iter_init(&it, h);
            const char *name, *value;
            while (soup_message_headers_iter_next(&it, &name, &value))
                request.headers.emplace_back(name, value);
        }
        g_object_ref(req);
        // Pages that are not ours (no label) are answered as the scheme answers an unknown window.
        schemes->handle(scheme, v ? v->label : std::string(), std::move(request),
                        SchemeResponder([this, req](Response r) {
                            auto body = std::make_shared<std::vector<std::uint8_t>>(body_of(r));
                            auto resp = std::make_shared<Response>(std::move(r));
                            loop->post([req, body, resp] {
                                finish(req, *resp, std::move(*body));
                                g_object_unref(req);
                            });
                        }));
    }

    // ---- set-up
    void init_web_context() {
        WebKitWebsiteDataManager* data = nullptr;
        auto dir = platform::data_dir();
        auto cache = platform::cache_dir();
        if (dir && cache) {
            // Fixed folders, so that the page's local storage outlives the run.
            std::string d = (*dir / "webkit").string(), c = (*cache / "webkit").string();
            data = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER,
                                                            "base-data-directory", d.c_str(),
                                                            "base-cache-directory", c.c_str(), nullptr));
        }
        web_ctx = data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
        if (data)
            g_object_unref(data);
        WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web_ctx);
        webkit_web_context_register_uri_scheme(
            web_ctx, "zelvik",
            +[](WebKitURISchemeRequest* r, gpointer p) { static_cast<Shell*>(p)->serve_app(r); }, this,
            nullptr);
        if (const char* a = std::getenv("KESTA_AUTOMATION"); a && std::string_view(a) == "1") {
            automation = TRUE;
            webkit_web_context_set_automation_allowed(web_ctx, TRUE);
            g_signal_connect(web_ctx, "automation-started",
                             G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
                                 static_cast<Shell*>(p)->start_automation(session);
                             }),
                             this);
        }
        webkit_security_manager_register_uri_scheme_as_secure(sec, "zelvik");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "zelvik");
        for (const char* s : {"thumb", "preview", "pin", "kplugin", "media"}) {
            webkit_web_context_register_uri_scheme(
                web_ctx, s,
                +[](WebKitURISchemeRequest* r, gpointer p) { static_cast<Shell*>(p)->serve_scheme(r); }, this,
                nullptr);
            webkit_security_manager_register_uri_scheme_as_secure(sec, s);
            webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, s);
        }
        g_signal_connect(web_ctx, "initialize-notification-permissions",
                         G_CALLBACK(+[](WebKitWebContext* ctx, gpointer) {
                             WebKitSecurityOrigin* own = webkit_security_origin_new_for_uri("zelvik://app/");
                             GList* allowed = g_list_append(nullptr, own);
                             webkit_web_context_initialize_notification_permissions(ctx, allowed, nullptr);
                             g_list_free(allowed);
                             webkit_security_origin_unref(own);
                         }),
                         nullptr);
    }

    void add_actions() {
        auto add = [this](const char* name, const GVariantType* param, GCallback cb) {
            GSimpleAction* a = g_simple_action_new(name, param);
            g_signal_connect(a, "activate", cb, this);
            g_action_map_add_action(G_ACTION_MAP(gapp), G_ACTION(a));
            g_object_unref(a);
        };
        add("menu", G_VARIANT_TYPE_STRING, G_CALLBACK(+[](GSimpleAction*, GVariant* id, gpointer p) {
                auto* s = static_cast<Shell*>(p);
                if (s->app)
                    on_app_menu_event(*s->app, g_variant_get_string(id, nullptr));
            }));
        add("about", nullptr, G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer p) {
                gtk_show_about_dialog(static_cast<Shell*>(p)->active_window(), "program-name",
                                      std::string(kProductName).c_str(), "version", "0.1.0", nullptr);
            }));
        add("quit", nullptr, G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer p) {
                auto* s = static_cast<Shell*>(p);
                if (s->app)
                    request_exit(*s->app, 0);
            }));
        add("close-window", nullptr, G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer p) {
                if (GtkWindow* w = static_cast<Shell*>(p)->active_window())
                    gtk_window_close(w);
            }));
        auto edit = [](gpointer p, const char* command) {
            auto* s = static_cast<Shell*>(p);
            if (GtkWindow* w = s->active_window())
                for (auto& [label, v] : s->views)
                    if (GTK_WINDOW(v->window) == w)
                        webkit_web_view_execute_editing_command(v->web, command);
        };
        static decltype(edit) edit_fn = edit;
        add("cut", nullptr, G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer p) {
                edit_fn(p, WEBKIT_EDITING_COMMAND_CUT);
            }));
        add("copy", nullptr, G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer p) {
                edit_fn(p, WEBKIT_EDITING_COMMAND_COPY);
            }));
        add("paste", nullptr, G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer p) {
                edit_fn(p, WEBKIT_EDITING_COMMAND_PASTE);
            }));
        add("fullscreen", nullptr, G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer p) {
                if (GtkWindow* w = static_cast<Shell*>(p)->active_window()) {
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

    void create_main_window() {
        install_styles();
        init_web_context();
        add_actions();
        // A terminal's Ctrl+C or a session's SIGTERM runs the regular exit, as the tray's Quit does.
        for (int sig : {SIGINT, SIGTERM})
            g_unix_signal_add(
                sig,
                +[](gpointer p) -> gboolean {
                    auto* s = static_cast<Shell*>(p);
                    if (s->app)
                        request_exit(*s->app, 0);
                    else
                        s->loop->quit(0);
                    return G_SOURCE_CONTINUE;
                },
                this);
        if (auto port = media.start(); !port)
            diag("startup", "media listener: {}", port.error());
        create_window(WindowSpec{"main", std::string(kProductName), 1440, 900, std::nullopt}, true);
    }

    Result<void, std::string> start_transport(App& a) {
        app = &a;
        pool = std::make_unique<BlockingPool>();
        router = std::make_unique<CommandRouter>(a, *pool);
        if (auto r = register_command_families(*router); !r)
            return fail("commands: " + r.error());
        schemes = std::make_unique<SchemeRouter>(a, *pool);
        media.set_router(schemes.get());
        for (auto& [label, v] : views)
            attach_sink(*v);
        return {};
    }

    void stop_transport() {
        media.stop();
        router.reset();
        pool.reset();
        schemes.reset();
    }
};

} // namespace

int run_gtk(int argc, char** argv) {
    auto shell = std::make_shared<Shell>();
    Frontend fe = headless_frontend();
    fe.loop = shell->loop;
    fe.services = shell;
    fe.seams.install_log = [] { (void)install_log(); };
    fe.seams.build_menu = [shell](App& app) -> Result<void, std::string> {
        app.manage(shell->language);
        app.manage<ShellControls>(shell->menus);
        app.manage<WindowHost>(shell);
        return shell->menus->build_app_menu();
    };
    auto background = std::move(fe.seams.start_services);
    fe.seams.start_services = [background](App& app, std::shared_ptr<LibCtx> ctx) {
        close_folder_locks(app, ctx);
        if (background)
            background(app, std::move(ctx));
    };
    fe.start_transport = [shell](App& app) { return shell->start_transport(app); };
    fe.stop_transport = [shell] { shell->stop_transport(); };

    g_signal_connect(shell->gapp, "activate", G_CALLBACK(+[](GtkApplication*, gpointer p) {
                         auto* s = static_cast<Shell*>(p);
                         s->loop->activate([s] { s->create_main_window(); });
                     }),
                     shell.get());
    int code = run_app(std::move(fe));
    if (shell->restart_requested && code == 0) {
        std::vector<char*> args(argv, argv + argc);
        args.push_back(nullptr);
        ::execv("/proc/self/exe", args.data());
        diag("startup", "restart: {}", std::strerror(errno));
    }
    return code;
}

} // namespace kesta::app::gtk
