// The embedded keywords' command family declared alone on a fresh router: it registers exactly
// the commands listed here, each with the arm and the `lib` check written apart from the table.
#include "family_rows_support.hpp"
#include "iptc/feature.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace kesta::app::testing {

TEST(IptcFamily, DeclaresExactlyItsCommands) {
    FamilyRoad road;
    auto feature = std::make_shared<iptc_tags::IptcFeature>(road.app, nullptr, nullptr, nullptr);
    const auto declared = feature->declare(road.router);
    ASSERT_TRUE(declared) << declared.error();
    road.expect_rows({
        {"iptc_tags_get", Arm::Sync, NoLib},
        {"iptc_tags_set", Arm::Sync, NoLib},
    });
}

} // namespace kesta::app::testing
