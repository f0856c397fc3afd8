/*
 * Keeps the list of windows and inspector views that a browser tab draws, and tells the page of
 * changes to its windows. PageWindowHost opens and closes through a shared PageWindows, and
 * TabServices runs the shell's operations on the same object, adding "main", which the list does
 * not hold. PageWindows changes its entries under one mutex and calls the tell after releasing it;
 * page_window_tell turns that change into an event on the App's bus. Events for plug-in views take
 * another path, through push_evaluated_event into PluginPageEvents.
 */
#include "serve/page_windows.hpp"

#include "desktop/desktop_services.hpp"
#include "kesta/base/json.hpp"
#include "road/emitters.hpp"
#include "schemes/plugins.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kesta::app {

namespace {

// What a plug-in page event is evaluated as (road/emitters.hpp's plugin_event_script).
constexpr std::string_view kEventHead = "window.__kestaEvent&&window.__kestaEvent(";

// Adapts PageWindows to the WindowHost interface. What a tab cannot do (float on all spaces,
// window opacity) is accepted and does nothing, so callers need no special case.
class PageWindowHost final : public WindowHost {
public:
    PageWindowHost(std::shared_ptr<PageWindows> windows, std::shared_ptr<PluginPageEvents> events)
        : windows_(std::move(windows)), events_(std::move(events)) {}

    Result<void, std::string> open_window(const WindowSpec& spec) override {
        return windows_->open_window(spec);
    }
    void float_on_all_spaces(std::string_view) override {}
    void set_window_opacity(std::string_view, double) override {}
    // A tab cannot make a window see-through: the page draws the opacity itself.
    bool translucent_windows() override { return false; }
    std::optional<std::string> focused_single_view_window() override { return std::nullopt; }
    void evaluate(std::string_view label, std::string script) override {
        push_evaluated_event(*events_, label, script);
    }
    Result<PluginWindowOpened, std::string> open_plugin_window(const PluginViewSpec& spec,
                                                               std::size_t service_limit) override {
        return windows_->open_window(spec, service_limit);
    }
    Result<void, std::string> open_plugin_child(const PluginViewSpec& spec, std::string_view parent,
                                                const ViewBounds&) override {
        // The bounds are dropped, as the page's slot decides them.
        return windows_->open_child(spec, parent);
    }
    // The slot lays the frame out itself.
    Result<void, std::string> move_child(std::string_view label, double, double) override {
        return known(label);
    }
    Result<void, std::string> resize_child(std::string_view label, double, double) override {
        return known(label);
    }
    void close_child(std::string_view label) override { windows_->close_child(label); }
    std::vector<std::string> web_view_labels() override {
        // "main" is the tab itself and has no entry in PageWindows, so it is put in front here.
        std::vector<std::string> out{"main"};
        for (const auto& v : windows_->web_views())
            out.push_back(v.label);
        return out;
    }

private:
    // Turns a move or resize of an unknown label into an error; for a known one nothing changes
    // and the call succeeds.
    Result<void, std::string> known(std::string_view label) {
        if (!windows_->has(label))
            return fail(std::string("window not found"));
        return {};
    }
    std::shared_ptr<PageWindows> windows_;
    std::shared_ptr<PluginPageEvents> events_;
};

// Answers for "main" itself or through DesktopServices, and for other labels through the tab's
// windows. The test for "main" has to come first, since PageWindows would answer "window not
// found" for it.
class TabServices final : public DesktopServices {
public:
    explicit TabServices(std::shared_ptr<PageWindows> windows) : windows_(std::move(windows)) {}
    std::vector<std::string> window_labels() override {
        std::vector<std::string> out{"main"};
        for (auto& l : windows_->window_labels())
            out.push_back(std::move(l));
        return out;
    }
    Result<void, std::string> window_op(std::string_view label, WindowOp op) override {
        if (label == "main")
            return DesktopServices::window_op(label, op);
        return windows_->op(label, op);
    }
    std::vector<WebViewInfo> web_views() override {
        std::vector<WebViewInfo> out{{"main", "main"}};
        for (auto& v : windows_->web_views())
            out.push_back(std::move(v));
        return out;
    }
    Result<bool, std::string> is_visible(std::string_view label) override {
        if (label == "main")
            return true;
        // An inspector view answers too, and as true, because its entry keeps the default and op
        // refuses to change it.
        if (auto v = windows_->visible(label))
            return *v;
        return fail(std::string("window not found"));
    }
    Result<void, std::string> window_set_title(std::string_view label, std::string_view title) override {
        if (label == "main")
            return DesktopServices::window_set_title(label, title);
        return windows_->set_title(label, title);
    }

private:
    std::shared_ptr<PageWindows> windows_;
};

} // namespace

