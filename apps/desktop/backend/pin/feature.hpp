#pragma once
// The pin windows' feature: the pins (pin/state.hpp) and the pictures the pin scheme serves of
// them, the window host their windows open through, and the watch thread ("pin-watch") that closes the
// windows whose file has gone, in a group of its own that stop() stops and joins.
#include "pin/state.hpp"
#include "road/feature.hpp"
#include "schemes/schemes.hpp"

#include "kesta/app/threads.hpp"
#include "kesta/app/windows.hpp"
#include "kesta/base/result.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {
class AppState;
class CommandRouter;
class ShellServices;
} // namespace kesta::app

namespace kesta::app::pin {

// What tests put in place of the feature's own parts; each empty member keeps the product's.
struct PinSeams {
    // The watch thread's sleep, false when a stop cut it short; empty: sleep_unless_stopped.
    std::function<bool(std::stop_token, std::chrono::milliseconds)> watch_sleep;
};

class PinFeature final : public Feature {
public:
    // The context's desktop closes the windows the watch finds gone; `windows` answers the shell's
    // window host (none: a shell that builds no windows, and pins then open none). The App's stop
    // also asks the watch to stop, at once.
    PinFeature(const FeatureContext& context, std::shared_ptr<Pins> pins, WindowHostHandle windows,
               PinSeams seams = {});

    Result<void, std::string> declare(CommandRouter& router) override;
    void start() override {}
    std::vector<std::string> stop(Deadline deadline) override;
    void abandon() override { threads_.abandon(); }

    const CurrentLibrary& library() const { return library_; }
    Pins& pins() const { return *pins_; }
    ShellServices& desktop() const { return *desktop_; }
    // The pin scheme's answer for the window `label`: its picture, or why there is none.
    Response picture(std::string_view label) const;
    // Forgets the pin of a window that is gone.
    void window_gone(std::string_view label) const;
    std::shared_ptr<WindowHost> windows() const { return windows_ ? windows_() : nullptr; }
    ThreadGroup& threads() { return threads_.group(); }

    // The monitor of "main", else the primary one, else 1440 × 900 at (0, 0).
    ScreenArea screen() const;
    // Opens a pin window and floats it on every workspace; the floating is queued and its outcome
    // never fails the call.
    Result<void, std::string> open_window(const WindowSpec& spec) const;
    // Starts "pin-watch" unless one runs.
    void start_watch();

private:
    std::shared_ptr<ShellServices> desktop_;
    CurrentLibrary library_;
    std::shared_ptr<Pins> pins_;
    WindowHostHandle windows_;
    PinSeams seams_;
    FeatureThreads threads_;
};

} // namespace kesta::app::pin
