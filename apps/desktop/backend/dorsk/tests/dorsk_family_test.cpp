// The Dorsk command family declared alone on a fresh router: it registers exactly the table's rows
// of its family.
#include "dorsk/feature.hpp"
#include "family_rows_support.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace kesta::app::testing {

TEST(DorskFamily, DeclaresExactlyItsCommands) {
    FamilyRoad road;
    auto feature = std::make_shared<dorsk::DorskFeature>(FeatureContext(road.app), std::make_shared<Dorsk>());
    const auto declared = feature->declare(road.router);
    ASSERT_TRUE(declared) << declared.error();
    road.expect_family(Owner::Dorsk);
}

} // namespace kesta::app::testing
