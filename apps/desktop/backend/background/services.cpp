#include "background/services.hpp"

#include "background/hooks.hpp"
#include "background/library_start.hpp"
#include "background/monitor.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/base/json.hpp"
#include "road/capture_shortcut.hpp"
#include "road/transparency.hpp"

#include <exception>
#include <fstream>
#include <iterator>

namespace kesta::app {
namespace fs = std::filesystem;

namespace {

// One step of the start: whatever it throws ends that step only, reported under its tag.
template <class F>
void isolated(std::string_view tag, F&& step) {
    try {
        std::forward<F>(step)();
    } catch (const std::exception& e) {
        diag(tag, "{}", e.what());
    } catch (...) {
        diag(tag, "unknown exception");
    }
}

void start_capture_shortcut(App& app, const ServiceStarts& starts) {
    if (starts.shortcut_service) {
        if (auto r = starts.shortcut_service(app); !r) {
            diag("capture", "global shortcut: {}", r.error());
            return;
        }
    }
    auto hotkey = app.state<CaptureHotkey>();
    if (!hotkey) {
        diag("capture", "global shortcut: {}", "global shortcut service unavailable");
        return;
    }
    if (!capture_load_cfg(app))
        return;
    if (auto r = set_capture_shortcut(*hotkey, true); !r)
        diag("capture", "register ⌘⌥E: {}", r.error());
}

} // namespace

bool capture_load_cfg(App& app) {
    app.manage(std::make_shared<CaptureSetting>());
    auto setting = app.state<CaptureSetting>();
    if (auto cached = setting->get())
        return *cached;
    bool on = true;
    if (auto state = app.state<AppState>()) {
        std::ifstream in(state->data_dir / "screenshot.json", std::ios::binary);
        if (in) {
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (auto file = json::from_json<ScreenshotFile>(text))
                on = file->shortcut;
        }
    }
    setting->set(on);
    return on;
}

void start_background_services(App& app, std::shared_ptr<LibCtx> ctx, const ServiceStarts& starts) {
    isolated("cache", [&] { spawn_cache_janitor(app); });
    isolated("volumes", [&] { spawn_volume_monitor(app); });
    isolated("library", [&] { start_library(app, std::move(ctx)); });
    isolated("features", [&] {
        if (starts.features_after_library)
            starts.features_after_library();
    });
    isolated("capture", [&] { start_capture_shortcut(app, starts); });
    isolated("vibrancy", [&] {
        if (load_transparency(app))
            apply_vibrancy(true);
    });
}

} // namespace kesta::app
