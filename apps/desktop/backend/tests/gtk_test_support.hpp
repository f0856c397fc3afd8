#pragma once
// For the GTK tests, whose loop thread is the test's own: turning the default main context until
// something holds, and a script's value in a web view as text.
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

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

// The script's value as text, evaluated in `world` (null: the page's own); none when it threw.
inline std::optional<std::string> eval_in(WebKitWebView* web, const std::string& script,
                                          const char* world = nullptr) {
    struct Out {
        bool done = false;
        std::optional<std::string> text;
    } out;
    webkit_web_view_evaluate_javascript(
        web, script.c_str(), -1, world, nullptr, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer p) {
            auto* o = static_cast<Out*>(p);
            GError* err = nullptr;
            JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
            if (v) {
                char* s = jsc_value_to_string(v);
                o->text = s ? s : "";
                g_free(s);
                g_object_unref(v);
            }
            if (err)
                g_error_free(err);
            o->done = true;
        },
        &out);
    pump_until([&] { return out.done; });
    return out.text;
}

} // namespace kesta::app::testing
