#pragma once
// A window host whose script evaluations land in the recording services' own record, so a page
// event shows in order against window operations; a plug-in window becomes a window of the
// services, so that closing it shows there too.
#include "kesta/app/shell_services.hpp"
#include "kesta/app/windows.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace kesta::app::testing {

class EvalHost final : public WindowHost {
public:
    explicit EvalHost(RecordingServices& services) : services_(services) {}
    Result<void, std::string> open_window(const WindowSpec&) override { return {}; }
    void float_on_all_spaces(std::string_view) override {}
    void set_window_opacity(std::string_view, double) override {}
    std::optional<std::string> focused_single_view_window() override { return std::nullopt; }
    void evaluate(std::string_view label, std::string script) override {
        services_.record("evaluate",
                         json::Object{{"label", json::Value(label)}, {"script", json::Value(script)}});
    }
    Result<PluginWindowOpened, std::string> open_plugin_window(const PluginViewSpec& spec,
                                                               std::size_t) override {
        if (std::ranges::count(services_.window_labels(), spec.label))
            return PluginWindowOpened::Existing;
        services_.record("open_plugin_window", json::Object{{"label", json::Value(spec.label)}});
        services_.add_window(spec.label);
        return PluginWindowOpened::Created;
    }

private:
    RecordingServices& services_;
};

} // namespace kesta::app::testing