std::shared_ptr<ShellServices> tab_services(std::shared_ptr<PageWindows> windows) {
    return std::make_shared<TabServices>(std::move(windows));
}

// Copies the borrowed label, op and title into strings the event owns. Fields that do not belong
// to the op stay empty and are left out of the JSON: an "open" of "pin-3" carries "visible" and no
// "title", a "hide" carries neither.
PageWindowEvent page_window_event_of(const PageWindowChange& c) {
    PageWindowEvent e{std::string(c.label), std::string(c.op), std::nullopt, std::nullopt};
    if (c.op == "open")
        e.visible = c.visible;
    if (c.op == "title")
        e.title = std::string(c.title);
    return e;
}

PageWindowTell page_window_tell(App& app) {
    // The App is captured by reference, so it has to outlive the PageWindows that holds this tell.
    return [&app](const PageWindowChange& c) { send(app, page_window_event, page_window_event_of(c)); };
}

bool drawn_in_page(std::string_view label) {
    for (std::string_view kind : {std::string_view("pin-"), std::string_view("item-")}) {
        // all_of is true for an empty range, so the bare "pin-" has to be turned away here.
        // "pin-12" passes, "pin-1a" fails on its letter.
        if (!label.starts_with(kind) || label.size() == kind.size())
            continue;
        return std::ranges::all_of(label.substr(kind.size()), [](char c) { return c >= '0' && c <= '9'; });
    }
    return false;
}

// Finds or adds the window under the lock, then tells the page in both cases. A refused service
// returns early, with no entry and nothing told.
Result<PluginWindowOpened, std::string> PageWindows::open_window(const PluginViewSpec& spec,
                                                                 std::size_t service_limit) {
    // Empty for a new window, otherwise the visibility the window has now. If it was hidden since
    // it opened, opening it again tells "open" with visible false, whatever the spec says, and
    // returns Existing.
    std::optional<bool> existing;
    {
        std::lock_guard lk(mu_);
        auto it =
            std::ranges::find_if(entries_, [&](const Entry& e) { return e.window.label == spec.label; });
        if (it != entries_.end()) {
            existing = it->window.visible;
        } else {
            if (spec.label.starts_with("plugin-svc:")) {
                // Counted before the add, so with a limit of 2 the third service is refused.
                // Hidden services count as well.
                const auto services = std::ranges::count_if(
                    entries_, [](const Entry& e) { return e.window.label.starts_with("plugin-svc:"); });
                if (static_cast<std::size_t>(services) >= service_limit)
                    return fail(fmt::format("at most {} services can run at once", service_limit));
            }
            DrawnWindow w;
            w.label = spec.label;
            w.title = spec.title;
            w.width = spec.width;
            w.height = spec.height;
            w.min_size = spec.min_size;
            w.resizable = spec.resizable;
            w.keep_above = spec.keep_above;
            w.visible = spec.visible;
            w.address = spec.address;
            // A window is its own parent. That equality is how the other methods tell windows from
            // inspector views, so an entry for a window must keep it.
            entries_.push_back({std::move(w), spec.label});
        }
    }
    // Told after the lock is released, so a tell that reads this object does not deadlock. The
    // change borrows the label from the spec and holds good for this call alone.
    tell({spec.label, "open", existing.value_or(spec.visible)});
    return existing ? PluginWindowOpened::Existing : PluginWindowOpened::Created;
}

