/*
 * Places a plug-in's inspector view as a child of the main window. place_inspector takes the
 * bounds sent by the main page and hides, moves, creates or closes the view to match. A view is
 * recognised by its label, which is derived from the plug-in's id, so the window host's list of
 * labels is the record of what exists. Creation runs under the plug-in host's inspector lock.
 */
#include "plugins/inspector.hpp"

#include "kesta/app/shell_services.hpp"
#include "kesta/app/windows.hpp"
#include "plugins/events.hpp"
#include "plugins/feature.hpp"
#include "plugins/host.hpp"
#include "plugins/scripts.hpp"
#include "plugins/windows.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace kesta::app::plugins {

namespace {

constexpr double kMaxOffset = 100000;
constexpr double kMaxSide = 10000;

bool has_view(WindowHost& host, std::string_view label) {
    const auto labels = host.web_view_labels();
    return std::ranges::find(labels, label) != labels.end();
}

// Move, resize, show: the first failure is the answer and the steps after it are skipped.
Result<void, std::string> place(ShellServices& shell, WindowHost& host, const std::string& label,
                                const InspectorBounds& b) {
    if (auto r = host.move_child(label, b.x, b.y); !r)
        return r;
    if (auto r = host.resize_child(label, b.w, b.h); !r)
        return r;
    return shell.window_op(label, WindowOp::Show);
}

} // namespace

// False means hide, not error. Offsets may be negative, down to -100000, but a side must lie
// between 1 and 10000, so a width of 0.5 counts as hidden.
bool showable(const InspectorBounds& b) {
    const auto finite = [](double v) { return std::isfinite(v); };
    return b.visible && finite(b.x) && finite(b.y) && finite(b.w) && finite(b.h) &&
           std::abs(b.x) <= kMaxOffset && std::abs(b.y) <= kMaxOffset && b.w >= 1 && b.w <= kMaxSide &&
           b.h >= 1 && b.h <= kMaxSide;
}

void close_inspector(PluginsFeature& feature, std::string_view id) {
    auto host = feature.window_host();
    if (!host)
        return;
    const std::string label = inspector_label_for(id);
    if (!has_view(*host, label))
        return;
    // Sent while the view still exists, because the event is a script evaluated inside it.
    push_event(feature, label, "beforeExit", json::Value(nullptr));
    host->close_child(label);
}

// Returns the label of the new view. It does not look for an existing one: place_inspector does
// that first and holds the inspector lock around this call.
Result<std::string, std::string> create_inspector(PluginsFeature& feature, const PluginListing& entry,
                                                  double x, double y, double w, double h) {
    const auto& m = entry.manifest;
    if (!m.inspector)
        return fail(std::string("plugin has no inspector"));
    if (!valid_plugin_id(m.id))
        return fail(std::string("bad plugin id"));
    auto host = feature.window_host();
    const auto windows = feature.desktop().window_labels();
    if (!host || std::ranges::find(windows, "main") == windows.end())
        return fail(std::string("main window not found"));
    auto address = page_address(m.id, m.inspector->entry);
    if (!address)
        return fail(address.error());
    // Needs both the grant and the network permission. The same value goes into the sandbox script
    // and the view's own setting, so the two agree.
    const bool rtc = entry.granted && m.asks(Permission::Network);
    PluginViewSpec spec;
    spec.label = inspector_label_for(m.id);
    spec.address = std::move(*address);
    spec.title = m.name;
    spec.bridge_script = bridge_script(true);
    spec.sandbox_script = sandbox_script(rtc);
    spec.webrtc = rtc;
    if (auto r = host->open_plugin_child(spec, "main", ViewBounds{x, y, w, h}); !r)
        return fail(r.error());
    return spec.label;
}

Result<void, std::string> place_inspector(PluginsFeature& feature, const CallContext& caller,
                                          std::string_view plugin_id, const InspectorBounds& bounds) {
    ShellServices& shell = feature.desktop();
    // Checked first, so a call from any other web view is refused before the id or the registry is
    // looked at.
    if (caller.webview_label != "main")
        return fail(std::string("not allowed"));
    if (!valid_plugin_id(plugin_id))
        return fail(std::string("bad plugin id"));
    auto host = feature.plugin_host();
    if (!host)
        return fail(std::string("Hệ plugin chưa mở được"));
    auto windows = feature.window_host();
    const std::string label = inspector_label_for(plugin_id);
    const bool existing = windows && has_view(*windows, label);
    // Comes before the registry check, so a view can be hidden even when its plug-in is no longer
    // usable. Hiding a view that does not exist succeeds and creates nothing.
    if (!showable(bounds)) {
        // Hidden, not closed: the page stays for the next showing.
        if (existing)
            return shell.window_op(label, WindowOp::Hide);
        return {};
    }
    auto entry = host->registry().get(plugin_id);
    if (!usable(entry) || !entry->manifest.inspector) {
        // A view left from when the plug-in was usable is closed here, so its page does not stay
        // behind the refusal.
        close_inspector(feature, plugin_id);
        return fail(std::string("Plugin chưa bật, chưa được duyệt hoặc không có khối Inspector"));
    }
    // The common case, a view that only moves, is served without the lock.
    if (existing)
        return place(shell, *windows, label, bounds);
    std::lock_guard lock(host->inspector_lock());
    // Looked up again under the lock: another call may have made the view since the first look.
    // Without this, two calls that both found none would each create one.
    if (windows && has_view(*windows, label))
        return place(shell, *windows, label, bounds);
    if (auto r = create_inspector(feature, *entry, bounds.x, bounds.y, bounds.w, bounds.h); !r)
        return fail(r.error());
    return {};
}

} // namespace kesta::app::plugins
