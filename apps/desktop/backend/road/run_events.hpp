#pragma once
// What the application does when it is asked to exit and when it exits, and the states of other
// parts that the exit reaches: the plug-in windows and the folder locks. (The features stop
// themselves at the exit: web-host/features.cpp hands each to stop_at_exit.)
#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"

#include <functional>
#include <string_view>

namespace kesta::core {
class Library;
}

namespace kesta::app {

class App;

// Plug-in windows as the composition hands them to the transports: sends a page event to every
// open plug-in; empty: there are none.
struct PluginEvents {
    std::function<void(std::string_view name, const json::Value& payload)> emit_to_plugins;
};

// The folder-lock rows of the open library: sets every `unlocked` flag back to locked.
struct FolderLockReset {
    std::function<Result<void, core::CoreError>(core::Library&)> reset;
};

enum class RunEvent { ExitRequested, Exit };

// ExitRequested tells `plugins` "beforeExit"; Exit locks again every folder lock opened while the
// application ran.
void on_run_event(App& app, RunEvent event, const PluginEvents& plugins);

} // namespace kesta::app
