// The assistant's command family declared alone on a fresh router: it registers exactly the
// commands listed here, each with the arm and the `lib` check written apart from the table.
#include "ai/feature.hpp"
#include "family_rows_support.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace kesta::app::testing {

TEST(AiFamily, DeclaresExactlyItsCommands) {
    FamilyRoad road;
    auto feature = std::make_shared<ai_bridge::AiFeature>(road.app, nullptr, nullptr);
    const auto declared = feature->declare(road.router);
    ASSERT_TRUE(declared) << declared.error();
    road.expect_rows({
        {"ai_assistant_set", Arm::Async, NoLib},
        {"ai_assistant_snippets", Arm::Async, NoLib},
        {"ai_assistant_status", Arm::Async, NoLib},
        {"ai_confirm_answer", Arm::Sync, NoLib},
        {"ai_confirm_pending", Arm::Sync, NoLib},
    });
}

} // namespace kesta::app::testing
