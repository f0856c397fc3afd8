// Facet counts leave out only the facet's own conditions and order by count, then key bytes; the
// sidebar's numbers agree with the scopes they stand beside, locked folders included.
#include "kesta/core/library/listing.hpp"
#include "kesta/core/library/tags.hpp"
#include "kesta/core/listing.hpp"
#include "query_fixture.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kesta::core {
namespace {

using testing::QItem;
using testing::QueryLibrary;

// ASSERT macros need a function that returns void, so a failure is recorded with EXPECT and an
// empty list is returned. A case that expects no counts still fails on an error, through that
// recorded expectation.
std::vector<FacetCount> facet(QueryLibrary& t, std::string_view query, Facet which) {
    auto r = t->listing().filter_counts(QueryLibrary::query(query), which);
    EXPECT_TRUE(r.has_value()) << query << ": " << (r ? "" : r.error().text());
    return r.value_or(std::vector<FacetCount>{});
}

// Keeps the list's order, so comparing the text checks the sorting as well as the numbers. Counts
// of 3 for png and 2 for jpg become "png=3 jpg=2"; an empty list becomes "".
std::string shown(const std::vector<FacetCount>& list) {
    std::string out;
    for (const auto& c : list)
        out += (out.empty() ? "" : " ") + c.key + "=" + std::to_string(c.count);
    return out;
}

// gtest builds a new fixture for each test, so each starts with an empty library. fill_table is
// called by the tests that want the shared items; the rating and roll-up tests make their own.
class FilterCounts : public ::testing::Test {
protected:
    // One library for the grouped and bucket facets.
    void fill_table() {
        // The sizes give one item per shape: a is square at 100x100, b is panoramaV at 100x300, c
        // is panoramaH at 400x100 and d is landscape at 150x100.
        a = t.item({.name = "a.jpg", .width = 100, .height = 100, .label = "Red", .camera = "X100"});
        // The label differs from a's just in case. Labels are counted as written, so "Red" and
        // "red" come out as two keys with one item each.
        b = t.item(
            {.name = "b.jpg", .width = 100, .height = 300, .label = "red", .camera = "X100", .lens = "23mm"});
        c = t.item({.name = "c.png", .width = 400, .height = 100, .label = "Blue", .lens = "23mm"});
        d = t.item({.name = "d.png", .width = 150, .height = 100});
        e = t.item({.name = "e.png"}); // no size, no label, no camera
        // This item and the missing one below are labelled Red as well, yet the tests expect
        // Red=1: neither belongs to the "all" scope.
        t.item({.name = "trashed.jpg", .label = "Red", .trashed_at_ms = 1});
        t.item({.name = "missing.jpg", .label = "Red", .missing = true});
        t.tag(a, "bride");
        t.tag(b, "bride");
        // b carries two tags and counts under both, so the numbers of a tag facet can add up to
        // more than the number of items.
        t.tag(b, "Groom");
        t.tag(c, "groom2");
        // The client marks come from the comments whose source is "dorsk": a counts under regions
        // and under notes, b under notes. The "local" comment on c gives no mark, although it has
        // a region too.
        t.comment(a, "region", "dorsk", true);
        t.comment(a, "plain", "dorsk");
        t.comment(b, "plain", "dorsk");
        t.comment(c, "ours", "local", true);
        // vFolder ids 1..10 so two ids of equal count compare by bytes ("10" before "9").
        for (int n = 1; n <= 10; ++n)
            t.vfolder("v" + std::to_string(n), std::nullopt, false);
        // Relies on the loop above having made the first folders in this library, so that the ids
        // 9 and 10 exist. The folders have no parent, so nothing is rolled up and each holds one
        // item.
        t.file(9, a);
        t.file(10, b);
    }

