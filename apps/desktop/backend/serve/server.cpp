// Serve mode's server: its start, its stop and the routing of each request to what it serves.
#include "serve/server_impl.hpp"

namespace kesta::app {

using namespace serve_http;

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

} // namespace kesta::app