// Unlike a plug-in window, a taken label is an error here and is not told again. The address stays
// empty and the window starts visible, as DrawnWindow's defaults have it.
Result<void, std::string> PageWindows::open_window(const WindowSpec& spec) {
    if (!drawn_in_page(spec.label))
        return fail(std::string("windows are not available"));
    {
        std::lock_guard lk(mu_);
        if (std::ranges::any_of(entries_, [&](const Entry& e) { return e.window.label == spec.label; }))
            return fail(fmt::format("a window labelled {} exists already", spec.label));
        DrawnWindow w;
        w.label = spec.label;
        w.title = spec.title;
        w.width = spec.width;
        w.height = spec.height;
        w.position = spec.position;
        w.min_size = spec.min_size;
        w.resizable = spec.resizable;
        w.keep_above = spec.keep_above;
        w.decorated = spec.decorated;
        entries_.push_back({std::move(w), spec.label});
    }
    tell({spec.label, "open", true});
    return {};
}

// Labels are shared with the windows, so a view cannot take a window's label. Only "main" can hold
// a view, and the page is not told of it.
Result<void, std::string> PageWindows::open_child(const PluginViewSpec& spec, std::string_view parent) {
    if (parent != "main")
        return fail(std::string("window not found"));
    std::lock_guard lk(mu_);
    if (std::ranges::any_of(entries_, [&](const Entry& e) { return e.window.label == spec.label; }))
        return fail(fmt::format("a web view labelled {} exists already", spec.label));
    DrawnWindow w;
    // Only the label matters for a view; size, title and the rest keep defaults that windows() and
    // find never give out.
    w.label = spec.label;
    entries_.push_back({std::move(w), std::string(parent)});
    return {};
}

void PageWindows::close_child(std::string_view label) {
    std::lock_guard lk(mu_);
    // The second test spares windows: a window's label passed here removes nothing. An unknown
    // label is no error.
    std::erase_if(entries_, [&](const Entry& e) { return e.window.label == label && e.parent != label; });
}

// Returns copies made under the lock, so the caller can read them while windows open and close.
std::vector<DrawnWindow> PageWindows::windows() const {
    std::lock_guard lk(mu_);
    std::vector<DrawnWindow> out;
    for (const auto& e : entries_)
        if (e.parent == e.window.label)
            out.push_back(e.window);
    return out;
}

// Finds windows only; for an inspector view it returns nothing, although has answers true.
std::optional<DrawnWindow> PageWindows::find(std::string_view label) const {
    std::lock_guard lk(mu_);
    for (const auto& e : entries_)
        if (e.window.label == label && e.parent == label)
            return e.window;
    return std::nullopt;
}

std::vector<std::string> PageWindows::window_labels() const {
    std::vector<std::string> out;
    // windows() takes the lock itself; locking mu_ here as well would deadlock. The labels are
    // moved out of its copies, not out of the entries.
    for (auto& w : windows())
        out.push_back(std::move(w.label));
    return out;
}

// Windows and inspector views together: a window "pin-1" gives "pin-1" twice, a view gives its
// label and "main".
std::vector<WebViewInfo> PageWindows::web_views() const {
    std::lock_guard lk(mu_);
    std::vector<WebViewInfo> out;
    for (const auto& e : entries_)
        out.push_back({e.window.label, e.parent});
    return out;
}

bool PageWindows::has(std::string_view label) const {
    std::lock_guard lk(mu_);
    return std::ranges::any_of(entries_, [&](const Entry& e) { return e.window.label == label; });
}

std::optional<bool> PageWindows::visible(std::string_view label) const {
    std::lock_guard lk(mu_);
    for (const auto& e : entries_)
        if (e.window.label == label)
            return e.window.visible;
    return std::nullopt;
}

