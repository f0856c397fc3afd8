// The screen capture's command family declared alone on a fresh router: it registers exactly the
// table's rows of its family.
#include "capture/feature.hpp"
#include "family_rows_support.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace kesta::app::testing {

TEST(CaptureFamily, DeclaresExactlyItsCommands) {
    FamilyRoad road;
    auto feature =
        std::make_shared<capture::CaptureFeature>(FeatureContext(road.app), capture::CaptureHost{});
    const auto declared = feature->declare(road.router);
    ASSERT_TRUE(declared) << declared.error();
    road.expect_family(Owner::Capture);
}

} // namespace kesta::app::testing
