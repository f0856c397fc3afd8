#include "web-host/features.hpp"

#include "ai/feature.hpp"
#include "collect/feature.hpp"
#include "desktop/menu_language.hpp"
#include "dorsk/feature.hpp"
#include "library/applock.hpp"
#include "library/state.hpp"
#include "road/run_events.hpp"

#include "kesta/app/app.hpp"

#include <mutex>

namespace kesta::app {

std::vector<Feature*> FeatureSet::all() const {
    return {dorsk.get(), collect.get(), ai.get()};
}

FeatureSet& compose_features(App& app) {
    // Start-up composes once; the lock keeps two first calls from building two sets.
    static std::mutex mu;
    std::lock_guard lock(mu);
    if (auto found = app.state<FeatureSet>())
        return *found;
    auto set = std::make_shared<FeatureSet>();
    set->dorsk = dorsk::compose(app);
    set->collect = std::make_shared<collect::CollectFeature>(app, app.state<AppState>(), app.state<AppLock>(),
                                                             menu_language(app));
    // The Pinterest window saves through the collection server's slot.
    app.manage(set->collect->server());
    set->ai = std::make_shared<ai_bridge::AiFeature>(app, app.state<AppState>(), app.state<AppLock>());
    // The exit declines the waiting card and stops the bridge's server through this.
    app.manage(std::static_pointer_cast<AiBridgeExit>(set->ai->bridge()));
    app.manage(set);
    return *set;
}

} // namespace kesta::app
