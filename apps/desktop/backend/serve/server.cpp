#include "serve/server.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/app/windows.hpp"
#include "kesta/base/ascii.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/json_value.hpp"
#include "kesta/base/sha256.hpp"
#include "library/applock.hpp"
#include "library/state.hpp"
#include "plugins/events.hpp"
#include "plugins/feature.hpp"
#include "plugins/host.hpp"
#include "plugins/scripts.hpp"
#include "plugins/windows.hpp"
#include "road/emitters.hpp"
#include "road/event_bus.hpp"
#include "road/menu_commands.hpp"
#include "road/menu_table.hpp"
#include "road/permissions.hpp"
#include "road/router.hpp"
#include "runtime/blocking_pool.hpp"
#include "schemes/plugins.hpp"
#include "schemes/schemes.hpp"
#include "serve/folder_listing.hpp"
#include "serve/page_windows.hpp"
#include "serve/plugin_pages.hpp"
#include "serve/request_pool.hpp"
#include "start/run.hpp"
#include "web-host/csp.hpp"
#include "web-host/features.hpp"
#include "web-host/file_drop.hpp"
#include "web-host/http_body.hpp"
#include "web-host/page_protocol.hpp"
#include "web-host/scheme_reply.hpp"

#include <fmt/core.h>
#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kesta::app {

namespace {

constexpr std::string_view kSchemes[] = {"thumb", "preview", "media", "pin", "kplugin"};
constexpr std::size_t kMaxBody = 64u << 20;
// What a route that the application lock holds back answers, with 423.
constexpr std::string_view kLockedText = "Zelvik Ateln is locked";

void set_common(httplib::Response& res) {
    // The label token stands in every address: never hand it to another site as a referrer.
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Content-Type-Options", "nosniff");
}

void text(httplib::Response& res, int status, std::string_view body) {
    res.status = status;
    set_common(res);
    res.set_header("Cache-Control", "no-store");
    set_body_as_is(res, std::string(body), "text/plain; charset=utf-8");
}

void json_reply(httplib::Response& res, int status, const json::Value& v) {
    res.status = status;
    set_common(res);
    res.set_header("Cache-Control", "no-store");
    set_body_as_is(res, json::write_value(v), "application/json");
}

// A command's answer: its bytes as they are, or the envelope.
void command_reply(httplib::Response& res, Reply r) {
    if (!r.ok || !r.bytes)
        return json_reply(res, 200, envelope(std::move(r)));
    res.status = 200;
    set_common(res);
    res.set_header("Cache-Control", "no-store");
    set_body_as_is(res, std::string(r.bytes->begin(), r.bytes->end()), "application/octet-stream");
}

// An answer the server gives itself, outside the command road.
json::Value envelope(bool ok, json::Value v) {
    return envelope(Reply{ok, std::move(v)});
}

std::string sse_event(std::string_view name, const json::Value& payload) {
    // Compact JSON holds no line breaks, so one data line carries it.
    return fmt::format("event: {}\ndata: {}\n\n", name, json::write_value(payload));
}

// What the page's menu bar sends when an item is chosen.
struct PageMenuPick {
    std::string role;
    std::string id;
};

// A command's answer, awaited by the request that asked for it.
struct PendingCall {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Reply> reply;
    bool stopped = false;
};

// One open event stream: its source fills the queue, the server thread drains it.
struct Stream {
    // Queues one ready frame; never blocks.
    using Push = std::function<void(std::string frame)>;
    // Connects the stream to its source; answers what disconnects it.
    using Attach = std::function<std::function<void()>(const Push&)>;

    std::string token; // the label's, for the per-label bound
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> queue;
    bool ended = false;
    std::function<void()> detach;
};

// Every request thread is busy: the client comes back in a second rather than queueing here.
void refuse_busy(httplib::Response& res) {
    text(res, 503, "busy");
    res.set_header("Retry-After", "1");
    res.set_header("Connection", "close");
}
// A browser tab's window: what the tab can do (full screen, closing, its zoom) it does itself once
// the request was allowed, so the answer here only carries the permission and argument checks.
class TabWindow final : public PageWindow {
public:
    // `close` closes a window the page draws, as its own close button asks.
    TabWindow(DialogDrawer dialogs, std::function<bool(std::string)> close)
        : dialogs_(dialogs), close_(std::move(close)) {}
    std::string_view transport() const override { return "http"; }
    DialogDrawer dialogs() const override { return dialogs_; }
    Result<void, std::string> set_zoom(const CallContext&, double) override { return {}; }
    void window_op(const CallContext& caller, const WindowRequest& request, Responder& responder) override {
        // A pin or item window the page draws closes in the application; the page moves and sizes
        // it itself.
        if (request.name == window_op::close && drawn_in_page(caller.window_label) &&
            !close_(caller.window_label))
            return responder.error_text("the application is stopping");
        // The application sees no full-screen window; the tab answers for itself.
        responder.ok(request.name == window_op::is_fullscreen ? json::Value(false) : json::Value());
    }

private:
    DialogDrawer dialogs_;
    std::function<bool(std::string)> close_;
};

// The page at the bare root, for someone who opened the printed address without its token.
constexpr std::string_view kRootPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Zelvik Ateln</title></head>"
    "<body><h1>Zelvik Ateln</h1><p>This address needs the private part that the program printed when "
    "it started. Look in the terminal where <code>zelvik-kesta --serve</code> (or <code>make run</code>) "
    "runs for the line <code>Open http://127.0.0.1:&lt;port&gt;/s/&lt;token&gt;/ in a browser</code> "
    "and open that address.</p><p lang=\"vi\">Hãy mở địa chỉ đầy đủ mà chương trình đã in ra khi khởi "
    "động (dòng bắt đầu bằng <code>Open http://127.0.0.1</code>).</p></body></html>";

std::optional<std::string_view> header(const httplib::Request& req, const char* name) {
    auto it = req.headers.find(name);
    if (it == req.headers.end())
        return std::nullopt;
    return std::string_view(it->second);
}

} // namespace
} // namespace kesta::app

