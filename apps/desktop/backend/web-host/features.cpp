#include "web-host/features.hpp"

#include "capture/feature.hpp"
#include "dorsk/feature.hpp"
#include "library/applock.hpp"
#include "library/early_states.hpp"
#include "library/pins.hpp"
#include "library/state.hpp"
#include "pin/feature.hpp"
#include "pinterest/feature.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/windows.hpp"

#include <mutex>

namespace kesta::app {

namespace {

// The App's feature of type F, else the one `make` builds, registered with the App.
template <class F, class Make>
std::shared_ptr<F> kept_or(App& app, Make make) {
    if (auto found = app.state<F>())
        return found;
    std::shared_ptr<F> made = make();
    app.manage(made);
    return made;
}

} // namespace

std::vector<Feature*> FeatureSet::all() const {
    return {dorsk.get(), pin.get(), pinterest.get(), capture.get()};
}

FeatureSet& compose_features(App& app) {
    // Start-up composes once; the lock keeps two first calls from building two sets.
    static std::mutex mu;
    std::lock_guard lock(mu);
    if (auto found = app.state<FeatureSet>())
        return *found;
    auto set = std::make_shared<FeatureSet>();
    set->dorsk = dorsk::compose(app);
    // The pins and the Pinterest list stay the App's too: the schemes, the window events, the lock
    // commands and the shell read them there.
    app.manage(std::make_shared<Pins>());
    app.manage(std::make_shared<Pinterest>());
    // The shell may register its window host after this (serve mode does, with its transport).
    const WindowHostHandle windows = [&app] { return app.state<WindowHost>(); };
    set->pin = kept_or<pin::PinFeature>(
        app, [&] { return std::make_shared<pin::PinFeature>(app, app.state<Pins>(), windows); });
    stop_at_exit(app, set->pin);
    set->pinterest = kept_or<pinterest::PinterestFeature>(app, [&] {
        return std::make_shared<pinterest::PinterestFeature>(app, app.state<Pinterest>(),
                                                             app.state<AppState>(), windows);
    });
    set->capture = kept_or<capture::CaptureFeature>(app, [&] {
        return std::make_shared<capture::CaptureFeature>(app, app.state<AppLock>(), app.state<AppState>());
    });
    stop_at_exit(app, set->capture);
    app.manage(set);
    return *set;
}

} // namespace kesta::app
