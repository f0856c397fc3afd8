#include "web-host/transport_start.hpp"

#include "background/library_start.hpp"
#include "background/services.hpp"
#include "commands/events.hpp"
#include "dorsk/feature.hpp"
#include "plugins/events.hpp"
#include "plugins/feature.hpp"
#include "plugins/windows.hpp"
#include "road/capture_shortcut.hpp"
#include "road/event_bus.hpp"
#include "road/run_events.hpp"
#include "web-host/features.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace kesta::app {

void start_feature_services(App& app, std::shared_ptr<LibCtx> ctx, const ShortcutService& shortcut) {
    // The features are composed here, above them; the exit stops them in the reverse of their start.
    FeatureSet& features = compose_features(app);
    const std::vector<std::shared_ptr<Feature>> order = features.start_order();
    const auto later = std::ranges::find_if(order, [&features](const std::shared_ptr<Feature>& f) {
        return f.get() == features.after_library();
    });
    start_in_order({order.begin(), later});
    // Albums left unfinished go on by themselves, whether a page is open or not: now, and in the
    // library a switch opens.
    features.dorsk->resume_unfinished();
    if (auto bus = app.state<EventBus>())
        bus->listen(std::string(command_events::library_switched.name),
                    [dorsk = features.dorsk](const json::Value&) { dorsk->resume_unfinished(); });
    ServiceStarts starts;
    starts.features_after_library = [after = std::vector<std::shared_ptr<Feature>>(later, order.end())] {
        start_in_order(after);
    };
    // Plug-ins open in the background start's own order, between the library's start and the AI
    // bridge; the feature holds the host.
    std::shared_ptr<plugins::PluginsFeature> plugin_feature = features.plugins;
    starts.plugins.open = [plugin_feature](App& a, const std::filesystem::path& data) {
        auto opened = plugin_feature->open(data);
        // The exit request reaches every usable plug-in's pages; nothing waits for them.
        if (opened)
            a.manage(std::make_shared<PluginEvents>(
                PluginEvents{[plugin_feature](std::string_view name, const json::Value& payload) {
                    plugins::emit_to_plugins(*plugin_feature, name, payload, std::nullopt);
                }}));
        return opened;
    };
    starts.plugins.service_ids = plugins::service_ids;
    starts.plugins.open_window = [plugin_feature](App&,
                                                  const PluginListing& entry) -> Result<void, std::string> {
        if (auto r = plugins::open_window(*plugin_feature, entry); !r)
            return fail(r.error());
        return {};
    };
    starts.plugins.emit = [plugin_feature](App&, std::string_view name, const json::Value& payload,
                                           std::string_view permission) {
        std::optional<kesta::plugin::Permission> required;
        if (permission == "items.read")
            required = kesta::plugin::Permission::ItemsRead;
        plugins::emit_to_plugins(*plugin_feature, name, payload, required);
    };
    starts.shortcut_service = shortcut;
    start_background_services(app, std::move(ctx), starts);
}

void start_library_services(App& app, std::shared_ptr<LibCtx> ctx, const ShortcutService& shortcut) {
    close_folder_locks(app, ctx);
    start_feature_services(app, std::move(ctx), shortcut);
}

Result<void, std::string> recording_shortcut_service(App& app) {
    app.manage(std::static_pointer_cast<CaptureHotkey>(std::make_shared<RecordingHotkey>()));
    return {};
}

} // namespace kesta::app
