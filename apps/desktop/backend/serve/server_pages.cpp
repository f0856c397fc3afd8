// The page's own routes: index.html, the assets, the session record, commands and page requests,
// the menu bar and, for tests only, the __test routes.
#include "serve/server_impl.hpp"

namespace kesta::app {

using namespace serve_http;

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
