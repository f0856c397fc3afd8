// The pins' command family declared alone on a fresh router: it registers exactly the commands
// listed here, each with the arm and the `lib` check written apart from the table.
#include "family_rows_support.hpp"
#include "pin/feature.hpp"
#include "pin/state.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace kesta::app::testing {

TEST(PinFamily, DeclaresExactlyItsCommands) {
    FamilyRoad road;
    auto feature =
        std::make_shared<pin::PinFeature>(FeatureContext(road.app), std::make_shared<Pins>(), nullptr);
    const auto declared = feature->declare(road.router);
    ASSERT_TRUE(declared) << declared.error();
    road.expect_rows({
        {"pin_info", Arm::Sync, NoLib},
        {"pin_items", Arm::Async, TakesLib},
        {"pin_set_opacity", Arm::Sync, NoLib},
    });
}

} // namespace kesta::app::testing
