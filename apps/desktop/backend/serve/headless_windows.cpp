#include "serve/headless_windows.hpp"

#include "background/window_events.hpp"
#include "kesta/app/windows.hpp"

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
    explicit HeadlessWindows(RecordingServices& services) : services_(services) {}

    Result<void, std::string> open_window(const WindowSpec& spec) override {
        // One lock for the test and the add, so two openers cannot both take a label.
        std::lock_guard lk(mu_);
        const auto labels = services_.window_labels();
        if (std::ranges::find(labels, spec.label) != labels.end())
            return fail(fmt::format("a window labelled {} exists already", spec.label));
        services_.add_window(spec.label);
        return {};
    }
    void float_on_all_spaces(std::string_view) override {}
    void set_window_opacity(std::string_view label, double opacity) override {
        services_.record("set_window_opacity",
                         json::Value(json::Object{{"label", json::Value(std::string(label))},
                                                  {"opacity", json::Value(opacity)}}));
    }
    std::optional<std::string> focused_single_view_window() override { return std::nullopt; }
    void evaluate(std::string_view, std::string) override {}

private:
    RecordingServices& services_;
    std::mutex mu_;
};

} // namespace

void use_headless_windows(App& app) {
    auto* recording = dynamic_cast<RecordingServices*>(&app.services());
    if (!recording)
        return;
    app.manage<WindowHost>(std::make_shared<HeadlessWindows>(*recording));
    recording->on_window_gone([&app](std::string_view label) {
        app.loop().post([&app, l = std::string(label)] {
            on_window_event(app, l, WindowEvent{WindowEventKind::Destroyed, false});
        });
    });
}

} // namespace kesta::app
