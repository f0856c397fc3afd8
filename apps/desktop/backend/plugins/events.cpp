/*
 * Pushes page events into plug-in web views by evaluating a script in each one. The views are
 * found by their labels, which also give the plug-in's id, and the registry decides which plug-ins
 * may hear an event. selection_changed ties this together: it stores the selection in the host,
 * then sends it to the views that may read items and to the inspector views.
 */
#include "plugins/events.hpp"

#include "kesta/app/windows.hpp"
#include "plugins/feature.hpp"
#include "road/emitters.hpp"
#include "schemes/plugins.hpp"

#include <algorithm>
#include <map>

namespace kesta::app::plugins {

namespace {

json::Value id_array(const std::vector<std::int64_t>& ids) {
    json::Array a;
    a.reserve(ids.size());
    for (auto id : ids)
        a.emplace_back(id);
    return json::Value(std::move(a));
}

} // namespace

// Without a window host the event is dropped; nothing is queued for later.
void push_event(const PluginsFeature& feature, std::string_view label, std::string_view name,
                const json::Value& payload) {
    if (auto windows = feature.window_host())
        windows->evaluate(label, plugin_event_script(name, payload));
}

void emit_to_plugins(const PluginsFeature& feature, std::string_view name, const json::Value& payload,
                     std::optional<kesta::plugin::Permission> required) {
    auto host = feature.plugin_host();
    auto windows = feature.window_host();
    if (!host || !windows)
        return;
    // One text for every view; each evaluation gets its own copy.
    const std::string script = plugin_event_script(name, payload);
    // A plug-in's window, service and inspector view share one look at the registry.
    std::map<std::string, bool, std::less<>> passes;
    for (const auto& label : windows->web_view_labels()) {
        auto id = id_from_label(label);
        if (!id)
            continue;
        auto it = passes.find(*id);
        if (it == passes.end()) {
            // PluginHost::has also demands a loaded, granted and enabled plug-in, so a required
            // permission narrows the usable ones and does not replace that test.
            const bool ok = required ? host->has(*id, *required) : usable(host->registry().get(*id));
            it = passes.emplace(*id, ok).first;
        }
        if (it->second)
            windows->evaluate(label, script);
    }
}

bool is_plugin_webview(const PluginsFeature& feature, std::string_view label) {
    auto host = feature.plugin_host();
    if (!host)
        return false;
    auto id = id_from_label(label);
    return id && host->has(*id, kesta::plugin::Permission::ItemsRead);
}

json::Value inspector_item_payload(const PluginHost& host, std::string_view id) {
    json::Object o;
    // The permission is checked here because the event goes to inspector views whose plug-ins may
    // lack it; those get an empty list, not the ids.
    o["ids"] = host.has(id, kesta::plugin::Permission::ItemsRead) ? id_array(host.selection())
                                                                  : json::Value(json::Array{});
    return json::Value(std::move(o));
}

Result<void, std::string> selection_changed(PluginsFeature& feature, std::vector<std::int64_t> ids) {
    auto host = feature.plugin_host();
    if (!host)
        return fail(std::string("Hệ plugin chưa mở được"));
    // Cuts from the end: of 5,001 ids the last is dropped and the first 5,000 keep their order.
    if (ids.size() > kMaxSelection)
        ids.resize(kMaxSelection);
    // Must be built before the next line moves the ids away. It is made from the shortened list,
    // so the event and the stored selection agree.
    json::Value payload = id_array(ids);
    // Stored before any event goes out, so a plug-in that asks for the selection on hearing the
    // event finds the new one.
    host->set_selection(std::move(ids));
    emit_to_plugins(feature, "selectionChanged", payload, kesta::plugin::Permission::ItemsRead);
    if (auto windows = feature.window_host()) {
        for (const auto& label : windows->web_view_labels()) {
            if (!label.starts_with("plugin-insp:"))
                continue;
            // The payload is made per view, as it depends on that plug-in's permission. An
            // inspector view with items.read gets both events: the bare array above and this
            // object.
            if (auto id = id_from_label(label))
                push_event(feature, label, "inspectorItem", inspector_item_payload(*host, *id));
        }
    }
    return {};
}

} // namespace kesta::app::plugins
