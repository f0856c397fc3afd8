#include "serve/page_windows.hpp"

#include "desktop/desktop_services.hpp"
#include "kesta/base/json.hpp"
#include "road/event_bus.hpp"
#include "schemes/plugins.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kesta::app {

namespace {

// What a plug-in page event is evaluated as (road/emitters.hpp's plugin_event_script).
constexpr std::string_view kEventHead = "window.__kestaEvent&&window.__kestaEvent(";

class PageWindowHost final : public WindowHost {
public:
    PageWindowHost(std::shared_ptr<PageWindows> windows, std::shared_ptr<PluginPageEvents> events)
        : windows_(std::move(windows)), events_(std::move(events)) {}

    Result<void, std::string> open_window(const WindowSpec&) override {
        return fail(std::string("windows are not available"));
    }
    void float_on_all_spaces(std::string_view) override {}
    void set_window_opacity(std::string_view, double) override {}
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
        std::vector<std::string> out{"main"};
        for (const auto& v : windows_->web_views())
            out.push_back(v.label);
        return out;
    }

private:
    Result<void, std::string> known(std::string_view label) {
        if (!windows_->has(label))
            return fail(std::string("window not found"));
        return {};
    }
    std::shared_ptr<PageWindows> windows_;
    std::shared_ptr<PluginPageEvents> events_;
};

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
        if (auto v = windows_->visible(label))
            return *v;
        return fail(std::string("window not found"));
    }

private:
    std::shared_ptr<PageWindows> windows_;
};

} // namespace

std::shared_ptr<ShellServices> tab_services(std::shared_ptr<PageWindows> windows) {
    return std::make_shared<TabServices>(std::move(windows));
}

PageWindowTell page_window_tell(App& app) {
    return [&app](std::string_view label, std::string_view op, bool visible) {
        auto bus = app.state<EventBus>();
        if (!bus)
            return;
        json::Object o{{"label", json::Value(std::string(label))}, {"op", json::Value(std::string(op))}};
        if (op == "open")
            o["visible"] = json::Value(visible);
        bus->emit("plugin-window", json::Value(std::move(o)), Target::Main);
    };
}

Result<PluginWindowOpened, std::string> PageWindows::open_window(const PluginViewSpec& spec,
                                                                 std::size_t service_limit) {
    {
        std::lock_guard lk(mu_);
        if (std::ranges::any_of(entries_, [&](const Entry& e) { return e.label == spec.label; }))
            return PluginWindowOpened::Existing;
        if (spec.label.starts_with("plugin-svc:")) {
            const auto services = std::ranges::count_if(
                entries_, [](const Entry& e) { return e.label.starts_with("plugin-svc:"); });
            if (static_cast<std::size_t>(services) >= service_limit)
                return fail(fmt::format("at most {} services can run at once", service_limit));
        }
        entries_.push_back({spec.label, spec.label, spec.visible});
    }
    if (tell_)
        tell_(spec.label, "open", spec.visible);
    return PluginWindowOpened::Created;
}

Result<void, std::string> PageWindows::open_child(const PluginViewSpec& spec, std::string_view parent) {
    if (parent != "main")
        return fail(std::string("window not found"));
    std::lock_guard lk(mu_);
    if (std::ranges::any_of(entries_, [&](const Entry& e) { return e.label == spec.label; }))
        return fail(fmt::format("a web view labelled {} exists already", spec.label));
    entries_.push_back({spec.label, std::string(parent), true});
    return {};
}

void PageWindows::close_child(std::string_view label) {
    std::lock_guard lk(mu_);
    std::erase_if(entries_, [&](const Entry& e) { return e.label == label && e.window != e.label; });
}

std::vector<std::string> PageWindows::window_labels() const {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& e : entries_)
        if (e.window == e.label)
            out.push_back(e.label);
    return out;
}

std::vector<WebViewInfo> PageWindows::web_views() const {
    std::lock_guard lk(mu_);
    std::vector<WebViewInfo> out;
    for (const auto& e : entries_)
        out.push_back({e.label, e.window});
    return out;
}

bool PageWindows::has(std::string_view label) const {
    std::lock_guard lk(mu_);
    return std::ranges::any_of(entries_, [&](const Entry& e) { return e.label == label; });
}

std::optional<bool> PageWindows::visible(std::string_view label) const {
    std::lock_guard lk(mu_);
    for (const auto& e : entries_)
        if (e.label == label)
            return e.visible;
    return std::nullopt;
}

Result<void, std::string> PageWindows::op(std::string_view label, WindowOp op) {
    std::string_view told;
    {
        std::lock_guard lk(mu_);
        auto it = std::ranges::find_if(entries_,
                                       [&](const Entry& e) { return e.label == label && e.window == label; });
        if (it == entries_.end())
            return fail(std::string("window not found"));
        switch (op) {
        case WindowOp::Show:
        case WindowOp::Unminimize:
            it->visible = true;
            told = "show";
            break;
        case WindowOp::Hide:
        case WindowOp::Minimize:
            it->visible = false;
            told = "hide";
            break;
        case WindowOp::Focus:
            told = "focus";
            break;
        case WindowOp::Close:
        case WindowOp::Destroy:
            entries_.erase(it);
            told = "close";
            break;
        }
    }
    if (tell_)
        tell_(label, told, false);
    if (told == "close" && gone_)
        gone_(label);
    return {};
}

std::shared_ptr<WindowHost> page_window_host(std::shared_ptr<PageWindows> windows,
                                             std::shared_ptr<PluginPageEvents> events) {
    return std::make_shared<PageWindowHost>(std::move(windows), std::move(events));
}

void push_evaluated_event(PluginPageEvents& events, std::string_view label, std::string_view script) {
    if (!id_from_label(label) || !script.starts_with(kEventHead) || !script.ends_with(')'))
        return;
    std::string_view text = script.substr(kEventHead.size());
    text.remove_suffix(1);
    auto event = json::parse_value(text);
    if (!event || !event->is_object())
        return;
    const json::Value* name = event->find("name");
    const json::Value* payload = event->find("payload");
    if (!name || !name->as_string() || !payload)
        return;
    events.push(label, *name->as_string(), *payload);
}

} // namespace kesta::app
