#include "web-host/features.hpp"

#include "dorsk/feature.hpp"
#include "ingest/feature.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/automation.hpp"
#include "library/state.hpp"

#include <mutex>

namespace kesta::app {

std::vector<Feature*> FeatureSet::all() const {
    return {dorsk.get(), ingest.get()};
}

FeatureSet& compose_features(App& app) {
    // Start-up composes once; the lock keeps two first calls from building two sets.
    static std::mutex mu;
    std::lock_guard lock(mu);
    if (auto found = app.state<FeatureSet>())
        return *found;
    auto set = std::make_shared<FeatureSet>();
    set->dorsk = dorsk::compose(app);
    {
        ingest::IngestSeams seams;
        // Under automation a finished run's eject is recorded, never sent to a real device.
        if (automation_requested())
            seams.volumes = ingest::recording_card_volumes();
        set->ingest = std::make_shared<ingest::IngestFeature>(app, app.state<AppState>(), std::move(seams));
        stop_at_exit(app, set->ingest);
    }
    app.manage(set);
    return *set;
}

} // namespace kesta::app
