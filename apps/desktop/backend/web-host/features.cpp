#include "web-host/features.hpp"

#include "cull/feature.hpp"
#include "dorsk/feature.hpp"
#include "plugins/feature.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/windows.hpp"

#include <mutex>

namespace kesta::app {

std::vector<Feature*> FeatureSet::all() const {
    return {dorsk.get(), cull.get(), plugins.get()};
}

FeatureSet& compose_features(App& app) {
    // Start-up composes once; the lock keeps two first calls from building two sets.
    static std::mutex mu;
    std::lock_guard lock(mu);
    if (auto found = app.state<FeatureSet>())
        return *found;
    auto set = std::make_shared<FeatureSet>();
    set->dorsk = dorsk::compose(app);
    set->cull = std::make_shared<CullFeature>(app, app.state<AppState>(), std::make_shared<CullState>());
    set->plugins = std::make_shared<plugins::PluginsFeature>(
        app, [&app] { return app.state<AppState>(); }, [&app] { return app.state<WindowHost>(); });
    app.manage(set);
    return *set;
}

} // namespace kesta::app
