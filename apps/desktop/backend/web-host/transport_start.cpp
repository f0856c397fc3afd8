#include "web-host/transport_start.hpp"

#include "ai/app_side.hpp"
#include "background/library_start.hpp"
#include "background/services.hpp"
#include "collect/sink.hpp"
#include "commands/ingest.hpp"
#include "ingest/state.hpp"
#include "ingest/watcher.hpp"
#include "iptc/iptc_tags.hpp"
#include "kesta/app/automation.hpp"
#include "plugins/events.hpp"
#include "plugins/host.hpp"
#include "plugins/windows.hpp"
#include "road/capture_shortcut.hpp"
#include "road/run_events.hpp"
#include "web-host/features.hpp"

namespace kesta::app {

void start_feature_services(App& app, std::shared_ptr<LibCtx> ctx, const ShortcutService& shortcut) {
    install_auto_import(app);
    // The features are composed here, above them; each one's stop is an exit step of the App.
    for (Feature* feature : compose_features(app).all())
        feature->start();
    ServiceStarts starts;
    starts.collect = collect::start_collect;
    starts.plugins.open = [](App& a, const std::filesystem::path& data) {
        auto opened = plugins::open_host(a, data);
        // The exit request reaches every usable plug-in's pages; nothing waits for them.
        if (opened)
            a.manage(std::make_shared<PluginEvents>(
                PluginEvents{[&a](std::string_view name, const json::Value& payload) {
                    plugins::emit_to_plugins(a, name, payload, std::nullopt);
                }}));
        return opened;
    };
    starts.plugins.service_ids = plugins::service_ids;
    starts.plugins.open_window = [](App& a, const PluginListing& entry) -> Result<void, std::string> {
        if (auto r = plugins::open_window(a, entry); !r)
            return fail(r.error());
        return {};
    };
    starts.plugins.emit = [](App& a, std::string_view name, const json::Value& payload,
                             std::string_view permission) {
        std::optional<kesta::plugin::Permission> required;
        if (permission == "items.read")
            required = kesta::plugin::Permission::ItemsRead;
        plugins::emit_to_plugins(a, name, payload, required);
    };
    starts.ai_bridge = [](App& a, const std::filesystem::path& data) { return ai_bridge::start(a, data); };
    starts.iptc_loop = iptc_tags::run;
    starts.shortcut_service = shortcut;
    // Under automation a finished run's eject is recorded, never sent to a real device.
    starts.ingest_state =
        automation_requested() ? ingest::register_state_recording_ejects : ingest::register_state;
    starts.card_watcher = ingest::watch_cards;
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
