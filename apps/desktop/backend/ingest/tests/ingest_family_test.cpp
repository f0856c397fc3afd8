// The card import's command family declared alone on a fresh router: it registers exactly the
// commands listed here, each with the arm and the `lib` check written apart from the table.
#include "family_rows_support.hpp"
#include "ingest/feature.hpp"
#include "ingest/state.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace kesta::app::testing {

TEST(IngestFamily, DeclaresExactlyItsCommands) {
    FamilyRoad road;
    // The recording volumes: nothing here reaches a real device.
    ingest::IngestSeams seams;
    seams.volumes = ingest::recording_card_volumes();
    auto feature = std::make_shared<ingest::IngestFeature>(road.app, nullptr, std::move(seams));
    const auto declared = feature->declare(road.router);
    ASSERT_TRUE(declared) << declared.error();
    road.expect_rows({
        {"get_auto_import", Arm::Async, NoLib},
        {"ingest_analyze", Arm::Async, NoLib},
        {"ingest_cancel", Arm::Async, NoLib},
        {"ingest_check_copies", Arm::Async, NoLib},
        {"ingest_get_settings", Arm::Async, NoLib},
        {"ingest_group_bursts", Arm::Async, NoLib},
        {"ingest_library_ids", Arm::Async, NoLib},
        {"ingest_list_cards", Arm::Async, NoLib},
        {"ingest_preview_name", Arm::Async, NoLib},
        {"ingest_reveal", Arm::Async, NoLib},
        {"ingest_scan_card", Arm::Async, NoLib},
        {"ingest_set_settings", Arm::Async, NoLib},
        {"ingest_start", Arm::Async, NoLib},
        {"ingest_state", Arm::Async, NoLib},
        {"open_auto_import_folder", Arm::Async, NoLib},
        {"set_auto_import", Arm::Async, NoLib},
    });
}

} // namespace kesta::app::testing
