// The conversion command family declared alone on a fresh router: it registers exactly the table's
// rows of its family.
#include "convert/feature.hpp"
#include "family_rows_support.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace kesta::app::testing {

TEST(ConvertFamily, DeclaresExactlyItsCommands) {
    FamilyRoad road;
    auto feature = std::make_shared<convert::ConvertFeature>(FeatureContext(road.app), nullptr);
    const auto declared = feature->declare(road.router);
    ASSERT_TRUE(declared) << declared.error();
    road.expect_family(Owner::Convert);
}

} // namespace kesta::app::testing
