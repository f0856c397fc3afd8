#pragma once
// The application-wide window-event handler, called on the loop thread for every event of every
// window: it tidies up after destroyed windows (the main one takes the pin and Pinterest windows
// with it; the features that keep a window's state forget it), and turns a gained focus into a
// rescan of the network folders at most once every 10 s.
#include "kesta/app/app.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

namespace kesta::app {

inline constexpr std::chrono::seconds kFocusRescanEvery{10};

enum class WindowEventKind { Destroyed, Focused, Other };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::Other;
    bool focused = false; // for Focused: gained (true) or lost
};

// What the features that keep a window's state do once a window is gone, each told every
// destroyed window's label: the composition adds one for each such feature, and the App holds
// the list.
class WindowGoneHooks {
public:
    using Hook = std::function<void(std::string_view label)>;
    void add(Hook hook) {
        std::lock_guard lk(mu_);
        hooks_.push_back(std::move(hook));
    }
    void gone(std::string_view label) const {
        std::vector<Hook> hooks;
        {
            std::lock_guard lk(mu_);
            hooks = hooks_;
        }
        for (const auto& hook : hooks)
            hook(label);
    }

private:
    mutable std::mutex mu_;
    std::vector<Hook> hooks_;
};

void on_window_event(App& app, std::string_view label, WindowEvent event);

} // namespace kesta::app
