/*
 * Checks how items are read: single rows, sorted and paged listings, counts, full-text search and
 * the lists of cameras and lenses. Each test fills a new library with folders and items through
 * the writer and compares ids or values from the public calls. One notion of a live item runs
 * through most of them: not trashed, not missing and not a companion file. Reading one item by id
 * and summing the bytes follow wider rules, which have their own checks.
 */
#include "core_support.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/item_query.hpp"
#include "kesta/core/items.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/new_library.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

// Gives each test a new library. The insert helpers take the writer for one call and give it back
// on return, so the reads that follow are not held up by it.
class Items : public ::testing::Test {
protected:
    // If opening fails, gtest skips the test body, so lib is not null in a running test.
    void SetUp() override {
        auto opened = kesta::core::testing::open_new_library(dir / "library.sqlite");
        ASSERT_TRUE(opened.has_value()) << opened.error().text();
        lib = std::move(*opened);
    }
    std::int64_t folder(const std::string& path) {
        auto w = LibraryTesting::writer(*lib);
        return insert_folder(*w, {.path = path});
    }
    std::int64_t add(ItemRow row) {
        auto w = LibraryTesting::writer(*lib);
        return insert_item(*w, row);
    }
    void exec(const std::string& sql) {
        auto w = LibraryTesting::writer(*lib);
        // The full name is needed: inside the class a plain exec would find this method, which
        // hides the free function and takes other arguments.
        kesta::core::testing::exec(*w, sql);
    }
    static std::vector<std::int64_t> ids(const std::vector<Item>& items) {
        std::vector<std::int64_t> out;
        for (const auto& it : items)
            out.push_back(it.id);
        return out;
    }
    // Lists the items of all folders, up to 100, which is more than the tests insert. An error is
    // recorded as a failure and gives an empty list, so a loop over several sort keys can carry
    // on.
    std::vector<std::int64_t> listed(SortKey key, bool asc) {
        auto r = lib->items().items(std::nullopt, key, asc, 0, 100);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        return r ? ids(*r) : std::vector<std::int64_t>{};
    }

    // Declared before lib so that it is destroyed after it; the library handle goes before the
    // directory of its database file.
    kesta::TempDir dir;
    std::shared_ptr<Library> lib;
};

} // namespace

TEST_F(Items, ItemReadsAnyRowWithItsJoinedPath) {
    const auto p = folder("/p");
    const auto root = folder("/");
    // Sets some columns and leaves others out, so the checks below cover both filled fields and an
    // absent one, height.
    const auto live = add({.folder_id = p,
                           .rel_path = "2024/Cô Dâu.jpg",
                           .size = 42,
                           .mtime_ms = 7,
                           .added_at_ms = 9,
                           .width = 30,
                           .rating = 4,
                           .title = "Đẹp"});
    const auto trashed = add({.folder_id = p, .rel_path = "t.jpg", .trashed_at_ms = 5});
    const auto missing = add({.folder_id = p, .rel_path = "m.jpg", .missing = true});
    // Lies in the folder "/", the one case where joining folder and file with a slash would give
    // two.
    const auto companion = add({.folder_id = root, .rel_path = "c.xmp", .companion_of = live});
    // The byte 0xFF cannot occur in UTF-8. The name is given separately and stays valid, so the
    // path alone has to cope with the bad byte.
    const auto bad = add({.folder_id = p, .rel_path = "bad\xff.jpg", .name = "bad.jpg"});

    // The result has two layers: the outer one tells whether the read worked, the inner one
    // whether the row exists. Both must be checked before the item is used.
    auto it = lib->items().item(live);
    ASSERT_TRUE(it.has_value()) << it.error().text();
    ASSERT_TRUE(it->has_value());
    const Item& item = **it;
    EXPECT_EQ(item.path, "/p/2024/Cô Dâu.jpg");
    EXPECT_EQ(item.name, "Cô Dâu.jpg");
    EXPECT_EQ(item.ext, "jpg");
    EXPECT_EQ(item.size, 42);
    EXPECT_EQ(item.mtime_ms, 7);
    EXPECT_EQ(item.added_at_ms, 9);
    EXPECT_EQ(item.width, 30);
    EXPECT_EQ(item.height, std::nullopt);
    EXPECT_EQ(item.rating, 4);
    EXPECT_EQ(item.title, "Đẹp");
    EXPECT_FALSE(item.trashed);
    EXPECT_FALSE(item.missing);

    // Not live, still answered.
    EXPECT_TRUE(lib->items().item(trashed).value()->trashed);
    EXPECT_TRUE(lib->items().item(missing).value()->missing);
    const auto comp = lib->items().item(companion).value();
    EXPECT_EQ(comp->companion_of, live);
    EXPECT_EQ(comp->path, "/c.xmp"); // no second "/" after the root folder
    // The invalid byte turns into U+FFFD, written here as its three UTF-8 bytes, and the read does
    // not fail.
    EXPECT_EQ(lib->items().item(bad).value()->path, "/p/bad\xEF\xBF\xBD.jpg");

    // An unknown id is a successful read without an item, whereas the setters for item facts
    // report it as an error.
    auto none = lib->items().item(9999);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
}

