#pragma once
// The plug-ins feature: the plug-in host around the data folder's registry once that opened, and
// what plug-ins do with the application's windows. Plug-in calls run on the command pool and its
// windows belong to the shell, so the feature has no thread of its own and an empty stop.
#include "library/state.hpp"
#include "plugins/host.hpp"
#include "road/feature.hpp"

#include "kesta/app/windows.hpp"
#include "kesta/base/result.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kesta::app {
class App;
class CommandRouter;
} // namespace kesta::app

namespace kesta::app::plugins {

// The application state and the shell's window host, each null while there is none. They may come
// after the features were composed (the serve shell registers its window host once its transport
// runs), so the feature asks for them each time.
using AppStateOf = std::function<std::shared_ptr<AppState>()>;

class PluginsFeature final : public Feature {
public:
    // `app` carries the events and the shell's services.
    PluginsFeature(App& app, AppStateOf app_state, WindowHostHandle windows);

    Result<void, std::string> declare(CommandRouter& router) override;
    // The registry opens in the background start, between the library's start and the AI bridge.
    void start() override {}
    std::vector<std::string> stop(Deadline) override { return {}; }

    // Opens the registry of the data folder and, once it opened, holds the host around it; the
    // error's display text otherwise, and no host.
    Result<std::shared_ptr<kesta::plugin::PluginRegistry>, std::string>
    open(const std::filesystem::path& data);
    // Holds `plugins` as the host, unless one is held already. The shells' page handlers find it
    // through the App too.
    void adopt(std::shared_ptr<PluginHost> plugins);

    App& app() const { return app_; }
    std::shared_ptr<AppState> app_state() const { return app_state_ ? app_state_() : nullptr; }
    // Null until the registry opened; without it every plug-in call fails.
    std::shared_ptr<PluginHost> plugin_host() const;
    std::shared_ptr<WindowHost> window_host() const { return windows_ ? windows_() : nullptr; }

private:
    App& app_;
    AppStateOf app_state_;
    WindowHostHandle windows_;
    mutable std::mutex mu_;
    std::shared_ptr<PluginHost> plugins_; // under mu_
};

} // namespace kesta::app::plugins
