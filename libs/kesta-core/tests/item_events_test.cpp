/*
 * Checks how the edits side reads back an item's event history. Rows come either from raw SQL, for
 * payloads and types that normal edits would not write, or from set_rating calls, and item_events
 * then returns them as ItemEvent values. The cases cover order, payload parsing, the limit and the
 * error path.
 */
#include "core_support.hpp"
#include "kesta/core/edit.hpp"

#include <gtest/gtest.h>

using namespace kesta::core;
using namespace kesta::core::testing;
using kesta::Result;
namespace json = kesta::json;

TEST(ItemEvents, NewestFirstWithParsedPayloads) {
    TestLibrary t;
    const auto a = t.add_item();
    const std::string id = std::to_string(a);
    // Two payloads are not valid JSON, 'bare' and the cut-off object, and must come back as null
    // values without failing the read. The row for item 999 has the newest time, so it would stand
    // first if the filter by item were lost.
    t.exec("INSERT INTO events(item_id, kind, payload_json, at_ms, actor) VALUES"
           "(" +
           id +
           ", 'rating', '{\"from\":2,\"to\":5}', 100, 'local'),"
           "(" +
           id +
           ", 'note', 'bare', 200, 'xmp'),"
           "(" +
           id +
           ", 'title', '{\"from\":', 200, 'ai:mcp'),"
           "(" +
           id +
           ", 'trash', '{}', 50, 'local'),"
           "(999, 'rating', '{}', 300, 'local')");
    auto events = t->edits().item_events(a, 100);
    ASSERT_TRUE(events.has_value()) << events.error().text();
    ASSERT_EQ(events->size(), 4u);
    // Equal times: the later row first.
    EXPECT_EQ((*events)[0], (ItemEvent{"title", json::Value(nullptr), 200, "ai:mcp"}));
    EXPECT_EQ((*events)[1], (ItemEvent{"note", json::Value(nullptr), 200, "xmp"}));
    json::Object rating;
    rating.emplace("from", json::Value(2));
    rating.emplace("to", json::Value(5));
    EXPECT_EQ((*events)[2], (ItemEvent{"rating", json::Value(rating), 100, "local"}));
    EXPECT_EQ((*events)[3], (ItemEvent{"trash", json::Value(json::Object{}), 50, "local"}));
}

TEST(ItemEvents, LimitsAndUnknownItems) {
    TestLibrary t;
    const auto a = t.add_item();
    for (int r = 1; r <= 5; ++r)
        ASSERT_TRUE(t->edits().set_rating(a, static_cast<std::uint8_t>(r)).has_value());
    struct Case {
        std::int64_t limit;
        std::size_t count;
    };
    for (const Case& c : {Case{0, 0}, Case{-5, 0}, Case{2, 2}, Case{100, 5}})
        EXPECT_EQ(t->edits().item_events(a, c.limit).value().size(), c.count) << c.limit;
    // Five edits log 1 to 5 in turn, so the newest entry holds the step from 4 to 5.
    EXPECT_EQ(json::write_value(t->edits().item_events(a, 1).value().front().payload),
              "{\"from\":4,\"to\":5}");
    EXPECT_TRUE(t->edits().item_events(12345, 10).value().empty());
}

TEST(ItemEvents, WrongColumnTypeFailsWholeCall) {
    TestLibrary t;
    const auto a = t.add_item();
    // SQLite keeps text that is no number even in an integer column, so the insert passes and the
    // read is what fails.
    t.exec("INSERT INTO events(item_id, kind, payload_json, at_ms, actor) VALUES(" + std::to_string(a) +
           ", 'rating', '{}', 'soon', 'local')");
    auto events = t->edits().item_events(a, 10);
    ASSERT_FALSE(events.has_value());
    EXPECT_EQ(events.error().kind(), CoreError::Kind::Sqlite);
}
