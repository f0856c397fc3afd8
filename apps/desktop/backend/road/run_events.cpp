#include "road/run_events.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/core/library_core.hpp"
#include "library/state.hpp"

namespace kesta::app {

void on_run_event(App& app, RunEvent event, const PluginEvents& plugins) {
    switch (event) {
    case RunEvent::ExitRequested:
        // The exit is not held back for the plug-ins.
        if (plugins.emit_to_plugins)
            plugins.emit_to_plugins("beforeExit", json::Value());
        return;
    case RunEvent::Exit:
        // A folder lock is open only while the application that opened it runs.
        if (auto state = app.state<AppState>()) {
            auto locks = app.state<FolderLockReset>();
            auto ctx = state->ctx();
            if (locks && locks->reset && ctx && ctx->lib) {
                if (auto r = locks->reset(*ctx->lib); !r)
                    diag("library", "folder locks: {}", r.error().text());
            }
        }
        return;
    }
}

} // namespace kesta::app
