/*
 * Carries a plug-in page's messages to the command router and the answers back.
 * install_plugin_channel makes one Channel for each web view it is given and hands it to the
 * signal connection, which frees it. on_message turns a message into JSON, adds the channel's
 * labels and an origin check made at that moment, and calls the router. The responder keeps the
 * held reply and gives it to answer, which delivers it on the loop.
 */
#include "gtk/plugin_channel.hpp"

#include "gtk/script_reply.hpp"
#include "schemes/plugins.hpp"

#include "kesta/base/json.hpp"

#include <string_view>

namespace kesta::app::gtk {

namespace {

struct Channel {
    WebKitWebView* web; // cleared by GObject when the view goes
    std::string window_label;
    std::string webview_label;
    std::string origin; // "kplugin://<id>/", empty for a label that names no plug-in
    CommandRouter* router;
    MainLoop* loop;
};

bool at_own_origin(const Channel& c) {
    if (c.origin.empty() || !c.web)
        return false;
    const char* uri = webkit_web_view_get_uri(c.web);
    return uri && std::string_view(uri).starts_with(c.origin);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer p) {
    auto& c = *static_cast<Channel*>(p);
    // Held first, because the router may answer after this handler has returned.
    PendingReply pending = PendingReply::hold(reply, value);
    char* text = jsc_value_to_json(value, 0);
    // A value with no JSON form, such as undefined, is read as null and so ends as "bad message".
    auto parsed = json::parse_value(text ? std::string_view(text) : std::string_view("null"));
    g_free(text);
    if (!parsed || !parsed->is_object()) {
        answer(*c.loop, pending, Reply{false, json::Value("bad message")});
        return TRUE;
    }
    // The responder captures the loop and not c, since the channel may be freed before the answer
    // comes.
    MainLoop* loop = c.loop;
    c.router->call(CallContext{c.window_label, c.webview_label, at_own_origin(c)}, command_names::plugin_call,
                   std::move(*parsed),
                   Responder([loop, pending](Reply r) { answer(*loop, pending, std::move(r)); }));
    return TRUE;
}

} // namespace

void install_plugin_channel(WebKitUserContentManager* ucm, WebKitWebView* web, std::string window_label,
                            std::string webview_label, CommandRouter& router, MainLoop& loop) {
    // Read before webview_label is moved into the channel.
    auto id = id_from_label(webview_label);
    auto* c = new Channel{web,
                          std::move(window_label),
                          std::move(webview_label),
                          id ? "kplugin://" + *id + "/" : std::string(),
                          &router,
                          &loop};
    g_object_add_weak_pointer(G_OBJECT(web), reinterpret_cast<gpointer*>(&c->web));
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "kplugin", nullptr);
    g_signal_connect_data(
        ucm, "script-message-with-reply-received::kplugin", G_CALLBACK(on_message), c,
        +[](gpointer p, GClosure*) {
            auto* channel = static_cast<Channel*>(p);
            // A weak pointer left on a living view would later write into the freed channel.
            if (channel->web)
                g_object_remove_weak_pointer(G_OBJECT(channel->web),
                                             reinterpret_cast<gpointer*>(&channel->web));
            delete channel;
        },
        GConnectFlags(0));
}

} // namespace kesta::app::gtk
