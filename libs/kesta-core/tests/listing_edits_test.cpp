// Bulk tag renames apply in order, all or nothing; the viewed mark stamps one item.
#include "kesta/base/clock.hpp"
#include "kesta/core/library/edits.hpp"
#include "kesta/core/library/tags.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/listing.hpp"
#include "query_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kesta::core {
namespace {

using testing::QItem;
using testing::QueryLibrary;
using Renames = std::vector<std::pair<std::string, std::string>>;

// Starting state for the rename tests: tag a on item one, tags b and lonely on item two. lonely is
// not renamed in them, so it shows whether other tags stay as they were.
struct Tagged {
    QueryLibrary t;
    std::int64_t one = 0, two = 0;
    Tagged() {
        one = t.item();
        two = t.item();
        t.tag(one, "a");
        t.tag(two, "b");
        t.tag(two, "lonely");
    }
    // "tag:item,item" for every tag in name order, items in id order.
    std::vector<std::string> state() {
        auto r =
            LibraryTesting::with_reader(*t, [](Connection& c) -> Result<std::vector<std::string>, CoreError> {
                // The left join keeps tags without items, and COALESCE turns their NULL into "",
                // so such a tag reads "unused:". The inner query sorts the item ids before they
                // are joined.
                auto st =
                    c.prepare("SELECT t.name || ':' || COALESCE(group_concat(it.item_id), '') FROM tags t "
                              "LEFT JOIN (SELECT * FROM item_tags ORDER BY item_id) it ON it.tag_id=t.id "
                              "GROUP BY t.id ORDER BY t.name");
                if (!st)
                    return fail(st.error());
                return collect_rows(*st, [](const Statement& row) { return row.get_text(0); });
            });
        EXPECT_TRUE(r.has_value());
        return r.value_or(std::vector<std::string>{});
    }
    std::string at(std::int64_t a) { return std::to_string(a); }
};

// A blank old name, an unchanged name and a tag that does not exist count for nothing, so just b
// to B is counted. An equality check that ignored case would lose that rename.
TEST(RenameTagsBulk, SkipsEmptyAndUnchangedPairsButNotCaseChanges) {
    Tagged f;
    auto n = f.t->tags().rename_tags_bulk(Renames{{"   ", "x"}, {"a", "a"}, {"b", "B"}, {"nothing", "z"}});
    ASSERT_TRUE(n.has_value()) << n.error().text();
    EXPECT_EQ(*n, 1u);
    // "B" stands between "a" and "lonely": the names sort without regard to case, while byte order
    // would put the capital first.
    EXPECT_EQ(f.state(),
              (std::vector<std::string>{"a:" + f.at(f.one), "B:" + f.at(f.two), "lonely:" + f.at(f.two)}));
}

TEST(RenameTagsBulk, EachRenameSeesTheOnesBefore) {
    Tagged f;
    // The blanks around " a " are trimmed before the tag is looked up. The merge into b counts as
    // a rename, which makes the total 2.
    auto n = f.t->tags().rename_tags_bulk(Renames{{" a ", "b"}, {"b", "c"}});
    ASSERT_TRUE(n.has_value()) << n.error().text();
    EXPECT_EQ(*n, 2u);
    // a merged into b, then b renamed to c: both items end under c.
    EXPECT_EQ(f.state(),
              (std::vector<std::string>{"c:" + f.at(f.one) + "," + f.at(f.two), "lonely:" + f.at(f.two)}));
}

TEST(RenameTagsBulk, EmptyNewNameRefusesTheWholeList) {
    Tagged f;
    const auto before = f.state();
    // The first pair is valid on its own, so the unchanged state below shows that the blank name
    // in the second pair stopped it as well.
    auto r = f.t->tags().rename_tags_bulk(Renames{{"a", "fine"}, {"b", " \t"}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "invalid argument: name is empty");
    EXPECT_EQ(f.state(), before);

    // An empty list is no error; it succeeds with a count of 0.
    auto none = f.t->tags().rename_tags_bulk(Renames{});
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, 0u);
}

// Here the failure comes from the database in the middle of the work, unlike the refused name
// above, so the first rename has to be undone by a rollback.
TEST(RenameTagsBulk, AFailingRenameRollsBackTheEarlierOnes) {
    Tagged f;
    f.t.exec("INSERT INTO tags(name) VALUES('unused')");
    const auto before = f.state();
    // Renaming a tag without items writes no event; the second rename's events are refused.
    f.t.exec("CREATE TEMP TRIGGER refuse_events BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT, "
             "'refused'); END");
    // unused to used goes through because it writes no event; a to alpha then hits the trigger.
    // The state still has to show "unused:" afterwards.
    auto r = f.t->tags().rename_tags_bulk(Renames{{"unused", "used"}, {"a", "alpha"}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Sqlite);
    EXPECT_EQ(f.state(), before);
}

TEST(TouchViewed, StampsTheItemWithTheCurrentTime) {
    QueryLibrary t;
    // Starts with an old stamp, so the test shows that an existing value is replaced and not just
    // an empty one filled.
    const auto seen = t.item({.viewed_at_ms = 5});
    const auto trashed = t.item({.trashed_at_ms = 1});
    const auto untouched = t.item();

    // The exact stamp can't be known, so the clock is read before and after the calls and the
    // stamp must lie between, both ends included.
    const std::int64_t before = now_ms();
    ASSERT_TRUE(t->edits().touch_viewed(seen).has_value());
    ASSERT_TRUE(t->edits().touch_viewed(trashed).has_value());
    const std::int64_t after = now_ms();

    // The SQL turns a NULL stamp into -1, so "not viewed" comes back as a number that no clock
    // reading here gives.
    auto viewed = [&](std::int64_t id) {
        return LibraryTesting::with_reader(*t, [&](Connection& c) {
            return c.query_i64("SELECT COALESCE(viewed_at_ms, -1) FROM items WHERE id=?", id);
        });
    };
    for (auto id : {seen, trashed}) {
        EXPECT_GE(viewed(id).value_or(-1), before) << id;
        EXPECT_LE(viewed(id).value_or(-1), after) << id;
    }
    // The fallback is 0 because -1 is the expected answer here; with -1 a failed read would pass
    // unnoticed.
    EXPECT_EQ(viewed(untouched).value_or(0), -1);
    // Viewing an item leaves no entry in events, unlike renaming a tag that has items.
    EXPECT_EQ(LibraryTesting::with_reader(
                  *t, [](Connection& c) { return c.query_i64("SELECT count(*) FROM events"); })
                  .value_or(-1),
              0);
}

// An id that matches no item must be reported as an error instead of passing as a stamp that
// changed nothing.
TEST(TouchViewed, UnknownItemIsNotFound) {
    QueryLibrary t;
    auto r = t->edits().touch_viewed(99);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "not found: item 99");
}

} // namespace
} // namespace kesta::core
