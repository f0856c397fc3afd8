#include "web-host/features.hpp"

#include "convert/feature.hpp"
#include "desktop/sidecar_writers.hpp"
#include "dorsk/feature.hpp"
#include "dorsk/final_review.hpp"
#include "drive/feature.hpp"

#include "kesta/app/app.hpp"

#include <mutex>

namespace kesta::app {

std::vector<Feature*> FeatureSet::all() const {
    return {dorsk.get(), convert.get(), drive.get()};
}

FeatureSet& compose_features(App& app) {
    // Start-up composes once; the lock keeps two first calls from building two sets.
    static std::mutex mu;
    std::lock_guard lock(mu);
    if (auto found = app.state<FeatureSet>())
        return *found;
    auto set = std::make_shared<FeatureSet>();
    set->dorsk = dorsk::compose(app);
    // The writers are the App's: start-up registers them before any transport composes.
    set->convert = std::make_shared<convert::ConvertFeature>(app, app.state<SidecarWriters>());
    stop_at_exit(app, set->convert);
    // The Drive state stays the App's too (start-up registers it, tests hand theirs in); the
    // album's delivery goes to the Dorsk service.
    app.manage(std::make_shared<Drive>());
    set->drive = std::make_shared<drive::DriveFeature>(
        app, app.state<Drive>(),
        [&app](core::Library& lib, std::int64_t album, std::string_view link, bool originals,
               std::int64_t files,
               std::int64_t bytes) { dorsk::delivered(app, lib, album, link, originals, files, bytes); });
    stop_at_exit(app, set->drive);
    app.manage(set);
    return *set;
}

} // namespace kesta::app
