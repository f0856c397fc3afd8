#pragma once
// The application-wide window-event handler, called on the loop thread for every event of every
// window: it tidies up after destroyed pin, main and Pinterest windows, and turns a gained focus
// into a rescan of the network folders at most once every 10 s.
#include "kesta/app/app.hpp"

#include <chrono>
#include <string_view>

namespace kesta::app {

inline constexpr std::chrono::seconds kFocusRescanEvery{10};

enum class WindowEventKind { Destroyed, Focused, Other };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::Other;
    bool focused = false; // for Focused: gained (true) or lost
};

void on_window_event(App& app, std::string_view label, WindowEvent event);

} // namespace kesta::app
