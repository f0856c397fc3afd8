/*
 * Runs colour edits through edits() and reads back both the item row and the event log. A palette
 * is stored as JSON text with no event, while a primary colour is stored together with an event
 * that names the actor. An edit to an unknown item returns an error.
 */
#include "core_support.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/json_documents.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace kesta::core;
using namespace kesta::core::testing;
using kesta::Result;
namespace json = kesta::json;

TEST(Palette, StoredAsDocumentWithoutEvent) {
    TestLibrary t;
    const auto a = t.add_item();
    // JSON has no NaN, so such a ratio must be stored as null while its colour is kept.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<json::PaletteColor> palette;
        std::string stored;
    };
    for (const Case& c : {
             // 0.25 and 0.5 are exact in binary, so the stored text can be compared character by
             // character.
             Case{{{{255, 0, 0}, 0.25f}, {{0, 0, 255}, 0.5f}},
                  "[{\"rgb\":[255,0,0],\"ratio\":0.25},{\"rgb\":[0,0,255],\"ratio\":0.5}]"},
             Case{{}, "[]"},
             Case{{{{1, 2, 3}, nan}}, "[{\"rgb\":[1,2,3],\"ratio\":null}]"},
         }) {
        ASSERT_TRUE(t->edits().set_palette(a, c.palette).has_value());
        EXPECT_EQ(t.query_texts("SELECT palette_json FROM items WHERE id=" + std::to_string(a)),
                  (std::vector<std::string>{c.stored}));
    }
    EXPECT_EQ(sqlite3_cli(t.file(), "SELECT palette_json FROM items"), "[{\"rgb\":[1,2,3],\"ratio\":null}]");
    EXPECT_EQ(t.query_int("SELECT count(*) FROM events"), 0);
    EXPECT_EQ(t->edits().set_palette(999, std::vector<json::PaletteColor>{}).error(),
              CoreError::not_found("item 999"));
}

TEST(PrimaryColor, SetAndClearLogEveryCall) {
    TestLibrary t;
    const auto a = t.add_item();
    const std::string id = std::to_string(a);
    ASSERT_TRUE(t->edits().set_primary_color(a, json::Rgb{12, 200, 7}).has_value());
    EXPECT_EQ(t.query_texts("SELECT primary_rgb FROM items"), (std::vector<std::string>{"[12,200,7]"}));
    // The value does not change here, yet the call still adds a second event.
    ASSERT_TRUE(t->edits().set_primary_color(a, json::Rgb{12, 200, 7}).has_value());
    // The actor covers edits made inside the callback, so this event ends in ai:mcp and the two
    // before it in local.
    ASSERT_TRUE(
        ActorScope::run("ai:mcp", [&] { return t->edits().set_primary_color(a, std::nullopt); }).has_value());
    EXPECT_EQ(t.query_int("SELECT primary_rgb IS NULL FROM items"), 1);
    EXPECT_EQ(t.events(), (std::vector<std::string>{id + "|primary_color|{\"rgb\":[12,200,7]}|local",
                                                    id + "|primary_color|{\"rgb\":[12,200,7]}|local",
                                                    id + "|primary_color|{\"rgb\":null}|ai:mcp"}));
}

TEST(PrimaryColor, MissingItemAndFailedEvent) {
    TestLibrary t;
    const auto a = t.add_item();
    EXPECT_EQ(t->edits().set_primary_color(999, json::Rgb{1, 2, 3}).error(),
              CoreError::not_found("item 999"));
    EXPECT_EQ(t.query_int("SELECT count(*) FROM events"), 0);
    t.fail_event_inserts();
    // The colour and its event succeed or fail together: with the event refused, the column must
    // still be NULL.
    EXPECT_FALSE(t->edits().set_primary_color(a, json::Rgb{1, 2, 3}).has_value());
    EXPECT_EQ(t.query_int("SELECT primary_rgb IS NULL FROM items"), 1);
}
