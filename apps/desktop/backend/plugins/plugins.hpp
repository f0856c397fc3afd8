#pragma once
// The commands of plug-in pages: plugin_call, the one way a plug-in's page reaches the
// application, and plugin_call_frame, refused in this version.
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

namespace plugins {
class PluginsFeature;
}

Result<void, std::string> register_plugin_commands(CommandRouter& router, plugins::PluginsFeature& feature);

} // namespace kesta::app
