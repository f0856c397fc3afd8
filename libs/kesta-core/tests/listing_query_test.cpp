// Pages, counts and id lists of one query agree with each other; pages protect themselves against
// odd bounds, and the id list refuses to be cut short.
#include "kesta/core/library/listing.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/listing.hpp"
#include "query_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesta::core {
namespace {

using testing::QItem;
using testing::QueryLibrary;

std::vector<std::int64_t> page_ids(QueryLibrary& t, const ItemQuery& q, std::int64_t offset,
                                   std::int64_t limit) {
    // A failed page is reported and returned as an empty list. That also ends the paging loop
    // below, which stops at the first empty page.
    auto page = t->listing().query_items(q, offset, limit);
    EXPECT_TRUE(page.has_value()) << (page ? "" : page.error().text());
    std::vector<std::int64_t> out;
    for (const auto& it : page.value_or(std::vector<Item>{}))
        out.push_back(it.id);
    return out;
}

TEST(QueryItems, OddOffsetsAndLimitsGiveSanePages) {
    QueryLibrary t;
    std::vector<std::int64_t> ids;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
        ids.push_back(t.item({.name = name}));
    // Names rise in the order of insertion, so ids[0] to ids[3] are also the expected order of the
    // result.
    const ItemQuery q = QueryLibrary::query(R"({"scope":{"type":"all"},"sort":"name","asc":true})");

    struct Case {
        std::int64_t offset, limit;
        std::vector<std::int64_t> want;
    };
    // A limit of zero or less gives an empty page, and a negative offset counts as 0: {-5, 2}
    // returns the first two items, not an empty window before the start. A page reaching past the
    // end is cut, so {3, 10} holds just the fourth item.
    const Case cases[] = {
        {0, 0, {}},        {0, -3, {}}, {-5, 2, {ids[0], ids[1]}},
        {3, 10, {ids[3]}}, {10, 2, {}}, {1, 2, {ids[1], ids[2]}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(page_ids(t, q, c.offset, c.limit), c.want) << c.offset << "/" << c.limit;
}

TEST(QueryItems, PagesOfTwoConcatenateToTheIdListAndTheCount) {
    QueryLibrary t;
    // Ties in every sort key, so the id must break them for pages to neither repeat nor skip.
    for (int n = 0; n < 9; ++n)
        t.item({.name = n % 2 ? "same.jpg" : "other.png", .size = 10, .rating = n % 3});
    // One item is in the trash and one is filed in a locked virtual folder. The first may appear
    // in the trash query alone, the second in none of the queries.
    const auto trashed = t.item({.name = "gone.jpg", .trashed_at_ms = 5});
    const auto hidden = t.item({.name = "hidden.jpg"});
    const auto locked = t.vfolder("private");
    t.file(locked, hidden);
    t.lock(locked);

    // The nine items share two names, three ratings and one size, so each sort has ties. The
    // random scope must give the same order on every call with the same seed, or its pages would
    // overlap.
    for (const char* json : {
             R"({"scope":{"type":"all"},"sort":"rating","asc":true})",
             R"({"scope":{"type":"all"},"sort":"name","asc":false})",
             R"({"scope":{"type":"all"},"sort":"size","asc":true,"filter":{"exts":["jpg"]}})",
             R"({"scope":{"type":"random","seed":7}})",
             R"({"scope":{"type":"trash"}})",
         }) {
        const ItemQuery q = QueryLibrary::query(json);
        std::vector<std::int64_t> paged;
        // The loop runs until a page is empty, without relying on the count. Nine items come as
        // four pages of two and one of one, and the page at offset 10 ends it.
        for (std::int64_t offset = 0;; offset += 2) {
            auto page = page_ids(t, q, offset, 2);
            if (page.empty())
                break;
            paged.insert(paged.end(), page.begin(), page.end());
        }
        auto ids = t->listing().query_ids(q);
        ASSERT_TRUE(ids.has_value()) << json << ": " << ids.error().text();
        // Equality covers the order as well as the members, so a repeated, skipped or swapped item
        // fails here.
        EXPECT_EQ(paged, *ids) << json;
        auto count = t->listing().count_query(q);
        ASSERT_TRUE(count.has_value()) << json;
        EXPECT_EQ(*count, static_cast<std::int64_t>(ids->size())) << json;
        EXPECT_EQ(std::count(ids->begin(), ids->end(), hidden), 0) << json;
        // The scope is told from the JSON text: the trashed item is expected once for the trash
        // query and not at all otherwise.
        EXPECT_EQ(std::count(ids->begin(), ids->end(), trashed),
                  std::string(json).find("trash") != std::string::npos ? 1 : 0)
            << json;
    }
}

TEST(QueryItems, PathsJoinWithOneSeparatorAndShowBrokenBytesAsReplacement) {
    QueryLibrary t;
    // One folder path ends in a slash and the other does not, yet both must join with exactly one.
    const auto slashed = t.folder("/photos/", "photos");
    const auto plain = t.folder("/raw");
    const auto a = t.item({.name = "a.jpg", .rel_path = "x/a.jpg", .folder_id = slashed});
    // The byte 0xFF never occurs in valid UTF-8. It sits in the relative path only, so sorting by
    // name is not affected.
    const auto b = t.item({.name = "b.jpg", .rel_path = "b\xff.jpg", .folder_id = plain});

    auto items = t->listing().query_items(
        QueryLibrary::query(R"({"scope":{"type":"all"},"sort":"name","asc":true})"), 0, 10);
    ASSERT_TRUE(items.has_value()) << items.error().text();
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].id, a);
    EXPECT_EQ((*items)[0].path, "/photos/x/a.jpg");
    EXPECT_EQ((*items)[1].id, b);
    // The three bytes EF BF BD are the UTF-8 form of U+FFFD, the replacement character, standing
    // in for the one broken byte.
    EXPECT_EQ((*items)[1].path, "/raw/b\xEF\xBF\xBD.jpg");
}

TEST(QueryItems, ColumnOfTheWrongKindFailsTheWholePage) {
    QueryLibrary t;
    t.item({.name = "a.jpg"});
    const auto bad = t.item({.name = "b.jpg"});
    // SQLite keeps text that does not look like a number as text even in an integer column, so the
    // row is stored and the mismatch shows only on reading.
    t.exec("UPDATE items SET size='big' WHERE id=" + std::to_string(bad));

    const ItemQuery q = QueryLibrary::query(R"({"scope":{"type":"all"}})");
    auto items = t->listing().query_items(q, 0, 10);
    // The intact a.jpg is not returned either: one unreadable row fails the page instead of being
    // dropped silently.
    ASSERT_FALSE(items.has_value());
    EXPECT_EQ(items.error().kind(), CoreError::Kind::Sqlite);
    EXPECT_TRUE(items.error().text().starts_with("sqlite: ")) << items.error().text();
    // Counting and listing ids read no size, so they still answer.
    EXPECT_EQ(t->listing().count_query(q).value_or(-1), 2);
    // The reader used by the failed page went back to the pool, where it is idle again.
    EXPECT_EQ(LibraryTesting::idle_readers(*t), 1u);
}

TEST(QueryItems, IdListRefusesToBeCutShort) {
    QueryLibrary t;
    std::vector<std::int64_t> ids;
    for (int n = 0; n < 4; ++n)
        ids.push_back(t.item({.name = "a.jpg"}));
    const ItemQuery q = QueryLibrary::query(R"({"scope":{"type":"all"},"sort":"dateAdded","asc":true})");

    // The cap is passed straight to ids_matching, so the limit can be tried with four items
    // instead of a million.
    auto run = [&](std::int64_t cap) {
        return LibraryTesting::with_reader(
            *t, [&](Connection& conn) { return ids_matching(conn, q, LockView::Flags, cap); });
    };
    // A cap equal to the number of matches is still allowed; the refusal starts one above it.
    auto exact = run(4);
    ASSERT_TRUE(exact.has_value()) << exact.error().text();
    EXPECT_EQ(*exact, ids);

    // With four matches and a cap of 3 the answer is an error, not the first three ids, so a
    // caller cannot mistake a part for the whole.
    auto over = run(3);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().text(), "invalid argument: more than 3 items match");
    EXPECT_EQ(kMaxQueryIds, 1'000'000);
}

TEST(QueryItems, PreparationErrorsPassThroughEveryForm) {
    QueryLibrary t;
    t.item();
    // No smart folder 99 exists, so the query fails before any item is looked at. Page, count and
    // id list must all report that same text.
    const ItemQuery q = QueryLibrary::query(R"({"scope":{"type":"smartFolder","id":99}})");
    const std::string want = "not found: smart folder 99";

    auto items = t->listing().query_items(q, 0, 10);
    ASSERT_FALSE(items.has_value());
    EXPECT_EQ(items.error().text(), want);
    auto count = t->listing().count_query(q);
    ASSERT_FALSE(count.has_value());
    EXPECT_EQ(count.error().text(), want);
    auto ids = t->listing().query_ids(q);
    ASSERT_FALSE(ids.has_value());
    EXPECT_EQ(ids.error().text(), want);
}

} // namespace
} // namespace kesta::core