template <>
struct kesta::json::Record<kesta::app::PageMenuPick> {
    static constexpr std::string_view name = "PageMenuPick";
    static constexpr auto fields =
        StaticList{req("role", &kesta::app::PageMenuPick::role), dflt("id", &kesta::app::PageMenuPick::id)};
};

namespace kesta::app {

struct ServeServer::Impl {
    App& app;
    CommandRouter& router;
    BlockingPool& pool;
    AssetStore assets;
    ServeOptions options;
    ServeParts parts;

    httplib::Server http;
    std::thread listener;
    std::uint16_t port = 0;
    SessionTable sessions;
    Session main;
    std::unique_ptr<SchemeRouter> schemes;
    TabWindow tab;
    PageProtocol page;

    mutable std::mutex streams_mu;
    std::list<std::shared_ptr<Stream>> streams; // in the order they opened
    bool stopping = false;

    // Commands waiting for their answer; stop() wakes them.
    std::mutex calls_mu;
    std::list<std::weak_ptr<PendingCall>> calls;
    bool calls_stopping = false;

    Impl(App& a, CommandRouter& r, BlockingPool& p, AssetStore s, ServeOptions o, ServeParts f)
        : app(a), router(r), pool(p), assets(s), options(std::move(o)), parts(std::move(f)),
          tab(options.test_routes ? DialogDrawer::Queue : DialogDrawer::Page,
              [this](std::string label) {
                  return on_loop(
                      [this, l = std::move(label)] { (void)app.services().window_op(l, WindowOp::Close); });
              }),
          page(a, r, tab) {}

    std::shared_ptr<plugins::PluginHost> plugin_host() const {
        return parts.plugin_host ? parts.plugin_host() : nullptr;
    }
    std::shared_ptr<PluginRegistry> plugin_registry() const {
        auto host = plugin_host();
        return host ? host->shared_registry() : nullptr;
    }

