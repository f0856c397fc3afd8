/*
 * Starts what an opened library needs in a fixed order: folder locks are closed, the features that
 * don't wait for the library start, and the background services follow, carrying the remaining
 * features and the optional shortcut service as callbacks.
 */
#include "web-host/transport_start.hpp"

#include "background/library_start.hpp"
#include "background/services.hpp"
#include "road/capture_shortcut.hpp"
#include "web-host/features.hpp"

#include <algorithm>
#include <vector>

namespace kesta::app {

void start_feature_services(App& app, std::shared_ptr<LibCtx> ctx, const ShortcutService& shortcut) {
    // The features are composed here, above them; the exit stops them in the reverse of their start.
    FeatureSet& features = compose_features(app);
    const std::vector<std::shared_ptr<Feature>> order = features.start_order();
    // Splits the start order at the feature named by after_library: with A, B, C and B named, A
    // starts now and B, C later. If none matches, all of them start now.
    const auto later = std::ranges::find_if(order, [&features](const std::shared_ptr<Feature>& f) {
        return f.get() == features.after_library();
    });
    start_in_order({order.begin(), later});
    ServiceStarts starts;
    // Owns copies of the pointers, because `order` is gone once this function returns.
    starts.features_after_library = [after = std::vector<std::shared_ptr<Feature>>(later, order.end())] {
        start_in_order(after);
    };
    // An empty service leaves the start unset. The capture feature is held weakly, so the callback
    // doesn't keep it alive.
    if (shortcut)
        starts.shortcut_service = [shortcut, capture = std::weak_ptr(features.capture)](App& a) {
            return shortcut(a, capture);
        };
    start_background_services(app, std::move(ctx), starts);
}

void start_library_services(App& app, std::shared_ptr<LibCtx> ctx, const ShortcutService& shortcut) {
    close_folder_locks(app, ctx);
    start_feature_services(app, std::move(ctx), shortcut);
}

Result<void, std::string> recording_shortcut_service(App& app, std::weak_ptr<capture::CaptureFeature>) {
    app.manage(std::static_pointer_cast<CaptureHotkey>(std::make_shared<RecordingHotkey>()));
    return {};
}

} // namespace kesta::app
