/*
 * Tests the public tag calls of the library: listing, adding, removing, deleting, renaming,
 * merging and starring. Names are cleaned on the way in and matched without regard to case, beyond
 * ASCII too. The edits to items answer for the tag rows, the links, the event log and the
 * full-text rows together, and a failing event takes the rest back. Seeded rows bring no events or
 * full-text rows, so the counts of both belong to the calls under test. Event payloads show names
 * as the caller spelled them, after trimming, while the table can hold another spelling.
 */
#include "core_support.hpp"
#include "kesta/core/actor.hpp"
#include "tag_support.hpp"

#include <gtest/gtest.h>

using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

std::string tag_id_text(std::int64_t v) {
    return std::to_string(v);
}

using Names = std::vector<std::string>;
using IdList = std::vector<std::int64_t>;

} // namespace

TEST(Tags, ListingsCountLiveItemsInNocaseOrder) {
    TestLibrary t;
    const auto live = t.add_item();
    const auto live2 = t.add_item();
    const auto trashed = t.add_item({.trashed_at_ms = 5});
    const auto missing = t.add_item({.missing = true});
    const auto companion = t.add_item({.companion_of = live});
    seed_item_tag(t, live, "beta");
    seed_item_tag(t, live2, "beta");
    // "beta" sits on four items, but the missing one and the companion do not count, so both
    // listings report 2.
    seed_item_tag(t, missing, "beta");
    seed_item_tag(t, companion, "beta");
    seed_item_tag(t, live, "Alpha");
    seed_item_tag(t, trashed, "gone"); // only a trashed item
    const auto empty = seed_tag(t, "Ápple", true);
    // "Alpha" was already created with its item, so this just fetches its id.
    const auto alpha = seed_tag(t, "Alpha");
    const auto g2 = seed_group(t, "second");
    const auto g1 = seed_group(t, "first");
    seed_member(t, g2, alpha);
    seed_member(t, g1, alpha);
    seed_member(t, g1, empty);

    auto counts = t->tags().tags();
    ASSERT_TRUE(counts.has_value()) << counts.error().text();
    // This listing leaves out tags without a live item, so "gone" and "Ápple" appear in tag_infos
    // alone.
    EXPECT_EQ(*counts, (std::vector<TagCount>{{"Alpha", 1}, {"beta", 2}}));

    auto infos = t->tags().tag_infos();
    ASSERT_TRUE(infos.has_value()) << infos.error().text();
    // The group ids of a tag come in ascending order. The names "second" and "first" run against
    // the order of creation, so sorting by name would show up here.
    const IdList alpha_groups = g1 < g2 ? IdList{g1, g2} : IdList{g2, g1};
    // NOCASE puts "Alpha" before "beta" but does not fold Á, so "Ápple" comes last instead of next
    // to "Alpha".
    EXPECT_EQ(*infos, (std::vector<TagInfo>{
                          {"Alpha", 1, false, alpha_groups},
                          {"beta", 2, false, {}},
                          {"gone", 0, false, {}},
                          {"Ápple", 0, true, {g1}},
                      }));
}

TEST(Tags, AddTagsCleansNamesAndUsesTheActor) {
    TestLibrary t;
    const auto a = t.add_item();
    const auto b = t.add_item();

    EXPECT_EQ(t->tags().add_tags(IdList{a}, Names{" ", "\u3000"}).value(), 0u);
    EXPECT_EQ(t.query_int("SELECT count(*) FROM tags"), 0);

    // Without items the result is 0, yet both tags are created, in the order given and trimmed.
    EXPECT_EQ(t->tags().add_tags(IdList{}, Names{" Cưới ", "Studio"}).value(), 0u);
    EXPECT_EQ(t.query_texts("SELECT name FROM tags ORDER BY id"), (Names{"Cưới", "Studio"}));
    EXPECT_TRUE(t.events().empty());

    auto n = ActorScope::run(
        "ai:mcp", [&] { return t->tags().add_tags(IdList{a, b, 404}, Names{"Áo Dài", "áo dài", "CƯỚI"}); });
    ASSERT_TRUE(n.has_value()) << n.error().text();
    // Both real items changed; the id 404 belongs to no item and is passed over.
    EXPECT_EQ(*n, 2u);
    EXPECT_EQ(t.query_texts("SELECT name FROM tags ORDER BY id"), (Names{"Cưới", "Studio", "Áo Dài"}));
    // "CƯỚI" finds the stored "Cưới" and creates nothing, but the event keeps the caller's
    // spelling. Of the two spellings of "Áo Dài" the first is used.
    const std::string added = "|tags_added|{\"tags\":[\"Áo Dài\",\"CƯỚI\"]}|ai:mcp";
    EXPECT_EQ(t.events(), (Names{tag_id_text(a) + added, tag_id_text(b) + added}));

    // "áo dài" is already on both items and "studio " is new to them, so each still counts as
    // changed. The next call brings nothing new and adds no event, which makes four in all.
    EXPECT_EQ(t->tags().add_tags(IdList{a, b}, Names{"áo dài", "studio "}).value(), 2u);
    EXPECT_EQ(t->tags().add_tags(IdList{a, b}, Names{"ÁO DÀI", "Studio"}).value(), 0u);
    EXPECT_EQ(t.events().size(), 4u);
}