    void handle(const httplib::Request& req, httplib::Response& res);
    void route(const Session& session, std::string_view rest, std::string_view query,
               const httplib::Request& req, httplib::Response& res);
    void serve_page(httplib::Response& res);
    void serve_asset(std::string_view rest, const httplib::Request& req, httplib::Response& res);
    void serve_session(const Session& s, httplib::Response& res);
    void serve_ipc(const Session& s, std::string_view command, const httplib::Request& req,
                   httplib::Response& res);
    void serve_events(const Session& s, httplib::Response& res);
    void open_stream(const Session& s, httplib::Response& res, const Stream::Attach& attach);
    void serve_scheme(const Session& s, std::string_view rest, std::string_view query,
                      const httplib::Request& req, httplib::Response& res);
    Response plugin_page_answer(const Session& s, Response out);
    bool app_locked() {
        auto lock = app.state<AppLock>();
        return lock && lock->is_locked();
    }
    void serve_plugin_script(const Session& s, std::string_view name, httplib::Response& res);
    void serve_plugin_frame(std::string_view id, httplib::Response& res);
    // The main page's side of a plug-in frame: its address, its calls, its page events, closing.
    std::optional<Session> open_plugin_view(std::string_view label);
    // The windows the main page draws: the record of each, with where its page comes from.
    std::optional<json::Object> window_answer(const DrawnWindow& w);
    void serve_window(std::string_view label, httplib::Response& res);
    void serve_windows(httplib::Response& res);
    void serve_plugin_call(std::string_view label, const httplib::Request& req, httplib::Response& res);
    void serve_plugin_events(std::string_view label, httplib::Response& res);
    void serve_plugin_close(std::string_view label, httplib::Response& res);
    void serve_page_request(const Session& s, const httplib::Request& req, httplib::Response& res);
    void serve_browse(const Session& s, std::string_view query, const httplib::Request& req,
                      httplib::Response& res);
    void serve_menu(const httplib::Request& req, httplib::Response& res);
    void serve_test(std::string_view what, const httplib::Request& req, httplib::Response& res);
    std::string origin_of(const Session& s) const {
        return fmt::format("http://{}:{}", s.plugin_host.empty() ? "127.0.0.1" : s.plugin_host, port);
    }
    // Runs `fn` on the main loop and waits for it; false when the loop has ended.
    bool on_loop(std::function<void()> fn);
};

ServeParts serve_parts(const FeatureSet& features, std::shared_ptr<PluginPageEvents> page_events) {
    return ServeParts{
        .plugin_host = [plugins = features.plugins] { return plugins->plugin_host(); },
        .plugin_events = std::move(page_events),
        .exit_events = plugin_events(features),
        .schemes = scheme_options(features),
    };
}

ServeServer::ServeServer(App& app, CommandRouter& router, BlockingPool& pool, AssetStore assets,
                         ServeOptions options, ServeParts parts)
    : impl_(std::make_unique<Impl>(app, router, pool, assets, std::move(options), std::move(parts))) {}

ServeServer::~ServeServer() {
    stop();
}

Result<std::uint16_t, std::string> ServeServer::start() {
    Impl& m = *impl_;
    auto main = m.sessions.open_main(m.options.main_token);
    if (!main)
        return fail(main.error());
    m.main = *main;

    // At the stop a page's idle connections would hold their threads, and so the exit, for the
    // rest of their keep-alive time.
    m.http.new_task_queue = [&m, threads = m.options.request_threads] {
        return new RequestPool(threads, "serve-http", [&m] { shut_accepted_reads(m.port); });
    };
    m.http.set_keep_alive_timeout(m.options.keep_alive.count());
    m.http.set_read_timeout(m.options.read_timeout);
    m.http.set_write_timeout(m.options.write_timeout);
    m.http.set_keep_alive_max_count(1000);
    // Headers and body leave in separate writes: without this the body waits for the browser's
    // delayed acknowledgement of the headers, tens of milliseconds per request.
    m.http.set_tcp_nodelay(true);
    m.http.set_payload_max_length(kMaxBody);
    // The library's default adds SO_REUSEPORT, with which a second program binds the port the
    // first listens on and the kernel shares the connections out between the two.
    m.http.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    auto dispatch = pass_unreadable_ranges(m.http, [&m](const httplib::Request& req, httplib::Response& res) {
        if (RequestPool::refusing())
            return refuse_busy(res);
        m.handle(req, res);
    });
    m.http.Get(".*", dispatch);
    m.http.Post(".*", dispatch);
    m.http.Put(".*", dispatch);
    m.http.Delete(".*", dispatch);
    m.http.Patch(".*", dispatch);
    m.http.Options(".*", dispatch);

    if (m.options.port == 0 && m.options.preferred_port != 0 &&
        m.http.bind_to_port("127.0.0.1", m.options.preferred_port)) {
        m.port = m.options.preferred_port;
    } else if (m.options.port == 0) {
        int p = m.http.bind_to_any_port("127.0.0.1");
        if (p <= 0)
            return fail(std::string("cannot listen on 127.0.0.1"));
        m.port = static_cast<std::uint16_t>(p);
    } else {
        if (!m.http.bind_to_port("127.0.0.1", m.options.port))
            return fail(fmt::format("cannot listen on 127.0.0.1:{}", m.options.port));
        m.port = m.options.port;
    }
    SchemeRouter::Options so = m.parts.schemes;
    so.page_origins = page_origins(m.port);
    m.schemes = std::make_unique<SchemeRouter>(m.app, m.pool, std::move(so));
    m.listener = std::thread([&m] { m.http.listen_after_bind(); });
    // The library's stop() does nothing before its loop has begun, which would leave a stop that
    // comes right after the start waiting for ever on the listener.
    while (!m.http.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return m.port;
}

void ServeServer::stop() {
    Impl& m = *impl_;
    {
        std::lock_guard lk(m.calls_mu);
        m.calls_stopping = true;
        for (auto& weak : m.calls)
            if (auto call = weak.lock()) {
                std::lock_guard cl(call->mu);
                call->stopped = true;
                call->cv.notify_all();
            }
    }
    {
        std::lock_guard lk(m.streams_mu);
        m.stopping = true;
        for (auto& s : m.streams) {
            std::lock_guard sl(s->mu);
            s->ended = true;
            s->cv.notify_all();
        }
    }
    if (m.listener.joinable()) {
        m.http.stop();
        m.listener.join();
    }
}

std::uint16_t ServeServer::port() const {
    return impl_->port;
}
const Session& ServeServer::main_session() const {
    return impl_->main;
}
SessionTable& ServeServer::sessions() {
    return impl_->sessions;
}
std::string ServeServer::banner() const {
    return fmt::format("KESTA_SERVE http://127.0.0.1:{}/ {}", impl_->port, impl_->main.token);
}
std::string ServeServer::address_line() const {
    return fmt::format("Open http://127.0.0.1:{}/s/{}/ in a browser", impl_->port, impl_->main.token);
}
std::size_t ServeServer::open_streams() const {
    std::lock_guard lk(impl_->streams_mu);
    return impl_->streams.size();
}

bool ServeServer::Impl::on_loop(std::function<void()> fn) {
    auto done = std::make_shared<std::promise<bool>>();
    auto f = done->get_future();
    // A task that never runs is destroyed with the loop's queue: the promise then breaks.
    bool queued = app.loop().post([fn = std::move(fn), done] {
        fn();
        done->set_value(true);
    });
    if (!queued)
        return false;
    try {
        return f.get();
    } catch (const std::future_error&) {
        return false;
    }
}

void ServeServer::Impl::handle(const httplib::Request& req, httplib::Response& res) {
    std::string host_header = req.get_header_value("Host");
    HostCheck host = check_host(host_header, port);
    if (host.kind == HostKind::Invalid)
        return text(res, 421, "misdirected request");

    // The icon is public, like the bare root: every page load asks the origin's root for it, and a
    // 401 there would only fill the console.
    if ((req.method == "GET" || req.method == "HEAD") && req.path == "/favicon.ico") {
        res.status = 200;
        set_common(res);
        res.set_header("Cache-Control", "max-age=86400");
        res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
        set_static_body_as_is(res, app_icon_svg_resource(), "image/svg+xml");
        return;
    }
    auto target = split_token_target(req.target, "/s/");
    if (!target && (req.method == "GET" || req.method == "HEAD") && (req.path == "/" || req.path.empty())) {
        res.status = 200;
        set_common(res);
        res.set_header("Cache-Control", "no-store");
        res.set_header("Content-Security-Policy", "default-src 'none'");
        set_static_body_as_is(res, kRootPage, "text/html; charset=utf-8");
        return;
    }
    if (!target)
        return text(res, 401, "unauthorized");
    auto session = sessions.find(target->token);
    if (!session)
        return text(res, 401, "unauthorized");
    // A label's token opens its own origin only: the loopback one, or its plug-in's host.
    bool right_origin =
        session->plugin_host.empty() ? host.kind == HostKind::Loopback : host.host == session->plugin_host;
    if (!right_origin)
        return text(res, 401, "unauthorized");
    if (req.method == "POST" && !origin_allowed(header(req, "Origin"), host_header))
        return text(res, 403, "forbidden origin");
    if (!target->rest) {
        // The page derives its prefix from its address, which needs the closing slash.
        res.status = 308;
        set_common(res);
        res.set_header("Location", fmt::format("/s/{}/", target->token));
        return;
    }
    route(*session, *target->rest, target->query, req, res);
}

void ServeServer::Impl::route(const Session& s, std::string_view rest, std::string_view query,
                              const httplib::Request& req, httplib::Response& res) {
    const std::string& method = req.method;
    const bool get = method == "GET" || method == "HEAD";
    if (rest.starts_with("scheme/")) {
        if (!get)
            return text(res, 405, "method not allowed");
        return serve_scheme(s, rest.substr(7), query, req, res);
    }
    if (rest.starts_with("ipc/")) {
        if (method != "POST")
            return text(res, 405, "method not allowed");
        return serve_ipc(s, rest.substr(4), req, res);
    }
    if (rest == "events") {
        if (method != "GET")
            return text(res, 405, "method not allowed");
        return serve_events(s, res);
    }
    if (rest == "session") {
        if (!get)
            return text(res, 405, "method not allowed");
        return serve_session(s, res);
    }
    if (rest == "page") {
        if (method != "POST")
            return text(res, 405, "method not allowed");
        return serve_page_request(s, req, res);
    }
    if (rest.starts_with("plugin-call/") || rest.starts_with("plugin-close/")) {
        if (method != "POST")
            return text(res, 405, "method not allowed");
        if (s.label != "main")
            return text(res, 404, "not found");
        if (rest.starts_with("plugin-call/"))
            return serve_plugin_call(rest.substr(12), req, res);
        return serve_plugin_close(rest.substr(13), res);
    }
    if (rest == "menu") {
        if (method != "POST")
            return text(res, 405, "method not allowed");
        if (s.label != "main")
            return text(res, 404, "not found");
        return serve_menu(req, res);
    }
    if (rest == "browse") {
        if (!get)
            return text(res, 405, "method not allowed");
        return serve_browse(s, query, req, res);
    }
    if (rest.starts_with("__test/")) {
        if (!options.test_routes || s.label != "main")
            return text(res, 404, "not found");
        return serve_test(rest.substr(7), req, res);
    }
    if (!get)
        return text(res, 405, "method not allowed");
    if (rest.starts_with("plugin-scripts/") && !s.plugin_host.empty())
        return serve_plugin_script(s, rest.substr(15), res);
    if (rest.starts_with("plugin-frame/") && s.label == "main")
        return serve_plugin_frame(rest.substr(13), res);
    // The windows' records name what they show, a pin's or an item's file among them.
    if ((rest.starts_with("window/") || rest == "windows") && s.label == "main" && app_locked())
        return text(res, 423, kLockedText);
    if (rest.starts_with("window/") && s.label == "main")
        return serve_window(rest.substr(7), res);
    if (rest == "windows" && s.label == "main")
        return serve_windows(res);
    if (rest.starts_with("plugin-events/") && s.label == "main")
        return serve_plugin_events(rest.substr(14), res);
    // Plug-in pages come from the plug-in file scheme, never from the interface's assets.
    if (!s.plugin_host.empty())
        return text(res, 404, "not found");
    if (rest.empty() || rest == "index.html")
        return serve_page(res);
    serve_asset(rest, req, res);
}

void ServeServer::Impl::serve_page(httplib::Response& res) {
    const AssetEntry* entry = assets.find("/index.html");
    if (!entry)
        return text(res, 404, "the web interface is not part of this build");
    auto bytes = AssetStore::load(*entry);
    if (!bytes)
        return text(res, 500, bytes.error());
    auto nonce = new_style_nonce();
    if (!nonce)
        return text(res, 500, nonce.error());
    std::string html = with_style_nonce(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), *nonce);
    res.status = 200;
    set_common(res);
    res.set_header("Cache-Control", "no-store");
    // Inspector views of plug-ins are frames from their own hosts on this port.
    res.set_header("Content-Security-Policy", content_security_policy(Transport::Http, *nonce, port));
    set_body_as_is(res, std::move(html), "text/html; charset=utf-8");
}

void ServeServer::Impl::serve_asset(std::string_view rest, const httplib::Request& req,
                                    httplib::Response& res) {
    std::string key = "/" + std::string(rest);
    const AssetEntry* entry = assets.find(key);
    if (!entry)
        return serve_page(res); // a path that names no asset is the page
    // A browser takes the stored Brotli stream as it is; anything else gets the plain bytes.
    const bool stored = accepts_brotli(req.get_header_value("Accept-Encoding"));
    std::string plain;
    if (!stored) {
        auto bytes = AssetStore::load(*entry);
        if (!bytes)
            return text(res, 500, bytes.error());
        plain.assign(bytes->begin(), bytes->end());
    }
    res.status = 200;
    set_common(res);
    res.set_header("Cache-Control", "no-cache");
    res.set_header("Vary", "Accept-Encoding");
    std::string type(asset_content_type(key));
    if (!stored)
        return set_body_as_is(res, std::move(plain), type);
    res.set_header("Content-Encoding", "br");
    set_static_body_as_is(res, std::string_view(entry->data, entry->size), type);
}

void ServeServer::Impl::serve_session(const Session& s, httplib::Response& res) {
    json::Value session = page.session(CallContext{s.window_label, s.webview_label, true});
    if (auto* o = session.as_object()) {
        // The page's quick help opens the same support chat as the Help menu.
        (*o)["supportLink"] = json::Value(kSupportLink);
        // The main page draws the application's menu bar, which a tab has not.
        if (s.label == "main") {
            if (auto bar = json::to_value(menu::page_menu_bar()))
                (*o)["menu"] = std::move(*bar);
            if (!options.start_command.empty())
                (*o)["startCommand"] = json::Value(options.start_command);
        }
    }
    json_reply(res, 200, session);
}

void ServeServer::Impl::serve_ipc(const Session& s, std::string_view command, const httplib::Request& req,
                                  httplib::Response& res) {
    json::Value args = json::Object{};
    if (req.body.find_first_not_of(" \t\r\n") != std::string::npos) {
        auto parsed = json::parse_value(req.body);
        if (!parsed)
            return json_reply(res, 400, envelope(false, json::Value(parsed.error().text())));
        if (!parsed->is_object() && !parsed->is_null())
            return json_reply(res, 400, envelope(false, json::Value("the arguments must be a JSON object")));
        if (parsed->is_object())
            args = std::move(*parsed);
    }
    auto state = app.state<AppState>();
    const std::uint64_t locks_closed = state ? state->locks_closed.load() : 0;
    auto call = std::make_shared<PendingCall>();
    std::list<std::weak_ptr<PendingCall>>::iterator entry;
    {
        std::lock_guard lk(calls_mu);
        if (calls_stopping)
            return json_reply(res, 503, envelope(false, json::Value("the application is stopping")));
        entry = calls.insert(calls.end(), call);
    }
    // The responder holds only the call: a late answer lands there and is dropped with it.
    router.call(CallContext{s.window_label, s.webview_label, true}, command, std::move(args),
                Responder([call](Reply r) {
                    std::lock_guard lk(call->mu);
                    call->reply = std::move(r);
                    call->cv.notify_all();
                }),
                req.body);
    std::optional<Reply> r;
    {
        // The request waits as long as the command runs: answering before it would report a
        // failure while the work goes on. Only the application's stop lets it go unanswered.
        std::unique_lock lk(call->mu);
        call->cv.wait(lk, [&] { return call->reply || call->stopped; });
        r = std::move(call->reply);
    }
    {
        std::lock_guard lk(calls_mu);
        calls.erase(entry);
    }
    if (!r)
        return json_reply(res, 503, envelope(false, json::Value("the application is stopping")));
    command_reply(res, std::move(*r));
    // A folder lock closed meanwhile: the browser forgets the pictures it keeps, for it may keep
    // some of that folder's from before it had a password (no cache keeps them since).
    if (state && state->locks_closed.load() != locks_closed)
        res.set_header("Clear-Site-Data", "\"cache\"");
}

void ServeServer::Impl::serve_events(const Session& s, httplib::Response& res) {
    // A plug-in page hears only the page events pushed to its own view, never the interface's.
    if (auto id = id_from_label(s.label)) {
        const auto& events = parts.plugin_events;
        if (!events)
            return text(res, 503, "no event channel");
        auto frame = [](const json::Value& event) {
            // Unnamed, so that the page's EventSource reads every one as a message.
            return fmt::format("data: {}\n\n", json::write_value(event));
        };
        // An inspector page opens its stream once its bridge ran: what the window's page-load
        // handler sends it then, its current item, goes first.
        std::optional<json::Value> first_item;
        if (auto host = plugin_host(); host && s.label.starts_with("plugin-insp:"))
            first_item = json::Value(json::Object{{"name", json::Value("inspectorItem")},
                                                  {"payload", plugins::inspector_item_payload(*host, *id)}});
        return open_stream(
            s, res, [events, frame, first_item, label = s.webview_label](const Stream::Push& push) {
                if (first_item)
                    push(frame(*first_item));
                auto listener =
                    events->listen(label, [push, frame](const json::Value& event) { push(frame(event)); });
                return [events, listener] { events->unlisten(listener); };
            });
    }
    if (!PermissionTable::builtin().allowed(window_op::listen, s.window_label, s.webview_label, true))
        return text(res, 403, not_allowed_text(window_op::listen));
    auto bus = app.state<EventBus>();
    if (!bus)
        return text(res, 503, "no event channel");
    open_stream(s, res, [bus, s](const Stream::Push& push) {
        auto id = bus->add_sink(
            s.window_label, s.webview_label,
            [push](std::string_view name, const json::Value& payload) { push(sse_event(name, payload)); });
        return [bus, id] { bus->remove_sink(id); };
    });
}

void ServeServer::Impl::open_stream(const Session& s, httplib::Response& res, const Stream::Attach& attach) {
    auto stream = std::make_shared<Stream>();
    stream->token = s.token;
    {
        std::lock_guard lk(streams_mu);
        if (stopping)
            return text(res, 503, "stopping");
        // A label keeps a bounded set of streams: the oldest still open makes way for the new one.
        std::size_t open = 0;
        std::shared_ptr<Stream> oldest;
        for (const auto& other : streams) {
            if (other->token != s.token)
                continue;
            std::lock_guard sl(other->mu);
            if (other->ended)
                continue;
            if (!oldest)
                oldest = other;
            ++open;
        }
        if (open >= options.streams_per_token && oldest) {
            std::lock_guard sl(oldest->mu);
            oldest->ended = true;
            oldest->cv.notify_all();
        }
        streams.push_back(stream);
    }
    // From here on the connection is a stream, bounded above, and no longer a request thread.
    RequestPool::release_current();
    std::weak_ptr<Stream> weak = stream;
    const std::size_t backlog = options.stream_backlog;
    stream->detach = attach([weak, backlog](std::string frame) {
        auto st = weak.lock();
        if (!st)
            return;
        std::lock_guard lk(st->mu);
        if (st->ended)
            return;
        if (st->queue.size() >= backlog)
            st->queue.pop_front();
        st->queue.push_back(std::move(frame));
        st->cv.notify_one();
    });

    res.status = 200;
    set_common(res);
    res.set_header("Cache-Control", "no-store");
    const auto ping = options.ping_interval;
    auto first = std::make_shared<bool>(true);
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream, ping, first](std::size_t, httplib::DataSink& sink) {
            std::string out;
            if (*first) {
                // Sent at once, so the page's EventSource opens before the first event.
                *first = false;
                out = ": open\n\n";
            } else {
                std::unique_lock lk(stream->mu);
                stream->cv.wait_for(lk, ping, [&] { return stream->ended || !stream->queue.empty(); });
                // An ended stream also ends its connection (a failed provider closes it): the
                // thread must not go on serving requests outside the request threads' bound.
                if (stream->ended)
                    return false;
                if (stream->queue.empty())
                    out = ": ping\n\n";
                while (!stream->queue.empty()) {
                    out += stream->queue.front();
                    stream->queue.pop_front();
                }
            }
            // A failed write is a page that went away: the stream ends and the releaser runs.
            return sink.write(out.data(), out.size());
        },
        [this, stream](bool) {
            if (stream->detach)
                stream->detach();
            std::lock_guard lk(streams_mu);
            streams.remove(stream);
        });
}

