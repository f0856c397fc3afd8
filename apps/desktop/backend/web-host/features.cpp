#include "web-host/features.hpp"

#include "dorsk/feature.hpp"
#include "library/early_states.hpp"
#include "library/state.hpp"

#include "kesta/app/app.hpp"

#include <mutex>

namespace kesta::app {

std::vector<Feature*> FeatureSet::all() const {
    return {dorsk.get()};
}

FeatureSet& compose_features(App& app) {
    // Start-up composes once; the lock keeps two first calls from building two sets.
    static std::mutex mu;
    std::lock_guard lock(mu);
    if (auto found = app.state<FeatureSet>())
        return *found;
    auto set = std::make_shared<FeatureSet>();
    // The Dorsk state is the App's too: the star finder below the features reads it. One the App
    // has already (a test's) is the one used.
    app.manage(std::make_shared<Dorsk>());
    set->dorsk = std::make_shared<dorsk::DorskFeature>(app, app.state<AppState>(), app.state<Dorsk>());
    // The Drive upload records its deliveries through the App's Dorsk feature.
    app.manage(set->dorsk);
    stop_at_exit(app, set->dorsk);
    app.manage(set);
    return *set;
}

} // namespace kesta::app