    QueryLibrary t;
    std::int64_t a = 0, b = 0, c = 0, d = 0, e = 0;
};

// Items are added in the order 5, 0, 2 while the result has to be 0, 2, 5, so neither the order of
// insertion nor a descending key order could pass.
TEST_F(FilterCounts, RatingsAreCountedWithoutTheirOwnFilterAndOrderedByCount) {
    for (int n = 0; n < 3; ++n)
        t.item({.rating = 5});
    for (int n = 0; n < 10; ++n)
        t.item({.rating = 0});
    for (int n = 0; n < 4; ++n)
        t.item({.rating = 2});
    t.item({.name = "other.png", .rating = 5}); // left out by the ext filter, which stays

    // Both ratings and excludeRatings belong to the counted facet and are dropped. If they stayed,
    // just 5=3 would be left; if the ext condition were dropped too, other.png would raise it to
    // 5=4.
    const auto got =
        facet(t, R"({"scope":{"type":"all"},"filter":{"ratings":[5],"excludeRatings":[0],"exts":["jpg"]}})",
              Facet::Rating);
    EXPECT_EQ(got, (std::vector<FacetCount>{{"0", 10}, {"2", 4}, {"5", 3}}));
}

TEST_F(FilterCounts, EveryFacetCountsItsValues) {
    fill_table();
    // want holds the form that shown() produces, so a row states keys, counts and order at once.
    struct Case {
        Facet facet;
        std::string_view query;
        std::string want;
    };
    // Two rows traced: excludeExts png is the Ext facet's own condition, so png=3 (c, d, e) still
    // stands before jpg=2 (a, b). With exts jpg the Tag facet loses c and with it groom2. Items
    // without a value get no key, so the lens "none" does not appear. In bytes "G" sorts before
    // "g", which puts Groom ahead of groom2.
    const Case cases[] = {
        // Equal counts: key bytes decide, so capitals first.
        {Facet::Label, R"({"scope":{"type":"all"}})", "Blue=1 Red=1 red=1"},
        {Facet::Label, R"({"scope":{"type":"all"},"filter":{"labels":["Blue"]}})", "Blue=1 Red=1 red=1"},
        {Facet::Ext, R"({"scope":{"type":"all"},"filter":{"excludeExts":["png"]}})", "png=3 jpg=2"},
        {Facet::Ext, R"({"scope":{"type":"all"},"filter":{"ratings":[3]}})", ""},
        {Facet::Camera, R"({"scope":{"type":"all"}})", "X100=2"},
        {Facet::Lens, R"({"scope":{"type":"all"},"filter":{"lenses":["none"]}})", "23mm=2"},
        {Facet::Tag, R"({"scope":{"type":"all"},"filter":{"tags":["bride"]}})", "bride=2 Groom=1 groom2=1"},
        // Other facets' conditions stay while one facet is counted.
        {Facet::Tag, R"({"scope":{"type":"all"},"filter":{"exts":["jpg"]}})", "bride=2 Groom=1"},
        {Facet::VFolder, R"({"scope":{"type":"all"}})", "10=1 9=1"},
        {Facet::Shape, R"({"scope":{"type":"all"},"filter":{"shapes":["square"]}})",
         "landscape=1 panoramaH=1 panoramaV=1 square=1"},
        {Facet::Shape, R"({"scope":{"type":"all"},"filter":{"exts":["png"],"excludeShapes":["panoramaH"]}})",
         "landscape=1 panoramaH=1"},
        {Facet::ClientMark, R"({"scope":{"type":"all"},"filter":{"clientMarks":["regions"]}})",
         "notes=2 regions=1"},
        {Facet::ClientMark, R"({"scope":{"type":"all"},"filter":{"exts":["png"]}})", ""},
    };
    // The facet's number and the query are streamed, since the failing line is the same for the
    // whole table.
    for (const auto& k : cases)
        EXPECT_EQ(shown(facet(t, k.query, k.facet)), k.want) << static_cast<int>(k.facet) << " " << k.query;
}

// onlyIds narrows the list to e, the item without width and height. It is not a shape condition,
// so it stays in force while shapes are counted.
TEST_F(FilterCounts, ShapesOfItemsWithoutSizeAreEmpty) {
    fill_table();
    EXPECT_EQ(shown(facet(t, R"({"scope":{"type":"all"},"filter":{"onlyIds":[)" + std::to_string(e) + "]}}",
                          Facet::Shape)),
              "");
}

TEST_F(FilterCounts, LockedItemsCountNowhere) {
    fill_table();
    // Item a now lies in folder 9 and in this one. Membership of a single locked folder is enough
    // to hide it, even though folder 9 is open.
    const auto folder = t.vfolder("private");
    t.file(folder, a);
    t.lock(folder);
    EXPECT_EQ(shown(facet(t, R"({"scope":{"type":"all"}})", Facet::Camera)), "X100=1");
    // Without a, its region and its note are gone; the note on b remains. The key regions
    // disappears instead of showing 0.
    EXPECT_EQ(shown(facet(t, R"({"scope":{"type":"all"}})", Facet::ClientMark)), "notes=1");
}

// Builds G with the children A (shows its sub-folders) and H (does not); B and C lie under A, and
// U lies under H.
TEST_F(FilterCounts, VirtualFoldersCountForTheAncestorsThatShowThem) {
    const auto grand = t.vfolder("G");
    const auto shows = t.vfolder("A", grand, true);
    const auto hides = t.vfolder("H", grand, false);
    const auto inner_b = t.vfolder("B", shows);
    const auto inner_c = t.vfolder("C", shows);
    const auto under_hidden = t.vfolder("U", hides);
    const auto one = t.item();
    const auto two = t.item();
    const auto three = t.item();
    t.file(inner_b, one);
    t.file(inner_c, one); // two descendants of A: counted once there
    t.file(inner_c, two);
    t.file(under_hidden, three);

    auto key = [](std::int64_t id) { return std::to_string(id); };
    // The filter names a folder that does not exist, but it is the facet's own condition and is
    // dropped. Were it applied, the result would be empty.
    auto got = facet(t, R"({"scope":{"type":"all"},"filter":{"vfolders":[999]}})", Facet::VFolder);
    // Order is left out by using a map; the table test above covers it.
    std::map<std::string, std::int64_t> by_key;
    for (const auto& k : got)
        by_key[k.key] = k.count;
    // G shows its sub-folders: A's items roll up to it; H does not show, so U's item stops at U.
    EXPECT_EQ(
        by_key,
        (std::map<std::string, std::int64_t>{
            {key(grand), 2}, {key(shows), 2}, {key(inner_b), 1}, {key(inner_c), 2}, {key(under_hidden), 1}}));
    // H holds no item directly and takes nothing from U, so it has no entry at all rather than one
    // with a count of 0. Since three stops at U, G stays at 2 as well.
    EXPECT_FALSE(by_key.contains(key(hides)));
}

// Calls filter_counts directly, because facet() would record the expected error as a failure. The
// library is empty, so smart folder 5 cannot be found.
TEST_F(FilterCounts, PreparationErrorsPassThrough) {
    auto r = t->listing().filter_counts(QueryLibrary::query(R"({"scope":{"type":"smartFolder","id":5}})"),
                                        Facet::Rating);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "not found: smart folder 5");
}

