#pragma once
// Windows without a display, for serve mode under automation: an opened window is a label of the
// recording services (a page reaches it through a test session), and closing that label through
// the services tells on_window_event that the window is gone. Plug-in windows, services and
// inspector views are labels too; the page events evaluated in them go to their sessions' event
// streams (PluginPageEvents).
#include "kesta/app/app.hpp"

#include <memory>

namespace kesta::app {

class PluginPageEvents;

// Manages the host on the App when its services are the recording ones, feeding `events` (which
// the transport's streams read); otherwise nothing.
void use_headless_windows(App& app, std::shared_ptr<PluginPageEvents> events);

} // namespace kesta::app
