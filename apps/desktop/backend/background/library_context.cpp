/*
 * Gathers from the App what library code needs, so that this code can work through one context
 * instead of the App itself. Most services are passed as functions that look them up when called,
 * while a few are fetched once during construction. The background work is passed the same way, as
 * callbacks built by app_work.
 */
#include "background/library_context.hpp"

#include "background/export_run.hpp"
#include "background/hooks.hpp"
#include "background/library_start.hpp"
#include "desktop/menu_language.hpp"
#include "library/applock.hpp"
#include "library/item_windows.hpp"
#include "library/state.hpp"

#include "kesta/app/app.hpp"

#include <utility>

namespace kesta::app {

namespace {

// Each callback holds the App by reference, so the App must outlive the returned work and any copy
// of it.
LibraryWork app_work(App& app) {
    return LibraryWork{
        .watch = [&app](const std::shared_ptr<LibCtx>& ctx,
                        const core::Folder& folder) { start_watcher(app, ctx, folder); },
        .scan = [&app](const std::shared_ptr<LibCtx>& ctx,
                       std::int64_t folder_id) { spawn_scan(app, std::move(ctx), folder_id); },
        .start_library = [&app](std::shared_ptr<LibCtx> ctx) { start_library(app, std::move(ctx)); },
        .spawn = [&app](std::string name, StopBody body) -> Result<void, std::string> {
            // The hooks are looked up on each call, so a thread starter registered after this
            // context was built is still used.
            return hooks_of(app)->spawn(app_threads(app).threads(), std::move(name), std::move(body));
        },
        .start_export = [&app](ExportRequest request) { return start_export(app, std::move(request)); },
        .export_hooks = [&app] { return export_hooks(app); },
    };
}

} // namespace

// The lambdas find their service at the time of use, so it may be registered later.
// `after.sidecars` is read right here, so SidecarWriters must be managed before this runs to be
// picked up.
LibraryContext::LibraryContext(App& app)
    : library(CurrentLibrary::StateOf([&app] { return app.state<AppState>(); }),
              EventSink([&app] { return app.state<EventBus>(); })),
      desktop(app.services_ptr()), loop(app.loop_ptr()), windows([&app] { return app.state<WindowHost>(); }),
      controls([&app] { return app.state<ShellControls>(); }),
      lock_of([&app] { return app.state<AppLock>(); }), item_windows(app::item_windows(app)),
      menu_language(app::menu_language(app)), transparency(transparency_cache(app)),
      capture_hotkey([&app] { return app.state<CaptureHotkey>(); }),
      after{.sidecars = app.state<SidecarWriters>(), .stars = nullptr, .threads = &app.threads().threads()},
      work(app_work(app)) {
    // The first caller's setting stays, as the library's start reads it.
    app.manage(std::make_shared<CaptureSetting>());
    // Read back from the App instead of keeping the object just made, because that one is not the
    // managed one when a setting was already there.
    capture_setting = app.state<CaptureSetting>();
}

} // namespace kesta::app
