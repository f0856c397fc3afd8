#pragma once
// The windows of the desktop shell as the rest of the application reaches them: opening a web
// window of the interface, the floating level and opacity of pin windows, the focused window and
// scripts evaluated in a window's page. The GTK shell registers it as managed state; without it
// (serve mode, tests) windows cannot be opened and nothing is focused.
#include "kesta/app/pins_records.hpp"
#include "kesta/base/result.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesta::app {

class App;

struct WindowSpec {
    std::string label; // "item-3", "pin-1", ...
    std::string title;
    int width = 800;
    int height = 600;
    std::optional<std::pair<int, int>> position; // none: the system places it
    std::optional<std::pair<int, int>> min_size; // smallest inner width and height
    bool decorated = true;                       // title bar and frame
    bool keep_above = false;                     // above other windows from the start
    bool all_workspaces = false;                 // on every workspace
    bool resizable = true;
    bool shadow = true;
    bool focus_on_show = true;
    bool transparent = false;
    bool first_click_acts = true; // a click on the inactive window acts as well as focusing it
    bool shell_file_drops = true; // the shell handles files dropped on the page
};

// A monitor's work area in logical points.
struct ScreenArea {
    double width = 0;
    double height = 0;
    double x = 0;
    double y = 0;
    friend bool operator==(const ScreenArea&, const ScreenArea&) = default;
};

// A web view of a plug-in page: its window, its never-shown service window, or its inspector view
// inside the main window. The view gets the plug-in's "kplugin" channel, keeps to its own origin,
// opens no window, and has media capture off and every permission request denied.
struct PluginViewSpec {
    std::string label;   // "plugin:<id>", "plugin-svc:<id>" or "plugin-insp:<id>", "_" for "."
    std::string address; // "kplugin://<id>/<entry>"
    std::string title;
    int width = 800;
    int height = 600;
    std::optional<std::pair<int, int>> min_size;
    bool resizable = true;
    bool keep_above = false;
    bool visible = true;        // false for a service
    std::string bridge_script;  // at document start, the top frame only
    std::string sandbox_script; // at document start, every frame
    bool webrtc = false;        // the engine's real-time communication, for a plug-in granted network
};

// A child web view's place in its window, in logical points.
struct ViewBounds {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
};

enum class PluginWindowOpened { Created, Existing };

class WindowHost {
public:
    virtual ~WindowHost() = default;
    // Builds a window showing index.html; from any thread, waits for the loop thread. Fails for a
    // label that is taken.
    virtual Result<void, std::string> open_window(const WindowSpec& spec) = 0;
    // Keeps the window above others and on every workspace. Queued to the loop thread.
    virtual void float_on_all_spaces(std::string_view label) = 0;
    // Sets the window's opacity as given; on the loop thread it runs before the call returns.
    virtual void set_window_opacity(std::string_view label, double opacity) = 0;
    // The first window made of one web view with its own label that has the keyboard focus.
    // On the loop thread.
    virtual std::optional<std::string> focused_single_view_window() = 0;
    // Evaluates a script in the web view of that label; failures are ignored. From any thread:
    // off the loop thread it is queued there.
    virtual void evaluate(std::string_view label, std::string script) = 0;
    // The monitor that holds the window of that label; none without one. On any thread.
    virtual std::optional<ScreenArea> monitor_of(std::string_view) { return std::nullopt; }
    // The primary monitor; none when the display names none.
    virtual std::optional<ScreenArea> primary_monitor() { return std::nullopt; }
    // Whether set_window_opacity shows: false on a display without a compositor, and under
    // Wayland, where the page must draw the opacity itself.
    virtual bool translucent_windows() { return true; }
    // The Pinterest window with its side panel and page web views, its page script showing
    // `labels`. Refused where the shell builds no such window.
    virtual Result<void, std::string> open_pinterest_window(const std::string& /*title*/,
                                                            const WebLabels& /*labels*/) {
        return fail(std::string("the Pinterest window is not available"));
    }

    // Finds the top-level window of `spec.label`, or builds it: one step on the loop thread, so
    // that two openers never both pass the count. A new label beginning "plugin-svc:" fails "at
    // most <limit> services can run at once" while `service_limit` such windows exist. From any
    // thread; waits for the loop thread.
    virtual Result<PluginWindowOpened, std::string> open_plugin_window(const PluginViewSpec& /*spec*/,
                                                                       std::size_t /*service_limit*/) {
        return fail(std::string("plugin windows are not available"));
    }
    // Adds a web view of `spec.label` to the window `parent` at `bounds`, without taking the
    // keyboard focus, in a website data store of its own that ends with the view. Fails "window not
    // found" without that window, and for a label a web view has. From any thread; waits.
    virtual Result<void, std::string> open_plugin_child(const PluginViewSpec& /*spec*/,
                                                        std::string_view /*parent*/,
                                                        const ViewBounds& /*bounds*/) {
        return fail(std::string("plugin views are not available"));
    }
    // Move and resize a child web view (ShellServices::window_op shows and hides it, as any web
    // view inside a window); "window not found" for a label no child view has.
    virtual Result<void, std::string> move_child(std::string_view /*label*/, double /*x*/, double /*y*/) {
        return fail(std::string("window not found"));
    }
    virtual Result<void, std::string> resize_child(std::string_view /*label*/, double /*w*/, double /*h*/) {
        return fail(std::string("window not found"));
    }
    // Removes the child web view of that label from its window; nothing when there is none.
    virtual void close_child(std::string_view /*label*/) {}
    // The label of every web view: each window's and each child view's.
    virtual std::vector<std::string> web_view_labels() { return {}; }
};

// The shell's window host as a feature is given it: the one the shell has registered at the time of
// the call (serve mode registers it with the transport, after setup composed the features), null
// while there is none.
using WindowHostHandle = std::function<std::shared_ptr<WindowHost>()>;

namespace pin {
// The opacity of a pin window for a slider value: 1.0 when not finite, else held to 0.2..1.0.
double opacity_for(double value);
} // namespace pin

} // namespace kesta::app
