#pragma once
// The JSON form of a plug-in call's failure, which the page's promise is rejected with.
#include "kesta/base/json_value.hpp"
#include "kesta/plugins/error.hpp"

namespace kesta::app::plugins {

// {"code", "message"}; NotFound as {"code":"notFound"} alone. Should the object not be written,
// {"code":"core","message": the error's display text}.
json::Value err_json(const kesta::plugin::PluginError& error);

// The one answer of plugin_call_frame in this version.
json::Value inspector_disabled();

} // namespace kesta::app::plugins
