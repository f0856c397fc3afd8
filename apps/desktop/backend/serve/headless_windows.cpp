/*
 * Hosts windows as labels in the recording services, and passes on to PageWindows those that the
 * page draws. HeadlessWindows adds and records; the hooks set in use_headless_windows carry later
 * operations and titles from the services to the page. Labels and web views are read from the
 * services, so they decide what exists, and PageWindows holds only the drawn part. A close comes
 * back through the App's loop as a Destroyed event.
 */
#include "serve/headless_windows.hpp"

#include "background/window_events.hpp"
#include "kesta/app/windows.hpp"
#include "kesta/base/json.hpp"
#include "schemes/plugins.hpp"
#include "serve/page_windows.hpp"
#include "serve/plugin_pages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kesta::app {

namespace {

class HeadlessWindows final : public WindowHost {
public:
    // The services are held by reference and have to outlive the host; the events and the page's
    // windows are shared.
    HeadlessWindows(RecordingServices& services, std::shared_ptr<PluginPageEvents> events,
                    std::shared_ptr<PageWindows> page)
        : services_(services), events_(std::move(events)), page_(std::move(page)) {}

    Result<void, std::string> open_window(const WindowSpec& spec) override {
        // One lock for the test and the add, so two openers cannot both take a label.
        std::lock_guard lk(mu_);
        const auto labels = services_.window_labels();
        if (std::ranges::find(labels, spec.label) != labels.end())
            return fail(fmt::format("a window labelled {} exists already", spec.label));
        // A label that drawn_in_page refuses, such as "settings", still succeeds here: it is
        // recorded and the page hears nothing.
        services_.add_window(spec.label);
        // The page draws a pin or an item window here as it does without automation.
        if (drawn_in_page(spec.label))
            (void)page_->open_window(spec);
        return {};
    }
    void float_on_all_spaces(std::string_view) override {}
    void set_window_opacity(std::string_view label, double opacity) override {
        services_.record("set_window_opacity",
                         json::Value(json::Object{{"label", json::Value(std::string(label))},
                                                  {"opacity", json::Value(opacity)}}));
    }
    // The page draws the windows, and their opacity, as it does without automation.
    bool translucent_windows() override { return false; }
    std::optional<std::string> focused_single_view_window() override { return std::nullopt; }
    // A page event for a plug-in view travels to the main page, which posts it into the view's
    // frame; nothing else runs here.
    void evaluate(std::string_view label, std::string script) override {
        // The script is never run: push_evaluated_event takes the event out of it and drops what
        // does not have that form.
        push_evaluated_event(*events_, label, script);
    }

