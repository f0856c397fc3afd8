// The culling command family declared alone on a fresh router: it registers exactly the table's
// rows of its family.
#include "cull/feature.hpp"
#include "cull/state.hpp"
#include "family_rows_support.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace kesta::app::testing {

TEST(CullFamily, DeclaresExactlyItsCommands) {
    FamilyRoad road;
    auto feature = std::make_shared<CullFeature>(FeatureContext(road.app), std::make_shared<CullState>());
    const auto declared = feature->declare(road.router);
    ASSERT_TRUE(declared) << declared.error();
    road.expect_family(Owner::Cull);
}

} // namespace kesta::app::testing
