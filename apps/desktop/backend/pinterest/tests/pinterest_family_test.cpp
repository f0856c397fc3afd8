// The Pinterest window's command family declared alone on a fresh router: it registers exactly the
// table's rows of its family.
#include "family_rows_support.hpp"
#include "pinterest/state.hpp"
#include "pinterest/feature.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace kesta::app::testing {

TEST(PinterestFamily, DeclaresExactlyItsCommands) {
    FamilyRoad road;
    auto feature = std::make_shared<pinterest::PinterestFeature>(FeatureContext(road.app),
                                                                 std::make_shared<Pinterest>());
    const auto declared = feature->declare(road.router);
    ASSERT_TRUE(declared) << declared.error();
    road.expect_family(Owner::Pinterest);
}

} // namespace kesta::app::testing