TEST(Tags, FailedEventLeavesNothing) {
    TestLibrary t;
    const auto a = t.add_item();
    seed_item_tag(t, a, "keep");
    // From here on every event insert fails. The tag rows share a transaction with the event, so
    // they must vanish with it.
    t.fail_event_inserts();
    auto n = t->tags().add_tags(IdList{a}, Names{"new"});
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error().kind(), CoreError::Kind::Sqlite);
    EXPECT_EQ(t.query_texts("SELECT name FROM tags"), Names{"keep"});
    EXPECT_EQ(t.query_int("SELECT count(*) FROM item_tags"), 1);
    EXPECT_EQ(t.query_int("SELECT count(*) FROM items_fts"), 0);

    // The item carries "keep", so each of these edits has an event to write and therefore fails.
    // Without that link they could succeed with nothing to record.
    EXPECT_FALSE(t->tags().remove_tags(IdList{a}, Names{"keep"}).has_value());
    EXPECT_FALSE(t->tags().delete_tag("keep").has_value());
    EXPECT_FALSE(t->tags().rename_tag("keep", "other").has_value());
    EXPECT_FALSE(t->tags().merge_tags(Names{"keep"}, "other").has_value());
    EXPECT_EQ(t.query_texts("SELECT name FROM tags"), Names{"keep"});
    EXPECT_EQ(t.query_int("SELECT count(*) FROM item_tags"), 1);
}

TEST(Tags, RemoveTagsCountsItemsThatLostATag) {
    TestLibrary t;
    const auto a = t.add_item();
    const auto b = t.add_item();
    const auto c = t.add_item();
    seed_item_tag(t, a, "wedding");
    seed_item_tag(t, a, "Bride");
    seed_item_tag(t, b, "Bride");
    seed_tag(t, "unused");

    // "unused" has a row but is on no item, and "nope" has none; neither counts as a loss.
    EXPECT_EQ(t->tags().remove_tags(IdList{a, b, c}, Names{"unused", "nope"}).value(), 0u);
    EXPECT_EQ(t->tags().remove_tags(IdList{}, Names{"Bride"}).value(), 0u);
    EXPECT_EQ(t->tags().remove_tags(IdList{a}, Names{" "}).value(), 0u);
    EXPECT_TRUE(t.events().empty());

    auto n = t->tags().remove_tags(IdList{a, b, c, 404}, Names{" BRIDE", "nope", "Wedding", "bride"});
    ASSERT_TRUE(n.has_value()) << n.error().text();
    // a loses two tags but counts once, b loses one, and c and 404 lose nothing.
    EXPECT_EQ(*n, 2u);
    EXPECT_EQ(t.query_int("SELECT count(*) FROM item_tags"), 0);
    EXPECT_EQ(t.query_int("SELECT count(*) FROM tags"), 3); // tags stay
    // Each event names what that very item lost, so "Wedding" is missing from b's. The repeated
    // "bride" is not listed again.
    EXPECT_EQ(t.events(), (Names{tag_id_text(a) + "|tags_removed|{\"tags\":[\"BRIDE\",\"Wedding\"]}|local",
                                 tag_id_text(b) + "|tags_removed|{\"tags\":[\"BRIDE\"]}|local"}));
    EXPECT_EQ(t.query_int("SELECT count(*) FROM items_fts WHERE items_fts MATCH 'tags_folded:bride'"), 0);
    // Rows were rebuilt for a and b, even though no tag is left on them. c was not changed and so
    // still has none.
    EXPECT_EQ(t.query_int("SELECT count(*) FROM items_fts"), 2);
}

