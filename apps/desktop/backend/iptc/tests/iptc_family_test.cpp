// The embedded keywords' command family registered alone on a fresh router: it registers exactly
// the commands listed here, each with the arm and the `lib` check written apart from the table.
#include "family_rows_support.hpp"
#include "iptc/iptc_commands.hpp"

#include <gtest/gtest.h>

namespace kesta::app::testing {

TEST(IptcFamily, DeclaresExactlyItsCommands) {
    FamilyRoad road;
    const auto declared = register_iptc_tags_commands(road.router);
    ASSERT_TRUE(declared) << declared.error();
    road.expect_rows({
        {"iptc_tags_get", Arm::Sync, NoLib},
        {"iptc_tags_set", Arm::Sync, NoLib},
    });
}

} // namespace kesta::app::testing
