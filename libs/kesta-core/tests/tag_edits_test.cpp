/*
 * Tests the tag editing functions one level below the public calls: most take a connection or an
 * open transaction, which edit_transaction supplies. Every test that needs stored rows builds its
 * own TestLibrary and seeds it through helpers that write SQL directly, without events or
 * full-text rows. Whatever then shows up in events() or items_fts came from the call under test.
 * The checks read the tables back with plain SQL and compare the return value, the stored rows and
 * the event text, since the three can differ in spelling.
 */
#include "core_support.hpp"
#include "kesta/core/actor.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/tags.hpp"
#include "tag_support.hpp"

#include <gtest/gtest.h>

using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

std::string edit_id_text(std::int64_t v) {
    return std::to_string(v);
}

// A pointer to a C string does not convert to std::string, so the braces pick vector's
// iterator-range constructor and each literal becomes one element.
std::vector<std::string> names(std::initializer_list<const char*> list) {
    return {list.begin(), list.end()};
}

// Whether the item's full-text row holds `word` among its tags.
bool fts_has_tag(TestLibrary& t, std::int64_t item, const std::string& word) {
    // The item id doubles as the rowid of its full-text row. The word goes into the MATCH
    // expression unquoted, so pass one plain lower-case ASCII word: "dai" finds "Áo Dài". The
    // count is 1 on a match and 0 both when the word is absent and when the item has no row at
    // all.
    return t.query_int("SELECT count(*) FROM items_fts WHERE items_fts MATCH 'tags_folded:" + word +
                       "' AND rowid=" + edit_id_text(item)) == 1;
}

// One input list with its expected cleaning: names are trimmed, blank ones dropped, and of several
// spellings of one tag the first is kept, in input order. In the first row five inputs become two:
// " Wedding " gives "Wedding", "wedding" repeats it, "" is blank, "Áo dài" is new and "ÁO DÀI "
// repeats that.
struct NameCase {
    const char* what;
    std::vector<std::string> input;
    std::vector<std::string> clean; // also the tags one add_tags call creates, in order
};

