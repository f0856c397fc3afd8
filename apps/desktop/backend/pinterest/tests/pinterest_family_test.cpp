// The Pinterest window's command family declared alone on a fresh router: it registers exactly the
// commands listed here, each with the arm and the `lib` check written apart from the table.
#include "family_rows_support.hpp"
#include "library/early_states.hpp"
#include "pinterest/feature.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace kesta::app::testing {

TEST(PinterestFamily, DeclaresExactlyItsCommands) {
    FamilyRoad road;
    auto feature = std::make_shared<pinterest::PinterestFeature>(road.app, std::make_shared<Pinterest>(),
                                                                 nullptr, nullptr);
    const auto declared = feature->declare(road.router);
    ASSERT_TRUE(declared) << declared.error();
    road.expect_rows({
        {"pinterest_copy", Arm::Async, NoLib},
        {"pinterest_home", Arm::Sync, NoLib},
        {"pinterest_items", Arm::Async, NoLib},
        {"pinterest_on_top", Arm::Sync, NoLib},
        {"pinterest_open", Arm::Async, TakesLib},
        {"pinterest_remove", Arm::Sync, NoLib},
    });
}

} // namespace kesta::app::testing