TEST_F(Items, ListingsAndCountsSeeLiveItemsOnly) {
    const auto a = folder("/a");
    const auto b = folder("/b");
    const auto empty = folder("/empty");
    // The sizes have one distinct digit place per row, except that 10 and 20 share one, so a wrong
    // total tells which row was counted or left out.
    const auto a1 = add({.folder_id = a, .rel_path = "1.jpg", .size = 10});
    const auto b1 = add({.folder_id = b, .rel_path = "1.jpg", .size = 20});
    add({.folder_id = a, .rel_path = "trash.jpg", .size = 100, .trashed_at_ms = 1});
    add({.folder_id = a, .rel_path = "gone.jpg", .size = 1000, .missing = true});
    add({.folder_id = a, .rel_path = "1.xmp", .size = 10000, .companion_of = a1});

    EXPECT_EQ(ids(lib->items().items(std::nullopt, SortKey::Name, true, 0, 100).value()),
              (std::vector<std::int64_t>{a1, b1}));
    EXPECT_EQ(ids(lib->items().items(a, SortKey::Name, true, 0, 100).value()),
              (std::vector<std::int64_t>{a1}));
    // A folder without items gives an empty list and not an error.
    EXPECT_TRUE(lib->items().items(empty, SortKey::Name, true, 0, 100).value().empty());

    EXPECT_EQ(lib->items().count_items(std::nullopt).value(), 2);
    EXPECT_EQ(lib->items().count_items(a).value(), 1); // the companion counts with its shot, once
    EXPECT_EQ(lib->items().count_items(empty).value(), 0);
    // Every present file counts toward the size, trashed and companions included.
    EXPECT_EQ(lib->items().total_bytes().value(), 10 + 20 + 100 + 10000);
}

TEST_F(Items, TotalBytesOfAnEmptyLibraryIsZero) {
    // SUM over no rows is NULL in SQL, so a plain sum needs this case turned into 0.
    EXPECT_EQ(lib->items().total_bytes().value(), 0);
}

// Ties are broken by id in the direction of the sort itself. A descending list is thus the exact
// reverse of the ascending one, and pages stay stable when many items share a value.
TEST_F(Items, EverySortKeyOrdersWithIdTieBreakInTheSameDirection) {
    const auto f = folder("/f");
    // Ids 1..4. Each key below has one tie (ids 2 and 3) and otherwise a strict order.
    const auto i1 = add({.folder_id = f,
                         .rel_path = "b.png",
                         .size = 30,
                         .mtime_ms = 300,
                         .added_at_ms = 20,
                         .created_ms = 5,
                         .width = 10,
                         .height = 10,
                         .duration_ms = 9,
                         .rating = 1,
                         .title = "zz"});
    // This item and the next tie on every key. Their names differ just in letter case, one has an
    // empty title and the other none, and each lacks one side of its size, so the ties also test
    // the fallbacks for absent values.
    const auto i2 = add({.folder_id = f,
                         .rel_path = "C.jpg",
                         .size = 10,
                         .mtime_ms = 100,
                         .added_at_ms = 10,
                         .width = 5,
                         .rating = 3,
                         .title = ""});
    const auto i3 = add({.folder_id = f,
                         .rel_path = "c.jpg",
                         .size = 10,
                         .mtime_ms = 100,
                         .added_at_ms = 10,
                         .height = 7,
                         .rating = 3});
    // Has the highest id but the lowest name, size and rating, so an order by id alone would not
    // pass for those keys.
    const auto i4 = add({.folder_id = f,
                         .rel_path = "a.tif",
                         .size = 5,
                         .mtime_ms = 50,
                         .added_at_ms = 30,
                         .created_ms = 400,
                         .width = 1,
                         .height = 2,
                         .duration_ms = 1,
                         .rating = 0,
                         .title = "b title"});
    using V = std::vector<std::int64_t>;
    // DateCreated falls back to the modification time when no creation time is stored, and Title
    // falls back to the file name for an empty or absent title. Random has no seed in this call,
    // and the listing then goes by id.
    const std::vector<std::tuple<SortKey, V>> ascending = {
        {SortKey::Name, {i4, i1, i2, i3}},         // NOCASE: "C.jpg" and "c.jpg" tie
        {SortKey::DateAdded, {i2, i3, i1, i4}},    //
        {SortKey::DateModified, {i4, i2, i3, i1}}, //
        {SortKey::DateCreated, {i1, i2, i3, i4}},  // 5, 100, 100 (mtime), 400
        {SortKey::Size, {i4, i2, i3, i1}},         //
        {SortKey::Rating, {i4, i1, i2, i3}},       //
        {SortKey::Extension, {i2, i3, i1, i4}},    // jpg, jpg, png, tif
        {SortKey::Dimensions, {i2, i3, i4, i1}},   // 0 (no height), 0 (no width), 2, 100
        {SortKey::Title, {i4, i2, i3, i1}},        // "b title", "C.jpg" (empty title), "c.jpg", "zz"
        {SortKey::Duration, {i2, i3, i4, i1}},     // 0, 0, 1, 9
        {SortKey::Random, {i1, i2, i3, i4}},       // by id
    };
    for (const auto& [key, order] : ascending) {
        SCOPED_TRACE(std::string(sort_key_name(key)));
        EXPECT_EQ(listed(key, true), order);
        // For Size the ascending order is i4, i2, i3, i1, so descending must be i1, i3, i2, i4,
        // with the tied pair swapped as well.
        V reversed(order.rbegin(), order.rend());
        EXPECT_EQ(listed(key, false), reversed);
    }
}

