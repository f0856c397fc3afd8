#pragma once
// The plug-ins feature: the plug-in host around the data folder's registry once that opened, and
// what plug-ins do with the application's windows, and the main window's events about them.
// Plug-in calls run on the command pool and its windows belong to the shell, so the feature has
// no thread of its own: its start opens the registry and the service windows, its stop ends what
// it hears of the library.
#include "plugins/host.hpp"
#include "road/events.hpp"
#include "road/feature.hpp"

#include "kesta/app/windows.hpp"
#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {
class CommandRouter;
class ShellServices;
} // namespace kesta::app

namespace kesta::app::plugins {

// "plugin-notify": a plug-in's note, with the name it goes by.
struct PluginNotify {
    std::string plugin_id;
    std::string name;
    std::string text;
};

// The application state, null while there is none. It may come after the features were composed,
// so the feature asks for it each time; empty: the context's.
using AppStateOf = std::function<std::shared_ptr<AppState>()>;

// Told of the host once the registry opened (the composition hands its registry to the plug-in
// scheme); empty: nobody.
using PublishHost = std::function<void(std::shared_ptr<PluginHost>)>;

class PluginsFeature final : public Feature {
public:
    // The context's window host may come after the features were composed (the serve shell
    // registers its own once its transport runs), so the feature asks for it each time, as it
    // does for `app_state`.
    explicit PluginsFeature(const FeatureContext& context, AppStateOf app_state = {},
                            PublishHost publish = {});

    Result<void, std::string> declare(CommandRouter& router) override;
    // Opens the data folder's registry (its place in the composition's order: after the library's
    // start, before the AI bridge), then forwards the library's changes to the plug-ins that read
    // items and starts the usable plug-ins' service windows. A failure says so on standard error.
    // Once only.
    void start() override;
    std::vector<std::string> stop(Deadline) override;

    // Opens the registry of the data folder and, once it opened, holds the host around it; the
    // error's display text otherwise, and no host.
    Result<std::shared_ptr<kesta::plugin::PluginRegistry>, std::string>
    open(const std::filesystem::path& data);
    // Holds `plugins` as the host, unless one is held already, and publishes it.
    void adopt(std::shared_ptr<PluginHost> plugins);

    const CurrentLibrary& library() const { return library_; }
    std::shared_ptr<AppState> app_state() const { return app_state_ ? app_state_() : library_.state(); }
    ShellServices& desktop() const { return *desktop_; }
    // Null until the registry opened; without it every plug-in call fails.
    std::shared_ptr<PluginHost> plugin_host() const;
    std::shared_ptr<WindowHost> window_host() const { return windows_ ? windows_() : nullptr; }

    // The main window's events: "plugins-changed", "plugin-select", "plugin-open-item",
    // "plugin-notify". (Serve mode's page hears of the plug-in windows it draws through its own
    // "page-window".)
    void plugins_changed() const { changed_.emit(); }
    void select(const std::vector<std::int64_t>& ids) const { select_.emit(ids); }
    void open_item(std::int64_t id) const { open_item_.emit(id); }
    void notify(const PluginNotify& note) const { notify_.emit(note); }

private:
    void open_and_run();

    CurrentLibrary library_;
    std::shared_ptr<ShellServices> desktop_;
    AppStateOf app_state_;
    WindowHostHandle windows_;
    PublishHost publish_;
    LibrarySwitches switches_;
    Event<void> changed_;
    Event<std::vector<std::int64_t>> select_;
    Event<std::int64_t> open_item_;
    Event<PluginNotify> notify_;
    mutable std::mutex mu_;
    std::shared_ptr<PluginHost> plugins_; // under mu_
    bool started_ = false;                // under mu_
    // Last: its listener, which reaches the windows, goes first.
    LibrarySwitches::Listening on_library_; // under mu_
};

} // namespace kesta::app::plugins

template <>
struct kesta::json::Record<kesta::app::plugins::PluginNotify> {
    using T = kesta::app::plugins::PluginNotify;
    static constexpr std::string_view name = "PluginNotify";
    static constexpr auto fields =
        StaticList{req("pluginId", &T::plugin_id), req("name", &T::name), req("text", &T::text)};
};
