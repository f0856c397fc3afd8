#include "plugins/feature.hpp"

#include "plugins/plugin_manage.hpp"
#include "plugins/plugins.hpp"
#include "road/router.hpp"

#include <utility>

namespace kesta::app::plugins {

PluginsFeature::PluginsFeature(const FeatureContext& context, AppStateOf app_state, PublishHost publish)
    : library_(context.library), desktop_(context.desktop), app_state_(std::move(app_state)),
      windows_(context.windows), publish_(std::move(publish)) {}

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
    if (publish_)
        publish_(std::move(plugins));
}

std::shared_ptr<PluginHost> PluginsFeature::plugin_host() const {
    std::lock_guard lock(mu_);
    return plugins_;
}

} // namespace kesta::app::plugins
