/*
 * Drives set_trashed against a fresh library in each test, then reads the tables back with plain
 * SQL. The count it returns, the trashed_at_ms column and the event log are checked against each
 * other, because one call has to keep all three in step. An item counts only when its state really
 * changes, and a call that fails part way must leave neither a moved item nor an event.
 */
#include "core_support.hpp"
#include "kesta/core/edit.hpp"

#include <gtest/gtest.h>

using namespace kesta::core;
using namespace kesta::core::testing;
using kesta::Result;

TEST(Trash, TrashCountsOnlyItemsThatMoved) {
    TestLibrary t;
    const auto a = t.add_item();
    const auto b = t.add_item({.trashed_at_ms = 42});
    const auto companion = t.add_item({.companion_of = a});
    auto n = t->edits().set_trashed(std::vector<std::int64_t>{a, a, b, 999}, true);
    // Of {a, a, b, 999} only a counts, and once: its repeat adds nothing, b is in the Trash
    // already and 999 has no row.
    ASSERT_EQ(n.value(), 1u);
    EXPECT_EQ(t.query_int("SELECT trashed_at_ms FROM items WHERE id=" + std::to_string(b)), 42);
    EXPECT_EQ(t.query_int("SELECT trashed_at_ms = (SELECT at_ms FROM events) FROM items WHERE id=" +
                          std::to_string(a)),
              1);
    EXPECT_EQ(t.events(), (std::vector<std::string>{std::to_string(a) + "|trash|{}|local"}));
    EXPECT_EQ(t.query_int("SELECT trashed_at_ms IS NULL FROM items WHERE id=" + std::to_string(companion)),
              1);
    EXPECT_EQ(t->edits().set_trashed({}, true).value(), 0u);
}

TEST(Trash, OneTimeForTheWholeList) {
    TestLibrary t;
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 10; ++i)
        ids.push_back(t.add_item());
    ASSERT_EQ(t->edits().set_trashed(ids, true).value(), 10u);
    EXPECT_EQ(t.query_int("SELECT count(DISTINCT trashed_at_ms) FROM items"), 1);
    EXPECT_EQ(t.query_int("SELECT count(*) FROM items i JOIN events e ON e.item_id=i.id "
                          "WHERE e.at_ms=i.trashed_at_ms"),
              10);
}

TEST(Trash, RestoreOnlyTrashedItems) {
    TestLibrary t;
    const auto in = t.add_item({.trashed_at_ms = 7});
    const auto out = t.add_item();
    auto n = ActorScope::run(
        "plugin:x", [&] { return t->edits().set_trashed(std::vector<std::int64_t>{in, out}, false); });
    ASSERT_EQ(n.value(), 1u);
    EXPECT_EQ(t.query_int("SELECT count(*) FROM items WHERE trashed_at_ms IS NOT NULL"), 0);
    EXPECT_EQ(t.events(), (std::vector<std::string>{std::to_string(in) + "|restore|{}|plugin:x"}));
    EXPECT_EQ(t->edits().set_trashed(std::vector<std::int64_t>{out}, false).value(), 0u);
}

TEST(Trash, FailureRollsBackTheWholeList) {
    TestLibrary t;
    const std::vector<std::int64_t> ids{t.add_item(), t.add_item()};
    // The trigger counts rows before each insert: the first event sees 0 and passes, the second
    // sees 1 and aborts. The failure thus comes after one event has gone in, so there is something
    // to roll back.
    t.exec("CREATE TEMP TRIGGER second_fails BEFORE INSERT ON events WHEN (SELECT count(*) FROM events) >= 1 "
           "BEGIN SELECT RAISE(ABORT, 'x'); END");
    EXPECT_FALSE(t->edits().set_trashed(ids, true).has_value());
    EXPECT_EQ(t.query_int("SELECT count(*) FROM items WHERE trashed_at_ms IS NOT NULL"), 0);
    EXPECT_EQ(t.query_int("SELECT count(*) FROM events"), 0);
}
