// The keyword feature as the composition builds it: the option its commands set is the one the
// library's re-analysis reads, so re-read items wait for the keyword loop again only while it is on.
#include "families_support.hpp"
#include "library_commands_support.hpp"

#include "iptc/feature.hpp"
#include "road/commands_table.hpp"
#include "web-host/families.hpp"
#include "web-host/features.hpp"

#include "kesta/app/main_loop.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::error_of;
using kesta::app::testing::ids_json;
using kesta::app::testing::Road;

namespace iptc_feature_test {

// A call the loop answers: the test turns the loop by hand until it has.
Reply call_on_loop(Road& road, std::string_view name, std::string_view args_json) {
    std::optional<Reply> got;
    road.router.call(CallContext{"main", "main", true}, name, json::from_json<json::Value>(args_json).value(),
                     Responder([&got](Reply r) { got = std::move(r); }));
    static_cast<QueueLoop&>(road.app.loop()).drain();
    EXPECT_TRUE(got.has_value()) << name;
    return got.value_or(Reply{});
}

std::int64_t queued(Road& road) {
    if (road.library.core_lib.query_int("SELECT count(*) FROM sqlite_master WHERE name='iptc_state'") == 0)
        return 0;
    return road.library.core_lib.query_int("SELECT count(*) FROM iptc_state WHERE done=0");
}

TEST(IptcFeatureComposition, ReanalysisFollowsTheOptionTheFeatureSets) {
    Road road;
    ASSERT_TRUE(kesta::app::testing::register_families(road));
    ASSERT_TRUE(compose_features(road.app).iptc);
    const auto ids = road.library.add_items(3);
    const std::string reanalyze = road.with_lib("\"ids\":" + ids_json(ids));

    Reply off = road.call(command_names::reanalyze_items, reanalyze);
    ASSERT_TRUE(off.ok) << error_of(off);
    EXPECT_EQ(queued(road), 0);

    Reply set = call_on_loop(road, command_names::iptc_tags_set, R"({"on":true})");
    ASSERT_TRUE(set.ok) << error_of(set);
    EXPECT_EQ(call_on_loop(road, command_names::iptc_tags_get, "{}").body, json::Value(true));
    Reply on = road.call(command_names::reanalyze_items, reanalyze);
    ASSERT_TRUE(on.ok) << error_of(on);
    EXPECT_EQ(queued(road), 3);
}

} // namespace iptc_feature_test