TEST_F(Items, LimitAndOffsetPageAndNegativesCountAsZero) {
    const auto f = folder("/f");
    std::vector<std::int64_t> all;
    // The names run from 0.jpg to 4.jpg, so the order by name is also the order of insertion and
    // all[n] is the item at offset n.
    for (int i = 0; i < 5; ++i)
        all.push_back(add({.folder_id = f, .rel_path = std::to_string(i) + ".jpg"}));
    // The offset comes before the limit: skipping 1 and taking 2 gives the second and third item.
    EXPECT_EQ(ids(lib->items().items(f, SortKey::Name, true, 1, 2).value()),
              (std::vector<std::int64_t>{all[1], all[2]}));
    // An offset of -3 acts as 0, so the list starts at the first item.
    EXPECT_EQ(ids(lib->items().items(f, SortKey::Name, true, -3, 1).value()),
              (std::vector<std::int64_t>{all[0]}));
    EXPECT_TRUE(lib->items().items(f, SortKey::Name, true, 0, 0).value().empty());
    // SQLite itself takes a negative LIMIT as no limit at all, so the value has to be raised to 0
    // before it reaches the statement.
    EXPECT_TRUE(lib->items().items(f, SortKey::Name, true, 0, -1).value().empty());
    // An offset equal to the number of items is past the end and gives an empty page.
    EXPECT_TRUE(lib->items().items(f, SortKey::Name, true, 5, 10).value().empty());
}

TEST_F(Items, SortKeyNames) {
    // Turns each key into its name and back. The loop relies on Random being the last enumerator;
    // a key added after it would not be covered.
    for (int i = 0; i <= static_cast<int>(SortKey::Random); ++i) {
        const auto key = static_cast<SortKey>(i);
        EXPECT_EQ(sort_key_from_name(sort_key_name(key)), key);
    }
    EXPECT_EQ(sort_key_name(SortKey::DateCreated), "dateCreated");
    // Names are case-sensitive, and an unknown one gives no key where a default would hide the
    // mistake.
    EXPECT_EQ(sort_key_from_name("Name"), std::nullopt);
    EXPECT_EQ(sort_key_from_name("shuffle"), std::nullopt);
}

TEST_F(Items, SearchFoldsWordsIntoPrefixTermsOverLiveItems) {
    const auto f = folder("/f");
    // The two names fold to the same words but sort apart: after the shared c, the plain o comes
    // before the accented letter, so bride2 stands ahead of bride in the result.
    const auto bride = add({.folder_id = f, .rel_path = "Cô Dâu 01.jpg"});
    const auto bride2 = add({.folder_id = f, .rel_path = "co dau 02.jpg"});
    const auto titled = add({.folder_id = f, .rel_path = "x.jpg", .title = "Đà Lạt cô dâu"});
    add({.folder_id = f, .rel_path = "Cô Dâu trash.jpg", .trashed_at_ms = 1});
    add({.folder_id = f, .rel_path = "chu re.jpg"});

    // Sorted by name; "x.jpg" matches through its title.
    EXPECT_EQ(ids(lib->listing().search("CÔ dâ", 100).value()),
              (std::vector<std::int64_t>{bride2, bride, titled}));
    // The hyphen splits the text into "da" and "lat", and the other marks are dropped. Both words
    // occur only in the title of the third item.
    EXPECT_EQ(ids(lib->listing().search("  đà-lạt!  ", 100).value()), (std::vector<std::int64_t>{titled}));
    // Every word has to match. "dau" fits three live items, but "01" fits just one of them.
    EXPECT_EQ(ids(lib->listing().search("dau 01", 100).value()), (std::vector<std::int64_t>{bride}));
    EXPECT_EQ(lib->listing().search("co dau", 2).value().size(), 2u);
    // The quote mark is dropped with the other punctuation and cannot break the syntax of the
    // full-text query. The word "quoted" then matches nothing.
    EXPECT_TRUE(lib->listing().search("dau \"quoted", 100).value().empty());
    EXPECT_TRUE(lib->listing().search("vắng", 100).value().empty());
}

