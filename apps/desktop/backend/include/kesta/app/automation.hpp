#pragma once
// Whether tests drive the application. Header-only so that every level can ask.
#include <cstdlib>
#include <string_view>

namespace kesta::app {

// KESTA_AUTOMATION=1: tests drive the application (a WebDriver session may steer the GTK pages;
// serve mode records its services, answers dialogs from a queue and opens its test routes; card
// ejects are recorded, never sent to the system).
inline bool automation_requested() {
    const char* a = std::getenv("KESTA_AUTOMATION");
    return a && std::string_view(a) == "1";
}

} // namespace kesta::app
