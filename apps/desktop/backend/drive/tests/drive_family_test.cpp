// The Drive command family declared alone on a fresh router: it registers exactly the commands
// listed here, each with the arm and the `lib` check written apart from the table.
#include "drive/feature.hpp"
#include "drive/state.hpp"
#include "family_rows_support.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace kesta::app::testing {

TEST(DriveFamily, DeclaresExactlyItsCommands) {
    FamilyRoad road;
    auto feature =
        std::make_shared<drive::DriveFeature>(FeatureContext(road.app), std::make_shared<Drive>(), nullptr);
    const auto declared = feature->declare(road.router);
    ASSERT_TRUE(declared) << declared.error();
    road.expect_rows({
        {"drive_cancel_sign_in", Arm::Async, NoLib},
        {"drive_cancel_upload", Arm::Async, NoLib},
        {"drive_folder_name", Arm::Async, NoLib},
        {"drive_history", Arm::Async, NoLib},
        {"drive_remove_history", Arm::Async, NoLib},
        {"drive_resume_upload", Arm::Async, TakesLib},
        {"drive_reveal_config_dir", Arm::Async, NoLib},
        {"drive_sign_in", Arm::Async, NoLib},
        {"drive_sign_out", Arm::Async, NoLib},
        {"drive_status", Arm::Async, NoLib},
        {"drive_summary", Arm::Async, TakesLib},
        {"drive_upload", Arm::Async, TakesLib},
    });
}

} // namespace kesta::app::testing
