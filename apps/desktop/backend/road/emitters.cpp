/*
 * Sends typed events through the bus the App holds, looked up anew for most sends, so a sender
 * works whether or not a bus is registered yet. The *_if_current senders ask is_current on the
 * calling thread just before sending, and drop the event when the context is no longer the open
 * one. Plug-in pages take another path: the event becomes a script text that the window host
 * evaluates.
 */
#include "road/emitters.hpp"

#include "kesta/app/windows.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/base/json_value.hpp"

namespace kesta::app {

EventSink event_sink(const App& app) {
    // The sink keeps a reference to the App, not the bus itself, so it must not outlive the App.
    return EventSink([&app] { return app.state<EventBus>(); });
}

void send(const App& app, const EventType<void>& type) {
    event_sink(app).send(type);
}

void emit_copy_progress_if_current(const App& app, const std::shared_ptr<LibCtx>& ctx, std::uint64_t done,
                                   std::uint64_t total) {
    if (is_current(app, ctx))
        send(app, road_events::copy_progress, Progress{done, total});
}

void emit_warm_progress_if_current(const App& app, const std::shared_ptr<LibCtx>& ctx, std::int64_t folder_id,
                                   std::uint64_t done, std::uint64_t total) {
    if (is_current(app, ctx))
        send(app, road_events::warm_progress, WarmProgress{done, total, folder_id});
}

void emit_library_changed_if_current(const App& app, const std::shared_ptr<LibCtx>& ctx) {
    if (is_current(app, ctx))
        send(app, road_events::library_changed);
}

void emit_library_changed(const App& app) {
    send(app, road_events::library_changed);
}

void emit_export_progress(const App& app, std::uint64_t done, std::uint64_t total) {
    send(app, road_events::export_progress, Progress{done, total});
}

void emit_menu_panel(const App& app, std::string_view panel) {
    send(app, road_events::menu_panel, std::string(panel));
}

void emit_merge_progress(const App& app, std::uint64_t done, std::uint64_t total) {
    send(app, road_events::merge_progress, Progress{done, total});
}

void emit_similar_progress_if_current(const App& app, const std::shared_ptr<LibCtx>& ctx, std::uint64_t done,
                                      std::uint64_t total) {
    if (is_current(app, ctx))
        send(app, road_events::similar_progress, Progress{done, total});
}

std::string plugin_event_script(std::string_view name, const json::Value& payload) {
    // Written by hand so that the name comes first whatever the object's key order.
    std::string text = "{\"name\":" + json::write_value(json::Value(name)) +
                       ",\"payload\":" + json::write_value(payload) + "}";
    // U+2028 and U+2029 end a line in older script parsers; JSON text holds them only inside
    // strings, where the escape means the same character.
    std::string script = "window.__kestaEvent&&window.__kestaEvent(";
    // Room for the text and the closing parenthesis. Each escape adds three characters beyond
    // this, which costs at most a reallocation.
    script.reserve(script.size() + text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // In UTF-8 the two separators are the bytes E2 80 A8 and E2 80 A9. The size check comes
        // before the reads of the next two bytes, so a text ending in E2 is copied as it is.
        if (text[i] == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
            (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            script += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            // Together with the loop's own increment this passes all three bytes: a separator at
            // index 10 becomes six characters, and copying resumes at index 13.
            i += 2;
            continue;
        }
        script += text[i];
    }
    script += ')';
    return script;
}

void send_plugin_event(const App& app, std::string_view label, std::string_view name,
                       const json::Value& payload) {
    if (auto host = app.state<WindowHost>())
        host->evaluate(label, plugin_event_script(name, payload));
}

void changed(const App& app, std::span<const std::int64_t> ids) {
    // An empty span is not filtered out: the event then goes out with an empty list.
    send(app, road_events::detail_changed, DetailChanged{{ids.begin(), ids.end()}});
}

ScanProgress scan_progress(const App& app, std::shared_ptr<LibCtx> ctx, std::int64_t folder_id,
                           MonoClock clock) {
    // The bus is taken once, here, so a bus registered later is not seen by this callback. The
    // predicate shares ownership of the context but holds the App by reference.
    return ScanProgress(
        app.state<EventBus>(), [&app, ctx = std::move(ctx)] { return is_current(app, ctx); }, folder_id,
        std::move(clock));
}

bool similar_keep_going(const App& app, const std::shared_ptr<LibCtx>& ctx) {
    return is_current(app, ctx);
}

} // namespace kesta::app