void ServeServer::Impl::serve_scheme(const Session& s, std::string_view rest, std::string_view query,
                                     const httplib::Request& req, httplib::Response& res) {
    std::size_t slash = rest.find('/');
    std::string_view name = rest.substr(0, slash);
    if (std::find(std::begin(kSchemes), std::end(kSchemes), name) == std::end(kSchemes))
        return text(res, 404, "not found");
    std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    // A service worker would answer the plug-in's later pages itself, without the first script.
    if (!s.plugin_host.empty() && req.has_header("Service-Worker"))
        return text(res, 403, "no service workers in plug-in pages");

    Request request;
    request.method = req.method;
    request.uri = fmt::format("{}://localhost/{}", name, path);
    if (!query.empty())
        request.uri += fmt::format("?{}", query);
    for (const auto& [k, v] : req.headers)
        request.headers.emplace_back(k, v);

    auto answer = std::make_shared<std::promise<Response>>();
    auto f = answer->get_future();
    schemes->handle(name, s.webview_label, std::move(request),
                    SchemeResponder([answer](Response r) { answer->set_value(std::move(r)); }));
    Response out = f.get();
    if (name == "kplugin" && !s.plugin_host.empty())
        out = plugin_page_answer(s, std::move(out));

    set_common(res);
    send_scheme_answer(req, res, std::move(out));
}

