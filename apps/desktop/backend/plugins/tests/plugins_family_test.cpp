// The plug-ins' family declared alone on a fresh router: exactly the table's rows of its family,
// and the main window's events about plug-ins.
#include "family_rows_support.hpp"
#include "plugins/feature.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string_view>

namespace kesta::app::testing {

TEST(PluginsFamily, DeclaresExactlyItsCommands) {
    FamilyRoad road;
    auto feature = std::make_shared<plugins::PluginsFeature>(FeatureContext(road.app));
    const auto declared = feature->declare(road.router);
    ASSERT_TRUE(declared) << declared.error();
    road.expect_family(Owner::Plugins);
}

// Declared by the feature, each with its payload (none for "plugins-changed"), to the main window.
TEST(PluginsFamily, DeclaresItsEventsForTheMainWindow) {
    FamilyRoad road;
    auto feature = std::make_shared<plugins::PluginsFeature>(FeatureContext(road.app));
    ASSERT_TRUE(feature->declare(road.router));
    EXPECT_TRUE(road.router.declaration_problems().empty());
    std::set<std::string_view> declared;
    for (const EventDecl& e : road.router.events())
        if (e.target == Target::Main && (e.payload || e.name == "plugins-changed"))
            declared.insert(e.name);
    for (std::string_view name : {"plugins-changed", "plugin-select", "plugin-open-item", "plugin-notify"})
        EXPECT_TRUE(declared.contains(name)) << name;
}

} // namespace kesta::app::testing