    Result<PluginWindowOpened, std::string> open_plugin_window(const PluginViewSpec& spec,
                                                               std::size_t service_limit) override {
        std::lock_guard lk(mu_);
        const auto labels = services_.window_labels();
        // An existing label returns before the limit is tested, so opening a running service again
        // succeeds even when the limit is reached. It is not recorded a second time.
        if (std::ranges::find(labels, spec.label) != labels.end()) {
            // Told again, for a page that has lost it.
            (void)page_->open_window(spec, service_limit);
            return PluginWindowOpened::Existing;
        }
        if (spec.label.starts_with("plugin-svc:")) {
            // The labels were read before the add, so the count leaves the new service out: with a
            // limit of 3, two running let a third in and three refuse the next.
            const auto services = std::ranges::count_if(
                labels, [](const std::string& l) { return l.starts_with("plugin-svc:"); });
            if (static_cast<std::size_t>(services) >= service_limit)
                return fail(fmt::format("at most {} services can run at once", service_limit));
        }
        services_.add_window(spec.label);
        // The label is hidden in the services before page_ has it, so the page gets no "hide" for
        // a window it does not know. It learns the state from the "open" sent below.
        if (!spec.visible)
            (void)services_.window_op(spec.label, WindowOp::Hide);
        services_.record("open_plugin_window",
                         json::Value(json::Object{{"label", json::Value(spec.label)},
                                                  {"address", json::Value(spec.address)}}));
        // The page draws the window here as it does without automation.
        (void)page_->open_window(spec, service_limit);
        return PluginWindowOpened::Created;
    }
    // An inspector view is only recorded: page_ gets no entry for it and the page is not told. The
    // parent has to be a recorded window, and the label must be free among all web views, windows'
    // own included.
    Result<void, std::string> open_plugin_child(const PluginViewSpec& spec, std::string_view parent,
                                                const ViewBounds& bounds) override {
        std::lock_guard lk(mu_);
        const auto windows = services_.window_labels();
        if (std::ranges::find(windows, parent) == windows.end())
            return fail(std::string("window not found"));
        if (has_view(spec.label))
            return fail(fmt::format("a web view labelled {} exists already", spec.label));
        services_.add_web_view(spec.label, std::string(parent));
        services_.record("open_plugin_child", json::Value(json::Object{{"label", json::Value(spec.label)},
                                                                       {"address", json::Value(spec.address)},
                                                                       {"x", json::Value(bounds.x)},
                                                                       {"y", json::Value(bounds.y)},
                                                                       {"w", json::Value(bounds.w)},
                                                                       {"h", json::Value(bounds.h)}}));
        return {};
    }
    Result<void, std::string> move_child(std::string_view label, double x, double y) override {
        return child_op("move_child", label, "x", x, "y", y);
    }
    Result<void, std::string> resize_child(std::string_view label, double w, double h) override {
        return child_op("resize_child", label, "w", w, "h", h);
    }
    void close_child(std::string_view label) override {
        std::lock_guard lk(mu_);
        // An unknown label is ignored and leaves no record, so closing twice records one close.
        if (!has_view(label))
            return;
        services_.remove_web_view(label);
        services_.record("close_child",
                         json::Value(json::Object{{"label", json::Value(std::string(label))}}));
    }
    std::vector<std::string> web_view_labels() override {
        std::vector<std::string> out;
        for (const auto& v : services_.web_views())
            out.push_back(v.label);
        return out;
    }

private:
    // Takes no lock; callers that act on the answer hold mu_ around both.
    bool has_view(std::string_view label) {
        for (const auto& v : services_.web_views())
            if (v.label == label)
                return true;
        return false;
    }
    // Shared by move and resize, which differ in the record's name and its two keys: move_child to
    // 10, 20 records the label with "x" 10 and "y" 20. Nothing is laid out; the record is the
    // whole effect.
    Result<void, std::string> child_op(const char* op, std::string_view label, const char* a, double va,
                                       const char* b, double vb) {
        std::lock_guard lk(mu_);
        // A child view is a web view that is not a window of its own.
        const auto windows = services_.window_labels();
        if (!has_view(label) || std::ranges::find(windows, label) != windows.end())
            return fail(std::string("window not found"));
        services_.record(op, json::Value(json::Object{{"label", json::Value(std::string(label))},
                                                      {a, json::Value(va)},
                                                      {b, json::Value(vb)}}));
        return {};
    }

    RecordingServices& services_;
    std::shared_ptr<PluginPageEvents> events_;
    std::shared_ptr<PageWindows> page_;
    // Makes each test of the labels and the change after it one step. It is not recursive, and it
    // is still held while page_->open_window tells the page, so the tell must not call back into a
    // method here that locks it.
    std::mutex mu_;
};

} // namespace

void use_headless_windows(App& app, std::shared_ptr<PluginPageEvents> events) {
    // The cast decides whether this mode applies: with other services nothing is managed and no
    // hook is set.
    auto* recording = dynamic_cast<RecordingServices*>(&app.services());
    if (!recording)
        return;
    // The windows the page draws, kept beside the recorded labels and told to the page as they
    // change.
    auto page = std::make_shared<PageWindows>();
    // The tell is set before the host is managed, so no window can open through the host while the
    // page would miss it.
    page->set_tell(page_window_tell(app));
    app.manage(page);
    app.manage<WindowHost>(std::make_shared<HeadlessWindows>(*recording, events, page));
    // The hooks share ownership of the page's windows but refer to the App, which has to outlive
    // them. Labels the page does not draw are passed over, since op would fail for them.
    recording->on_window_op([&app, page](std::string_view label, WindowOp op) {
        if (page->has(label))
            (void)page->op(label, op);
        if (op != WindowOp::Close && op != WindowOp::Destroy)
            return;
        // Posted, so on_window_event runs from the loop and not inside the operation that closed
        // the window. The label is copied because the view may be gone by then.
        app.loop().post([&app, l = std::string(label)] {
            on_window_event(app, l, WindowEvent{WindowEventKind::Destroyed, false});
        });
    });
    recording->on_window_title([page](std::string_view label, std::string_view title) {
        if (page->has(label))
            (void)page->set_title(label, title);
    });
}

} // namespace kesta::app