// A plug-in file as its session gets it: an HTML document runs the first script before anything
// of its own and loads the bridge, and its policy admits that script by its hash; any other answer
// is served sandboxed, so that nothing of the plug-in runs without the guard.
Response ServeServer::Impl::plugin_page_answer(const Session& s, Response out) {
    std::optional<std::string> hash;
    auto* body = std::get_if<std::vector<std::uint8_t>>(&out.body);
    auto type = out.header("Content-Type");
    if (out.status == 200 && body && type && ascii_iequals(type->substr(0, type->find(';')), "text/html")) {
        auto id = id_from_label(s.label);
        auto registry = plugin_registry();
        auto listing = id && registry ? registry->get(*id) : std::nullopt;
        const std::string first = plugin_first_script(plugins::sandbox_script(
            listing && listing->granted && listing->manifest.asks(Permission::Network)));
        auto html = with_plugin_scripts(
            std::string_view(reinterpret_cast<const char*>(body->data()), body->size()), s.token, first);
        if (html) {
            body->assign(html->begin(), html->end());
            hash = sha256_base64(first);
        }
    }
    for (auto& [k, v] : out.headers)
        if (ascii_iequals(k, "Content-Security-Policy"))
            v = serve_plugin_policy(v, port, hash);
    return out;
}

