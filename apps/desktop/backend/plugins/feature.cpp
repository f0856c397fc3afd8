/*
 * Runs the start and stop of the plug-ins and holds their host. start opens the registry, adopts a
 * host around it, listens for library changes and opens the service windows, in that order.
 * declare sets up the main window's events and registers the commands. The host, the started flag
 * and the listener share one mutex, which is released before other parts are called.
 */
#include "plugins/feature.hpp"

#include "plugins/events.hpp"
#include "plugins/plugin_manage.hpp"
#include "plugins/plugins.hpp"
#include "plugins/windows.hpp"
#include "road/router.hpp"

#include "kesta/base/diag.hpp"
#include "library/state.hpp"

#include <exception>
#include <utility>

namespace kesta::app::plugins {

PluginsFeature::PluginsFeature(const FeatureContext& context, AppStateOf app_state, PublishHost publish)
    : library_(context.library), desktop_(context.desktop), app_state_(std::move(app_state)),
      windows_(context.windows), publish_(std::move(publish)), switches_(context.switches) {}

void PluginsFeature::start() {
    {
        std::lock_guard lock(mu_);
        // Reading and setting the flag under one lock lets a single caller through. The flag stays
        // set when the start fails, so a later call does not try again.
        if (std::exchange(started_, true))
            return;
    }
    // Whatever the start throws ends the plug-ins' start only.
    try {
        open_and_run();
    } catch (const std::exception& e) {
        diag("plugin", "{}", e.what());
    } catch (...) {
        diag("plugin", "unknown exception");
    }
}

void PluginsFeature::open_and_run() {
    auto state = app_state();
    // Without an application state the registry is asked to open an empty path.
    auto registry = open(state ? state->data_dir : std::filesystem::path());
    if (!registry) {
        diag("plugin", "{}", registry.error());
        return;
    }
    {
        // Registered before the mutex is taken, since the listener itself reaches plugin_host,
        // which locks the same mutex.
        auto heard = switches_.listen_changes([this] {
            emit_to_plugins(*this, "libraryChanged", json::Value(), kesta::plugin::Permission::ItemsRead);
        });
        std::lock_guard lock(mu_);
        on_library_ = std::move(heard);
    }
    for (const auto& id : service_ids(**registry)) {
        auto listing = (*registry)->get(id);
        if (!listing || listing->error || !listing->granted || !listing->enabled)
            continue;
        // A window that fails to open is reported and the loop goes on with the next service.
        if (auto r = open_window(*this, *listing); !r)
            diag("plugin", "{}: {}", id, r.error());
    }
}

std::vector<std::string> PluginsFeature::stop(Deadline) {
    // Declared outside the locked block so that the listener ends after the mutex is released.
    // Ending it under the lock could block against a notification that is waiting for the host.
    LibrarySwitches::Listening heard;
    {
        std::lock_guard lock(mu_);
        heard = std::move(on_library_);
    }
    return {};
}

Result<void, std::string> PluginsFeature::declare(CommandRouter& router) {
    changed_ = router.event<void>(kPluginsChangedEvent, Target::Main);
    select_ = router.event<std::vector<std::int64_t>>("plugin-select", Target::Main);
    open_item_ = router.event<std::int64_t>("plugin-open-item", Target::Main);
    notify_ = router.event<PluginNotify>("plugin-notify", Target::Main);
    if (auto r = register_plugin_commands(router, *this); !r)
        return r;
    return register_plugin_manage_commands(router, *this);
}

Result<std::shared_ptr<kesta::plugin::PluginRegistry>, std::string>
PluginsFeature::open(const std::filesystem::path& data) {
    auto registry = kesta::plugin::PluginRegistry::open(data);
    if (!registry)
        return fail(registry.error().text());
    // If a host is already held, adopt keeps it and this new one is dropped.
    adopt(std::make_shared<PluginHost>(*registry));
    return std::move(*registry);
}

void PluginsFeature::adopt(std::shared_ptr<PluginHost> plugins) {
    {
        std::lock_guard lock(mu_);
        if (plugins_)
            return;
        plugins_ = plugins;
    }
    // Called without the mutex, so the receiver may ask for plugin_host. The early return above
    // means that a second adopt publishes nothing.
    if (publish_)
        publish_(std::move(plugins));
}

std::shared_ptr<PluginHost> PluginsFeature::plugin_host() const {
    std::lock_guard lock(mu_);
    return plugins_;
}

} // namespace kesta::app::plugins
