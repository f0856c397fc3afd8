// The collection server's command family declared alone on a fresh router: it registers exactly the
// commands listed here, each with the arm and the `lib` check written apart from the table.
#include "collect/feature.hpp"
#include "family_rows_support.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace kesta::app::testing {

TEST(CollectFamily, DeclaresExactlyItsCommands) {
    FamilyRoad road;
    auto feature = std::make_shared<collect::CollectFeature>(road.app, nullptr, nullptr, nullptr);
    const auto declared = feature->declare(road.router);
    ASSERT_TRUE(declared) << declared.error();
    road.expect_rows({
        {"collect_status", Arm::Async, NoLib},
        {"revoke_collect_tokens", Arm::Async, NoLib},
        {"set_collect_dir", Arm::Async, NoLib},
    });
}

} // namespace kesta::app::testing