// Changes the entry under the lock, then tells the page, then gone_. Inspector views are not found
// here; they go through close_child.
Result<void, std::string> PageWindows::op(std::string_view label, WindowOp op) {
    // Set only to literals, so it stays valid after the lock is released and the entry is erased.
    std::string_view told;
    {
        std::lock_guard lk(mu_);
        auto it = std::ranges::find_if(
            entries_, [&](const Entry& e) { return e.window.label == label && e.parent == label; });
        if (it == entries_.end())
            return fail(std::string("window not found"));
        switch (op) {
        case WindowOp::Show:
        // A drawn window has no minimized state, so minimizing is hiding and the reverse is
        // showing.
        case WindowOp::Unminimize:
            it->window.visible = true;
            told = "show";
            break;
        case WindowOp::Hide:
        case WindowOp::Minimize:
            it->window.visible = false;
            told = "hide";
            break;
        case WindowOp::Focus:
            told = "focus";
            break;
        case WindowOp::Close:
        case WindowOp::Destroy:
            // Ends the use of the iterator: nothing after the switch may touch the entry.
            entries_.erase(it);
            told = "close";
            break;
        }
    }
    tell({label, told});
    // Called without the lock and after the erase, so the callback can use this object and no
    // longer finds the window.
    if (told == "close" && gone_)
        gone_(label);
    return {};
}

Result<void, std::string> PageWindows::set_title(std::string_view label, std::string_view title) {
    {
        std::lock_guard lk(mu_);
        auto it = std::ranges::find_if(
            entries_, [&](const Entry& e) { return e.window.label == label && e.parent == label; });
        if (it == entries_.end())
            return fail(std::string("window not found"));
        it->window.title = std::string(title);
    }
    // The false only fills the place before the title; page_window_event_of drops it for this op.
    tell({label, "title", false, title});
    return {};
}

// The kind comes from the label's prefix, and a label that is neither a pin nor an item counts as
// a plug-in's. Place and minimum size are written in pairs or left out, so the page can tell "not
// set" from zero.
json::Object drawn_window_record(const DrawnWindow& w) {
    const char* kind = w.label.starts_with("pin-") ? "pin" : w.label.starts_with("item-") ? "item" : "plugin";
    json::Object o;
    o["label"] = json::Value(w.label);
    o["kind"] = json::Value(kind);
    o["title"] = json::Value(w.title);
    o["width"] = json::Value(static_cast<std::int64_t>(w.width));
    o["height"] = json::Value(static_cast<std::int64_t>(w.height));
    if (w.position) {
        o["x"] = json::Value(static_cast<std::int64_t>(w.position->first));
        o["y"] = json::Value(static_cast<std::int64_t>(w.position->second));
    }
    if (w.min_size) {
        o["minWidth"] = json::Value(static_cast<std::int64_t>(w.min_size->first));
        o["minHeight"] = json::Value(static_cast<std::int64_t>(w.min_size->second));
    }
    o["resizable"] = json::Value(w.resizable);
    o["onTop"] = json::Value(w.keep_above);
    o["decorated"] = json::Value(w.decorated);
    o["visible"] = json::Value(w.visible);
    return o;
}

std::shared_ptr<WindowHost> page_window_host(std::shared_ptr<PageWindows> windows,
                                             std::shared_ptr<PluginPageEvents> events) {
    return std::make_shared<PageWindowHost>(std::move(windows), std::move(events));
}

void push_evaluated_event(PluginPageEvents& events, std::string_view label, std::string_view script) {
    // The head ends with the opening bracket, so cutting it and the final bracket leaves the bare
    // argument: a call with {"name":"tick","payload":1} leaves just that object to parse. A label
    // without a plug-in id is dropped before any parsing.
    if (!id_from_label(label) || !script.starts_with(kEventHead) || !script.ends_with(')'))
        return;
    std::string_view text = script.substr(kEventHead.size());
    text.remove_suffix(1);
    auto event = json::parse_value(text);
    if (!event || !event->is_object())
        return;
    const json::Value* name = event->find("name");
    const json::Value* payload = event->find("payload");
    // The name has to be a string, but the payload only has to be there: a JSON null is pushed on,
    // a missing payload drops the event.
    if (!name || !name->as_string() || !payload)
        return;
    events.push(label, *name->as_string(), *payload);
}

} // namespace kesta::app
