/*
 * Tests adding, listing, updating and deleting comments through the library's edits(). A
 * successful change touches three places that must agree: the comments row, an entry in events,
 * and the folded text in items_fts that searches use. The tests therefore make a change through
 * the API and then read all three by SQL. Rows that the API would not write, such as comments from
 * another source or with half a region, are inserted directly.
 */
#include "core_support.hpp"
#include "kesta/core/edit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kesta::core;
using namespace kesta::core::testing;
using kesta::Result;
namespace json = kesta::json;

namespace {

// Gives an id as text, for joining into SQL and expected JSON.
std::string id(std::int64_t v) {
    return std::to_string(v);
}

} // namespace

TEST(Comment, TextAndRegionChecks) {
    TestLibrary t;
    const auto a = t.add_item();
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::string text;
        std::optional<CommentRect> region;
        const char* error; // nullptr: accepted
    };
    // The limit counts characters after trimming: two spaces, 10000 letters and a newline make
    // 10003 characters and still pass. The ideographic space U+3000 counts as blank too. A region
    // only has to be finite; negative values and values above 1 are accepted.
    const Case cases[] = {
        {" \t\u3000", std::nullopt, "comment is empty"},
        {repeat("a", 10000), std::nullopt, nullptr},
        {"  " + repeat("a", 10000) + "\n", std::nullopt, nullptr},
        {repeat("a", 10001), std::nullopt, "comment longer than 10000 characters"},
        {repeat("😀", 10000), std::nullopt, nullptr}, // 40000 bytes, 10000 scalar values
        {repeat("😀", 10001), std::nullopt, "comment longer than 10000 characters"},
        {"x", CommentRect{0, 0, inf, 1}, "comment region has a non-finite number"},
        {"x", CommentRect{nan, 0, 1, 1}, "comment region has a non-finite number"},
        {"x", CommentRect{-0.5f, 2.5f, 1, 1}, nullptr},
    };
    for (const Case& c : cases) {
        auto added = t->edits().add_comment(a, c.text, c.region);
        // Callers that check first get the library's own answer.
        auto checked = check_comment(c.text, c.region);
        // Failures print the size, since a text here can be 40000 bytes long.
        EXPECT_EQ(checked.has_value(), added.has_value()) << c.text.size();
        if (c.error) {
            // No comment 424242 exists, so getting the invalid argument below instead of "not
            // found" proves the order of the checks.
            EXPECT_EQ(added.error(), CoreError::invalid_argument(c.error)) << c.text.size();
            // The same checks guard updates, before the comment is even looked up.
            EXPECT_EQ(t->edits().update_comment(424242, c.text, c.region).error(),
                      CoreError::invalid_argument(c.error));
        } else {
            EXPECT_TRUE(added.has_value()) << c.text.size();
        }
    }
    // Four cases are accepted: the two with 10000 letters, the one with 10000 emoji and the region
    // outside 0..1. The refused ones must leave neither a row nor an event.
    EXPECT_EQ(t.query_int("SELECT count(*) FROM comments"), 4);
    EXPECT_EQ(t.query_int("SELECT count(*) FROM events WHERE kind='comment_added'"), 4);
}

TEST(Comment, AddStoresTrimmedTextAndLogsIt) {
    TestLibrary t;
    const auto a = t.add_item();
    auto cid = t->edits().add_comment(a, "  Đẹp quá \n", CommentRect{0.1f, 0.2f, 0.3f, 0.4f});
    ASSERT_TRUE(cid.has_value()) << cid.error().text();
    auto listed = t->edits().comments(a, true);
    ASSERT_EQ(listed.value().size(), 1u);
    const Comment& c = listed->front();
    EXPECT_EQ(c.id, *cid);
    EXPECT_EQ(c.text, "Đẹp quá");
    EXPECT_EQ(c.region, (CommentRect{0.1f, 0.2f, 0.3f, 0.4f}));
    // The comment and its event carry the same timestamp. Each query can go without a WHERE
    // because the library holds just one of each.
    EXPECT_EQ(t.query_int("SELECT created_ms FROM comments"), t.query_int("SELECT at_ms FROM events"));
    // The payload holds the id and the trimmed text; the region is not logged.
    EXPECT_EQ(t.events(), (std::vector<std::string>{id(a) + "|comment_added|{\"id\":" + id(*cid) +
                                                    ",\"text\":\"Đẹp quá\"}|local"}));
    // Folding lowers case and strips accents. Đ has no Unicode decomposition, so removing
    // combining marks alone would not turn it into d.
    EXPECT_EQ(t.query_texts("SELECT comments_folded FROM items_fts WHERE rowid=" + id(a)),
              (std::vector<std::string>{"dep qua"}));
    EXPECT_EQ(t->edits().add_comment(999, "x", std::nullopt).error(), CoreError::not_found("item 999"));
}

