#pragma once
// The windows of a browser tab. A tab opens no windows, so the main page draws each window as a
// panel over itself: a plug-in window (a service too, unseen) around a sandboxed frame of the
// plug-in's page, an inspector view as a frame in its slot, and a pin or item window as the
// interface's own page for that window, which speaks to the application with the session of the
// window's label and so has that window's rights and no more. The window host opens them here,
// the shell's window operations show, hide, close and name them, and each change is told to the
// main page as the event "page-window" {"label", "op"} with op "open", "show", "hide", "focus",
// "close" or "title" (with "visible" beside "open", "title" beside "title"). The page asks for the
// list and for each window's record when it loads, so a reload draws them again.
#include "road/events.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/app/windows.hpp"
#include "kesta/base/json_record.hpp"
#include "serve/plugin_pages.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesta::app {

// One window the page draws, as it was opened and named since.
struct DrawnWindow {
    std::string label;
    std::string title;
    int width = 800;
    int height = 600;
    std::optional<std::pair<int, int>> position; // none: the page places it
    std::optional<std::pair<int, int>> min_size;
    bool resizable = true;
    bool keep_above = false; // above the page's other windows
    bool decorated = true;   // a title bar with the close button; a pin draws its own bar
    bool visible = true;
    std::string address; // a plug-in window's "kplugin://<id>/<entry>"; empty for the interface's
};

// A change the main page hears of.
struct PageWindowChange {
    std::string_view label;
    std::string_view op;
    bool visible = false;        // with "open"
    std::string_view title = {}; // with "title"
};

// "page-window" as the main page hears it.
struct PageWindowEvent {
    std::string label;
    std::string op;
    std::optional<bool> visible;
    std::optional<std::string> title;
};
// Only serve mode sends it: its transport declares it on its router (serve/serve.cpp), and the
// contract's generator beside the rest.
inline constexpr EventType<PageWindowEvent> page_window_event{"page-window", Target::Main};
PageWindowEvent page_window_event_of(const PageWindowChange& change);

using PageWindowTell = std::function<void(const PageWindowChange&)>;

// The tell that sends "page-window" over the App's event bus to the main page.
PageWindowTell page_window_tell(App& app);

// Whether a label names a window of the interface that the page can draw: "pin-<n>", "item-<n>".
bool drawn_in_page(std::string_view label);

class PageWindows {
public:
    PageWindows() = default;
    // Set once, before the first window opens (the App that carries the events comes later than
    // the services that hold this).
    void set_tell(PageWindowTell tell) { tell_ = std::move(tell); }

    // As WindowHost::open_plugin_window: one step under the lock, the service limit included. A
    // window that exists is told again, for a page that has lost it (a reload).
    Result<PluginWindowOpened, std::string> open_window(const PluginViewSpec& spec,
                                                        std::size_t service_limit);
    // A pin or item window, as WindowHost::open_window: fails for a label that is taken, and for
    // any window a page cannot draw ("windows are not available").
    Result<void, std::string> open_window(const WindowSpec& spec);
    // An inspector view inside the main page.
    Result<void, std::string> open_child(const PluginViewSpec& spec, std::string_view parent);
    void close_child(std::string_view label);

    // The windows (not the inspector views), in the order they opened.
    std::vector<DrawnWindow> windows() const;
    std::optional<DrawnWindow> find(std::string_view label) const;
    std::vector<std::string> window_labels() const;
    std::vector<WebViewInfo> web_views() const;
    bool has(std::string_view label) const;
    std::optional<bool> visible(std::string_view label) const;
    // Show, Hide, Focus, Close and Destroy of a window; "window not found" for another label.
    // Closing forgets the window and tells `gone` after the page.
    Result<void, std::string> op(std::string_view label, WindowOp op);
    // The window's new title, as given; "window not found" for another label.
    Result<void, std::string> set_title(std::string_view label, std::string_view title);
    void on_gone(std::function<void(std::string_view label)> gone) { gone_ = std::move(gone); }

private:
    struct Entry {
        DrawnWindow window;
        std::string parent; // the label itself, or the window an inspector view sits in
    };
    void tell(const PageWindowChange& change) const {
        if (tell_)
            tell_(change);
    }
    PageWindowTell tell_;
    std::function<void(std::string_view)> gone_;
    mutable std::mutex mu_;
    std::vector<Entry> entries_;
};

// The window host of plain serve mode: the page's windows go to `windows`, the page events
// evaluated in plug-in views to `events`.
std::shared_ptr<WindowHost> page_window_host(std::shared_ptr<PageWindows> windows,
                                             std::shared_ptr<PluginPageEvents> events);

// The desktop's services of plain serve mode with the tab's windows: "main" and the windows the
// page draws.
std::shared_ptr<ShellServices> tab_services(std::shared_ptr<PageWindows> windows);

// A page event as the road evaluates it in a plug-in view ("window.__kestaEvent&&…(event)"),
// pushed to that view's listeners; anything else is dropped.
void push_evaluated_event(PluginPageEvents& events, std::string_view label, std::string_view script);

// The record the page draws a window from: its kind ("plugin", "pin" or "item"), title, size,
// place and state; the caller adds where its page comes from ("src" or "base").
json::Object drawn_window_record(const DrawnWindow& w);

} // namespace kesta::app

template <>
struct kesta::json::Record<kesta::app::PageWindowEvent> {
    using T = kesta::app::PageWindowEvent;
    static constexpr std::string_view name = "PageWindowEvent";
    static constexpr auto fields =
        StaticList{req("label", &T::label), req("op", &T::op), opt("visible", &T::visible).omit_none(),
                   opt("title", &T::title).omit_none()};
};
