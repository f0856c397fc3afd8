/*
 * Answers loopback HTTP requests by passing each one to the router's "media" scheme and blocking
 * until the reply is there. start() binds first and then serves from one thread, with handlers
 * running on a small pool. The token map and the router pointer are shared between those handlers
 * and the shell's calls, under one mutex. A token from add_view goes into the address that base_of
 * builds, and handle() turns it back into the web view's label. The port is known only after
 * start(), so base_of gives an empty string before that.
 */
#include "gtk/media_listener.hpp"

#include "kesta/base/handles.hpp"
#include "road/bridge_secret.hpp"
#include "schemes/schemes.hpp"
#include "web-host/request_target.hpp"
#include "web-host/scheme_reply.hpp"

#include <fmt/core.h>
#include <httplib.h>

#include <algorithm>
#include <fcntl.h>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace kesta::app::gtk {

namespace {

// "no-store" keeps a passing refusal, such as the 503 before a router is set, from being cached
// and shown again later.
void plain(httplib::Response& res, int status, std::string_view body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::string(body), "text/plain; charset=utf-8");
}

} // namespace

struct MediaListener::Impl {
    httplib::Server http;
    std::thread thread;
    std::uint16_t port = 0;
    // Guards `views` and `router`. `port` needs no lock in the handlers, because start() writes it
    // before it creates the serving thread.
    mutable std::mutex mu;
    std::map<std::string, std::string, std::less<>> views; // token -> web view label
    SchemeRouter* router = nullptr;

    void handle(const httplib::Request& req, httplib::Response& res);
};

MediaListener::MediaListener() : impl_(std::make_unique<Impl>()) {}
MediaListener::~MediaListener() {
    stop();
}

Result<std::uint16_t, std::string> MediaListener::start() {
    Impl& m = *impl_;
    // A handler holds its pool thread until the router has answered, so at most eight requests are
    // in progress at once.
    m.http.new_task_queue = [] { return new httplib::ThreadPool(8); };
    m.http.set_tcp_nodelay(true);
    auto h = pass_unreadable_ranges(
        m.http, [&m](const httplib::Request& req, httplib::Response& res) { m.handle(req, res); });
    m.http.Get(".*", h);
    m.http.Options(".*", h);
    int p = m.http.bind_to_any_port("127.0.0.1");
    if (p <= 0)
        return fail(std::string("cannot listen on 127.0.0.1"));
    m.port = static_cast<std::uint16_t>(p);
    m.thread = std::thread([&m] { m.http.listen_after_bind(); });
    return m.port;
}

// Can be called again, or without a successful start(): the thread is then not joinable. The
// router is cleared only after the join, when the handlers have finished with it.
void MediaListener::stop() {
    if (impl_->thread.joinable()) {
        impl_->http.stop();
        impl_->thread.join();
    }
    set_router(nullptr);
}

void MediaListener::set_router(SchemeRouter* router) {
    std::lock_guard lk(impl_->mu);
    impl_->router = router;
}

std::string MediaListener::add_view(std::string_view label) {
    auto secret = BridgeSecret::generate();
    std::string token = secret ? secret->text().substr(0, 32) : std::string();
    if (token.empty())
        return token; // no randomness: the view gets no media base
    std::lock_guard lk(impl_->mu);
    impl_->views.insert_or_assign(token, std::string(label));
    return token;
}

void MediaListener::remove_view(std::string_view token) {
    std::lock_guard lk(impl_->mu);
    if (auto it = impl_->views.find(token); it != impl_->views.end())
        impl_->views.erase(it);
}

std::string MediaListener::base_of(std::string_view token) const {
    if (token.empty() || impl_->port == 0)
        return {};
    return fmt::format("http://127.0.0.1:{}/m/{}/", impl_->port, token);
}

std::string MediaListener::origin() const {
    return fmt::format("http://127.0.0.1:{}", impl_->port);
}

void MediaListener::Impl::handle(const httplib::Request& req, httplib::Response& res) {
    if (check_host(req.get_header_value("Host"), port).kind != HostKind::Loopback)
        return plain(res, 421, "misdirected request");
    if (req.method != "GET" && req.method != "HEAD")
        return plain(res, 405, "method not allowed");
    auto target = split_token_target(req.target, "/m/");
    if (!target || !target->rest)
        return plain(res, 401, "unauthorized");
    std::string label;
    SchemeRouter* schemes = nullptr;
    {
        // Label and router are copied out and the lock is released before the wait for the answer,
        // so a slow media read holds up neither add_view nor other requests.
        std::lock_guard lk(mu);
        // Tokens are compared through the map; they are random and as long as the label tokens of
        // serve mode.
        auto it = views.find(target->token);
        if (it == views.end())
            return plain(res, 401, "unauthorized");
        label = it->second;
        schemes = router;
    }
    if (!schemes)
        return plain(res, 503, "library not open");

    Request request;
    request.method = req.method;
    request.uri = fmt::format("media://localhost/{}", *target->rest);
    if (!target->query.empty())
        request.uri += fmt::format("?{}", target->query);
    for (const auto& [k, v] : req.headers)
        request.headers.emplace_back(k, v);
    // The responder shares ownership of the promise, so it may be called from another thread or
    // before handle() returns. It is good for one call: a second set_value would throw.
    auto answer = std::make_shared<std::promise<Response>>();
    auto f = answer->get_future();
    schemes->handle("media", label, std::move(request),
                    SchemeResponder([answer](Response r) { answer->set_value(std::move(r)); }));
    Response out = f.get();

    send_scheme_answer(req, res, std::move(out));
}

} // namespace kesta::app::gtk
