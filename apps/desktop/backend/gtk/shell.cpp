/*
 * Runs the GTK side of the application, from process start to exit or restart. run_gtk makes one
 * Shell, puts its callbacks into a Frontend and hands that to run_app; the activate signal then
 * builds the web context and the main window. start_transport creates the pool, router and scheme
 * handlers that requests from the pages need, and stop_transport takes them down again. Until they
 * exist the app's own pages are served all the same, while the other schemes answer 503. The
 * clipboard methods do their GTK work through on_main, with a fallback result for a loop that is
 * stopping.
 */
#include "gtk/shell.hpp"

#include "desktop/shell_helpers.hpp"
#include "gtk/capture_hotkey.hpp"
#include "gtk/shell_impl.hpp"
#include "kesta/base/ascii.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/platform/paths.hpp"
#include "log/file_log.hpp"
#include "road/menu_commands.hpp"
#include "runtime/lifo_pool.hpp"
#include "start/run.hpp"
#include "web-host/asset_store.hpp"
#include "web-host/csp.hpp"
#include "web-host/families.hpp"
#include "web-host/features.hpp"
#include "web-host/transport_start.hpp"

#include <fmt/core.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace kesta::app::gtk {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAppOrigin = "zelvik://app";
constexpr std::string_view kShellAppPrefix = "zelvik://app/";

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
    if (uri.starts_with(kShellAppPrefix))
        return true;
    if (main_frame)
        return false;
    // Frames: the page's own policy says which sites; blank and in-memory documents are harmless.
    return is_web(uri) || uri == "about:blank" || uri == "about:srcdoc" || uri.starts_with("blob:") ||
           uri.starts_with("data:");
}

// Adds the origin to the image, media and font directives and copies the rest unchanged. With
// origin O, "default-src 'self'; img-src data:" becomes "default-src 'self'; img-src data: O". A
// policy that lacks one of these directives does not gain it.
std::string with_media_origin(std::string_view policy, std::string_view origin) {
    std::string out;
    std::size_t pos = 0;
    // The equal sign gives an empty last piece its turn, so a policy that ends in "; " keeps that
    // ending.
    while (pos <= policy.size()) {
        std::size_t end = policy.find("; ", pos);
        std::string_view d = policy.substr(pos, end == std::string_view::npos ? policy.npos : end - pos);
        if (!out.empty())
            out += "; ";
        out += d;
        // The space after each name makes it match as a whole word, so "font-src-x" would be left
        // alone.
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

// Answers a path from the built-in assets. The root and any path the store does not know get the
// index page with its own key, so an unknown path yields HTML and not a 404; the 404 is for a
// store without an index page.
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
    // Other assets go out as stored; only the index page needs the nonce and the policy below.
    if (key != "/index.html") {
        out.headers.emplace_back("Cache-Control", "no-cache");
        out.body = std::move(*bytes);
        return out;
    }
    // A new nonce for each answer: the same value goes into the policy and into the HTML, and
    // styles are refused if the two differ. Without a nonce the page is not served at all.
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
    // A stored copy would bring back an old nonce, so this page must not be cached.
    out.headers.emplace_back("Cache-Control", "no-store");
    out.body = std::vector<std::uint8_t>(html.begin(), html.end());
    return out;
}

// Reads a GTK decoration layout, where a colon parts the left buttons from the right.
// "close,minimize:menu" gives "left", ":minimize,close" gives "right". Without a colon the whole
// text counts as the left side.
std::string_view button_side(std::string_view layout) {
    auto colon = layout.find(':');
    std::string_view left = layout.substr(0, colon);
    for (std::size_t pos = 0; pos <= left.size();) {
        std::size_t end = left.find(',', pos);
        // Whole names are compared, so a longer name that merely contains "close" does not count.
        if (left.substr(pos, end == std::string_view::npos ? left.npos : end - pos) == "close")
            return "left";
        if (end == std::string_view::npos)
            break;
        pos = end + 1;
    }
    return "right";
}

// Builds the script that defines window.__KESTA__. The fields are written as JSON, so quotes and
// backslashes in a value cannot break the statement. One label serves for both window and web view
// here.
std::string bridge_script(std::string_view label, std::string_view secret, std::string_view media_base,
                          const WindowButtonsRoom& buttons) {
    json::Object o;
    o["label"] = json::Value(label);
    o["webviewLabel"] = json::Value(label);
    o["platform"] = json::Value("linux");
    o["windowButtons"] = json::Value(buttons.side);
    o["windowButtonsWidth"] = json::Value(static_cast<std::int64_t>(buttons.width));
    o["windowButtonsHeight"] = json::Value(static_cast<std::int64_t>(buttons.height));
    o["secret"] = json::Value(secret);
    // Left out when empty, so the page finds the field undefined and not an empty address.
    if (!media_base.empty())
        o["mediaBase"] = json::Value(media_base);
    // The page's quick help opens the same support chat as the Help menu.
    o["supportLink"] = json::Value(kSupportLink);
    return fmt::format("window.__KESTA__ = {};", json::write_value(json::Value(std::move(o))));
}

// Updates the object that bridge_script made, for a change after the page has loaded. Values are
// set before the event goes out, so that listeners read the new ones. The guards cover a page
// without the object and one that has not added emit to it yet. Doubled braces are how fmt writes
// a single one.
std::string window_buttons_script(const WindowButtonsRoom& buttons) {
    return fmt::format(
        "(function(k){{if(!k)return;k.windowButtons={};k.windowButtonsWidth={};"
        "k.windowButtonsHeight={};if(k.emit)k.emit('window-buttons',null);}})(window.__KESTA__)",
        json::write_value(json::Value(buttons.side)), buttons.width, buttons.height);
}

Shell::Shell() {
    // GTK 3 derives a window's class from the program name, so this comes before any window.
    g_set_prgname("zelvik-kesta");
    g_set_application_name(std::string(kProductName).c_str());
    // Non-unique: a second process activates itself and is not folded into the first.
    gapp = gtk_application_new("com.zelvik.kesta", G_APPLICATION_NON_UNIQUE);
    // The loop wraps the application object, which must therefore exist by now.
    loop = std::make_shared<GtkLoop>(gapp);
    menus = std::make_shared<ShellMenus>(language, *this);
}

// The text is copied out of the view first, so the task on the loop has its own.
VoidResult Shell::clipboard_set_text(std::string_view text) {
    std::string t(text);
    return on_main<VoidResult>(
        [t] {
            gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), t.c_str(),
                                   static_cast<gint>(t.size()));
            // Asks a clipboard manager to keep the text, which would otherwise go when this
            // process ends.
            gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
            return VoidResult{};
        },
        stopped());
}