// A failed call returns zeros, the same as an empty library. The recorded expectation is what
// tells the two apart.
SidebarCounts sidebar(QueryLibrary& t) {
    auto r = t->listing().sidebar_counts();
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    return r.value_or(SidebarCounts{});
}

// Braces are doubled for fmt, so "trash" gives {"scope":{"type":"trash"}}. A failed query becomes
// -1, which no count can equal.
std::int64_t scope_count(QueryLibrary& t, std::string_view scope) {
    return t->listing()
        .count_query(QueryLibrary::query(fmt::format(R"({{"scope":{{"type":"{}"}}}})", scope)))
        .value_or(-1);
}

TEST(SidebarCounts, EmptyLibraryIsAllZero) {
    QueryLibrary t;
    EXPECT_EQ(sidebar(t), SidebarCounts{});
}

// One item per state that could be counted wrongly: viewed and trashed, viewed and missing, and a
// companion of another item.
TEST(SidebarCounts, CountsLiveItemsByState) {
    QueryLibrary t;
    const auto plain = t.item();
    const auto viewed = t.item({.viewed_at_ms = 10});
    const auto trashed = t.item({.viewed_at_ms = 10, .trashed_at_ms = 5});
    t.item({.viewed_at_ms = 10, .missing = true});
    t.item({.companion_of = plain});
    const auto folder = t.vfolder("f");
    t.file(folder, viewed);
    t.tag(viewed, "kept");
    t.tag(trashed, "only-trashed"); // counts among the tags though its item is in the trash
    t.exec("INSERT INTO tags(name) VALUES('unused')");

    const SidebarCounts c = sidebar(t);
    // plain and viewed make up all = 2, and plain alone is uncategorized and untagged. Three items
    // carry a view stamp, but the trashed and the missing one don't count as recently used. tags =
    // 2 is "kept" and "only-trashed"; "unused" has no item.
    EXPECT_EQ(c,
              (SidebarCounts{
                  .all = 2, .uncategorized = 1, .untagged = 1, .recently_used = 1, .trash = 1, .tags = 2}));
    // The number beside a sidebar entry must equal what opening that scope lists, so both ways of
    // counting are compared.
    EXPECT_EQ(c.uncategorized, scope_count(t, "uncategorized"));
    EXPECT_EQ(c.untagged, scope_count(t, "untagged"));
    EXPECT_EQ(c.recently_used, scope_count(t, "recentlyUsed"));
    EXPECT_EQ(c.trash, scope_count(t, "trash"));
}

