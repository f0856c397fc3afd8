#pragma once
// Samples of the plug-in pages' commands (contract_sample.hpp). The contract road calls as the
// main window, which the permission table keeps from plugin_call; plugin_call_frame answers its
// one refusal object; the window commands answer null or a text.
#include "contract_sample.hpp"

namespace kesta::app::testing {

inline constexpr ContractSample plugin_contract_samples[] = {
    {"plugin_call", R"({"method": "app.info", "args": []})"},
    {"plugin_call_frame", R"({"pluginId": "demo.frames", "method": "app.info", "args": []})"},
    {"run_plugin", R"({"id": "demo.frames"})"},
    {"stop_plugin", R"({"id": "demo.frames"})"},
    {"plugin_selection_changed", R"({"ids": [3, 1]})"},
    {"set_inspector_plugin_bounds",
     R"({"pluginId": "demo.frames", "x": 0, "y": 0, "w": 10, "h": 10, "visible": false})"},
};

} // namespace kesta::app::testing
