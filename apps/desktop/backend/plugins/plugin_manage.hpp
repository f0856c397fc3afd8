#pragma once
// The commands with which the main window manages installed plug-ins: list, stage, commit and
// cancel an install, grant, enable, pin, uninstall, and show the plug-ins folder. Each calls one
// registry operation, then brings the plug-in's windows in line and tells the main window
// "plugins-changed"; a refusal is the registry's display text and touches no window (uninstall
// excepted: it closes the windows first).
#include "kesta/base/result.hpp"

#include <string>
#include <string_view>

namespace kesta::app {

class CommandRouter;

namespace plugins {
class PluginsFeature;
}

// Every command but reveal_plugins_dir answers this while no plug-in host is registered.
inline constexpr std::string_view kNoPluginHostText = "Hệ plugin chưa mở được";
inline constexpr std::string_view kPluginsChangedEvent = "plugins-changed";

Result<void, std::string> register_plugin_manage_commands(CommandRouter& router,
                                                          plugins::PluginsFeature& feature);

} // namespace kesta::app