// The bridge of a plug-in session, from the plug-in's own origin so that its policy's script-src
// 'self' admits it.
void ServeServer::Impl::serve_plugin_script(const Session& s, std::string_view name, httplib::Response& res) {
    if (!id_from_label(s.label) || name != "bridge.js")
        return text(res, 404, "not found");
    const bool inspector = s.label.starts_with("plugin-insp:");
    std::string body = serve_bridge_script(plugins::bridge_script(inspector), port);
    res.status = 200;
    set_common(res);
    res.set_header("Cache-Control", "no-store");
    set_body_as_is(res, std::move(body), "text/javascript; charset=utf-8");
}

// Where the main page frames a plug-in's inspector view: the view's page on the plug-in's own
// host, under the inspector label's session. Only once the view exists.
void ServeServer::Impl::serve_plugin_frame(std::string_view id, httplib::Response& res) {
    if (!valid_plugin_id(id))
        return text(res, 404, "not found");
    const std::string label = plugins::inspector_label_for(id);
    auto windows = app.state<WindowHost>();
    const auto views = windows ? windows->web_view_labels() : std::vector<std::string>{};
    if (std::ranges::find(views, label) == views.end())
        return text(res, 404, "no inspector view");
    auto registry = plugin_registry();
    auto listing = registry ? registry->get(id) : std::nullopt;
    if (!listing || !listing->manifest.inspector)
        return text(res, 404, "no inspector view");
    auto address = plugins::page_address(id, listing->manifest.inspector->entry);
    if (!address)
        return text(res, 404, address.error());
    auto session = sessions.open(label);
    if (!session)
        return json_reply(res, 200, envelope(false, json::Value(session.error())));
    // kplugin://<id>/<entry> as this mode serves it.
    const std::string_view entry = std::string_view(*address).substr(std::string_view("kplugin://").size());
    json::Object o;
    o["src"] =
        json::Value(fmt::format("{}/s/{}/scheme/kplugin/{}", origin_of(*session), session->token, entry));
    json_reply(res, 200, envelope(true, json::Value(std::move(o))));
}

// A plug-in view that exists now (its window, service window or inspector view), with the session
// its frame is served under; none for any other label.
std::optional<Session> ServeServer::Impl::open_plugin_view(std::string_view label) {
    if (!id_from_label(label))
        return std::nullopt;
    auto windows = app.state<WindowHost>();
    const auto views = windows ? windows->web_view_labels() : std::vector<std::string>{};
    if (std::ranges::find(views, label) == views.end())
        return std::nullopt;
    auto session = sessions.open(std::string(label));
    if (!session)
        return std::nullopt;
    return *session;
}

// Where a window's page comes from: a plug-in window's on the plug-in's own host ("src"), a pin
// or item window's from the interface under its own label's session ("base"), so that its calls
// have that window's rights.
std::optional<json::Object> ServeServer::Impl::window_answer(const DrawnWindow& w) {
    json::Object o = drawn_window_record(w);
    if (drawn_in_page(w.label)) {
        auto session = sessions.open(w.label);
        if (!session)
            return std::nullopt;
        o["base"] = json::Value(fmt::format("/s/{}/", session->token));
        return o;
    }
    constexpr std::string_view scheme = "kplugin://";
    if (!w.address.starts_with(scheme))
        return std::nullopt;
    auto session = open_plugin_view(w.label);
    if (!session)
        return std::nullopt;
    o["src"] = json::Value(fmt::format("{}/s/{}/scheme/kplugin/{}", origin_of(*session), session->token,
                                       std::string_view(w.address).substr(scheme.size())));
    return o;
}

