#include "plugins/feature.hpp"

#include "plugins/plugin_manage.hpp"
#include "plugins/plugins.hpp"

#include "kesta/app/app.hpp"

#include <utility>

namespace kesta::app::plugins {

PluginsFeature::PluginsFeature(App& app, AppStateOf app_state, WindowHostHandle windows)
    : app_(app), app_state_(std::move(app_state)), windows_(std::move(windows)) {}

Result<void, std::string> PluginsFeature::declare(CommandRouter& router) {
    if (auto r = register_plugin_commands(router, *this); !r)
        return r;
    return register_plugin_manage_commands(router, *this);
}

Result<std::shared_ptr<kesta::plugin::PluginRegistry>, std::string>
PluginsFeature::open(const std::filesystem::path& data) {
    auto registry = kesta::plugin::PluginRegistry::open(data);
    if (!registry)
        return fail(registry.error().text());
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
    app_.manage(std::move(plugins));
}

std::shared_ptr<PluginHost> PluginsFeature::plugin_host() const {
    std::lock_guard lock(mu_);
    return plugins_;
}

} // namespace kesta::app::plugins
