#pragma once
// A plug-in's own windows: the window the plug-ins view opens and the hidden service that starts
// with the application, each one web view of the plug-in's pages under a label made from its id.
#include "kesta/app/windows.hpp"
#include "kesta/base/result.hpp"
#include "schemes/plugins.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app::plugins {

class PluginsFeature;

inline constexpr std::size_t kMaxServices = 3;

// "plugin:" (a window) or "plugin-svc:" (a service) and the id with "_" for ".".
std::string label_for(std::string_view id, bool service);
// "plugin-insp:" and the id with "_" for ".".
std::string inspector_label_for(std::string_view id);

// The address is a "kplugin" URL whose host is exactly `id`, without a port: where a plug-in's web
// view may go.
bool url_in_plugin(std::string_view url, std::string_view id);

// "kplugin://" + id + "/" + the entry without its leading "/"s; "bad plugin entry" when that is no
// URL.
Result<std::string, std::string> page_address(std::string_view id, std::string_view entry);

// The web view of a window or service of `entry` at `address`, with both page scripts.
PluginViewSpec window_view_spec(const PluginListing& entry, std::string address);

// Shows and focuses the plug-in's open window (and tells its page "pluginShow"), leaves a running
// service as it is, or opens a new one; the label, or the error text ("plugin has no window", "bad
// plugin id", "at most 3 services can run at once", "bad plugin entry", the shell's).
Result<std::string, std::string> open_window(PluginsFeature& feature, const PluginListing& entry);

// The ids of the registry's plug-ins whose window is a service, in listing order.
std::vector<std::string> service_ids(const PluginRegistry& registry);

// Brings the plug-in's service in line with its state: closes its views when it is not usable,
// starts its service when it has one ("[plugin] <id>: <error>" on standard error when that fails).
void sync_service(PluginsFeature& feature, const PluginRegistry& registry, std::string_view id);

// Tells the plug-in's window, service and inspector view "beforeExit" and removes them; what is
// not open, and what fails, is passed over.
void close_plugin_windows(PluginsFeature& feature, std::string_view id);

} // namespace kesta::app::plugins
