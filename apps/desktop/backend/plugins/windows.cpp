/*
 * Opens, brings back and closes the windows of plug-ins, with the shell's window labels as the
 * only record of what is open. open_window turns a registry listing into an address and a view
 * spec and hands both to the window host, which answers whether the window is new or was already
 * there. sync_service chooses between opening and closing by whether the listing is usable.
 * Closing goes by id alone and takes the inspector view along.
 */
#include "plugins/windows.hpp"

#include "plugins/events.hpp"
#include "plugins/feature.hpp"
#include "plugins/host.hpp"
#include "plugins/inspector.hpp"
#include "plugins/scripts.hpp"

#include "kesta/app/shell_services.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/base/url.hpp"

#include <algorithm>

namespace kesta::app::plugins {

namespace {

std::string labelled(std::string_view prefix, std::string_view id) {
    std::string out(prefix);
    for (char c : id)
        out += c == '.' ? '_' : c;
    return out;
}

bool has_label(const std::vector<std::string>& labels, std::string_view label) {
    return std::ranges::find(labels, label) != labels.end();
}

// Shows and focuses an open window and tells its page; a running service is left alone.
void bring_back(const PluginsFeature& feature, const std::string& label, bool service) {
    // Service windows are created hidden, so showing one here would put a background page on the
    // screen.
    if (service)
        return;
    auto& shell = feature.desktop();
    (void)shell.window_op(label, WindowOp::Show);
    (void)shell.window_op(label, WindowOp::Focus);
    push_event(feature, label, "pluginShow", json::Value(nullptr));
}

// Needed only when the page address is bad; otherwise the refusal text comes from the window host.
std::string limit_text() {
    return fmt::format("at most {} services can run at once", kMaxServices);
}

} // namespace

std::string label_for(std::string_view id, bool service) {
    return labelled(service ? "plugin-svc:" : "plugin:", id);
}

std::string inspector_label_for(std::string_view id) {
    return labelled("plugin-insp:", id);
}

bool url_in_plugin(std::string_view address, std::string_view id) {
    auto u = url::parse(address);
    return u && u->scheme() == "kplugin" && u->host() && *u->host() == id && !u->port();
}

Result<std::string, std::string> page_address(std::string_view id, std::string_view entry) {
    while (entry.starts_with('/'))
        entry.remove_prefix(1);
    std::string address = "kplugin://" + std::string(id) + "/" + std::string(entry);
    // Parsing the joined text proves that the id really is the host: an id such as "a/b" would
    // parse to host "a" and be refused. The joined string is returned, not the parsed form.
    auto parsed = url::parse(address);
    if (!parsed || parsed->scheme() != "kplugin" || parsed->host() != std::optional<std::string_view>(id))
        return fail(std::string("bad plugin entry"));
    return address;
}

PluginViewSpec window_view_spec(const PluginListing& entry, std::string address) {
    const auto& m = entry.manifest;
    const kesta::plugin::WindowSpec w = m.window.value_or(kesta::plugin::WindowSpec{});
    // Both the user's grant and the manifest's request are needed. The one value drives the
    // sandbox script and the engine switch, so the two cannot disagree.
    const bool rtc = entry.granted && m.asks(Permission::Network);
    PluginViewSpec spec;
    spec.label = label_for(m.id, w.service);
    spec.address = std::move(address);
    spec.title = m.name;
    spec.width = static_cast<int>(w.width);
    spec.height = static_cast<int>(w.height);
    // A minimum needs both sides; a manifest that gives only one gets no minimum at all.
    if (w.min_width && w.min_height)
        spec.min_size = std::pair{static_cast<int>(*w.min_width), static_cast<int>(*w.min_height)};
    spec.resizable = w.resizable;
    spec.keep_above = w.always_on_top;
    spec.visible = !w.service;
    spec.bridge_script = bridge_script(false);
    spec.sandbox_script = sandbox_script(rtc);
    spec.webrtc = rtc;
    return spec;
}

// Returns the label for a new and for an existing window alike. It does not check that the plug-in
// is enabled or approved, so callers must do that first, as sync_service does.
Result<std::string, std::string> open_window(PluginsFeature& feature, const PluginListing& entry) {
    const auto& m = entry.manifest;
    if (!m.window)
        return fail(std::string("plugin has no window"));
    if (!valid_plugin_id(m.id))
        return fail(std::string("bad plugin id"));
    const bool service = m.window->service;
    const std::string label = label_for(m.id, service);
    auto address = page_address(m.id, m.window->entry);
    if (!address) {
        // The checks before the address keep their order: an open window comes back, a fourth
        // service is refused as such.
        const auto labels = feature.desktop().window_labels();
        if (has_label(labels, label)) {
            bring_back(feature, label, service);
            return label;
        }
        // The service's own label was ruled out just above, so this counts only others: with three
        // running, the fourth gets the limit text instead of the address error.
        if (service && std::ranges::count_if(labels, [](const std::string& l) {
                           return l.starts_with("plugin-svc:");
                       }) >= static_cast<std::ptrdiff_t>(kMaxServices))
            return fail(limit_text());
        return fail(address.error());
    }
    auto host = feature.window_host();
    if (!host)
        return fail(std::string("plugin windows are not available"));
    // The limit travels with the request, so the host settles existing, full or new in a single
    // call. The address is moved away here and must not be read afterwards.
    auto opened = host->open_plugin_window(window_view_spec(entry, std::move(*address)), kMaxServices);
    if (!opened)
        return fail(opened.error());
    if (*opened == PluginWindowOpened::Existing)
        bring_back(feature, label, service);
    return label;
}

std::vector<std::string> service_ids(const PluginRegistry& registry) {
    std::vector<std::string> out;
    for (const auto& p : registry.list())
        if (p.manifest.window && p.manifest.window->service)
            out.push_back(p.manifest.id);
    return out;
}

void sync_service(PluginsFeature& feature, const PluginRegistry& registry, std::string_view id) {
    auto entry = registry.get(id);
    // This must come before the entry is dereferenced. An unusable plug-in loses its ordinary
    // window and inspector too, not just its service.
    if (!usable(entry)) {
        close_plugin_windows(feature, id);
        return;
    }
    if (!entry->manifest.window || !entry->manifest.window->service)
        return;
    // There is no caller to answer, so a failure is only logged. For a service already running,
    // open_window changes nothing.
    if (auto r = open_window(feature, *entry); !r)
        diag("plugin", "{}: {}", id, r.error());
}

void close_plugin_windows(PluginsFeature& feature, std::string_view id) {
    auto& shell = feature.desktop();
    const auto labels = shell.window_labels();
    // Only the id is known here, not the manifest, so both kinds of label are tried, the ordinary
    // window first.
    for (bool service : {false, true}) {
        const std::string label = label_for(id, service);
        if (!has_label(labels, label))
            continue;
        // The page hears of its end before the window goes; nothing waits for it.
        push_event(feature, label, "beforeExit", json::Value(nullptr));
        (void)shell.window_op(label, WindowOp::Destroy);
    }
    close_inspector(feature, id);
}

} // namespace kesta::app::plugins
