#pragma once
// A plug-in's inspector view: a web view laid over the main window's inspector slot, made on the
// first showable placing, moved, resized, shown and hidden by later ones, closed with the plug-in.
#include "kesta/base/result.hpp"
#include "road/router.hpp"
#include "schemes/plugins.hpp"

#include <string>
#include <string_view>

namespace kesta::app::plugins {

class PluginsFeature;

// The slot's rectangle in logical points of the main window's content.
struct InspectorBounds {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    bool visible = false;
};

// Visible, finite, |x| and |y| at most 100,000, w and h from 1 to 10,000.
bool showable(const InspectorBounds& b);

// Tells the plug-in's inspector view "beforeExit" and removes it; nothing without one.
void close_inspector(PluginsFeature& feature, std::string_view id);

// A new inspector view of `entry` in the main window at (x, y), w × h; its label, or the error text
// ("plugin has no inspector", "bad plugin id", "main window not found", "bad plugin entry", the
// shell's).
Result<std::string, std::string> create_inspector(PluginsFeature& feature, const PluginListing& entry,
                                                  double x, double y, double w, double h);

// The body of set_inspector_plugin_bounds for the web view of `caller`; the error text otherwise.
Result<void, std::string> place_inspector(PluginsFeature& feature, const CallContext& caller,
                                          std::string_view plugin_id, const InspectorBounds& bounds);

} // namespace kesta::app::plugins
