/*
 * Switches the capture shortcut in three steps: the choice goes to disk, then to the cached
 * setting, then to the hotkey service. A failure ends the command there and leaves the earlier
 * steps done, so an error answer does not mean that nothing changed. RecordingHotkey and
 * CaptureSetting each guard their fields with a mutex held for one call.
 */
#include "road/capture_shortcut.hpp"

#include "kesta/base/atomic_file.hpp"
#include "library/state.hpp"

namespace kesta::app {

bool RecordingHotkey::registered() const {
    std::lock_guard lk(mu_);
    return registered_;
}

Result<void, std::string> RecordingHotkey::register_key() {
    std::lock_guard lk(mu_);
    // Counted before the failure check, so refused attempts count too.
    ++registers_;
    if (fail_)
        return fail(*fail_);
    registered_ = true;
    return {};
}

Result<void, std::string> RecordingHotkey::unregister_key() {
    std::lock_guard lk(mu_);
    ++unregisters_;
    if (fail_)
        return fail(*fail_);
    registered_ = false;
    return {};
}

// The text stays in force until replaced; passing an empty optional lets later calls succeed
// again.
void RecordingHotkey::fail_with(std::optional<std::string> text) {
    std::lock_guard lk(mu_);
    fail_ = std::move(text);
}

int RecordingHotkey::register_calls() const {
    std::lock_guard lk(mu_);
    return registers_;
}

int RecordingHotkey::unregister_calls() const {
    std::lock_guard lk(mu_);
    return unregisters_;
}

std::optional<bool> CaptureSetting::get() const {
    std::lock_guard lk(mu_);
    // None until the first set(), which readers can tell apart from a stored off.
    return on_;
}

void CaptureSetting::set(bool on) {
    std::lock_guard lk(mu_);
    on_ = on;
}

Result<void, std::string> set_capture_shortcut(CaptureHotkey& hotkey, bool on) {
    bool registered = hotkey.registered();
    if (on && !registered)
        return hotkey.register_key();
    if (!on && registered)
        return hotkey.unregister_key();
    return {};
}

void screenshot_shortcut_set(CommandCall& call, const AppState* state, CaptureSetting& setting,
                             CaptureHotkey* hotkey) {
    auto on = call.arguments().get<bool>("on");
    if (!on)
        return call.responder.error_text(on.error().text());
    if (!state)
        return call.responder.error_text(app_not_ready_text);

    // Written whole through a temporary sibling: a torn file would read as "on" at the next start
    // and silently bring the global shortcut back.
    auto text = json::to_json(ScreenshotFile{*on});
    if (!text)
        return call.responder.error_text(text.error().text());
    if (auto w = write_file_atomic(state->data_dir / "screenshot.json", *text); !w)
        return call.responder.error_text(w.error().message());

    // Follows the write, so a failed write leaves the cached setting as it was.
    setting.set(*on);

    // Without a service the page gets an error, although file and cache already hold the new
    // choice.
    if (!hotkey)
        return call.responder.error_text("global shortcut service unavailable");
    if (auto r = set_capture_shortcut(*hotkey, *on); !r)
        return call.responder.error_text(r.error());
    call.responder.ok(json::Value(*on));
}

} // namespace kesta::app
