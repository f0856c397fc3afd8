// The GTK shell's message bridge: the page's messages over the script-message handler "kesta"
// go to the page protocol and its answers back as reply envelopes; events go to the page by
// evaluating window.__KESTA__.emit(...).
#include "gtk/script_reply.hpp"
#include "gtk/shell_impl.hpp"

#include <fmt/core.h>

namespace kesta::app::gtk {

namespace {

constexpr std::string_view kAppPrefix = "zelvik://app/";

std::string js_string(std::string_view s) {
    return json::write_value(json::Value(s));
}

} // namespace

gboolean Shell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer p) {
    static_cast<View*>(p)->shell->message(*static_cast<View*>(p), value, reply);
    return TRUE;
}

void Shell::message(View& v, JSCValue* value, WebKitScriptMessageReply* reply) {
    PendingReply pending = PendingReply::hold(reply, value);
    char* text = jsc_value_to_json(value, 0);
    auto parsed = json::parse_value(text ? std::string_view(text) : std::string_view("null"));
    g_free(text);
    if (!parsed || !parsed->is_object())
        return answer(*loop, pending, Reply{false, json::Value("bad message")});
    // Our own page in the top frame holds the secret; anything else counts as foreign, and the
    // permission table refuses foreign callers.
    const char* uri = webkit_web_view_get_uri(v.web);
    bool own_page = uri && std::string_view(uri).starts_with(kAppPrefix);
    const json::Value* secret = parsed->find("secret");
    bool local =
        own_page && v.secret && secret && secret->as_string() && v.secret->matches(*secret->as_string());
    if (!page)
        return answer(*loop, pending, Reply{false, json::Value(app_not_ready_text)});
    page->handle(CallContext{v.label, v.web_label, local}, *parsed,
                 Responder([this, pending](Reply r) { answer(*loop, pending, std::move(r)); }));
}

void Shell::evaluate(std::string_view label, std::string script) {
    if (!loop->is_loop_thread()) {
        loop->post([this, l = std::string(label), script = std::move(script)]() mutable {
            evaluate(l, std::move(script));
        });
        return;
    }
    if (WebKitWebView* web = web_of(label))
        webkit_web_view_evaluate_javascript(web, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
}

void Shell::attach_sink(View& v) {
    const auto& bus = run.bus;
    if (!bus || v.sink)
        return;
    v.sink = bus->add_sink(
        v.label, v.web_label, [this, label = v.web_label](std::string_view name, const json::Value& payload) {
            std::string script =
                fmt::format("window.__KESTA__&&window.__KESTA__.emit&&window.__KESTA__.emit({},{})",
                            js_string(name), json::write_value(payload));
            loop->post([this, label, script = std::move(script)] { evaluate(label, script); });
        });
}

} // namespace kesta::app::gtk