TEST(SidebarCounts, LockedFoldersNeverDriveNumbersBelowZero) {
    QueryLibrary t;
    const auto folder = t.vfolder("private");
    const auto child = t.vfolder("inner", folder);
    // n = 0, 2, 4 go into the child and n = 1, 3 into the parent. Locking just the parent later
    // has to hide all five, the child's items included.
    for (int n = 0; n < 5; ++n) {
        const auto id = t.item({.viewed_at_ms = 1});
        t.file(n % 2 ? folder : child, id);
        t.tag(id, "secret");
    }
    const auto open = t.item();
    t.lock(folder);

    // "secret" is carried only by the hidden items: it is not counted among the tags either.
    const SidebarCounts c = sidebar(t);
    // The hidden items are viewed, filed and tagged, so they would touch several of these numbers.
    // What remains is the single open item, which is neither filed nor tagged.
    EXPECT_EQ(c,
              (SidebarCounts{
                  .all = 1, .uncategorized = 1, .untagged = 1, .recently_used = 0, .trash = 0, .tags = 0}));
    EXPECT_EQ(c.all, scope_count(t, "all"));
    EXPECT_EQ(c.uncategorized, scope_count(t, "uncategorized"));
    EXPECT_EQ(c.untagged, scope_count(t, "untagged"));
    (void)open;
}

// The tags page and the sidebar name a tag that only hidden items carry nowhere: the sidebar's number
// is then the count of the listed tags that some item carries.
TEST(SidebarCounts, ATagOnlyHiddenItemsCarryIsNamedNowhere) {
    QueryLibrary t;
    const auto folder = t.vfolder("private");
    const auto inner = t.vfolder("inner", folder);
    const auto open = t.item();
    const auto hidden = t.item();
    const auto deeper = t.item();
    const auto trashed = t.item({.trashed_at_ms = 1});
    t.file(folder, hidden);
    t.file(inner, deeper);
    t.tag(hidden, "secretpose");
    t.tag(deeper, "secretpose");
    t.tag(hidden, "shared");
    t.tag(open, "shared");
    t.tag(trashed, "binned"); // in the trash, but not hidden
    t.exec("INSERT INTO tags(name) VALUES('unused')");
    // Lists the tags, drops those that just hidden items carry, and keeps the names in the order
    // received, so the comparisons below check that order too.
    auto names = [&] {
        auto shown = t->tags().without_hidden_tags(t->tags().tag_infos().value());
        EXPECT_TRUE(shown);
        std::vector<std::string> out;
        for (const auto& info : shown.value_or(std::vector<TagInfo>{}))
            out.push_back(info.name);
        return out;
    };
    // No folder is locked yet, so nothing is filtered and "unused" is listed as well.
    EXPECT_EQ(names(), (std::vector<std::string>{"binned", "secretpose", "shared", "unused"}));

    t.lock(folder);
    // "secretpose" sits on hidden and deeper, both under the locked folder. "shared" stays because
    // open carries it too.
    EXPECT_EQ(names(), (std::vector<std::string>{"binned", "shared", "unused"}));
    // Counts binned and shared. "unused" is listed by name but has no item, so the sidebar's
    // number is one below the length of the list.
    EXPECT_EQ(sidebar(t).tags, 2);
    // The lock row stays and just its unlocked flag changes; that is enough to bring the tag and
    // its count back.
    t.exec(fmt::format("UPDATE vfolder_locks SET unlocked=1 WHERE vfolder_id={}", folder));
    EXPECT_EQ(names(), (std::vector<std::string>{"binned", "secretpose", "shared", "unused"}));
    EXPECT_EQ(sidebar(t).tags, 3);
}

} // namespace
} // namespace kesta::core
