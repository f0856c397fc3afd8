// The screen capture's command family declared alone on a fresh router: it registers exactly the
// commands listed here, each with the arm and the `lib` check written apart from the table.
#include "capture/feature.hpp"
#include "family_rows_support.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace kesta::app::testing {

TEST(CaptureFamily, DeclaresExactlyItsCommands) {
    FamilyRoad road;
    auto feature = std::make_shared<capture::CaptureFeature>(road.app, nullptr, nullptr);
    const auto declared = feature->declare(road.router);
    ASSERT_TRUE(declared) << declared.error();
    road.expect_rows({
        {"screenshot_capture", Arm::Async, NoLib},
        {"screenshot_info", Arm::Sync, NoLib},
    });
}

} // namespace kesta::app::testing
