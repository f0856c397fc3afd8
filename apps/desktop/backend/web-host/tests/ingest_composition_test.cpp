// The ingest feature as the transports compose it: built once per App over the App's state, its
// family declared with the others, its state opened by the start and its watcher ended by the
// App's exit.
#include "families_support.hpp"
#include "ingest/feature.hpp"
#include "library_commands_support.hpp"
#include "road/commands_table.hpp"
#include "web-host/families.hpp"
#include "web-host/features.hpp"

#include "kesta/app/app.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::Road;

namespace {

std::string said(const Reply& r) {
    const std::string* s = r.body.as_string();
    return s ? *s : json::to_json(r.body).value();
}

TEST(IngestComposition, TheTransportsFeatureAnswersOnceStartedAndEndsWithTheExit) {
    Road road;
    ASSERT_TRUE(kesta::app::testing::register_families(road));
    FeatureSet& set = compose_features(road.app);
    ASSERT_TRUE(set.ingest);
    EXPECT_EQ(&compose_features(road.app), &set);
    EXPECT_EQ(set.ingest->app_state(), road.state);
    EXPECT_EQ(said(road.call(command_names::ingest_state, "{}")), "ingest not ready");
    EXPECT_EQ(said(road.call(command_names::get_auto_import, "{}")),
              R"({"enabled":false,"folder":null,"notify":true})");

    set.ingest->start();
    ASSERT_TRUE(set.ingest->state());
    EXPECT_EQ(set.ingest->state()->folder(), road.state->data_dir / "ingest");
    EXPECT_EQ(said(road.call(command_names::ingest_state, "{}")), R"({"lastDone":[],"running":[]})");
    EXPECT_EQ(set.ingest->threads().running(), (std::vector<std::string>{"ingest-cards"}));

    EXPECT_TRUE(road.app.threads().stop_all(Deadline::clock::now() + kStopBudget).empty());
    EXPECT_TRUE(set.ingest->threads().running().empty());
}

} // namespace
