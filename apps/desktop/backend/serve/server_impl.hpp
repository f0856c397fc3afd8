#pragma once
// Serve mode's server inside: the state one ServeServer holds and the small answers its routes
// share. Private to serve/: server.cpp starts, stops and routes; the routes live beside it by
// what they serve: server_pages.cpp (the page, its assets, session, commands, menu and test
// routes), server_events.cpp (event streams), server_windows.cpp (the windows the page draws and
// plug-in frames) and server_files.cpp (the URI schemes and folder listings).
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

namespace kesta::app::serve_http {

inline constexpr std::string_view kSchemes[] = {"thumb", "preview", "media", "pin", "kplugin"};
inline constexpr std::size_t kMaxBody = 64u << 20;
// What a route that the application lock holds back answers, with 423.
inline constexpr std::string_view kLockedText = "Zelvik Ateln is locked";

inline void set_common(httplib::Response& res) {
    // The label token stands in every address: never hand it to another site as a referrer.
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Content-Type-Options", "nosniff");
}

inline void text(httplib::Response& res, int status, std::string_view body) {
    res.status = status;
    set_common(res);
    res.set_header("Cache-Control", "no-store");
    set_body_as_is(res, std::string(body), "text/plain; charset=utf-8");
}

inline void json_reply(httplib::Response& res, int status, const json::Value& v) {
    res.status = status;
    set_common(res);
    res.set_header("Cache-Control", "no-store");
    set_body_as_is(res, json::write_value(v), "application/json");
}

// A command's answer: its bytes as they are, or the envelope.
inline void command_reply(httplib::Response& res, Reply r) {
    if (!r.ok || !r.bytes)
        return json_reply(res, 200, envelope(std::move(r)));
    res.status = 200;
    set_common(res);
    res.set_header("Cache-Control", "no-store");
    set_body_as_is(res, std::string(r.bytes->begin(), r.bytes->end()), "application/octet-stream");
}

// An answer the server gives itself, outside the command road.
inline json::Value envelope(bool ok, json::Value v) {
    return envelope(Reply{ok, std::move(v)});
}

inline std::string sse_event(std::string_view name, const json::Value& payload) {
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
inline void refuse_busy(httplib::Response& res) {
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
inline constexpr std::string_view kRootPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Zelvik Ateln</title></head>"
    "<body><h1>Zelvik Ateln</h1><p>This address needs the private part that the program printed when "
    "it started. Look in the terminal where <code>zelvik-kesta --serve</code> (or <code>make run</code>) "
    "runs for the line <code>Open http://127.0.0.1:&lt;port&gt;/s/&lt;token&gt;/ in a browser</code> "
    "and open that address.</p><p lang=\"vi\">Hãy mở địa chỉ đầy đủ mà chương trình đã in ra khi khởi "
    "động (dòng bắt đầu bằng <code>Open http://127.0.0.1</code>).</p></body></html>";

inline std::optional<std::string_view> header(const httplib::Request& req, const char* name) {
    auto it = req.headers.find(name);
    if (it == req.headers.end())
        return std::nullopt;
    return std::string_view(it->second);
}

} // namespace kesta::app::serve_http

template <>
struct kesta::json::Record<kesta::app::serve_http::PageMenuPick> {
    static constexpr std::string_view name = "PageMenuPick";
    static constexpr auto fields = StaticList{req("role", &kesta::app::serve_http::PageMenuPick::role),
                                              dflt("id", &kesta::app::serve_http::PageMenuPick::id)};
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
    serve_http::TabWindow tab;
    PageProtocol page;

    mutable std::mutex streams_mu;
    std::list<std::shared_ptr<serve_http::Stream>> streams; // in the order they opened
    bool stopping = false;

    // Commands waiting for their answer; stop() wakes them.
    std::mutex calls_mu;
    std::list<std::weak_ptr<serve_http::PendingCall>> calls;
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
    void open_stream(const Session& s, httplib::Response& res, const serve_http::Stream::Attach& attach);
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

} // namespace kesta::app
