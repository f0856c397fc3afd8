/*
 * Checks the edits of an item's title, note and url across the three places they touch: the item's
 * column, the folded full-text row and the event log. An edit that leaves the stored value as it
 * is must log nothing, and an edit whose event cannot be written must leave no trace in the other
 * places. The fields differ in how they treat blanks, which the tests keep apart.
 */
#include "core_support.hpp"
#include "kesta/core/edit.hpp"

#include <gtest/gtest.h>

using namespace kesta::core;
using namespace kesta::core::testing;
using kesta::Result;

namespace {

std::string item_id_text(std::int64_t v) {
    return std::to_string(v);
}

// Reads one column as text. The marker for a missing row keeps that case apart from a column that
// is empty.
std::string column(TestLibrary& t, std::int64_t item, const char* col) {
    auto v = t.query_texts(std::string("SELECT ") + col + " FROM items WHERE id=" + item_id_text(item));
    return v.empty() ? "<no row>" : v.front();
}

} // namespace

TEST(ItemText, TitleIsTrimmedAndUnchangedWritesNothing) {
    TestLibrary t;
    const auto a = t.add_item();
    ASSERT_TRUE(t->edits().set_title(a, std::string("  Cô dâu\u3000")).has_value());
    EXPECT_EQ(column(t, a, "title"), "Cô dâu");
    // Equal to what the trimmed first call stored, so the log below still holds a single event.
    ASSERT_TRUE(t->edits().set_title(a, std::string("Cô dâu")).has_value());
    EXPECT_EQ(t.events(),
              (std::vector<std::string>{item_id_text(a) + "|title|{\"from\":null,\"to\":\"Cô dâu\"}|local"}));
    // The full-text row holds the folded title.
    EXPECT_EQ(t.query_texts("SELECT title_folded FROM items_fts WHERE rowid=" + item_id_text(a)),
              (std::vector<std::string>{"co dau"}));
}

// No title, an empty one and a blank one all end as NULL. The plain item has no title to begin
// with, so its two calls change nothing, and the one event belongs to the titled item.
TEST(ItemText, BlankTitleClears) {
    TestLibrary t;
    const auto titled = t.add_item({.title = "Cô dâu"});
    const auto plain = t.add_item();
    ASSERT_TRUE(t->edits().set_title(titled, std::string("   ")).has_value());
    ASSERT_TRUE(t->edits().set_title(plain, std::nullopt).has_value());
    ASSERT_TRUE(t->edits().set_title(plain, std::string(" ")).has_value());
    EXPECT_EQ(t.query_int("SELECT title IS NULL FROM items WHERE id=" + item_id_text(titled)), 1);
    EXPECT_EQ(t.events(), (std::vector<std::string>{item_id_text(titled) +
                                                    "|title|{\"from\":\"Cô dâu\",\"to\":null}|local"}));
    EXPECT_EQ(t.query_texts("SELECT title_folded FROM items_fts WHERE rowid=" + item_id_text(titled)),
              (std::vector<std::string>{""}));
}

// Unlike title and url, the note keeps its outer spaces, so comparing it with the stored text is
// exact.
TEST(ItemText, NoteIsStoredAsGiven) {
    TestLibrary t;
    const auto a = t.add_item();
    ASSERT_TRUE(t->edits().set_item_field(a, ItemField::Note, "  first look ").has_value());
    EXPECT_EQ(column(t, a, "note"), "  first look ");
    ASSERT_TRUE(t->edits().set_item_field(a, ItemField::Note, "  first look ").has_value()); // same bytes
    ASSERT_TRUE(t->edits().set_item_field(a, ItemField::Note, "").has_value());
    EXPECT_EQ(column(t, a, "note"), "");
    // Three calls give two events, because the repeated text logs nothing. An untouched note reads
    // as "" in the event, where an absent title reads as null.
    EXPECT_EQ(t.events(), (std::vector<std::string>{
                              item_id_text(a) + "|note|{\"from\":\"\",\"to\":\"  first look \"}|local",
                              item_id_text(a) + "|note|{\"from\":\"  first look \",\"to\":\"\"}|local"}));
}

TEST(ItemText, UrlIsTrimmedAndIndexed) {
    TestLibrary t;
    const auto a = t.add_item();
    // The trailing newline is trimmed along with the spaces. Capitals and accents stay in the
    // column and are folded just for the index.
    ASSERT_TRUE(t->edits().set_url(a, "  https://Ví.dụ/a \n").has_value());
    EXPECT_EQ(column(t, a, "url"), "https://Ví.dụ/a");
    EXPECT_EQ(t.query_texts("SELECT url_folded FROM items_fts WHERE rowid=" + item_id_text(a)),
              (std::vector<std::string>{"https://vi.du/a"}));
    // Clearing stores an empty text, not NULL as for the title, and the event below shows "" on
    // the "to" side.
    ASSERT_TRUE(t->edits().set_url(a, "   ").has_value());
    EXPECT_EQ(column(t, a, "url"), "");
    EXPECT_EQ(t.query_texts("SELECT kind || payload_json FROM events ORDER BY id"),
              (std::vector<std::string>{"url{\"from\":\"\",\"to\":\"https://Ví.dụ/a\"}",
                                        "url{\"from\":\"https://Ví.dụ/a\",\"to\":\"\"}"}));
    // The url field never touches the note, and the reverse.
    EXPECT_EQ(column(t, a, "note"), "");
}

TEST(ItemText, MissingItemAndFailedEvent) {
    TestLibrary t;
    const auto a = t.add_item({.title = "old", .note = "n"});
    // Each of the three setters has to find the item before it writes and must name the missing id
    // in the same way.
    EXPECT_EQ(t->edits().set_title(999, std::string("x")).error(), CoreError::not_found("item 999"));
    EXPECT_EQ(t->edits().set_item_field(999, ItemField::Note, "x").error(), CoreError::not_found("item 999"));
    EXPECT_EQ(t->edits().set_url(999, "x").error(), CoreError::not_found("item 999"));

    ASSERT_TRUE(t->edits().set_title(a, std::string("old")).has_value()); // builds nothing, fts row absent
    // From here on the event insert fails, so a setter gets as far as the log and must then undo
    // its earlier writes.
    t.fail_event_inserts();
    EXPECT_FALSE(t->edits().set_title(a, std::string("new")).has_value());
    EXPECT_FALSE(t->edits().set_item_field(a, ItemField::Note, "changed").has_value());
    EXPECT_EQ(column(t, a, "title"), "old");
    EXPECT_EQ(column(t, a, "note"), "n");
    // The full-text refresh rolled back with the rest.
    EXPECT_EQ(t.query_int("SELECT count(*) FROM items_fts WHERE rowid=" + item_id_text(a)), 0);
}
