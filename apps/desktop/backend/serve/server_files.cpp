// Files: the URI schemes' answers under a session, and the listings of the page-drawn choosers.
#include "serve/server_impl.hpp"

namespace kesta::app {

using namespace serve_http;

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

    // The responder's lambda shares ownership of the promise, so an answer given on another thread
    // still finds it alive.
    auto answer = std::make_shared<std::promise<Response>>();
    auto f = answer->get_future();
    schemes->handle(name, s.webview_label, std::move(request),
                    SchemeResponder([answer](Response r) { answer->set_value(std::move(r)); }));
    // Blocks this request's thread with no time limit, so handle must lead to exactly one answer:
    // a second set_value would throw.
    Response out = f.get();
    // Only a session with a plug-in host gets its kplugin answers rewritten; every other answer
    // goes out as the scheme gave it.
    if (name == "kplugin" && !s.plugin_host.empty())
        out = plugin_page_answer(s, std::move(out));

    set_common(res);
    send_scheme_answer(req, res, std::move(out));
}

void ServeServer::Impl::serve_browse(const Session& s, std::string_view query, const httplib::Request& req,
                                     httplib::Response& res) {
    // Only a page that may open dialogs browses, and only from its own origin: the listing names
    // the user's files.
    if (!origin_allowed(header(req, "Origin"), req.get_header_value("Host")))
        return text(res, 403, "forbidden origin");
    // This refusal travels as status 200 with a failed envelope, while the origin and lock
    // refusals around it are plain text with their own status.
    if (!PermissionTable::builtin().allowed(window_op::open_dialog, s.window_label, s.webview_label, true))
        return json_reply(res, 200, envelope(false, json::Value(not_allowed_text(window_op::open_dialog))));
    if (app_locked())
        return text(res, 423, kLockedText);
    std::string path;
    if (!query.empty()) {
        httplib::Params params;
        // Parsing also decodes percent escapes, so "path=%2Fhome" gives "/home".
        httplib::detail::parse_query_text(std::string(query), params);
        if (auto it = params.find("path"); it != params.end())
            path = it->second;
    }
    // A missing path and an empty "path=" both ask for the starting places.
    if (path.empty()) {
        std::string mountinfo;
        // If the mount table cannot be opened, mountinfo stays empty and starting_places works
        // from that.
        if (std::ifstream in("/proc/self/mountinfo"); in)
            mountinfo.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        auto places = json::to_value(starting_places(mountinfo));
        if (!places)
            return json_reply(res, 200, envelope(false, json::Value(places.error().text())));
        return json_reply(res, 200, envelope(true, std::move(*places)));
    }
    auto listing = list_folder(path);
    // A folder that cannot be listed is the one failure here that carries an error code beside its
    // message.
    if (!listing)
        return json_reply(res, 200,
                          envelope(Reply{false, json::Value(listing.error().message), listing.error().code}));
    auto v = json::to_value(*listing);
    if (!v)
        return json_reply(res, 200, envelope(false, json::Value(v.error().text())));
    json_reply(res, 200, envelope(true, std::move(*v)));
}

} // namespace kesta::app