// Decodes the bytes before touching the clipboard, so data that is no picture leaves the old
// contents in place. The pixel image is what gets offered, not the PNG bytes.
VoidResult Shell::clipboard_set_image(std::span<const std::uint8_t> png) {
    std::vector<std::uint8_t> bytes(png.begin(), png.end());
    return on_main<VoidResult>(
        [bytes] {
            GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
            GError* err = nullptr;
            // Closing belongs to the check: a picture cut short may pass the write and fail only
            // here.
            bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &err) &&
                      gdk_pixbuf_loader_close(loader, &err);
            VoidResult r;
            if (!ok) {
                r = fail(std::string(kNotAPicture));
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

VoidResult Shell::clipboard_set_files(std::span<const fs::path> files) {
    // The uri-list for file managers that read it, the file paths as text for everyone else.
    std::string uris, paths;
    for (const auto& f : files) {
        GError* err = nullptr;
        char* uri = g_filename_to_uri(f.c_str(), nullptr, &err);
        // g_filename_to_uri takes absolute paths only. One path that fails ends the call, with the
        // clipboard unchanged.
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
            // The last number is the info value passed to the callback below; both text targets
            // share 3, since they get the same bytes.
            static const GtkTargetEntry targets[] = {
                {const_cast<char*>("text/uri-list"), 0, 1},
                {const_cast<char*>("x-special/gnome-copied-files"), 0, 2},
                {const_cast<char*>("UTF8_STRING"), 0, 3},
                {const_cast<char*>("text/plain;charset=utf-8"), 0, 3},
            };
            // On the heap because GTK asks for the contents at each paste, long after this call;
            // the clear callback frees it when the clipboard gets new contents.
            auto* data = new Data{uris, paths};
            bool ok = gtk_clipboard_set_with_data(
                gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets, G_N_ELEMENTS(targets),
                [](GtkClipboard*, GtkSelectionData* sel, guint info, gpointer p) {
                    auto* d = static_cast<Data*>(p);
                    // The file manager target wants the verb "copy" on a line of its own before
                    // the addresses.
                    std::string s = info == 1 ? d->uris : info == 2 ? "copy\n" + d->uris : d->paths;
                    gtk_selection_data_set(sel, gtk_selection_data_get_target(sel), 8,
                                           reinterpret_cast<const guchar*>(s.data()),
                                           static_cast<gint>(s.size()));
                },
                [](GtkClipboard*, gpointer p) { delete static_cast<Data*>(p); }, data);
            if (!ok) {
                // GTK ignores both callbacks when it refuses, so the clear callback will not free
                // this.
                delete data;
                return VoidResult(fail(std::string("the clipboard refused the files")));
            }
            return VoidResult{};
        },
        stopped());
}

std::optional<std::string> Shell::clipboard_text() {
    return on_main<std::optional<std::string>>(
        []() -> std::optional<std::string> {
            // Runs the main loop while it waits for the owner of the clipboard, so other handlers
            // can run inside this call. Null means there was no text to be had.
            char* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
            if (!t)
                return std::nullopt;
            std::string out(t);
            g_free(t);
            return out;
        },
        std::nullopt);
}

// Hands status, headers and body to WebKit and ends the request. The body comes apart from the
// response because body_of has already moved or read it out; r.body is not looked at here.
void Shell::finish(WebKitURISchemeRequest* req, const Response& r, std::vector<std::uint8_t> body) {
    // Copies the bytes, so the vector may go when this returns while WebKit still reads the
    // stream.
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(resp, static_cast<guint>(r.status), nullptr);
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [k, val] : r.headers) {
        if (g_ascii_strcasecmp(k.c_str(), "Content-Type") == 0) {
            // The engine takes the media type alone: "text/javascript; charset=utf-8" whole is no
            // script type to it, and nosniff then refuses the script. The header keeps the charset.
            const std::string mime = val.substr(0, val.find(';'));
            webkit_uri_scheme_response_set_content_type(resp, mime.c_str());
            soup_message_headers_append(h, k.c_str(), val.c_str());
        } else if (g_ascii_strcasecmp(k.c_str(), "Content-Length") != 0)
            soup_message_headers_append(h, k.c_str(), val.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(resp, h);
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Yields the bytes of either kind of body. Bytes in memory are moved out, so it can be called once
// for each response; a file span is read here, and the caller's thread waits for the disk.
std::vector<std::uint8_t> Shell::body_of(Response& r) {
    if (auto* b = std::get_if<std::vector<std::uint8_t>>(&r.body))
        return std::move(*b);
    const FileSpan& span = std::get<FileSpan>(r.body);
    std::vector<std::uint8_t> out(span.length);
    // Read the file the scheme checked when it kept it open, so a file swapped in since is never sent.
    UniqueFd opened;
    if (!span.file || !*span.file)
        opened = UniqueFd(::open(span.path.c_str(), O_RDONLY | O_CLOEXEC));
    // Prefers the descriptor the response carries; one opened here from the path closes itself on
    // return.
    const int fd = span.file && *span.file ? span.file->get() : opened.get();
    if (fd < 0)
        return {};
    // Shorter where the file ended; a read error sends no part of the file.
    const auto got = pread_full(fd, out.data(), out.size(), span.offset);
    // A span of 4096 bytes with 1000 left in the file gives 1000 bytes; a failed read gives none.
    out.resize(got ? *got : 0);
    return out;
}

// Needs neither router nor pool, so the main page can load before start_transport has run.
void Shell::serve_app(WebKitURISchemeRequest* req) {
    const char* path = webkit_uri_scheme_request_get_path(req);
    Response r = app_page_answer(AssetStore::builtin(), path ? path : "", media.origin());
    finish(req, r, body_of(r));
}

void Shell::serve_scheme(WebKitURISchemeRequest* req) {
    const char* scheme = webkit_uri_scheme_request_get_scheme(req);
    const std::string label = label_of(webkit_uri_scheme_request_get_web_view(req));
    // Null before start_transport and again after stop_transport, so a page can ask while there is
    // nothing to serve it.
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
    // The answer may come after this callback has returned; this reference keeps the request alive
    // until the posted task has finished it.
    g_object_ref(req);
    // Pages that are not ours (no label) are answered as the scheme answers an unknown window.
    schemes->handle(scheme, label, std::move(request), SchemeResponder([this, req](Response r) {
                        // The body is taken out before the response is moved from. A file is read
                        // here, on the thread that answers, and only the WebKit calls are posted
                        // to the loop.
                        auto body = std::make_shared<std::vector<std::uint8_t>>(body_of(r));
                        auto resp = std::make_shared<Response>(std::move(r));
                        loop->post([req, body, resp] {
                            finish(req, *resp, std::move(*body));
                            g_object_unref(req);
                        });
                    }));
}

// Makes the one web context that the views are built on, so it must run before the first window.
// The schemes are registered here as well, before any page can ask for them.
void Shell::init_web_context() {
    WebKitWebsiteDataManager* data = nullptr;
    auto dir = platform::data_dir();
    auto cache = platform::cache_dir();
    // Both folders or neither: if one cannot be found, WebKit's default context is used.
    if (dir && cache) {
        // Fixed folders, so that the page's local storage outlives the run.
        std::string d = (*dir / "webkit").string(), c = (*cache / "webkit").string();
        data =
            WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                     d.c_str(), "base-cache-directory", c.c_str(), nullptr));
    }
    // The context keeps its own reference to the data manager, so ours is dropped next.
    web_ctx = data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
    if (data)
        g_object_unref(data);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web_ctx);
    webkit_web_context_register_uri_scheme(
        web_ctx, "zelvik",
        +[](WebKitURISchemeRequest* r, gpointer p) { static_cast<Shell*>(p)->serve_app(r); }, this, nullptr);
    if (automation_requested()) {
        automation = TRUE;
        scripted = std::make_unique<RecordingServices>();
        webkit_web_context_set_automation_allowed(web_ctx, TRUE);
        g_signal_connect(web_ctx, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
                             static_cast<Shell*>(p)->start_automation(session);
                         }),
                         this);
    }
    // Marked as secure, the scheme is not blocked as mixed content and gets the features kept for
    // secure pages; CORS lets pages fetch from it across origins. The schemes below need the same.
    webkit_security_manager_register_uri_scheme_as_secure(sec, "zelvik");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "zelvik");
    // These share serve_scheme, which reads the scheme from the request and passes it to the
    // router.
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
                         // Grants notifications to the app's own origin ahead of time, so that it
                         // need not ask; no other origin is listed.
                         WebKitSecurityOrigin* own = webkit_security_origin_new_for_uri("zelvik://app/");
                         GList* allowed = g_list_append(nullptr, own);
                         webkit_web_context_initialize_notification_permissions(ctx, allowed, nullptr);
                         g_list_free(allowed);
                         webkit_security_origin_unref(own);
                     }),
                     nullptr);
}

