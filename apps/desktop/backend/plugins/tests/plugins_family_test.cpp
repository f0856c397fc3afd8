// The plug-ins' command family declared alone on a fresh router: it registers exactly the commands
// listed here, each with the arm and the `lib` check written apart from the table.
#include "family_rows_support.hpp"
#include "plugins/feature.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace kesta::app::testing {

TEST(PluginsFamily, DeclaresExactlyItsCommands) {
    FamilyRoad road;
    auto feature = std::make_shared<plugins::PluginsFeature>(road.app, nullptr, nullptr);
    const auto declared = feature->declare(road.router);
    ASSERT_TRUE(declared) << declared.error();
    road.expect_rows({
        {"cancel_plugin_install", Arm::Async, NoLib},
        {"commit_plugin_install", Arm::Async, NoLib},
        {"list_plugins", Arm::Async, NoLib},
        {"plugin_call", Arm::Async, NoLib},
        {"plugin_call_frame", Arm::Async, NoLib},
        {"plugin_selection_changed", Arm::Async, NoLib},
        {"reveal_plugins_dir", Arm::Async, NoLib},
        {"run_plugin", Arm::Async, NoLib},
        {"set_inspector_plugin_bounds", Arm::Async, NoLib},
        {"set_plugin_enabled", Arm::Async, NoLib},
        {"set_plugin_granted", Arm::Async, NoLib},
        {"set_plugin_pinned", Arm::Async, NoLib},
        {"stage_plugin_install", Arm::Async, NoLib},
        {"stop_plugin", Arm::Async, NoLib},
        {"uninstall_plugin", Arm::Async, NoLib},
    });
}

} // namespace kesta::app::testing
