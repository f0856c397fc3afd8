#pragma once
// The senders of events that take the App, for the levels below the features: the road's own
// events and those the levels declare as handles (road/events.hpp), each sent typed. Each
// reaches the EventBus that the application manages (nothing is sent while none is); those named
// *_if_current first ask is_current for the library context their work belongs to, so work of a
// switched-away library stays silent.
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

// An event of the road or of a level, typed.
template <class P>
void send(const App& app, const EventType<P>& type, const std::type_identity_t<P>& payload) {
    event_sink(app).send(type, payload);
}
void send(const App& app, const EventType<void>& type);

// Sends only while `ctx` is the current library context, asked right before sending, so an
// event racing a library switch may still go out once.
template <class P>
void send_if_current(const App& app, const std::shared_ptr<LibCtx>& ctx, const EventType<P>& type,
                     const std::type_identity_t<P>& payload) {
    if (is_current(app, ctx))
        send(app, type, payload);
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
