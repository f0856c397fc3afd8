/*
 * Sorts window events by kind. A destroyed window is cleaned up after, and the main one also takes
 * other windows along; a gained focus may start a network rescan, with the time of the last one
 * kept in the shared state under its mutex. A lost focus does nothing.
 */
#include "background/window_events.hpp"

#include "background/hooks.hpp"
#include "background/library_start.hpp"
#include "library/item_windows.hpp"
#include "library/state.hpp"

namespace kesta::app {

namespace {

bool is_pin_label(std::string_view label) {
    return label.starts_with("pin-");
}

void destroyed(App& app, std::string_view label) {
    if (is_item_label(label)) {
        item_windows(app)->remove(label);
        return;
    }
    if (auto hooks = app.state<WindowGoneHooks>())
        hooks->gone(label);
    if (label == "main") {
        auto& services = app.services();
        for (const auto& other : services.window_labels())
            if (is_pin_label(other))
                (void)services.window_op(other, WindowOp::Destroy);
        // Needs its own pass, since "pinterest" lacks the dash of the "pin-" prefix.
        for (const auto& other : services.window_labels())
            if (other == "pinterest")
                (void)services.window_op(other, WindowOp::Destroy);
    }
}

void focused(App& app) {
    auto state = app.state<AppState>();
    if (!state)
        return;
    auto clock = hooks_of(app)->clock;
    // Held while the scans are started, so two focus events cannot both pass the test.
    std::lock_guard lk(state->last_focus_rescan_mu);
    const auto now = clock->now();
    if (now < state->last_focus_rescan)
        return;
    // The cast drops fractions, so 9.9 s counts as 9 and is still too early.
    if (std::chrono::duration_cast<std::chrono::seconds>(now - state->last_focus_rescan) < kFocusRescanEvery)
        return;
    // Set before the scans start, so the next focus event measures from this one.
    state->last_focus_rescan = now;
    rescan_network_folders(app, state->ctx());
}

} // namespace

void on_window_event(App& app, std::string_view label, WindowEvent event) {
    switch (event.kind) {
    case WindowEventKind::Destroyed:
        destroyed(app, label);
        break;
    case WindowEventKind::Focused:
        if (event.focused)
            focused(app);
        break;
    case WindowEventKind::Other:
        break;
    }
}

} // namespace kesta::app
