// The culling command family declared alone on a fresh router: it registers exactly the commands
// listed here, each with the arm and the `lib` check written apart from the table.
#include "cull/feature.hpp"
#include "cull/state.hpp"
#include "family_rows_support.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace kesta::app::testing {

TEST(CullFamily, DeclaresExactlyItsCommands) {
    FamilyRoad road;
    auto feature = std::make_shared<CullFeature>(road.app, nullptr, std::make_shared<CullState>());
    const auto declared = feature->declare(road.router);
    ASSERT_TRUE(declared) << declared.error();
    road.expect_rows({
        {"cull_cancel", Arm::Sync, NoLib},
        {"cull_decide", Arm::Async, TakesLib},
        {"cull_get_settings", Arm::Async, TakesLib},
        {"cull_pack_cancel", Arm::Sync, NoLib},
        {"cull_pack_install", Arm::Async, NoLib},
        {"cull_pack_remove", Arm::Async, NoLib},
        {"cull_pack_status", Arm::Async, NoLib},
        {"cull_results", Arm::Async, TakesLib},
        {"cull_set_settings", Arm::Async, TakesLib},
        {"cull_start", Arm::Async, TakesLib},
    });
}

} // namespace kesta::app::testing
