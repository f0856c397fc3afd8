// The embedded keywords' command family declared alone on a fresh router: it registers exactly
// the table's rows of its family.
#include "family_rows_support.hpp"
#include "iptc/feature.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace kesta::app::testing {

TEST(IptcFamily, DeclaresExactlyItsCommands) {
    FamilyRoad road;
    auto feature = std::make_shared<iptc_tags::IptcFeature>(FeatureContext(road.app));
    const auto declared = feature->declare(road.router);
    ASSERT_TRUE(declared) << declared.error();
    road.expect_family(Owner::Iptc);
}

} // namespace kesta::app::testing
