/*
 * Tests the tag group calls of the library: creating, listing, renaming, colouring and deleting
 * groups, and moving tags in and out of them. Names and colours are checked before the database is
 * asked, and a missing group is then reported as not found. Tags live apart from groups, so
 * dropping a membership or a whole group leaves the tags and their items as they were. The listing
 * calls and plain SQL confirm the outcome, and the tests that look at the event log find it empty.
 */
#include "core_support.hpp"
#include "tag_support.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

std::string group_id_text(std::int64_t v) {
    return std::to_string(v);
}

using Names = std::vector<std::string>;
using Colour = std::optional<std::string>;

} // namespace

TEST(TagGroups, CreateAppendsAfterTheLargestOrder) {
    TestLibrary t;
    auto first = t->groups().create_tag_group(" Người ", Colour{"aqua"});
    ASSERT_TRUE(first.has_value()) << first.error().text();
    // The new record is what the table now holds.
    EXPECT_EQ(*first, (TagGroup{first->id, "Người", "aqua", 0}));
    // The first group in an empty table gets order 0.
    EXPECT_EQ(t.query_int("SELECT sort_order FROM tag_groups"), 0);
    // Moves the first group to 5, and the next line adds a later one at 0. The next order must
    // then be 6, which neither the number of groups (2) nor the order of the newest row plus one
    // (1) would give.
    t.exec("UPDATE tag_groups SET sort_order=5");
    const auto zero = seed_group(t, "zero", 0);
    auto next = t->groups().create_tag_group("Địa điểm", std::nullopt);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->sort_order, 6);
    // Two groups may share a name.
    auto same = t->groups().create_tag_group("zero", Colour{"red"});
    ASSERT_TRUE(same.has_value());

    auto groups = t->groups().tag_groups();
    ASSERT_TRUE(groups.has_value()) << groups.error().text();
    // The list follows sort_order, not creation: "zero" was made after "Người" but comes first
    // with 0 against 5.
    EXPECT_EQ(*groups, (std::vector<TagGroup>{
                           {zero, "zero", std::nullopt, 0},
                           {first->id, "Người", "aqua", 5},
                           {next->id, "Địa điểm", std::nullopt, 6},
                           {same->id, "zero", "red", 7},
                       }));
    EXPECT_TRUE(t.events().empty());
}

TEST(TagGroups, NamesAndColoursAreCheckedBeforeTheDatabase) {
    TestLibrary t;
    const auto g = seed_group(t, "g");
    const auto empty = CoreError::invalid_argument("name is empty");
    // Both arguments are bad, and the answer names just the first problem found. The ideographic
    // space counts as blank.
    EXPECT_EQ(t->groups().create_tag_group(" \u3000", Colour{"Blue"}).error(),
              empty); // the name test comes first
    EXPECT_EQ(t->groups().create_tag_group("x", Colour{"Blue"}).error(),
              CoreError::invalid_argument(R"(unknown colour "Blue")"));
    // An empty string is not a way to say no colour; std::nullopt is.
    EXPECT_EQ(t->groups().create_tag_group("x", Colour{""}).error(),
              CoreError::invalid_argument(R"(unknown colour "")"));
    EXPECT_EQ(t->groups().rename_tag_group(g, "\t").error(), empty);
    // No group has this id, yet the blank name is what gets reported, so the name is tested before
    // the group is looked up.
    EXPECT_EQ(t->groups().rename_tag_group(g + 1, "\t").error(), empty);
    EXPECT_EQ(t->groups().set_tag_group_color(g, Colour{" red"}).error(),
              CoreError::invalid_argument(R"(unknown colour " red")"));
    // The refused creations left no row; the one counted is the seeded group.
    EXPECT_EQ(t.query_int("SELECT count(*) FROM tag_groups"), 1);
}

TEST(TagGroups, RenameAndColour) {
    TestLibrary t;
    const auto g = t->groups().create_tag_group("g", Colour{"pink"}).value().id;
    ASSERT_TRUE(t->groups().rename_tag_group(g, "  Khách mời ").has_value());
    ASSERT_TRUE(t->groups().rename_tag_group(g, "Khách mời").has_value()); // unchanged still succeeds
    ASSERT_TRUE(t->groups().set_tag_group_color(g, Colour{"green"}).has_value());
    // Setting the same colour again succeeds, so success says that the group exists, not that
    // anything changed.
    ASSERT_TRUE(t->groups().set_tag_group_color(g, Colour{"green"}).has_value());
    EXPECT_EQ(t->groups().tag_groups().value(), (std::vector<TagGroup>{{g, "Khách mời", "green", 0}}));
    // Passing no value clears the stored colour.
    ASSERT_TRUE(t->groups().set_tag_group_color(g, std::nullopt).has_value());
    EXPECT_EQ(t->groups().tag_groups().value(), (std::vector<TagGroup>{{g, "Khách mời", std::nullopt, 0}}));
}

