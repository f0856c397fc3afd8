// The windows the main page draws and the plug-in frames inside it: their records, their pages
// with the bridge, their calls, page events and closing.
#include "serve/server_impl.hpp"

namespace kesta::app {

using namespace serve_http;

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

} // namespace kesta::app
