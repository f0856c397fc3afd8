// The collection server's command family declared alone on a fresh router: it registers exactly the
// table's rows of its family.
#include "collect/feature.hpp"
#include "family_rows_support.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace kesta::app::testing {

TEST(CollectFamily, DeclaresExactlyItsCommands) {
    FamilyRoad road;
    auto feature =
        std::make_shared<collect::CollectFeature>(FeatureContext(road.app), collect::CollectHost{});
    const auto declared = feature->declare(road.router);
    ASSERT_TRUE(declared) << declared.error();
    road.expect_family(Owner::Collect);
}

} // namespace kesta::app::testing
