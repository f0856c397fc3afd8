#pragma once
// Plug-in windows in serve mode: a browser tab opens no windows, so the main page draws each
// plug-in window (a service too, unseen) as a panel around a sandboxed frame of the plug-in's
// page, and an inspector view as a frame in its slot. These are the windows of the tab: the
// window host opens them here, the shell's window operations show, hide and close them, and each
// change is told to the main page as the event "plugin-window" {"label", "op"} with op "open",
// "show", "hide", "focus" or "close" (and "visible" with "open").
#include "kesta/app/app.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/app/windows.hpp"
#include "serve/plugin_pages.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {

// Tells the main page of a change: (label, op, visible).
using PageWindowTell = std::function<void(std::string_view label, std::string_view op, bool visible)>;

// The tell that sends "plugin-window" over the App's event bus to the main page.
PageWindowTell page_window_tell(App& app);

class PageWindows {
public:
    PageWindows() = default;
    // Set once, before the first window opens (the App that carries the events comes later than
    // the services that hold this).
    void set_tell(PageWindowTell tell) { tell_ = std::move(tell); }

    // As WindowHost::open_plugin_window: one step under the lock, the service limit included.
    Result<PluginWindowOpened, std::string> open_window(const PluginViewSpec& spec,
                                                        std::size_t service_limit);
    // An inspector view inside the main page.
    Result<void, std::string> open_child(const PluginViewSpec& spec, std::string_view parent);
    void close_child(std::string_view label);

    std::vector<std::string> window_labels() const;
    std::vector<WebViewInfo> web_views() const;
    bool has(std::string_view label) const;
    std::optional<bool> visible(std::string_view label) const;
    // Show, Hide, Focus, Close and Destroy of a plug-in window; "window not found" for another
    // label. Closing forgets the window and tells `gone` after the page.
    Result<void, std::string> op(std::string_view label, WindowOp op);
    void on_gone(std::function<void(std::string_view label)> gone) { gone_ = std::move(gone); }

private:
    struct Entry {
        std::string label;
        std::string window; // the label itself, or the window an inspector view sits in
        bool visible = true;
    };
    PageWindowTell tell_;
    std::function<void(std::string_view)> gone_;
    mutable std::mutex mu_;
    std::vector<Entry> entries_;
};

// The window host of plain serve mode: plug-in windows and views go to `windows`, the page events
// evaluated in them to `events`; other windows cannot be opened.
std::shared_ptr<WindowHost> page_window_host(std::shared_ptr<PageWindows> windows,
                                             std::shared_ptr<PluginPageEvents> events);

// The desktop's services of plain serve mode with the tab's windows: "main" and the plug-in
// windows the page draws.
std::shared_ptr<ShellServices> tab_services(std::shared_ptr<PageWindows> windows);

// A page event as the road evaluates it in a plug-in view ("window.__kestaEvent&&…(event)"),
// pushed to that view's listeners; anything else is dropped.
void push_evaluated_event(PluginPageEvents& events, std::string_view label, std::string_view script);

} // namespace kesta::app
