#include "web-host/features.hpp"

#include "dorsk/feature.hpp"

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
    set->dorsk = dorsk::compose(app);
    app.manage(set);
    return *set;
}

} // namespace kesta::app
