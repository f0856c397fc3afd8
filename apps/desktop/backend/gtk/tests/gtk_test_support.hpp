#pragma once
// For the GTK tests, whose loop thread is the test's own: turning the default main context until
// something holds, and a script's value in a web view as text.
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace kesta::app::testing {

// Turns the default main context until `done` holds or `limit` has passed.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
    return true;
}

// What a script gave: its value as text, or the engine's message when it threw.
struct Evaluated {
    std::optional<std::string> value;
    std::string error;
};

// Evaluates `script` in `world` (null: the page's own) and waits for the answer.
inline Evaluated evaluate(WebKitWebView* web, const std::string& script, const char* world = nullptr) {
    struct Out {
        bool done = false;
        Evaluated got;
    } out;
    webkit_web_view_evaluate_javascript(
        web, script.c_str(), -1, world, nullptr, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer p) {
            auto* o = static_cast<Out*>(p);
            GError* err = nullptr;
            JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
            if (v) {
                char* s = jsc_value_to_string(v);
                o->got.value = s ? s : "";
                g_free(s);
                g_object_unref(v);
            }
            if (err) {
                o->got.error = err->message ? err->message : "";
                g_error_free(err);
            }
            o->done = true;
        },
        &out);
    pump_until([&] { return out.done; });
    return std::move(out.got);
}

// The script's value as text, evaluated in `world` (null: the page's own); none when it threw.
inline std::optional<std::string> eval_in(WebKitWebView* web, const std::string& script,
                                          const char* world = nullptr) {
    return evaluate(web, script, world).value;
}

} // namespace kesta::app::testing
