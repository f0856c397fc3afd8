// swap_tags: one transaction for the removal and the addition, so a failing addition leaves the
// removed tags in place and writes no event row.
#include "core_support.hpp"
#include "kesta/core/actor.hpp"
#include "tag_support.hpp"

#include <gtest/gtest.h>

using namespace kesta::core;
using namespace kesta::core::testing;

namespace swap_tags_test {

using Names = std::vector<std::string>;
using IdList = std::vector<std::int64_t>;

std::string id_text(std::int64_t v) {
    return std::to_string(v);
}

TEST(SwapTags, SwapsCleanedNamesWithEventsAndCountsChangedItems) {
    TestLibrary t;
    const auto a = t.add_item(); // picked: loses the tag and gains the other
    const auto b = t.add_item(); // already trimmed: neither half changes it
    const auto c = t.add_item(); // not picked: only gains the tag
    seed_item_tag(t, a, "Khách thả tim");
    seed_item_tag(t, b, "Loại bớt");

    auto n = ActorScope::run("dorsk", [&] {
        return t->tags().swap_tags(IdList{a, b, a, c, 404}, Names{" khách thả tim", ""},
                                   Names{"Loại bớt", "LOẠI BỚT "});
    });
    ASSERT_TRUE(n.has_value()) << n.error().text();
    EXPECT_EQ(*n, 2u) << "a (both halves) and c (addition) once each; b and 404 unchanged";
    EXPECT_EQ(item_tag_names(t, a), "Loại bớt");
    EXPECT_EQ(item_tag_names(t, b), "Loại bớt");
    EXPECT_EQ(item_tag_names(t, c), "Loại bớt");
    EXPECT_EQ(t.query_int("SELECT count(*) FROM tags WHERE name='Loại bớt'"), 1);
    EXPECT_EQ(t.events(), (Names{id_text(a) + "|tags_removed|{\"tags\":[\"khách thả tim\"]}|dorsk",
                                 id_text(a) + "|tags_added|{\"tags\":[\"Loại bớt\"]}|dorsk",
                                 id_text(c) + "|tags_added|{\"tags\":[\"Loại bớt\"]}|dorsk"}));

    // Blank names on both sides: nothing to do, nothing written.
    EXPECT_EQ(t->tags().swap_tags(IdList{a}, Names{" "}, Names{"\u3000"}).value(), 0u);
    EXPECT_EQ(t.events().size(), 3u);
}

TEST(SwapTags, FailedAdditionRollsBackTheRemoval) {
    TestLibrary t;
    const auto a = t.add_item();
    const auto b = t.add_item();
    seed_item_tag(t, a, "Khách thả tim");
    seed_item_tag(t, b, "Khách thả tim");
    const auto trim = seed_tag(t, "Loại bớt");
    t.exec("CREATE TEMP TRIGGER refuse_trim BEFORE INSERT ON item_tags WHEN NEW.tag_id=" + id_text(trim) +
           " BEGIN SELECT RAISE(ABORT, 'trim link refused'); END");

    auto n = t->tags().swap_tags(IdList{a, b}, Names{"Khách thả tim"}, Names{"Loại bớt"});
    ASSERT_FALSE(n.has_value());
    EXPECT_NE(n.error().text().find("trim link refused"), std::string::npos) << n.error().text();
    EXPECT_EQ(item_tag_names(t, a), "Khách thả tim");
    EXPECT_EQ(item_tag_names(t, b), "Khách thả tim");
    EXPECT_TRUE(t.events().empty());
    EXPECT_EQ(t.query_int("SELECT count(*) FROM items_fts"), 0) << "no full-text row rebuilt";
}

} // namespace swap_tags_test
