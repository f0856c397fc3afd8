/*
 * Checks the single and bulk calls that set an item's rating or colour label, by reading back item
 * rows and the event log. Both forms reject a value outside the allowed set but treat no-ops
 * differently: a single call logs each success, even from a value to itself, while a bulk call
 * skips unchanged and absent items and returns the number it changed. Events are compared as text
 * in the form id|kind|payload|actor, so the expected strings also fix the JSON layout.
 */
#include "core_support.hpp"
#include "kesta/core/edit.hpp"

#include <gtest/gtest.h>

using namespace kesta::core;
using namespace kesta::core::testing;
using kesta::Result;

namespace {

std::string rated_id_text(std::int64_t v) {
    return std::to_string(v);
}

} // namespace

TEST(Rating, SingleItemLogsEveryCall) {
    TestLibrary t;
    const auto a = t.add_item({.rating = 3});
    ASSERT_TRUE(t->edits().set_rating(a, 0).has_value());
    ASSERT_TRUE(t->edits().set_rating(a, 0).has_value()); // unchanged, still logged
    EXPECT_EQ(t.query_int("SELECT rating FROM items WHERE id=" + rated_id_text(a)), 0);
    EXPECT_EQ(t.events(),
              (std::vector<std::string>{rated_id_text(a) + "|rating|{\"from\":3,\"to\":0}|local",
                                        rated_id_text(a) + "|rating|{\"from\":0,\"to\":0}|local"}));
}

TEST(Rating, RangeAndMissingItem) {
    TestLibrary t;
    const auto a = t.add_item({.rating = 2});
    // 6 is the first value too high and 255 the largest a byte holds. The message repeats the
    // number as given, so it must not be clamped or wrapped first.
    EXPECT_EQ(t->edits().set_rating(a, 6).error(), CoreError::invalid_argument("rating 6 not in 0..=5"));
    EXPECT_EQ(t->edits().set_rating(a, 255).error(), CoreError::invalid_argument("rating 255 not in 0..=5"));
    EXPECT_EQ(t->edits().set_rating(a + 100, 1).error(),
              CoreError::not_found("item " + rated_id_text(a + 100)));
    EXPECT_EQ(t->edits().set_rating(-4, 1).error(), CoreError::not_found("item -4"));
    EXPECT_TRUE(t->edits().set_rating(a, 5).has_value());
    // Of the five calls only the last succeeded, so a single event shows that the rejected ones
    // log nothing.
    EXPECT_EQ(t.query_int("SELECT count(*) FROM events"), 1);
}

TEST(Rating, ManySkipsUnchangedRepeatedAndMissing) {
    TestLibrary t;
    const auto a = t.add_item({.rating = 3});
    const auto b = t.add_item({.rating = 5});
    // With target 5, the first a goes from 3 to 5 and counts; the second a is no further change, b
    // is already at 5, and 12345 has no row. That gives a count of 1, and the unknown id does not
    // fail the call as it would in the single form.
    const std::vector<std::int64_t> ids{a, a, b, 12345};
    auto n = t->edits().set_rating_many(ids, 5);
    ASSERT_TRUE(n.has_value()) << n.error().text();
    EXPECT_EQ(*n, 1u);
    EXPECT_EQ(t.events(),
              (std::vector<std::string>{rated_id_text(a) + "|rating|{\"from\":3,\"to\":5}|local"}));
    // Same as the command-line tool sees it.
    EXPECT_EQ(sqlite3_cli(t.file(), "SELECT kind,payload_json,actor FROM events"),
              "rating|{\"from\":3,\"to\":5}|local");

    EXPECT_EQ(t->edits().set_rating_many({}, 2).value(), 0u);
    EXPECT_EQ(t->edits().set_rating_many(ids, 7).error(),
              CoreError::invalid_argument("rating 7 not in 0..=5"));
}

TEST(Rating, ManyUsesOneTimeAndTheCurrentActor) {
    TestLibrary t;
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 20; ++i)
        ids.push_back(t.add_item());
    // The actor is picked up from the scope around the call; edits made outside one are logged as
    // "local" in the tests above.
    auto n = ActorScope::run("ai:mcp", [&] { return t->edits().set_rating_many(ids, 4); });
    ASSERT_EQ(n.value(), 20u);
    // All 20 events must share one time, so it cannot be read anew for each item: a clock tick
    // midway would give two values.
    EXPECT_EQ(t.query_int("SELECT count(DISTINCT at_ms) FROM events"), 1);
    EXPECT_EQ(t.query_texts("SELECT DISTINCT actor FROM events"), (std::vector<std::string>{"ai:mcp"}));
}

