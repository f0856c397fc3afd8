#include "web-host/features.hpp"

#include "ai/feature.hpp"
#include "background/hooks.hpp"
#include "background/library_start.hpp"
#include "background/services.hpp"
#include "background/window_events.hpp"
#include "capture/feature.hpp"
#include "collect/feature.hpp"
#include "convert/feature.hpp"
#include "cull/feature.hpp"
#include "desktop/edit_after.hpp"
#include "desktop/menu_language.hpp"
#include "desktop/sidecar_writers.hpp"
#include "dorsk/feature.hpp"
#include "dorsk/final_review.hpp"
#include "dorsk/stars.hpp"
#include "drive/feature.hpp"
#include "drive/state.hpp"
#include "ingest/feature.hpp"
#include "iptc/feature.hpp"
#include "library/applock.hpp"
#include "library/state.hpp"
#include "pin/feature.hpp"
#include "pinterest/feature.hpp"
#include "plugins/events.hpp"
#include "plugins/feature.hpp"
#include "road/client_seams.hpp"
#include "road/event_bus.hpp"
#include "road/run_events.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/automation.hpp"
#include "kesta/app/windows.hpp"

#include <mutex>

namespace kesta::app {

std::vector<Feature*> FeatureSet::all() const {
    return {dorsk.get(),   ingest.get(), convert.get(), drive.get(),     cull.get(),    plugins.get(),
            collect.get(), ai.get(),     pin.get(),     pinterest.get(), capture.get(), iptc.get()};
}

std::vector<std::shared_ptr<Feature>> FeatureSet::start_order() const {
    return {dorsk, ingest, convert, drive, cull, pin, pinterest, capture, collect, plugins, ai, iptc};
}

const Feature* FeatureSet::after_library() const {
    return plugins.get();
}

void start_in_order(std::span<const std::shared_ptr<Feature>> features) {
    for (const auto& feature : features)
        feature->start();
}

void stop_in_reverse_at_exit(App& app, std::span<const std::shared_ptr<Feature>> features) {
    for (const auto& feature : features)
        stop_at_exit(app, feature);
}

capture::CaptureHost capture_host(App& app) {
    return capture::CaptureHost{
        .watch = [&app](const std::shared_ptr<LibCtx>& ctx,
                        const core::Folder& folder) { start_watcher(app, ctx, folder); },
        .shortcut_on = [&app] { return capture_load_cfg(app); },
    };
}

ingest::IngestHost ingest_host(App& app) {
    auto source_added = [&app](const std::shared_ptr<LibCtx>& ctx, const core::Folder& folder) {
        start_watcher(app, ctx, folder);
        spawn_scan(app, ctx, folder.id);
    };
    // The importer runs in the library's runtime, on the background work's spawner and clock.
    auto env_of = [source_added](const BackgroundHooks& hooks) {
        auto_import::Env env;
        env.spawn = hooks.spawn;
        env.source_added = source_added;
        env.now = [clock = hooks.clock] { return clock->now(); };
        return env;
    };
    return ingest::IngestHost{
        .source_added = source_added,
        .install_auto_import =
            [&app, env_of](ingest::IngestFeature& feature) {
                auto hooks = std::make_shared<BackgroundHooks>(*hooks_of(app));
                // The feature is the App's (its set is) and outlives every library's start.
                hooks->auto_import = [f = &feature, env_of](App& a, const std::shared_ptr<LibCtx>& ctx) {
                    return f->apply_auto_import(ctx, env_of(*hooks_of(a)));
                };
                // Hooks of their own (tests) are kept: they say themselves whether a library imports.
                (void)app.manage(std::move(hooks));
            },
        .restart_auto_import = [&app,
                                env_of](ingest::IngestFeature& feature,
                                        const std::shared_ptr<LibCtx>& ctx) -> Result<void, std::string> {
            auto hooks = hooks_of(app);
            if (hooks->auto_import)
                return hooks->auto_import(app, ctx);
            return feature.apply_auto_import(ctx, env_of(*hooks));
        },
    };
}

namespace {

// What the collection asks of `app`: the loop for its dialogs, the watcher and scan of a folder it adds.
collect::CollectHost collect_host(App& app) {
    return collect::CollectHost{
        .loop = app.loop_ptr(),
        .watch = [&app](const std::shared_ptr<LibCtx>& ctx,
                        const core::Folder& folder) { start_watcher(app, ctx, folder); },
        .scan = [&app](const std::shared_ptr<LibCtx>& ctx,
                       std::int64_t folder_id) { spawn_scan(app, ctx, folder_id); },
    };
}

} // namespace

FeatureSet& compose_features(App& app, FeatureOverrides given) {
    // Start-up composes once; the lock keeps two first calls from building two sets.
    static std::mutex mu;
    std::lock_guard lock(mu);
    if (auto found = app.state<FeatureSet>())
        return *found;
    auto set = std::make_shared<FeatureSet>();
    // The shell may register its window host after this (serve mode does, with its transport).
    const WindowHostHandle windows = [&app] { return app.state<WindowHost>(); };
    // What the features that take a context are handed of the App: its state, lock and bus are
    // the App's by now.
    const FeatureContext context(app);
    {
        // The Dorsk state is the feature's alone; a test's client seams keep the pairing off the keyring.
        dorsk::DorskSeams seams;
        if (auto clients = app.state<DorskClientSeams>())
            seams.make_client = clients->make_client;
        set->dorsk =
            std::make_shared<dorsk::DorskFeature>(context, std::make_shared<Dorsk>(), std::move(seams));
    }
    // What an edit hands on: the App's sidecar writers, the Dorsk feature's star finder.
    const EditAfterEffects after{.sidecars = app.state<SidecarWriters>(),
                                 .stars = std::make_shared<dorsk::StarsSinks>(dorsk::star_sinks(*set->dorsk)),
                                 .threads = &app.threads().threads()};
    {
        ingest::IngestSeams seams;
        // Under automation a finished run's eject is recorded, never sent to a real device.
        if (automation_requested())
            seams.volumes = ingest::recording_card_volumes();
        set->ingest = std::make_shared<ingest::IngestFeature>(context, ingest_host(app), std::move(seams));
    }
    // The writers are the App's: start-up registers them before any transport composes.
    set->convert = std::make_shared<convert::ConvertFeature>(context, app.state<SidecarWriters>());
    // The Drive state is the feature's alone; a test's App says how its client is put together.
    // The album's delivery goes to the Dorsk service.
    auto drive_state = std::make_shared<Drive>();
    if (auto seams = app.state<DriveClientSeams>())
        drive_state->parts = *seams;
    set->drive = std::make_shared<drive::DriveFeature>(
        context, std::move(drive_state),
        [feature = set->dorsk](core::Library& lib, std::int64_t album, std::string_view link, bool originals,
                               std::int64_t files, std::int64_t bytes) {
            dorsk::delivered(*feature, lib, album, link, originals, files, bytes);
        });
    set->cull = std::make_shared<CullFeature>(context, std::make_shared<CullState>());
    // The transports reach the host, and the plug-in scheme its registry, through the feature.
    set->plugins =
        std::make_shared<plugins::PluginsFeature>(context, [&app] { return app.state<AppState>(); });
    set->collect = std::make_shared<collect::CollectFeature>(context, collect_host(app));
    // An edit the assistant made hands on what the user's own edits do.
    set->ai = std::make_shared<ai_bridge::AiFeature>(
        context,
        ai_bridge::EditFollowUps{
            .stars = [after](const std::shared_ptr<LibCtx>& ctx,
                             std::vector<std::int64_t> ids) { after.stars_after(ctx, std::move(ids)); },
            .sidecars = [after](const std::shared_ptr<LibCtx>& ctx,
                                std::vector<std::int64_t> ids) { after.sidecars_after(ctx, std::move(ids)); },
        });
    set->pin = std::make_shared<pin::PinFeature>(context, std::make_shared<Pins>(), windows);
    set->pinterest = std::make_shared<pinterest::PinterestFeature>(context, std::make_shared<Pinterest>());
    // A pin or Pinterest window that goes takes its record with it.
    app.manage(std::make_shared<WindowGoneHooks>());
    if (auto hooks = app.state<WindowGoneHooks>()) {
        hooks->add([pins = set->pin](std::string_view label) { pins->window_gone(label); });
        hooks->add([pinterest = set->pinterest](std::string_view label) { pinterest->window_gone(label); });
    }
    // A test hands in its capture with seams of its own; that one is used.
    set->capture = std::move(given.capture);
    if (!set->capture)
        set->capture = std::make_shared<capture::CaptureFeature>(context, capture_host(app));
    set->iptc = std::make_shared<iptc_tags::IptcFeature>(context);
    stop_in_reverse_at_exit(app, set->start_order());
    app.manage(set);
    return *set;
}

PluginEvents plugin_events(const FeatureSet& features) {
    return PluginEvents{[plugins = features.plugins](std::string_view name, const json::Value& payload) {
        plugins::emit_to_plugins(*plugins, name, payload, std::nullopt);
    }};
}

std::function<Response(std::string_view label)> pin_pictures(const FeatureSet& features) {
    return [pin = features.pin](std::string_view label) { return pin->picture(label); };
}

std::function<std::shared_ptr<PluginRegistry>()> plugin_registry(const FeatureSet& features) {
    return [plugins = features.plugins]() -> std::shared_ptr<PluginRegistry> {
        auto host = plugins->plugin_host();
        return host ? host->shared_registry() : nullptr;
    };
}

SchemeRouter::Options scheme_options(const FeatureSet& features) {
    SchemeRouter::Options options;
    options.pin_pictures = pin_pictures(features);
    options.plugins = plugin_registry(features);
    return options;
}

} // namespace kesta::app