TEST_F(Items, SearchWithoutLettersOrDigitsRunsNoStatement) {
    add({.folder_id = folder("/f"), .rel_path = "a.jpg"});
    // With the full-text table gone any statement would fail; a text without words never gets there.
    exec("DROP TABLE items_fts");
    // Covers empty text, spaces, punctuation, the query characters " and *, and U+3000 as UTF-8
    // bytes. Each must succeed with an empty list.
    for (const char* text : {"", "   ", "-- !? ...", "\"*\"", "\xE3\x80\x80"}) {
        auto r = lib->listing().search(text, 10);
        ASSERT_TRUE(r.has_value()) << text << ": " << r.error().text();
        EXPECT_TRUE(r->empty());
    }
    // The counterpart: a text with one word does reach the dropped table and fails, which proves
    // that the calls above ran no statement on it.
    auto r = lib->listing().search("a", 10);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Sqlite);
}

TEST_F(Items, SearchTokensSplitFoldedTextIntoLetterAndDigitRuns) {
    // The letter đ has to fold to d, which removing accent marks alone does not do, as it has no
    // decomposition in Unicode.
    EXPECT_EQ(search_tokens("Đà Lạt, 2024!"), (std::vector<std::string>{"da", "lat", "2024"}));
    // The underscore separates words, although many word rules count it as a letter.
    EXPECT_EQ(search_tokens("a_b-c"), (std::vector<std::string>{"a", "b", "c"}));
    // Chinese characters form one run, and ½ counts as a number, so the whole text is a single
    // token.
    EXPECT_EQ(search_tokens("北京½"), (std::vector<std::string>{"北京½"}));
    EXPECT_TRUE(search_tokens(" .,;\t").empty());
    // Each token is quoted, so it is taken as plain text, and followed by * for a prefix match.
    // The space between two terms means that both must match.
    EXPECT_EQ(fts_prefix_query({"da", "lat"}), "\"da\"* \"lat\"*");
}

TEST_F(Items, LensesAndCamerasListDistinctValuesOfLiveItems) {
    const auto f = folder("/f");
    const auto shot = add({.folder_id = f, .rel_path = "1.jpg", .camera = "Nikon Z9", .lens = "85mm"});
    add({.folder_id = f, .rel_path = "2.jpg", .camera = "Canon R5", .lens = "85mm"});
    add({.folder_id = f, .rel_path = "3.jpg", .camera = "canon r5", .lens = "35mm"});
    // Has neither camera nor lens and must not add an empty entry to the lists.
    add({.folder_id = f, .rel_path = "4.jpg"});
    add({.folder_id = f, .rel_path = "5.jpg", .camera = "Trashed", .lens = "Trashed", .trashed_at_ms = 1});
    add({.folder_id = f, .rel_path = "6.jpg", .camera = "Gone", .lens = "Gone", .missing = true});
    add({.folder_id = f, .rel_path = "1.xmp", .camera = "Comp", .lens = "Comp", .companion_of = shot});

    // 85mm is on two live items and listed once. The values of the trashed, missing and companion
    // rows do not appear.
    EXPECT_EQ(lib->items().lenses().value(), (std::vector<std::string>{"35mm", "85mm"}));
    auto cameras = lib->items().cameras().value();
    ASSERT_EQ(cameras.size(), 3u);
    EXPECT_EQ(cameras[2], "Nikon Z9");
    // Letter-case variants stay separate entries, next to each other.
    std::sort(cameras.begin(), cameras.begin() + 2);
    // The first two entries are sorted beforehand because the order between case variants is left
    // open. Plain byte order then puts the capital C first.
    EXPECT_EQ(cameras[0], "Canon R5");
    EXPECT_EQ(cameras[1], "canon r5");
}

TEST_F(Items, ReadOfABadColumnFailsTheWholeListing) {
    const auto f = folder("/f");
    add({.folder_id = f, .rel_path = "a.jpg"});
    // Changes every row, since there is no WHERE. The text is no number, so SQLite stores it as it
    // is and the problem appears on reading.
    exec("UPDATE items SET rating='five'");
    // One unreadable row makes the call fail, so a caller never takes a shortened list for the
    // full one.
    auto r = lib->items().items(f, SortKey::Name, true, 0, 10);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Sqlite);
}
