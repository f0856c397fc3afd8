/*
 * Ties the pins to the shell: it answers picture requests, opens windows and runs the thread that
 * looks for vanished files. The watching flag in the shared Pins says whether that thread runs;
 * start_watch sets it, and it is cleared when the watch ends or cannot start.
 */
#include "pin/feature.hpp"

#include "pin/pin.hpp"
#include "pin/pins.hpp"
#include "pin/scheme.hpp"

#include "kesta/app/shell_services.hpp"

#include <utility>

namespace kesta::app::pin {

PinFeature::PinFeature(const FeatureContext& context, std::shared_ptr<Pins> pins, WindowHostHandle windows,
                       PinSeams seams)
    : desktop_(context.desktop), library_(context.library), pins_(std::move(pins)),
      windows_(std::move(windows)), seams_(std::move(seams)), threads_(context.app_stop) {}

Result<void, std::string> PinFeature::declare(CommandRouter& router) {
    return register_pin_commands(router, *this);
}

std::vector<std::string> PinFeature::stop(Deadline deadline) {
    return threads_.stop_and_join(deadline);
}

Response PinFeature::picture(std::string_view label) const {
    return serve_pin(*pins_, library_.state().get(), label);
}

void PinFeature::window_gone(std::string_view label) const {
    if (label.starts_with("pin-"))
        pins_->forget(label);
}

ScreenArea PinFeature::screen() const {
    if (auto host = windows()) {
        if (auto main = host->monitor_of("main"))
            return *main;
        if (auto primary = host->primary_monitor())
            return *primary;
    }
    return {1440, 900, 0, 0};
}

Result<void, std::string> PinFeature::open_window(const WindowSpec& spec) const {
    auto host = windows();
    if (!host)
        return fail(std::string("windows are not available"));
    if (auto r = host->open_window(spec); !r)
        return r;
    host->float_on_all_spaces(spec.label);
    return {};
}

void PinFeature::start_watch() {
    // The exchange lets one of several overlapping calls through; the others find true and leave.
    if (pins_->watching.exchange(true))
        return;
    auto sleep = seams_.watch_sleep;
    if (!sleep)
        sleep = sleep_unless_stopped;
    // The thread takes its own shares of the desktop and the pins, so it reads no member of the
    // feature.
    auto started =
        threads_.start("pin-watch", [desktop = desktop_, pins = pins_, sleep](std::stop_token stop) {
            // When watch_once answers false it has already cleared watching, so that path returns
            // without a second store, which could undo the flag of a newer watcher.
            while (sleep(stop, kWatchEvery))
                if (!watch_once(*desktop, *pins))
                    return;
            // Stopped at the exit: the next start finds no watcher.
            pins->watching.store(false);
        });
    // Without this a failed start would block each later one.
    if (!started)
        pins_->watching.store(false);
}

} // namespace kesta::app::pin
