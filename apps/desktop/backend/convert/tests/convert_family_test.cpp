// The conversion command family declared alone on a fresh router: it registers exactly the commands
// listed here, each with the arm and the `lib` check written apart from the table.
#include "convert/feature.hpp"
#include "family_rows_support.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace kesta::app::testing {

TEST(ConvertFamily, DeclaresExactlyItsCommands) {
    FamilyRoad road;
    auto feature = std::make_shared<convert::ConvertFeature>(road.app, nullptr);
    const auto declared = feature->declare(road.router);
    ASSERT_TRUE(declared) << declared.error();
    road.expect_rows({
        {"convert_cancel", Arm::Async, NoLib},
        {"convert_info", Arm::Sync, NoLib},
        {"convert_start", Arm::Async, TakesLib},
    });
}

} // namespace kesta::app::testing