TEST(Tags, DeleteTag) {
    TestLibrary t;
    const auto a = t.add_item();
    const auto trashed = t.add_item({.trashed_at_ms = 1});
    const auto other = t.add_item();
    const auto tag = seed_item_tag(t, a, "Cô Dâu");
    // Deletion must reach trashed items as well, or a link to a tag that no longer exists would
    // stay behind.
    seed_item_tag(t, trashed, "Cô Dâu");
    seed_item_tag(t, other, "keep");
    seed_member(t, seed_group(t, "g"), tag);

    // Deleting an unknown or blank name succeeds and does nothing, whereas renaming one is an
    // error.
    ASSERT_TRUE(t->tags().delete_tag("nope").has_value());
    ASSERT_TRUE(t->tags().delete_tag("  ").has_value());
    EXPECT_EQ(t.query_int("SELECT count(*) FROM tags"), 2);

    // The no-break space is trimmed, and the capitals match "Cô Dâu" through the full Unicode
    // lower case.
    ASSERT_TRUE(t->tags().delete_tag("\u00A0CÔ DÂU ").has_value());
    EXPECT_EQ(t.query_texts("SELECT name FROM tags"), Names{"keep"});
    EXPECT_EQ(t.query_int("SELECT count(*) FROM item_tags"), 1);
    EXPECT_EQ(t.query_int("SELECT count(*) FROM tag_group_members"), 0);
    EXPECT_EQ(t.query_int("SELECT count(*) FROM tag_groups"), 1);
    // The payload holds the trimmed spelling of the request, not the stored "Cô Dâu".
    const std::string removed = "|tags_removed|{\"tags\":[\"CÔ DÂU\"]}|local";
    EXPECT_EQ(t.events(), (Names{tag_id_text(a) + removed, tag_id_text(trashed) + removed}));
}

TEST(Tags, RenameTag) {
    TestLibrary t;
    const auto a = t.add_item();
    const auto b = t.add_item();
    const auto c = t.add_item();
    seed_item_tag(t, a, "Bride");
    seed_item_tag(t, b, "Bride");
    const auto wedding = seed_item_tag(t, c, "wedding");

    EXPECT_EQ(t->tags().rename_tag("Bride", " \t").error(), CoreError::invalid_argument("name is empty"));
    // The message quotes the name after trimming; for a blank name nothing follows "tag ".
    EXPECT_EQ(t->tags().rename_tag(" Nope ", "x").error(), CoreError::not_found("tag Nope"));
    EXPECT_EQ(t->tags().rename_tag("", "x").error(), CoreError::not_found("tag "));
    EXPECT_TRUE(t.events().empty());

    // Onto another tag's name: the two merge and the other keeps its spelling.
    ASSERT_TRUE(t->tags().rename_tag(" Bride ", "Wedding").has_value());
    EXPECT_EQ(t.query_texts("SELECT name FROM tags"), Names{"wedding"});
    EXPECT_EQ(t.query_int("SELECT id FROM tags"), wedding);
    // The two links of "Bride" joined the one "wedding" already had.
    EXPECT_EQ(t.query_int("SELECT count(*) FROM item_tags WHERE tag_id=" + tag_id_text(wedding)), 3);
    const std::string renamed = "|tag_renamed|{\"from\":\"Bride\",\"to\":\"Wedding\"}|local";
    // c carried the target and not the source, so it has no event.
    EXPECT_EQ(t.events(), (Names{tag_id_text(a) + renamed, tag_id_text(b) + renamed}));
    EXPECT_EQ(sqlite3_cli(t.file(), "SELECT count(*) FROM tags WHERE name='Bride'"), "0");

    // A non-ASCII case change keeps the tag and takes the new spelling.
    ASSERT_TRUE(t->tags().rename_tag("wedding", "Đám Cưới").has_value());
    // Both names are one tag under the Unicode lower case, so this must not be taken for a merge
    // with itself, which would lose the row.
    ASSERT_TRUE(t->tags().rename_tag("ĐÁM CƯỚI", "đám cưới").has_value());
    EXPECT_EQ(t.query_texts("SELECT name FROM tags"), Names{"đám cưới"});
    EXPECT_EQ(t.query_int("SELECT id FROM tags"), wedding);
    // After the merge all three items carry the tag, and the renames rebuilt the full-text row of
    // each. The accents are folded away, so "dam" finds "đám".
    EXPECT_EQ(t.query_int("SELECT count(*) FROM items_fts WHERE items_fts MATCH 'tags_folded:dam'"), 3);
}

