#pragma once
// Samples of the plug-in management commands (contract_sample.hpp). The contract road opens no
// plug-in host, so all but reveal_plugins_dir answer its absence; reveal_plugins_dir makes the
// plug-ins folder in the road's data folder and shows it through the recording services.
#include "contract_sample.hpp"

namespace kesta::app::testing {

inline constexpr ContractSample plugin_manage_contract_samples[] = {
    {"list_plugins", R"({})"},
    {"stage_plugin_install", R"({"path": "/nowhere/demo.zkplugin"})"},
    {"commit_plugin_install", R"({"stagingId": "0123456789abcdef0123456789abcdef", "grant": true})"},
    {"cancel_plugin_install", R"({"stagingId": "0123456789abcdef0123456789abcdef"})"},
    {"set_plugin_enabled", R"({"id": "demo.frames", "enabled": true})"},
    {"set_plugin_granted", R"({"id": "demo.frames", "granted": true})"},
    {"set_plugin_pinned", R"({"id": "demo.frames", "pinned": true})"},
    {"uninstall_plugin", R"({"id": "demo.frames"})"},
    {"reveal_plugins_dir", R"({})"},
};

} // namespace kesta::app::testing