void ServeServer::Impl::serve_window(std::string_view label, httplib::Response& res) {
    auto windows = app.state<PageWindows>();
    auto w = windows ? windows->find(label) : std::nullopt;
    auto answer = w ? window_answer(*w) : std::nullopt;
    if (!answer)
        return text(res, 404, "no window");
    json_reply(res, 200, envelope(true, json::Value(std::move(*answer))));
}

// What a page that loads draws at once: every window open now, in the order they opened.
void ServeServer::Impl::serve_windows(httplib::Response& res) {
    json::Array list;
    if (auto windows = app.state<PageWindows>())
        for (const auto& w : windows->windows())
            if (auto answer = window_answer(w))
                list.push_back(json::Value(std::move(*answer)));
    json_reply(res, 200, envelope(true, json::Value(std::move(list))));
}

// A bridge call a plug-in frame posted to the main page: plugin_call as that view makes it, so
// the same gate (grant, method class, permission, link rule) decides as in the window.
void ServeServer::Impl::serve_plugin_call(std::string_view label, const httplib::Request& req,
                                          httplib::Response& res) {
    auto view = open_plugin_view(label);
    if (!view)
        return json_reply(res, 404, envelope(false, json::Value("no plugin view")));
    auto parsed = json::parse_value(req.body);
    if (!parsed || !parsed->is_object())
        return json_reply(res, 400, envelope(false, json::Value("the call must be a JSON object")));
    auto reply = std::make_shared<std::promise<Reply>>();
    auto answered = reply->get_future();
    router.call(CallContext{view->window_label, view->webview_label, true}, command_names::plugin_call,
                std::move(*parsed), Responder([reply](Reply r) { reply->set_value(std::move(r)); }));
    command_reply(res, answered.get());
}

// The page events pushed to a plug-in view, for the main page to post into its frame.
void ServeServer::Impl::serve_plugin_events(std::string_view label, httplib::Response& res) {
    auto view = open_plugin_view(label);
    auto id = id_from_label(label);
    const auto& events = parts.plugin_events;
    if (!view || !id)
        return text(res, 404, "no plugin view");
    if (!events)
        return text(res, 503, "no event channel");
    auto frame = [](const json::Value& event) {
        return fmt::format("data: {}\n\n", json::write_value(event));
    };
    // An inspector page hears its current item first, as the window's page-load handler sends it.
    std::optional<json::Value> first_item;
    if (auto host = plugin_host(); host && label.starts_with("plugin-insp:"))
        first_item = json::Value(json::Object{{"name", json::Value("inspectorItem")},
                                              {"payload", plugins::inspector_item_payload(*host, *id)}});
    open_stream(
        main, res, [events, frame, first_item, label = view->webview_label](const Stream::Push& push) {
            if (first_item)
                push(frame(*first_item));
            auto listener =
                events->listen(label, [push, frame](const json::Value& event) { push(frame(event)); });
            return [events, listener] { events->unlisten(listener); };
        });
}

// The close button of the panel the main page draws around a plug-in window.
void ServeServer::Impl::serve_plugin_close(std::string_view label, httplib::Response& res) {
    if (label.starts_with("plugin-insp:") || !open_plugin_view(label))
        return json_reply(res, 404, envelope(false, json::Value("no plugin window")));
    const std::string l(label);
    bool ran = on_loop([this, l] { (void)app.services().window_op(l, WindowOp::Close); });
    if (!ran)
        return text(res, 503, "the application is stopping");
    json_reply(res, 200, envelope(true, json::Value()));
}

void ServeServer::Impl::serve_page_request(const Session& s, const httplib::Request& req,
                                           httplib::Response& res) {
    auto parsed = json::parse_value(req.body);
    if (!parsed)
        return json_reply(res, 400, envelope(false, json::Value(parsed.error().text())));
    auto reply = std::make_shared<std::promise<Reply>>();
    auto answered = reply->get_future();
    page.handle(CallContext{s.window_label, s.webview_label, true}, *parsed,
                Responder([reply](Reply r) { reply->set_value(std::move(r)); }));
    command_reply(res, answered.get());
}

void ServeServer::Impl::serve_browse(const Session& s, std::string_view query, const httplib::Request& req,
                                     httplib::Response& res) {
    // Only a page that may open dialogs browses, and only from its own origin: the listing names
    // the user's files.
    if (!origin_allowed(header(req, "Origin"), req.get_header_value("Host")))
        return text(res, 403, "forbidden origin");
    if (!PermissionTable::builtin().allowed(window_op::open_dialog, s.window_label, s.webview_label, true))
        return json_reply(res, 200, envelope(false, json::Value(not_allowed_text(window_op::open_dialog))));
    if (app_locked())
        return text(res, 423, kLockedText);
    std::string path;
    if (!query.empty()) {
        httplib::Params params;
        httplib::detail::parse_query_text(std::string(query), params);
        if (auto it = params.find("path"); it != params.end())
            path = it->second;
    }
    if (path.empty()) {
        std::string mountinfo;
        if (std::ifstream in("/proc/self/mountinfo"); in)
            mountinfo.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        auto places = json::to_value(starting_places(mountinfo));
        if (!places)
            return json_reply(res, 200, envelope(false, json::Value(places.error().text())));
        return json_reply(res, 200, envelope(true, std::move(*places)));
    }
    auto listing = list_folder(path);
    if (!listing)
        return json_reply(res, 200,
                          envelope(Reply{false, json::Value(listing.error().message), listing.error().code}));
    auto v = json::to_value(*listing);
    if (!v)
        return json_reply(res, 200, envelope(false, json::Value(v.error().text())));
    json_reply(res, 200, envelope(true, std::move(*v)));
}

