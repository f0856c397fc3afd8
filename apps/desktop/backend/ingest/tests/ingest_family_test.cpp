// The card import's family declared alone on a fresh router: exactly the table's rows of its
// family, and its events.
#include "family_rows_support.hpp"
#include "ingest/feature.hpp"
#include "ingest/state.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string_view>
#include <utility>

namespace kesta::app::testing {

TEST(IngestFamily, DeclaresExactlyItsCommands) {
    FamilyRoad road;
    // The recording volumes: nothing here reaches a real device.
    ingest::IngestSeams seams;
    seams.volumes = ingest::recording_card_volumes();
    auto feature = std::make_shared<ingest::IngestFeature>(FeatureContext(road.app), ingest::IngestHost{},
                                                           std::move(seams));
    const auto declared = feature->declare(road.router);
    ASSERT_TRUE(declared) << declared.error();
    road.expect_family(Owner::Ingest);
}

// The feature declares its own events, each with its payload, so the page's contract lists them
// from the feature and not from a list kept beside it.
TEST(IngestFamily, DeclaresItsEventsWithTheirPayloads) {
    FamilyRoad road;
    ingest::IngestSeams seams;
    seams.volumes = ingest::recording_card_volumes();
    auto feature = std::make_shared<ingest::IngestFeature>(FeatureContext(road.app), ingest::IngestHost{},
                                                           std::move(seams));
    ASSERT_TRUE(feature->declare(road.router));
    EXPECT_TRUE(road.router.declaration_problems().empty());
    std::set<std::string_view> declared;
    for (const EventDecl& e : road.router.events())
        if (e.payload)
            declared.insert(e.name);
    for (std::string_view name :
         {"ingest-card", "ingest-card-removed", "ingest-progress", "ingest-error", "ingest-card-done",
          "ingest-thumb", "ingest-done", "ingest-bursts", "auto-import-added", "auto-import-changed"})
        EXPECT_TRUE(declared.contains(name)) << name;
}

} // namespace kesta::app::testing
