// Samples of the plug-in pages' commands (contract_samples.hpp). The contract road calls as the
// main window, which the permission table keeps from plugin_call; plugin_call_frame answers its
// one refusal object.
#include "contract_samples.hpp"

namespace {

const kesta::app::testing::ContractSamples plugin_samples{
    {"plugin_call", R"({"method": "app.info", "args": []})"},
    {"plugin_call_frame", R"({"pluginId": "demo.frames", "method": "app.info", "args": []})"},
};

} // namespace