// An item of the menu bar the page draws: a custom item by its id, as the GTK shell's menu fires
// it, or the one standard item a tab cannot do itself, Quit. The page does the others (cut, copy,
// paste, full screen, about) on its own.
void ServeServer::Impl::serve_menu(const httplib::Request& req, httplib::Response& res) {
    auto parsed = json::from_json<PageMenuPick>(req.body);
    if (!parsed)
        return json_reply(res, 400, envelope(false, json::Value(parsed.error().text())));
    const PageMenuPick pick = std::move(*parsed);
    // While locked only Quit and Lock Now run, as nothing of the window can be reached then.
    if (app_locked() && pick.role != "quit" && pick.id != command_names::app_lock_now)
        return text(res, 423, kLockedText);
    if (pick.role == "quit") {
        bool ran = on_loop([this] { request_exit(app, 0, parts.exit_events); });
        if (!ran)
            return text(res, 503, "the application is stopping");
        return json_reply(res, 200, envelope(true, json::Value()));
    }
    if (pick.role != "custom" || !menu::custom_entry(pick.id))
        return json_reply(res, 400, envelope(false, json::Value("no such menu item")));
    if (!options.menu_event)
        return text(res, 501, "no application menu");
    bool ran = on_loop([this, id = pick.id] { options.menu_event(app, id); });
    if (!ran)
        return text(res, 503, "the application is stopping");
    json_reply(res, 200, envelope(true, json::Value()));
}

void ServeServer::Impl::serve_test(std::string_view what, const httplib::Request& req,
                                   httplib::Response& res) {
    auto* recording = dynamic_cast<RecordingServices*>(&app.services());
    // The recorded calls of one operation: "notifications" the notices, "calls?op=<op>" any other.
    if (what == "notifications" || what == "calls") {
        if (req.method != "GET")
            return text(res, 405, "method not allowed");
        std::string op = what == "notifications" ? std::string("notify") : req.get_param_value("op");
        json::Array list;
        if (recording)
            for (auto& call : recording->calls(op))
                list.push_back(std::move(call));
        return json_reply(res, 200, json::Value(std::move(list)));
    }
    // What the shell was asked to open, URLs and folders in call order: a test follows a sign-in's
    // address from here as the browser would.
    if (what == "opened") {
        if (req.method != "GET")
            return text(res, 405, "method not allowed");
        json::Array list;
        if (recording)
            for (auto& opened : recording->opened())
                list.push_back(std::move(opened));
        return json_reply(res, 200, json::Value(std::move(list)));
    }
    if (req.method != "POST")
        return text(res, 405, "method not allowed");
    json::Value body = json::Object{};
    if (req.body.find_first_not_of(" \t\r\n") != std::string::npos) {
        auto parsed = json::parse_value(req.body);
        if (!parsed)
            return text(res, 400, parsed.error().text());
        body = std::move(*parsed);
    }
    if (what == "window") {
        const json::Value* label = body.find("label");
        if (!label || !label->as_string())
            return text(res, 400, "a label is needed");
        auto session = sessions.open(*label->as_string());
        if (!session)
            return text(res, 400, session.error());
        if (recording)
            recording->add_web_view(session->webview_label, session->window_label);
        json::Object o;
        o["token"] = json::Value(session->token);
        o["label"] = json::Value(session->label);
        o["origin"] = json::Value(origin_of(*session));
        return json_reply(res, 200, json::Value(std::move(o)));
    }
    if (what == "dialog") {
        const json::Value* answers = body.find("answers");
        if (!answers || !answers->as_array())
            return text(res, 400, "answers must be a list");
        if (!recording)
            return text(res, 501, "dialogs are not scripted here");
        for (const auto& a : *answers->as_array())
            recording->feed(a);
        json::Object o;
        o["queued"] = json::Value(static_cast<std::uint64_t>(answers->as_array()->size()));
        return json_reply(res, 200, json::Value(std::move(o)));
    }
    if (what == "drag") {
        // The native drag event the window would send, so that tests can drop files on the page.
        const json::Value* type = body.find("type");
        auto kind = type && type->as_string() ? file_drag_type(*type->as_string()) : std::nullopt;
        if (!kind)
            return text(res, 400, "type must be enter, over, drop or leave");
        std::vector<std::string> paths;
        if (const json::Value* list = body.find("paths"); list && !list->is_null()) {
            if (!list->as_array())
                return text(res, 400, "paths must be a list");
            for (const auto& p : *list->as_array()) {
                if (!p.as_string())
                    return text(res, 400, "paths must be texts");
                paths.push_back(*p.as_string());
            }
        }
        auto coord = [&](std::string_view key) -> std::optional<std::int64_t> {
            const json::Value* v = body.find(key);
            if (!v || v->is_null())
                return 0;
            if (auto u = v->as_u64(); u && *u <= 1u << 30)
                return static_cast<std::int64_t>(*u);
            if (auto i = v->as_i64(); i && *i >= -(1 << 30))
                return *i;
            if (auto d = v->as_f64(); d && std::isfinite(*d) && std::abs(*d) <= 1 << 30)
                return static_cast<std::int64_t>(*d);
            return std::nullopt;
        };
        auto x = coord("x"), y = coord("y");
        if (!x || !y)
            return text(res, 400, "x and y must be numbers");
        if (!app.state<EventBus>())
            return text(res, 503, "no event channel");
        send(app, file_drop_event, file_drop(*kind, paths, *x, *y));
        return json_reply(res, 200, envelope(true, json::Value()));
    }
    if (what.starts_with("menu/")) {
        std::string id(what.substr(5));
        if (id.empty())
            return text(res, 400, "a menu item id is needed");
        if (app_locked() && id != command_names::app_lock_now)
            return text(res, 423, kLockedText);
        if (!options.menu_event)
            return text(res, 501, "no application menu");
        bool ran = on_loop([this, id] { options.menu_event(app, id); });
        if (!ran)
            return text(res, 503, "the application is stopping");
        return json_reply(res, 200, envelope(true, json::Value()));
    }
    text(res, 404, "not found");
}

} // namespace kesta::app