// Called once the application is activated. Styles, web context and actions come before the window
// that uses them.
void Shell::create_main_window() {
    install_styles();
    init_web_context();
    add_actions();
    // A terminal's Ctrl+C or a session's SIGTERM runs the regular exit, as the tray's Quit does.
    for (int sig : {SIGINT, SIGTERM})
        g_unix_signal_add(
            sig,
            +[](gpointer p) -> gboolean {
                auto* s = static_cast<Shell*>(p);
                // Before start_transport has filled run there is no regular exit to request, so
                // the loop is ended directly. GLib calls this from the main loop and not in signal
                // context, so ordinary code is allowed.
                if (s->run)
                    s->run.exit(0);
                else
                    s->loop->quit(0);
                // Stays installed, so a second Ctrl+C comes here too and does not kill the process
                // midway through its exit.
                return G_SOURCE_CONTINUE;
            },
            this);
    // A listener that fails to start is logged and the window opens all the same.
    if (auto port = media.start(); !port)
        diag("startup", "media listener: {}", port.error());
    create_window(WindowSpec{"main", std::string(kProductName), 1440, 900, std::nullopt, std::nullopt}, true);
}

// The order follows the references: the router takes the pool, the command families register on
// the router, and the page protocol and schemes come last. If registration fails, run, page and
// schemes stay unset. The callbacks hold the App by reference, so it must outlive them.
Result<void, std::string> Shell::start_transport(App& a) {
    pool = std::make_unique<BlockingPool>(command_pool_options(a));
    router = std::make_unique<CommandRouter>(a, *pool);
    auto composed = register_command_families(*router, a);
    if (!composed)
        return fail("commands: " + composed.error());
    const FeatureSet& features = **composed;
    run = ShellRun{
        .exit = [&a, events = plugin_events(features)](int code) { request_exit(a, code, events); },
        .menu_event = [&a](std::string_view id) { on_app_menu_event(a, id); },
        .window_event = [&a](std::string_view label, WindowEvent event) { on_window_event(a, label, event); },
        .item_windows = item_windows(a),
        .bus = a.state<EventBus>(),
        .threads = &app_threads(a).threads(),
        .features = &features,
    };
    page = std::make_unique<PageProtocol>(a, *router, *this);
    schemes = std::make_unique<SchemeRouter>(a, *pool, scheme_options(features));
    media.set_router(schemes.get());
    // The main window may exist already, so the windows open by now are attached here.
    for (auto& [label, v] : views)
        attach_sink(*v);
    return {};
}

