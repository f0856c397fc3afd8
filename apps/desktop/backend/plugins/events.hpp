#pragma once
// Page events of plug-in pages: one script evaluation per web view, never through the shell's
// event channel, so a plug-in page hears only what is pushed into it.
#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"
#include "plugins/host.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app::plugins {

class PluginsFeature;

inline constexpr std::size_t kMaxSelection = 5000;

// Evaluates the event in the web view of `label`; not awaited, failures ignored.
void push_event(const PluginsFeature& feature, std::string_view label, std::string_view name,
                const json::Value& payload);

// The event to every plug-in web view (windows, services, inspector views) whose plug-in is usable
// (no `required`) or has `required`.
void emit_to_plugins(const PluginsFeature& feature, std::string_view name, const json::Value& payload,
                     std::optional<kesta::plugin::Permission> required);

// A plug-in host, a label that names a plug-in, and that plug-in has items.read.
bool is_plugin_webview(const PluginsFeature& feature, std::string_view label);

// {"ids": the selection} for a plug-in with items.read, {"ids": []} for any other.
json::Value inspector_item_payload(const PluginHost& host, std::string_view id);

// The body of plugin_selection_changed: the first 5,000 ids become the selection, "selectionChanged"
// goes to items.read views, "inspectorItem" to every inspector view.
Result<void, std::string> selection_changed(PluginsFeature& feature, std::vector<std::int64_t> ids);

} // namespace kesta::app::plugins
