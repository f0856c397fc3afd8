#pragma once
// The senders of events that take the App: the road's own events, typed, and the events still
// sent by name (road/pending_events.def) for the levels and features that have no handles yet
// (road/events.hpp). Each reaches the EventBus that the application manages (nothing is sent
// while none is); those named *_if_current first ask is_current for the library context their
// work belongs to, so work of a switched-away library stays silent.
#include "road/event_bus.hpp"
#include "road/road_events.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/json.hpp"
#include "library/state.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {

// The App's bus as an event sink.
EventSink event_sink(const App& app);

// A road event, typed.
template <class P>
void send(const App& app, const EventType<P>& type, const P& payload) {
    event_sink(app).send(type, payload);
}
void send(const App& app, const EventType<void>& type);

// An event sent by name: one of road/pending_events.def (or the road's own).
void emit(const App& app, EventName name, const json::Value& payload, Target target = Target::Every);
// Sends only while `ctx` is the current library context.
void emit_if_current(const App& app, const std::shared_ptr<LibCtx>& ctx, EventName name,
                     const json::Value& payload);

// Payloads that are records of other modules go out as their JSON form; one that cannot be
// written is dropped like any undeliverable event.
template <class T>
void emit_record(const App& app, EventName name, const T& record, Target target = Target::Every) {
    if (auto v = json::to_value(record))
        emit(app, name, *v, target);
}
template <class T>
void emit_record_if_current(const App& app, const std::shared_ptr<LibCtx>& ctx, EventName name,
                            const T& record) {
    if (!is_current(app, ctx))
        return;
    emit_record(app, name, record);
}

// "folders-status": the folder records.
inline void emit_folders_status_if_current(const App& app, const std::shared_ptr<LibCtx>& ctx,
                                           const std::vector<core::Folder>& folders) {
    if (is_current(app, ctx))
        send(app, road_events::folders_status, folders);
}
void emit_copy_progress_if_current(const App& app, const std::shared_ptr<LibCtx>& ctx, std::uint64_t done,
                                   std::uint64_t total);
void emit_warm_progress_if_current(const App& app, const std::shared_ptr<LibCtx>& ctx, std::int64_t folder_id,
                                   std::uint64_t done, std::uint64_t total);
void emit_library_changed_if_current(const App& app, const std::shared_ptr<LibCtx>& ctx);
void emit_library_changed(const App& app);
void emit_export_progress(const App& app, std::uint64_t done, std::uint64_t total);
// "dorsk://done" with the album job's summary, to the main window only: it carries the album's
// access code, and only the main window's album views read it.
template <class Done>
void emit_dorsk_done(const App& app, const Done& done) {
    emit_record(app, "dorsk://done", done, Target::Main);
}
// "menu-panel" to the main window: "sidebar", "inspector", "swap", "ins-side" or "ins-bottom".
void emit_menu_panel(const App& app, std::string_view panel);
void emit_merge_progress(const App& app, std::uint64_t done, std::uint64_t total);
void emit_similar_progress_if_current(const App& app, const std::shared_ptr<LibCtx>& ctx, std::uint64_t done,
                                      std::uint64_t total);
// Plug-in pages hear events through their own hook instead of the event channel: the script
// "window.__kestaEvent&&window.__kestaEvent({name, payload})", so a page without the hook ignores
// it. `send_plugin_event` evaluates it in the plug-in web view of that label, if any.
std::string plugin_event_script(std::string_view name, const json::Value& payload);
void send_plugin_event(const App& app, std::string_view label, std::string_view name,
                       const json::Value& payload);

// "detail-changed" {ids}.
void changed(const App& app, std::span<const std::int64_t> ids);

// The throttled progress callback of one folder scan. The app and the context must outlive the
// callback.
ScanProgress scan_progress(const App& app, std::shared_ptr<LibCtx> ctx, std::int64_t folder_id,
                           MonoClock clock = steady_ms);

// Whether the similar-groups job should go on: while its library is current.
bool similar_keep_going(const App& app, const std::shared_ptr<LibCtx>& ctx);

} // namespace kesta::app