// Stops the media listener first, then gives running jobs until the deadline. It returns the names
// of those still running; an empty list means that everything was taken down. If start_transport
// never ran, there is no pool and the resets do nothing.
std::vector<std::string> Shell::stop_transport(Deadline deadline) {
    media.stop();
    // Queued jobs are dropped (answered "task: cancelled"); the router and the schemes stay until
    // the running ones have ended, since those use their wrappers.
    std::vector<std::string> left = pool ? pool->stop(deadline) : std::vector<std::string>{};
    if (!left.empty()) {
        // Still running: what they use stays, unreachable, until the process ends.
        (void)pool.release();
        (void)router.release();
        (void)schemes.release();
        (void)page.release();
        return left;
    }
    // Users go before what they use: the page protocol refers to the router, and the router to the
    // pool.
    page.reset();
    router.reset();
    pool.reset();
    schemes.reset();
    return left;
}

// Starts from the headless frontend and replaces the parts that need GTK. The lambdas share
// ownership of the shell, so it lives as long as the frontend may call it.
int run_gtk(int argc, char** argv) {
    auto shell = std::make_shared<Shell>();
    Frontend fe = headless_frontend();
    fe.loop = shell->loop;
    fe.services = shell;
    fe.seams.install_log = [] { (void)install_log(); };
    // The app is given the shell's language, menus and window host before the menu is built, so
    // that code run from the menu hooks can find them.
    fe.seams.build_menu = [shell](App& app) -> Result<void, std::string> {
        app.manage(shell->language);
        app.manage<ShellControls>(shell->menus);
        app.manage<WindowHost>(shell);
        register_menu_hooks(app);
        return shell->menus->build_app_menu();
    };
    fe.seams.start_services = [](App& app, std::shared_ptr<LibCtx> ctx) {
        start_library_services(app, std::move(ctx), start_shortcut_service);
    };
    fe.start_transport = [shell](App& app) { return shell->start_transport(app); };
    fe.stop_transport = [shell](Deadline deadline) { return shell->stop_transport(deadline); };

    // Takes a plain pointer, which holds because this function keeps the shell until run_app has
    // returned. The window is made inside the loop's own activate call.
    g_signal_connect(shell->gapp, "activate", G_CALLBACK(+[](GtkApplication*, gpointer p) {
                         auto* s = static_cast<Shell*>(p);
                         s->loop->activate([s] { s->create_main_window(); });
                     }),
                     shell.get());
    int code = run_app(std::move(fe));
    // Restarts only after a clean exit: a nonzero code is returned to the caller even if a restart
    // was asked for.
    if (shell->restart_requested && code == 0) {
        // The same arguments as this run, with the null entry at the end that execv requires.
        std::vector<char*> args(argv, argv + argc);
        args.push_back(nullptr);
        ::execv("/proc/self/exe", args.data());
        // Reached only if execv failed, since on success it does not return; the process then ends
        // with code 0.
        diag("startup", "restart: {}", std::strerror(errno));
    }
    return code;
}

} // namespace kesta::app::gtk