TEST(Comment, ListingOrderSourcesAndPartialRegions) {
    TestLibrary t;
    const auto a = t.add_item();
    // Ids and insertion order both differ from the expected order: 10, 15 and 20 share time 10 and
    // sort by id, then 30 follows at time 20. Comment 20 has no width, and a region with any part
    // missing is read as no region.
    t.exec("INSERT INTO comments(id, item_id, text, x, y, w, h, created_ms, source) VALUES"
           "(30, " +
           id(a) +
           ", 'later', NULL, NULL, NULL, NULL, 20, 'local'),"
           "(20, " +
           id(a) +
           ", 'second', 1, 2, NULL, 4, 10, 'local'),"
           "(10, " +
           id(a) +
           ", 'first', 1, 2, 3, 4, 10, 'local'),"
           "(15, " +
           id(a) + ", 'client', NULL, NULL, NULL, NULL, 10, 'dorsk')");
    auto texts = [&](bool local_only) {
        std::vector<std::string> out;
        // The list is kept in a variable because looping directly over value() of a temporary
        // result could leave the loop reading a destroyed object.
        const auto listed = t->edits().comments(a, local_only).value();
        for (const Comment& c : listed)
            out.push_back(c.text + (c.region ? "+r" : ""));
        return out;
    };
    EXPECT_EQ(texts(false), (std::vector<std::string>{"first+r", "client", "second", "later"}));
    EXPECT_EQ(texts(true), (std::vector<std::string>{"first+r", "second", "later"}));
    // An unknown item gives an empty list here, while add_comment reports it as not found.
    EXPECT_TRUE(t->edits().comments(999, false).value().empty());
}

TEST(Comment, UpdateReplacesTextAndRegion) {
    TestLibrary t;
    const auto a = t.add_item();
    const auto cid = t->edits().add_comment(a, "old words", CommentRect{1, 2, 3, 4}).value();
    // Sets a recognisable creation time, so that an update which stamped a new one would show.
    t.exec("UPDATE comments SET created_ms=5");
    ASSERT_TRUE(t->edits().update_comment(cid, " new words ", std::nullopt).has_value());
    auto listed = t->edits().comments(a, true).value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].text, "new words");
    // Passing no region removes the old one; it does not mean "leave unchanged".
    EXPECT_FALSE(listed[0].region.has_value());
    EXPECT_EQ(listed[0].created_ms, 5);
    EXPECT_EQ(t.query_texts("SELECT comments_folded FROM items_fts WHERE rowid=" + id(a)),
              (std::vector<std::string>{"new words"}));
    // Updating to the same text still logs.
    ASSERT_TRUE(t->edits().update_comment(cid, "new words", std::nullopt).has_value());
    // Both updates count, since " new words " was trimmed to the same text before it was logged.
    EXPECT_EQ(
        t.query_int("SELECT count(*) FROM events WHERE kind='comment_updated' AND payload_json='{\"id\":" +
                    id(cid) + ",\"text\":\"new words\"}'"),
        2);
    EXPECT_EQ(t->edits().update_comment(cid + 100, "x", std::nullopt).error(),
              CoreError::not_found("comment " + id(cid + 100)));
}

TEST(Comment, ClientCommentsCanBeDeletedButNotUpdated) {
    TestLibrary t;
    const auto a = t.add_item();
    // Inserted by SQL because add_comment stores local comments, and this test needs another
    // source.
    t.exec("INSERT INTO comments(id, item_id, text, created_ms, source) VALUES(77, " + id(a) +
           ", 'Khách chọn', 1, 'dorsk')");
    // For an update, a comment from another source is reported as if it did not exist.
    EXPECT_EQ(t->edits().update_comment(77, "mine now", std::nullopt).error(),
              CoreError::not_found("comment 77"));
    // Its item is found whatever the source; an unknown comment has none.
    EXPECT_EQ(t->edits().comment_item(77).value(), std::optional<std::int64_t>(a));
    EXPECT_EQ(t->edits().comment_item(78).value(), std::nullopt);
    // The direct insert above wrote no search text, so it is added by hand to give the deletion
    // something to clear.
    t.exec("INSERT INTO items_fts(rowid, comments_folded) VALUES(" + id(a) + ", 'khach chon')");
    ASSERT_TRUE(t->edits().delete_comment(77).has_value());
    EXPECT_EQ(t.query_int("SELECT count(*) FROM comments"), 0);
    // The search row stays, with its comment text emptied.
    EXPECT_EQ(t.query_texts("SELECT comments_folded FROM items_fts WHERE rowid=" + id(a)),
              (std::vector<std::string>{""}));
    auto history = t->edits().item_events(a, 10).value();
    // Only the deletion is in the history: the refused update logged nothing, and the SQL insert
    // went round the log.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].kind, "comment_deleted");
    // The deletion event names the comment by id only and does not keep its text.
    EXPECT_EQ(json::write_value(history[0].payload), "{\"id\":77}");
    EXPECT_EQ(t->edits().delete_comment(77).error(), CoreError::not_found("comment 77"));
}

TEST(Comment, FailedEventLeavesNoComment) {
    TestLibrary t;
    const auto a = t.add_item();
    // Added before event inserts start to fail, so there is a comment to update and delete.
    const auto cid = t->edits().add_comment(a, "keep", std::nullopt).value();
    t.fail_event_inserts();
    // Each edit needs its event: when that insert aborts, the changes to the comment and to the
    // search text must be undone with it.
    EXPECT_FALSE(t->edits().add_comment(a, "lost", std::nullopt).has_value());
    EXPECT_FALSE(t->edits().update_comment(cid, "changed", std::nullopt).has_value());
    EXPECT_FALSE(t->edits().delete_comment(cid).has_value());
    EXPECT_EQ(t.query_texts("SELECT text FROM comments"), (std::vector<std::string>{"keep"}));
    EXPECT_EQ(t.query_texts("SELECT comments_folded FROM items_fts WHERE rowid=" + id(a)),
              (std::vector<std::string>{"keep"}));
}