TEST(Rating, FailureMidListLeavesEveryItem) {
    TestLibrary t;
    const auto a = t.add_item({.rating = 1});
    const auto b = t.add_item({.rating = 2});
    const auto c = t.add_item({.rating = 3});
    // The third event insert fails: the first two updates and events must go too.
    t.exec("CREATE TEMP TRIGGER third_fails BEFORE INSERT ON events WHEN (SELECT count(*) FROM events) >= 2 "
           "BEGIN SELECT RAISE(ABORT, 'x'); END");
    // The trigger sees 0, 1 and 2 stored events in turn, so it fires for c. ABORT undoes just the
    // failing statement, so getting back to 1, 2, 3 depends on the call rolling back its earlier
    // work too. A TEMP trigger lives on one connection, which t.exec therefore has to share with
    // the edits.
    auto n = t->edits().set_rating_many(std::vector<std::int64_t>{a, b, c}, 5);
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error().kind(), CoreError::Kind::Sqlite);
    EXPECT_EQ(t.query_texts("SELECT CAST(rating AS TEXT) FROM items ORDER BY id"),
              (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(t.query_int("SELECT count(*) FROM events"), 0);
}

TEST(Label, VocabularyIsExact) {
    TestLibrary t;
    const auto a = t.add_item();
    struct Case {
        std::string label;
        std::string message;
    };
    for (const Case& c :
         {Case{"Red", "unknown label \"Red\""}, Case{"", "unknown label \"\""},
          Case{" red", "unknown label \" red\""}, Case{"a\"b\\c", "unknown label \"a\\\"b\\\\c\""},
          Case{"x\ny\t\x01", "unknown label \"x\\ny\\t\\u{1}\""}, Case{"đỏ", "unknown label \"đỏ\""}}) {
        EXPECT_EQ(t->edits().set_label(a, c.label).error(), CoreError::invalid_argument(c.message))
            << c.label;
        EXPECT_EQ(t->edits().set_label_many(std::vector<std::int64_t>{a}, c.label).error(),
                  CoreError::invalid_argument(c.message));
    }
    for (const char* name : {"red", "orange", "yellow", "green", "blue", "aqua", "purple", "pink"})
        EXPECT_TRUE(t->edits().set_label(a, std::string(name)).has_value()) << name;
    // Eight accepted names give eight events; the twelve rejected calls before them, six single
    // and six bulk, add none.
    EXPECT_EQ(t.query_int("SELECT count(*) FROM events WHERE kind='label'"), 8);
}

TEST(Label, SingleItemClearsAndLogsEveryCall) {
    TestLibrary t;
    const auto a = t.add_item({.label = "red"});
    // An empty optional clears the label to NULL, and the payload then holds a bare null where a
    // name would be in quotes.
    ASSERT_TRUE(t->edits().set_label(a, std::nullopt).has_value());
    ASSERT_TRUE(t->edits().set_label(a, std::nullopt).has_value());
    EXPECT_EQ(t.query_int("SELECT label IS NULL FROM items WHERE id=" + rated_id_text(a)), 1);
    EXPECT_EQ(t.events(),
              (std::vector<std::string>{rated_id_text(a) + "|label|{\"from\":\"red\",\"to\":null}|local",
                                        rated_id_text(a) + "|label|{\"from\":null,\"to\":null}|local"}));
    EXPECT_EQ(t->edits().set_label(a + 1, std::string("red")).error(),
              CoreError::not_found("item " + rated_id_text(a + 1)));
}

TEST(Label, ManyCountsOnlyChanges) {
    TestLibrary t;
    const auto blue = t.add_item({.label = "blue"});
    const auto green = t.add_item({.label = "green"});
    const auto none = t.add_item();
    // The first item is already blue and 999 has no row, so the count is 2, with events in list
    // order. The unlabelled item counts as changed because its NULL differs from "blue".
    const std::vector<std::int64_t> ids{blue, green, none, 999};
    EXPECT_EQ(t->edits().set_label_many(ids, std::string("blue")).value(), 2u);
    EXPECT_EQ(t.events(), (std::vector<std::string>{
                              rated_id_text(green) + "|label|{\"from\":\"green\",\"to\":\"blue\"}|local",
                              rated_id_text(none) + "|label|{\"from\":null,\"to\":\"blue\"}|local"}));

    // A second library starts with an empty log. Clearing a label that is already NULL has to
    // count as unchanged, which a plain SQL = would not detect, since NULL = NULL is not true.
    TestLibrary u;
    const std::vector<std::int64_t> plain{u.add_item(), u.add_item()};
    EXPECT_EQ(u->edits().set_label_many(plain, std::nullopt).value(), 0u);
    EXPECT_TRUE(u.events().empty());
}