TEST(Tags, MergeTags) {
    TestLibrary t;
    const auto a = t.add_item();
    const auto b = t.add_item();
    const auto c = t.add_item();
    const auto bride = seed_item_tag(t, a, "Bride");
    seed_item_tag(t, b, "Bride");
    // b carries two of the sources, so its links must collapse into one and its events into one.
    seed_item_tag(t, b, "groom");
    const auto target = seed_item_tag(t, c, "wedding");
    t.exec("UPDATE tags SET starred=1 WHERE id=" + tag_id_text(bride));
    const auto g = seed_group(t, "People");
    seed_member(t, g, bride);

    EXPECT_EQ(t->tags().merge_tags(Names{"Bride"}, " ").error(),
              CoreError::invalid_argument("name is empty"));

    // The target among the sources stays; an unknown source is still listed.
    ASSERT_TRUE(t->tags()
                    .merge_tags(Names{" bride", "Groom", "nope", "WEDDING", "", "groom"}, "Wedding ")
                    .has_value());
    // The target is itself listed as a source through "WEDDING" and must not be deleted along with
    // the others.
    EXPECT_EQ(t.query_texts("SELECT name FROM tags"), Names{"wedding"}); // ASCII case alone stays
    EXPECT_EQ(t.query_int("SELECT id FROM tags"), target);
    EXPECT_EQ(t.query_int("SELECT starred FROM tags"), 1);
    // The target had no group of its own; this membership was taken over from "Bride", as was the
    // star.
    EXPECT_EQ(t.query_int("SELECT count(*) FROM tag_group_members WHERE tag_id=" + tag_id_text(target)), 1);
    // Four links were seeded; the two on b become one, leaving one for each item.
    EXPECT_EQ(t.query_int("SELECT count(*) FROM item_tags"), 3);
    // One event per touched item, in id order, even for b that carried two sources; none for c.
    const std::string merged =
        "|tag_renamed|{\"from\":[\"bride\",\"Groom\",\"nope\",\"WEDDING\"],\"to\":\"Wedding\"}|local";
    EXPECT_EQ(t.events(), (Names{tag_id_text(a) + merged, tag_id_text(b) + merged}));
}

TEST(Tags, MergeTagsWithoutSourcesOnlySettlesTheTarget) {
    TestLibrary t;
    seed_tag(t, "wedding");
    seed_tag(t, "cô dâu");
    seed_tag(t, "\u212A");
    // NOCASE <> leaves a spelling that differs in ASCII case alone; any other difference is taken.
    for (const char* target : {"WEDDING", "CÔ DÂU", "k", "Cưới"})
        ASSERT_TRUE(t->tags().merge_tags(Names{"nope"}, target).has_value()) << target;
    // "WEDDING" changes nothing, "CÔ DÂU" respells its row, "k" matches the Kelvin sign and
    // replaces it, and "Cưới" matches no row and is created.
    EXPECT_EQ(t.query_texts("SELECT name FROM tags ORDER BY id"), (Names{"wedding", "CÔ DÂU", "k", "Cưới"}));
    EXPECT_TRUE(t.events().empty());
}

TEST(Tags, SetTagStarred) {
    TestLibrary t;
    seed_tag(t, "Cưới");
    seed_tag(t, "studio", true);
    // Tags are found by any spelling, while unknown and blank names are skipped and not created.
    ASSERT_TRUE(t->tags().set_tag_starred(Names{"CƯỚI", "nope", " "}, true).has_value());
    ASSERT_TRUE(t->tags().set_tag_starred(Names{"Studio"}, false).has_value());
    ASSERT_TRUE(t->tags().set_tag_starred(Names{}, true).has_value());
    // The unstarring acts on the named tag alone: "Cưới" keeps the star it got a moment before,
    // and the empty list changes neither.
    EXPECT_EQ(t.query_texts("SELECT name || '=' || starred FROM tags ORDER BY id"),
              (Names{"Cưới=1", "studio=0"}));
    EXPECT_TRUE(t.events().empty());
}
