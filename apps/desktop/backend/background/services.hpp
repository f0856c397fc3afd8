#pragma once
// The background services of a running application, started once by setup in a fixed order after
// AppState is registered and the features that come before the library started (the collection
// server among them): cache janitor, volume monitor, the library's own start, the features that
// come after (the plug-ins, the AI bridge, the IPTC keyword loop), capture shortcut, transparency.
// A service that fails says so in one line on standard error (a thread that cannot be created is
// skipped without a word) and every other service starts all the same. The loops among them run
// on threads owned by the App (app_threads) or by a feature's group, which hears the App's stop:
// the exit requests it before it joins them.
#include "kesta/app/app.hpp"
#include "kesta/app/threads.hpp"
#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"
#include "library/state.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {

// The services whose code lives in their own modules; an empty slot is a service this build does
// not have yet, and its step is skipped.
struct ServiceStarts {
    // The features that start after the library's own start (the plug-ins, the AI bridge, the
    // keyword loop), in the composition's order; each reports its own failure.
    std::function<void()> features_after_library;
    // Adds the global shortcut service (and its ⌘⌥E handler); without it a managed CaptureHotkey
    // serves, and without that the shortcut is unavailable.
    std::function<Result<void, std::string>(App&)> shortcut_service;
};

// Whether the capture shortcut is on: the cached setting, else screenshot.json of the data folder
// (a missing, unreadable or invalid file counts as on), cached from then on.
bool capture_load_cfg(App& app);

void start_background_services(App& app, std::shared_ptr<LibCtx> ctx, const ServiceStarts& starts = {});

} // namespace kesta::app
