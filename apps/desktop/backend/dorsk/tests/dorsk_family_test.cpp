// The Dorsk command family declared alone on a fresh router: it registers exactly the commands
// listed here, each with the arm and the `lib` check written apart from the table.
#include "dorsk/feature.hpp"
#include "family_rows_support.hpp"
#include "library/early_states.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace kesta::app::testing {

TEST(DorskFamily, DeclaresExactlyItsCommands) {
    FamilyRoad road;
    auto feature = std::make_shared<dorsk::DorskFeature>(road.app, nullptr, std::make_shared<Dorsk>());
    const auto declared = feature->declare(road.router);
    ASSERT_TRUE(declared) << declared.error();
    road.expect_rows({
        {"dorsk_album_items", Arm::Async, NoLib},
        {"dorsk_albums", Arm::Async, NoLib},
        {"dorsk_brand", Arm::Async, NoLib},
        {"dorsk_brand_logo", Arm::Async, NoLib},
        {"dorsk_cancel", Arm::Async, NoLib},
        {"dorsk_check_new", Arm::Async, NoLib},
        {"dorsk_create_album", Arm::Async, TakesLib},
        {"dorsk_delete_album", Arm::Async, NoLib},
        {"dorsk_feedback", Arm::Async, NoLib},
        {"dorsk_feedback_done", Arm::Async, NoLib},
        {"dorsk_feedback_seen", Arm::Async, NoLib},
        {"dorsk_final_album", Arm::Async, TakesLib},
        {"dorsk_final_evidence", Arm::Async, TakesLib},
        {"dorsk_final_get", Arm::Async, TakesLib},
        {"dorsk_final_log", Arm::Async, TakesLib},
        {"dorsk_final_news", Arm::Async, NoLib},
        {"dorsk_final_reopen", Arm::Async, TakesLib},
        {"dorsk_final_send", Arm::Async, TakesLib},
        {"dorsk_final_summary", Arm::Async, TakesLib},
        {"dorsk_history", Arm::Async, NoLib},
        {"dorsk_item_notes", Arm::Async, NoLib},
        {"dorsk_last_report", Arm::Async, NoLib},
        {"dorsk_mark_read", Arm::Async, TakesLib},
        {"dorsk_messages", Arm::Async, TakesLib},
        {"dorsk_migrate_hearts", Arm::Async, NoLib},
        {"dorsk_noted_items", Arm::Async, NoLib},
        {"dorsk_packages", Arm::Async, NoLib},
        {"dorsk_pair_invite", Arm::Async, NoLib},
        {"dorsk_post_message", Arm::Async, TakesLib},
        {"dorsk_publish", Arm::Async, NoLib},
        {"dorsk_regions", Arm::Async, NoLib},
        {"dorsk_remove_logo", Arm::Async, NoLib},
        {"dorsk_resolve_conflicts", Arm::Async, TakesLib},
        {"dorsk_retry_failed", Arm::Async, NoLib},
        {"dorsk_set_brand", Arm::Async, NoLib},
        {"dorsk_set_packages", Arm::Async, NoLib},
        {"dorsk_set_print_limit", Arm::Async, NoLib},
        {"dorsk_status", Arm::Async, NoLib},
        {"dorsk_suggest_cover", Arm::Async, TakesLib},
        {"dorsk_trim_apply", Arm::Async, TakesLib},
        {"dorsk_trim_preview", Arm::Async, TakesLib},
        {"dorsk_trim_undo", Arm::Async, TakesLib},
        {"dorsk_unpair", Arm::Async, NoLib},
        {"dorsk_update", Arm::Async, TakesLib},
    });
}

} // namespace kesta::app::testing
