#pragma once
// The global capture shortcut Ctrl+Alt+E through keybinder, which grabs keys on the X11 display;
// on any other display (Wayland) registering fails with "global shortcuts need X11".
#include "road/capture_shortcut.hpp"

#include "kesta/app/app.hpp"

#include <functional>
#include <memory>

namespace kesta::app::capture {
class CaptureFeature;
}

namespace kesta::app::gtk {

inline constexpr const char* kCaptureKeys = "<Control><Alt>E";

class KeybinderHotkey final : public CaptureHotkey {
public:
    // `on_press` runs on the GTK main thread for each press (keybinder reports no releases).
    explicit KeybinderHotkey(std::function<void()> on_press);
    ~KeybinderHotkey() override;

    bool registered() const override;
    Result<void, std::string> register_key() override;
    Result<void, std::string> unregister_key() override;

private:
    std::function<void()> on_press_;
    // Touched only on the GTK main thread.
    bool bound_ = false;
};

// The start order's shortcut service: manages a KeybinderHotkey whose presses start captures of
// `feature` (the composition's).
Result<void, std::string> start_shortcut_service(App& app, std::weak_ptr<capture::CaptureFeature> feature);

} // namespace kesta::app::gtk
