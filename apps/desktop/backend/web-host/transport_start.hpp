#pragma once
// The start of an opened library under either transport, as Seams::start_services.
#include "kesta/app/app.hpp"
#include "library/state.hpp"

#include "kesta/base/result.hpp"

#include <functional>
#include <memory>
#include <string>

namespace kesta::app {

namespace capture {
class CaptureFeature;
}

// What a transport offers as the global shortcut service (ServiceStarts::shortcut_service); its
// presses start captures of the composed capture feature it is handed.
using ShortcutService =
    std::function<Result<void, std::string>(App&, std::weak_ptr<capture::CaptureFeature>)>;

// The background services of an opened library, with the loops of the feature folders.
void start_feature_services(App& app, std::shared_ptr<LibCtx> ctx, const ShortcutService& shortcut = {});

// Closes the library's folder locks (and again at exit), then starts its background services.
void start_library_services(App& app, std::shared_ptr<LibCtx> ctx, const ShortcutService& shortcut = {});

// Headless runs keep the shortcut in memory (RecordingHotkey), so switching it works there too.
Result<void, std::string> recording_shortcut_service(App& app, std::weak_ptr<capture::CaptureFeature>);

} // namespace kesta::app