// Spellings that are one tag under the full Unicode lower case, and some that only look alike.
const NameCase kNameCases[] = {
    {"ascii case and blanks", {" Wedding ", "wedding", "", "Áo dài", "ÁO DÀI "}, {"Wedding", "Áo dài"}},
    {"vietnamese capitals", {"CÔ DÂU", "cô dâu", "Cô Dâu"}, {"CÔ DÂU"}},
    // ΟΔΟΣ lowers to οδος with a final ς; οδοσ with a medial σ is another tag.
    {"final sigma",
     {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2", "\u03BF\u03B4\u03BF\u03C3"},
     {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C3"}},
    // İ lowers to i + U+0307, so it is not plain i.
    {"dotted capital I", {"\u0130STANBUL", "i\u0307stanbul", "istanbul"}, {"\u0130STANBUL", "istanbul"}},
    {"kelvin sign", {"\u212Aelvin", "kelvin", "KELVIN"}, {"\u212Aelvin"}},
    {"nbsp, ideographic space, NEL and line separator",
     {"\u00A0CƯỚI\u3000", "cưới", "\u0085\u2028studio\t\n", "Studio"},
     {"CƯỚI", "studio"}},
    {"zero-width space is no white space", {"\u200Bx", "x"}, {"\u200Bx", "x"}},
    {"only blanks", {" ", "\t\r\n", "\u3000\u00A0", ""}, {}},
};

} // namespace

TEST(TagEdits, CleanNamesAndTagIdentity) {
    // The cases share no tag, so one library serves them all, an item each.
    TestLibrary t;
    // Running total, so each case is measured by the rows it adds. A new case that shares a tag
    // with an earlier one would come up short here, although its own cleaning is right.
    std::int64_t tags_before = 0;
    for (const auto& c : kNameCases) {
        SCOPED_TRACE(c.what);
        // The cleaning is checked by itself first; the same raw input then goes through add_tags,
        // which has to clean it in the same way.
        EXPECT_EQ(clean_names(c.input), c.clean);

        const auto item = t.add_item();
        const std::vector<std::int64_t> ids{item};
        auto n = t->tags().add_tags(ids, c.input);
        ASSERT_TRUE(n.has_value()) << n.error().text();
        // The result counts changed items, not tags: a case with two clean names on its single
        // item still gives 1, and the blank case gives 0.
        EXPECT_EQ(*n, c.clean.empty() ? 0u : 1u);
        // Ordering by id shows the order of creation, which must follow the order of the clean
        // names.
        EXPECT_EQ(
            t.query_texts("SELECT name FROM tags WHERE id IN (SELECT tag_id FROM item_tags WHERE item_id=" +
                          edit_id_text(item) + ") ORDER BY id"),
            c.clean);
        const auto tags_after = t.query_int("SELECT count(*) FROM tags");
        EXPECT_EQ(tags_after - tags_before, static_cast<std::int64_t>(c.clean.size()));
        tags_before = tags_after;
        // Every spelling again finds the same tags and adds nothing.
        auto again = t->tags().add_tags(ids, c.input);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, 0u);
        EXPECT_EQ(t.query_int("SELECT count(*) FROM tags"), tags_before);
    }
}

TEST(TagEdits, NameMapKeysStoredNamesByLowerCase) {
    TestLibrary t;
    const auto a = seed_tag(t, "CÔ DÂU");
    const auto b = seed_tag(t, "\u212Aelvin");
    // Only ASCII case is unique in the table: "cô dâu" differs from "CÔ DÂU" in Ô and Â. The
    // older of the two answers for their shared lower case.
    seed_tag(t, "cô dâu");
    // The seed helpers take a writer of their own, so this one is taken after the last seed.
    auto w = LibraryTesting::writer(*t.lib);
    auto map = tag_ids_by_name(*w);
    ASSERT_TRUE(map.has_value());
    // Comparing the whole map also proves that the third row gets no entry of its own: its key "cô
    // dâu" already belongs to a. The Kelvin sign lowers to a plain k, hence the key "kelvin".
    EXPECT_EQ(*map, (TagNameMap{{"cô dâu", a}, {"kelvin", b}}));
}

TEST(TagEdits, AddTagsInAttachesOnlyWhatIsNew) {
    TestLibrary t;
    const auto a = t.add_item();
    const auto b = t.add_item();
    const auto gone = t.add_item();
    // Leaves an id that was once valid but has no row any more, so linking a tag to it must be
    // skipped rather than fail the whole call.
    t.exec("DELETE FROM items WHERE id=" + edit_id_text(gone));
    seed_item_tag(t, a, "wedding");

    // Nothing new: no row, no event, no full-text row.
    auto none = edit_transaction(*t.lib, [&](Connection& tx) {
        // The time and the actor are plain arguments here; the second call below passes 1234 and
        // "ai:mcp" and finds both in its event rows.
        return add_tags_in(tx, std::vector<std::int64_t>{a}, names({"Wedding"}), 1, "local");
    });
    ASSERT_TRUE(none.has_value()) << none.error().text();
    EXPECT_EQ(*none, 0u);
    EXPECT_TRUE(t.events().empty());
    EXPECT_EQ(t.query_int("SELECT count(*) FROM items_fts"), 0);

    // One tag for both spellings, a repeated id and an id without an item skipped.
    auto n = edit_transaction(*t.lib, [&](Connection& tx) {
        return add_tags_in(tx, std::vector<std::int64_t>{a, b, gone, b},
                           names({"Áo Dài", "áo dài", "Wedding"}), 1234, "ai:mcp");
    });
    ASSERT_TRUE(n.has_value()) << n.error().text();
    // a gains one tag, b gains two but counts once although its id is passed twice, and gone does
    // not count: 2.
    EXPECT_EQ(*n, 2u);
    EXPECT_EQ(t.query_texts("SELECT name FROM tags ORDER BY id"), names({"wedding", "Áo Dài"}));
    // NOCASE folds ASCII letters alone, so "Áo Dài" sorts after "wedding" by its bytes.
    EXPECT_EQ(item_tag_names(t, a), "wedding,Áo Dài");
    EXPECT_EQ(item_tag_names(t, b), "wedding,Áo Dài");
    // Each event lists what that item gained, not the whole request: a already had the wedding
    // tag, so its event leaves it out. The names are spelled as passed, so b's event says
    // "Wedding" while the table keeps "wedding".
    EXPECT_EQ(t.events(), (std::vector<std::string>{
                              edit_id_text(a) + "|tags_added|{\"tags\":[\"Áo Dài\"]}|ai:mcp",
                              edit_id_text(b) + "|tags_added|{\"tags\":[\"Áo Dài\",\"Wedding\"]}|ai:mcp",
                          }));
    EXPECT_EQ(t.query_int("SELECT count(*) FROM events WHERE at_ms=1234"), 2);
    EXPECT_TRUE(fts_has_tag(t, a, "dai"));
    EXPECT_TRUE(fts_has_tag(t, b, "wedding"));
    EXPECT_EQ(t.query_int("SELECT count(*) FROM items_fts WHERE rowid=" + edit_id_text(gone)), 0);

    // No items: the tags are still made.
    auto empty = edit_transaction(*t.lib, [&](Connection& tx) {
        return add_tags_in(tx, std::span<const std::int64_t>{}, names({"Mới"}), 1, "local");
    });
    ASSERT_TRUE(empty.has_value());
    // Zero changed items does not mean that nothing was written, as the new tag row shows.
    EXPECT_EQ(*empty, 0u);
    EXPECT_EQ(t.query_int("SELECT count(*) FROM tags WHERE name='Mới'"), 1);
}

TEST(TagEdits, RemoveTagsInNotesNamesAsPassed) {
    TestLibrary t;
    const auto a = t.add_item();
    seed_item_tag(t, a, "wedding");
    seed_item_tag(t, a, "Bride");
    // A tag that exists but is not on the item. Together with "nope", which has no row, it covers
    // both ways a name can have nothing to remove.
    seed_tag(t, "Áo");
    {
        // The block ends this writer's lifetime before the edit transactions below begin.
        auto w = LibraryTesting::writer(*t.lib);
        // The seeds write no full-text row. Without this one, the later check that "wedding" is
        // gone would pass even if the removal never touched the index.
        ASSERT_TRUE(refresh_fts(*w, a).has_value());
    }
    auto remove = [&](std::vector<std::string> list) {
        return edit_transaction(*t.lib,
                                [&](Connection& tx) { return remove_tags_in(tx, a, list, 77, "xmp"); });
    };

    auto nothing = remove(names({"nope", "Áo"}));
    ASSERT_TRUE(nothing.has_value());
    EXPECT_FALSE(*nothing);
    EXPECT_TRUE(t.events().empty());

    // Both spellings name one tag, so the event holds the first as passed, "WEDDING", and neither
    // the stored "wedding" nor the unknown "nope".
    auto removed = remove(names({"WEDDING", "nope", "wedding"}));
    ASSERT_TRUE(removed.has_value()) << removed.error().text();
    EXPECT_TRUE(*removed);
    EXPECT_EQ(item_tag_names(t, a), "Bride");
    EXPECT_EQ(t.events(),
              (std::vector<std::string>{edit_id_text(a) + "|tags_removed|{\"tags\":[\"WEDDING\"]}|xmp"}));
    EXPECT_FALSE(fts_has_tag(t, a, "wedding"));
    EXPECT_TRUE(fts_has_tag(t, a, "bride"));

    auto empty = remove({});
    ASSERT_TRUE(empty.has_value());
    EXPECT_FALSE(*empty);
}

TEST(TagEdits, RenameTagInChangesTheCaseInPlace) {
    TestLibrary t;
    const auto a = t.add_item();
    const auto b = t.add_item();
    const auto tag = seed_item_tag(t, a, "Bride");
    seed_item_tag(t, b, "Bride");

    // rename_tag_in takes the two names and a time but no actor, so the actor in its events comes
    // from the enclosing scope, unlike add_tags_in and remove_tags_in, which are handed one.
    auto renamed = ActorScope::run("plugin:com.example", [&] {
        return edit_transaction(*t.lib,
                                [&](Connection& tx) { return rename_tag_in(tx, "Bride", "bride", 5); });
    });
    ASSERT_TRUE(renamed.has_value()) << renamed.error().text();
    EXPECT_TRUE(*renamed);
    // The row keeps its id, so the item links and group memberships that point to it stay valid
    // without being rewritten.
    EXPECT_EQ(t.query_int("SELECT id FROM tags WHERE name='bride'"), tag);
    EXPECT_EQ(t.query_int("SELECT count(*) FROM tags"), 1);
    const std::string payload = "|tag_renamed|{\"from\":\"Bride\",\"to\":\"bride\"}|plugin:com.example";
    EXPECT_EQ(t.events(), (std::vector<std::string>{edit_id_text(a) + payload, edit_id_text(b) + payload}));
    EXPECT_TRUE(fts_has_tag(t, b, "bride"));

    // Same name again: still an answer of true and an event per item.
    auto same =
        edit_transaction(*t.lib, [&](Connection& tx) { return rename_tag_in(tx, "bride", "bride", 6); });
    ASSERT_TRUE(same.has_value());
    EXPECT_TRUE(*same);
    // Two events from the first rename and two from this one, as the tag sits on two items.
    EXPECT_EQ(t.events().size(), 4u);

    auto missing =
        edit_transaction(*t.lib, [&](Connection& tx) { return rename_tag_in(tx, "nope", "x", 7); });
    ASSERT_TRUE(missing.has_value());
    // An unknown tag is an answer of false here, not an error; the public rename_tag reports the
    // same situation as not found.
    EXPECT_FALSE(*missing);
    EXPECT_EQ(t.events().size(), 4u);
    EXPECT_EQ(t.query_int("SELECT count(*) FROM tags WHERE name='x'"), 0);
}

TEST(TagEdits, RenameTagInOntoAnotherTagMerges) {
    TestLibrary t;
    const auto a = t.add_item();
    const auto b = t.add_item();
    const auto c = t.add_item();
    const auto bride = seed_item_tag(t, a, "Bride");
    seed_item_tag(t, b, "Bride");
    // b carries both tags, the case in which moving a link would collide with one that is already
    // there.
    const auto wedding = seed_item_tag(t, b, "wedding");
    seed_item_tag(t, c, "wedding");
    t.exec("UPDATE tags SET starred=1 WHERE id=" + edit_id_text(bride));
    const auto g1 = seed_group(t, "People");
    const auto g2 = seed_group(t, "Events");
    seed_member(t, g1, bride);
    seed_member(t, g2, wedding);

    auto renamed =
        edit_transaction(*t.lib, [&](Connection& tx) { return rename_tag_in(tx, "Bride", "Wedding", 9); });
    ASSERT_TRUE(renamed.has_value()) << renamed.error().text();
    EXPECT_TRUE(*renamed);
    EXPECT_EQ(t.query_texts("SELECT name FROM tags"), names({"wedding"}));
    // The row of the target survives with its own id and spelling; the row of "Bride" is gone.
    EXPECT_EQ(t.query_int("SELECT id FROM tags"), wedding);
    EXPECT_EQ(t.query_int("SELECT starred FROM tags"), 1);
    EXPECT_EQ(t.query_texts("SELECT CAST(group_id AS TEXT) FROM tag_group_members WHERE tag_id=" +
                            edit_id_text(wedding) + " ORDER BY group_id"),
              (std::vector<std::string>{edit_id_text(g1), edit_id_text(g2)}));
    // Four links were seeded. The two on b fall together into one, which leaves one link for each
    // of the three items.
    EXPECT_EQ(t.query_int("SELECT count(*) FROM item_tags"), 3);
    for (auto item : {a, b, c})
        EXPECT_EQ(item_tag_names(t, item), "wedding");
    // "to" holds the name as passed, "Wedding", although the surviving row is spelled "wedding". c
    // gets no event because it never carried the source.
    const std::string payload = "|tag_renamed|{\"from\":\"Bride\",\"to\":\"Wedding\"}|local";
    EXPECT_EQ(t.events(), (std::vector<std::string>{edit_id_text(a) + payload, edit_id_text(b) + payload}));
}

TEST(TagEdits, MergeTagExtrasPassesTheStarButNeverClearsIt) {
    // The target ends up starred when either of the two was starred before.
    struct Case {
        bool source, target, after;
    };
    TestLibrary t;
    const auto group = seed_group(t, "g");
    int n = 0;
    for (auto [source_star, target_star, after] : {Case{false, false, false}, Case{true, false, true},
                                                   Case{false, true, true}, Case{true, true, true}}) {
        SCOPED_TRACE(::testing::Message() << source_star << target_star);
        // The counter is raised here and read again for the target, so the pair of a round shares
        // a number, such as s1 and t1, and no round meets the tags of another.
        const auto source = seed_tag(t, "s" + edit_id_text(++n), source_star);
        const auto target = seed_tag(t, "t" + edit_id_text(n), target_star);
        // Source and target join the same group in every round, so copying the membership meets an
        // existing row. Two rows in each of four rounds make the 8 counted after the loop.
        seed_member(t, group, source);
        seed_member(t, group, target);
        auto r =
            edit_transaction(*t.lib, [&](Connection& tx) { return merge_tag_extras(tx, source, target); });
        ASSERT_TRUE(r.has_value()) << r.error().text();
        EXPECT_EQ(t.query_int("SELECT starred FROM tags WHERE id=" + edit_id_text(target)), after ? 1 : 0);
        EXPECT_EQ(t.query_int("SELECT starred FROM tags WHERE id=" + edit_id_text(source)),
                  source_star ? 1 : 0);
    }
    // Already a member: nothing doubled, and the sources keep their memberships.
    EXPECT_EQ(t.query_int("SELECT count(*) FROM tag_group_members"), 8);

    const auto source = seed_tag(t, "in two groups");
    const auto target = seed_tag(t, "in none");
    const auto other = seed_group(t, "other");
    seed_member(t, group, source);
    seed_member(t, other, source);
    ASSERT_TRUE(edit_transaction(*t.lib, [&](Connection& tx) {
                    return merge_tag_extras(tx, source, target);
                }).has_value());
    // Memberships are copied, not moved: the target gains both and the source still has both.
    // Removing the source is left to the caller.
    EXPECT_EQ(t.query_int("SELECT count(*) FROM tag_group_members WHERE tag_id=" + edit_id_text(target)), 2);
    EXPECT_EQ(t.query_int("SELECT count(*) FROM tag_group_members WHERE tag_id=" + edit_id_text(source)), 2);
}

TEST(TagEdits, InsertTagLeavesIdentityToTheCaller) {
    TestLibrary t;
    seed_tag(t, "Wedding");
    auto w = LibraryTesting::writer(*t.lib);
    // NOCASE guards only A to Z: a plain repeat fails, a non-ASCII spelling of one tag does not.
    auto dup = insert_tag(*w, "WEDDING");
    ASSERT_FALSE(dup.has_value());
    // The unique constraint of the table does the refusing, so the caller sees a plain database
    // error and not a friendlier kind.
    EXPECT_EQ(dup.error().kind(), CoreError::Kind::Sqlite);
    auto other = insert_tag(*w, "\u212A");
    ASSERT_TRUE(other.has_value());
    // The answer is the number of rows inserted, not the id of the new tag; the id has to be read
    // from the same connection with last_insert_rowid.
    EXPECT_EQ(*other, 1);
    EXPECT_EQ(w->query_i64("SELECT name='\u212A' FROM tags WHERE id=?", w->last_insert_rowid()).value(), 1);
}

TEST(TagEdits, ParseAutoTags) {
    // Anything but a JSON array made up of strings gives an empty list, never a partial one:
    // ["a",null] does not yield "a". Bad text is therefore not told apart from an empty array.
    // Blanks around the array are accepted.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"", {}},
        {"{}", {}},
        {"[1]", {}},
        {"[\"a\",null]", {}},
        {"not json", {}},
        {"[]", {}},
        {" [\"Cưới\", \"studio\"] ", {"Cưới", "studio"}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_auto_tags(text), expected) << text;
}

TEST(TagEdits, ColourAndGroupChecks) {
    for (const char* ok : {"red", "orange", "yellow", "green", "blue", "aqua", "purple", "pink"})
        EXPECT_TRUE(check_colour_name(std::string(ok)).has_value()) << ok;
    // No value stands for no colour and passes, whereas the empty string in the list below is
    // refused as an unknown colour.
    EXPECT_TRUE(check_colour_name(std::nullopt).has_value());
    // The refused text is quoted with escapes, so a stray quote or control character shows.
    const std::pair<std::string, std::string> bad[] = {
        {"Red", R"("Red")"},     {" red", R"(" red")"}, {"", R"("")"},        {"grey", R"("grey")"},
        {"re\"d", R"("re\"d")"}, {"a\\b", R"("a\\b")"}, {"x\ny", R"("x\ny")"}};
    for (const auto& [text, quoted] : bad)
        EXPECT_EQ(check_colour_name(text).error(), CoreError::invalid_argument("unknown colour " + quoted))
            << text;

    TestLibrary t;
    const auto g = seed_group(t, "g");
    auto w = LibraryTesting::writer(*t.lib);
    EXPECT_TRUE(ensure_tag_group(*w, g).has_value());
    // g is the sole group, so g + 1 has no row. The message carries the id that was asked for.
    EXPECT_EQ(ensure_tag_group(*w, g + 1).error(), CoreError::not_found("tag group " + edit_id_text(g + 1)));
}
