#pragma once
// The global screen-capture shortcut (Ctrl+Alt+E here) and the command that switches it:
// `screenshot_shortcut_set` writes screenshot.json, updates screen capture's cached setting and
// registers or unregisters the shortcut.
#include "road/router.hpp"

#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kesta::app {

class AppState;

// The shortcut as the desktop's global shortcut service holds it; a press starts a capture
// through the handler installed with the service. Managed as state of the App by whoever owns
// the service (the GTK shell; headless runs register RecordingHotkey).
class CaptureHotkey {
public:
    virtual ~CaptureHotkey() = default;
    virtual bool registered() const = 0;
    virtual Result<void, std::string> register_key() = 0;
    virtual Result<void, std::string> unregister_key() = 0;
};

// Headless: keeps the registration in memory and counts calls; `fail_with` makes the next calls
// fail with that text.
class RecordingHotkey final : public CaptureHotkey {
public:
    bool registered() const override;
    Result<void, std::string> register_key() override;
    Result<void, std::string> unregister_key() override;

    void fail_with(std::optional<std::string> text);
    int register_calls() const;
    int unregister_calls() const;

private:
    mutable std::mutex mu_;
    bool registered_ = false;
    int registers_ = 0, unregisters_ = 0;
    std::optional<std::string> fail_;
};

// Screen capture's cached copy of the "shortcut on" setting, so that readers need not read the
// file again. Managed as state of the App.
class CaptureSetting {
public:
    std::optional<bool> get() const;
    void set(bool on);

private:
    mutable std::mutex mu_;
    std::optional<bool> on_;
};

// screenshot.json: {"shortcut": bool}, or the one-element array [bool]; other keys are ignored.
struct ScreenshotFile {
    bool shortcut = true;
};

// Registers the shortcut when `on` and it is not registered, unregisters it when not `on` and it
// is; otherwise does nothing. Fails with the service's text.
Result<void, std::string> set_capture_shortcut(CaptureHotkey& hotkey, bool on);

// The command's handler (synchronous, on the main loop), over the application state (null before
// setup), screen capture's cached setting and the shortcut service (null while none is registered).
void screenshot_shortcut_set(CommandCall& call, const AppState* state, CaptureSetting& setting,
                             CaptureHotkey* hotkey);

} // namespace kesta::app

template <>
struct kesta::json::Record<kesta::app::ScreenshotFile> {
    using T = kesta::app::ScreenshotFile;
    static constexpr std::string_view name = "Cfg";
    static constexpr auto fields = StaticList{req("shortcut", &T::shortcut)};
    static constexpr bool seq_form = true;
};