TEST(TagGroups, MissingGroupIsNotFoundAndCreatesNothing) {
    TestLibrary t;
    const auto g = seed_group(t, "g");
    // Only one group exists, so an id above it is sure to have no row.
    const std::int64_t missing = g + 41;
    const Names names{"new tag"};
    // The operations capture the library and the id by reference and run in the loop below, so all
    // six are held to the same error text. Add an entry here when another call takes a group id.
    const std::pair<const char*, std::function<kesta::Result<void, CoreError>()>> ops[] = {
        {"delete", [&] { return t->groups().delete_tag_group(missing); }},
        {"rename", [&] { return t->groups().rename_tag_group(missing, "x"); }},
        {"colour", [&] { return t->groups().set_tag_group_color(missing, Colour{"red"}); }},
        {"colour none", [&] { return t->groups().set_tag_group_color(missing, std::nullopt); }},
        {"add tags", [&] { return t->groups().add_tags_to_group(missing, names); }},
        {"remove tags", [&] { return t->groups().remove_tags_from_group(missing, names); }},
    };
    for (const auto& [what, op] : ops) {
        auto r = op();
        ASSERT_FALSE(r.has_value()) << what;
        EXPECT_EQ(r.error(), CoreError::not_found("tag group " + group_id_text(missing))) << what;
    }
    // "add tags" names a tag that does not exist yet. It must not be left behind when the group
    // turns out to be missing.
    EXPECT_EQ(t.query_int("SELECT count(*) FROM tags"), 0);
    EXPECT_EQ(t.query_texts("SELECT name FROM tag_groups"), Names{"g"});
}

TEST(TagGroups, Membership) {
    TestLibrary t;
    const auto item = t.add_item();
    const auto existing = seed_item_tag(t, item, "Wedding");
    const auto g = t->groups().create_tag_group("g", std::nullopt).value().id;
    const auto other = t->groups().create_tag_group("other", std::nullopt).value().id;

    // One new tag for both spellings, created with the first; the existing tag found by identity.
    ASSERT_TRUE(t->groups().add_tags_to_group(g, Names{"Ao dai", " AO DAI", "WEDDING", ""}).has_value());
    ASSERT_TRUE(t->groups().add_tags_to_group(g, Names{"ao DAI"}).has_value()); // already in: unchanged
    ASSERT_TRUE(t->groups().add_tags_to_group(other, Names{"wedding"}).has_value());
    // An empty list is no error, provided the group exists.
    ASSERT_TRUE(t->groups().add_tags_to_group(g, Names{}).has_value());
    EXPECT_EQ(t.query_texts("SELECT name FROM tags ORDER BY id"), (Names{"Wedding", "Ao dai"}));
    // Four names came in, but "Ao dai" and " AO DAI" are one tag and "" is dropped, which leaves
    // that tag and "Wedding".
    EXPECT_EQ(t.query_int("SELECT count(*) FROM tag_group_members WHERE group_id=" + group_id_text(g)), 2);
    auto infos = t->tags().tag_infos().value();
    ASSERT_EQ(infos.size(), 2u);
    // The count is of items, not groups: "Ao dai" is in a group but on no item, so it has 0.
    EXPECT_EQ(infos[0], (TagInfo{"Ao dai", 0, false, {g}}));
    EXPECT_EQ(infos[1], (TagInfo{"Wedding", 1, false, {g, other}}));

    // A name without a tag is skipped, and the rest of the list still takes effect.
    ASSERT_TRUE(t->groups().remove_tags_from_group(g, Names{"wedding", "no such tag"}).has_value());
    EXPECT_EQ(t.query_int("SELECT count(*) FROM tags"), 2);
    // Only the link to g went; the one to the other group remains.
    EXPECT_EQ(t.query_int("SELECT count(*) FROM tag_group_members WHERE tag_id=" + group_id_text(existing)),
              1);

    // Deleting a group leaves its tags and their items.
    ASSERT_TRUE(t->groups().delete_tag_group(g).has_value());
    EXPECT_EQ(t.query_int("SELECT count(*) FROM tags"), 2);
    EXPECT_EQ(t.query_int("SELECT count(*) FROM item_tags"), 1);
    // Deleting g took the membership of "Ao dai" with it, so "wedding" in the other group is the
    // last row.
    EXPECT_EQ(t.query_int("SELECT count(*) FROM tag_group_members"), 1);
    // A second delete is an error and not a silent success.
    EXPECT_EQ(t->groups().delete_tag_group(g).error(), CoreError::not_found("tag group " + group_id_text(g)));
    EXPECT_TRUE(t.events().empty());
}
