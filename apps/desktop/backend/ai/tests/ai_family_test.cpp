// The assistant's command family declared alone on a fresh router: it registers exactly the
// table's rows of its family.
#include "ai/feature.hpp"
#include "family_rows_support.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace kesta::app::testing {

TEST(AiFamily, DeclaresExactlyItsCommands) {
    FamilyRoad road;
    auto feature = std::make_shared<ai_bridge::AiFeature>(FeatureContext(road.app));
    const auto declared = feature->declare(road.router);
    ASSERT_TRUE(declared) << declared.error();
    road.expect_family(Owner::Ai);
}

} // namespace kesta::app::testing
