// The tag and source-folder counts that leave out the items of listed folders, against the two
// statements that define them run as SQL, on generated libraries: ids without gaps and with gaps,
// the items left out in one block (counted by index ranges) and scattered (counted in one pass),
// and rows that name items or tags the library no longer has.
#include "query_fixture.hpp"

#include "kesta/core/library/folders.hpp"
#include "kesta/core/library/tags.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/rows.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace kesta;
using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

constexpr std::string_view kCounted =
    "i.missing=0 AND i.trashed_at_ms IS NULL AND i.companion_of IS NULL AND i.id NOT IN (SELECT item_id "
    "FROM vfolder_items WHERE vfolder_id IN (SELECT value FROM json_each(?1)))";

class OutsideCounts : public ::testing::Test {
protected:
    // `items` items over four source folders and 62 tags; `scattered` puts every third item in
    // the Trash and leaves out more missing items and companions, else only a handful of items
    // are set aside. Folders 1 to 6 hold blocks of items, folder 6 every fifth item besides.
    void fill(int items, bool scattered) {
        lib.item();
        for (int f = 0; f < 3; ++f)
            lib.folder(fmt::format("/src{}", f));
        lib.exec(fmt::format(R"sql(
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<{0})
INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, missing, trashed_at_ms)
SELECT (SELECT MIN(id) FROM folders) + x % 4, 'g/' || x, x || '.jpg', 'jpg', 1, 0, 0,
       CASE WHEN x % (CASE WHEN {1} THEN 41 ELSE 7919 END) = 0 THEN 1 ELSE 0 END,
       CASE WHEN {1} AND x % 3 = 0 THEN 1 WHEN x % 9973 = 0 THEN 1 END FROM n;
UPDATE items SET companion_of = id - 1 WHERE id % (CASE WHEN {1} THEN 53 ELSE 15013 END) = 0;
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<60)
INSERT INTO tags(name) SELECT CASE x % 3 WHEN 0 THEN 'tag ' || x WHEN 1 THEN 'Tag ' || x ELSE 'Été ' || x END FROM n;
INSERT INTO tags(name) VALUES ('ÉTÉ 2'), ('unused');
INSERT INTO item_tags(item_id, tag_id) SELECT i.id, t.id FROM items i JOIN tags t ON t.id = 1 + i.id % 60;
INSERT OR IGNORE INTO item_tags(item_id, tag_id) SELECT i.id, t.id FROM items i JOIN tags t ON t.id = 1 + (i.id * 7) % 61;
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<6)
INSERT INTO vfolders(id, name, created_ms) SELECT x, 'v' || x, 0 FROM n;
INSERT INTO vfolder_items(vfolder_id, item_id) SELECT MIN(6, 1 + (id - 1) * 6 / {0}), id FROM items;
INSERT OR IGNORE INTO vfolder_items(vfolder_id, item_id) SELECT 6, id FROM items WHERE id % 5 = 0;
)sql",
                             items, scattered ? 1 : 0));
    }

    // Rows of item_tags and vfolder_items that outlived their items, as a file edited without
    // foreign keys holds them; and an id gap in the middle of the items.
    void make_gaps_and_strays() {
        auto w = LibraryTesting::writer(*lib);
        ASSERT_TRUE(w->execute_batch("PRAGMA foreign_keys=OFF;"
                                     "DELETE FROM items WHERE id BETWEEN 300 AND 420 OR id % 211 = 0;"
                                     "INSERT INTO item_tags(item_id, tag_id) VALUES (999999, 3), (350, 4);"
                                     "INSERT INTO item_tags(item_id, tag_id) VALUES (10, 777);"
                                     "PRAGMA foreign_keys=ON;"));
    }

    std::vector<std::pair<std::string, std::int64_t>> tags_by_sql(std::span<const std::int64_t> locked) {
        auto rows = LibraryTesting::with_reader(
            *lib, [&](Connection& c) -> Result<std::vector<std::pair<std::string, std::int64_t>>, CoreError> {
                auto st = c.prepare(fmt::format(
                    "SELECT t.name, COUNT(*) FROM tags t JOIN item_tags it ON it.tag_id=t.id JOIN items i ON "
                    "i.id=it.item_id WHERE {} GROUP BY t.id ORDER BY t.name COLLATE NOCASE, t.id",
                    kCounted));
                if (!st)
                    return fail(st.error());
                (void)st->bind(1, ids_json(locked));
                return collect_rows(
                    *st, [](const Statement& r) -> Result<std::pair<std::string, std::int64_t>, CoreError> {
                        return std::pair(r.get_text(0).value_or("?"), r.get_i64(1).value_or(-1));
                    });
            });
        EXPECT_TRUE(rows.has_value());
        return rows.value_or(std::vector<std::pair<std::string, std::int64_t>>{});
    }

    std::map<std::int64_t, std::int64_t> folders_by_sql(std::span<const std::int64_t> locked) {
        auto rows = LibraryTesting::with_reader(
            *lib,
            [&](Connection& c) -> Result<std::vector<std::pair<std::int64_t, std::int64_t>>, CoreError> {
                auto st = c.prepare(fmt::format(
                    "SELECT i.folder_id, COUNT(*) FROM items i WHERE {} GROUP BY i.folder_id", kCounted));
                if (!st)
                    return fail(st.error());
                (void)st->bind(1, ids_json(locked));
                return collect_rows(
                    *st, [](const Statement& r) -> Result<std::pair<std::int64_t, std::int64_t>, CoreError> {
                        return std::pair(r.get_i64(0).value_or(-1), r.get_i64(1).value_or(-1));
                    });
            });
        EXPECT_TRUE(rows.has_value());
        const auto list = rows.value_or(std::vector<std::pair<std::int64_t, std::int64_t>>{});
        return {list.begin(), list.end()};
    }

    void expect_same(std::span<const std::int64_t> locked) {
        const std::string which = ids_json(locked);
        auto tags = lib->tags().tags_outside(locked);
        ASSERT_TRUE(tags.has_value()) << which << ": " << tags.error().text();
        std::vector<std::pair<std::string, std::int64_t>> got;
        for (const auto& t : *tags)
            got.emplace_back(t.name, t.count);
        EXPECT_EQ(got, tags_by_sql(locked)) << which;
        auto folders = lib->folders().folder_counts_outside(locked);
        ASSERT_TRUE(folders.has_value()) << which << ": " << folders.error().text();
        const std::map<std::int64_t, std::int64_t> by_folder(folders->begin(), folders->end());
        EXPECT_EQ(by_folder, folders_by_sql(locked)) << which;
    }

    void expect_same_for_every_list() {
        const std::vector<std::vector<std::int64_t>> lists = {
            {}, {1}, {3}, {1, 2}, {6}, {2, 4, 6}, {1, 2, 3, 4, 5, 6}, {5, 5, 2}, {424242}, {3, 424242},
        };
        for (const auto& l : lists)
            expect_same(l);
    }

    QueryLibrary lib;
};

// Few runs of counted ids: counted along the tag and folder indexes.
TEST_F(OutsideCounts, AsTheirStatementsWithTheItemsLeftOutInBlocks) {
    fill(30000, false);
    expect_same_for_every_list();
}

// Many runs: counted in one pass.
TEST_F(OutsideCounts, AsTheirStatementsWithTheItemsLeftOutScattered) {
    fill(3000, true);
    expect_same_for_every_list();
}

TEST_F(OutsideCounts, AsTheirStatementsWithGapsAndStrayRows) {
    fill(30000, false);
    make_gaps_and_strays();
    expect_same_for_every_list();
}

TEST_F(OutsideCounts, AsTheirStatementsOnAReadOnlyHandle) {
    fill(1500, true);
    make_gaps_and_strays();
    auto ro = Library::open_read_only(lib.dir / "library.sqlite").value();
    for (const std::vector<std::int64_t>& locked :
         {std::vector<std::int64_t>{}, std::vector<std::int64_t>{1, 6}}) {
        auto tags = ro->tags().tags_outside(locked);
        ASSERT_TRUE(tags.has_value()) << tags.error().text();
        std::vector<std::pair<std::string, std::int64_t>> got;
        for (const auto& t : *tags)
            got.emplace_back(t.name, t.count);
        EXPECT_EQ(got, tags_by_sql(locked));
        auto folders = ro->folders().folder_counts_outside(locked);
        ASSERT_TRUE(folders.has_value());
        const std::map<std::int64_t, std::int64_t> by_folder(folders->begin(), folders->end());
        EXPECT_EQ(by_folder, folders_by_sql(locked));
    }
}

// No items, or every item left out: nothing is listed.
TEST_F(OutsideCounts, EmptyLibraryAndEverythingLockedListNothing) {
    EXPECT_TRUE(lib->tags().tags_outside({}).value().empty());
    EXPECT_TRUE(lib->folders().folder_counts_outside({}).value().empty());
    fill(200, false);
    const std::vector<std::int64_t> all = {1, 2, 3, 4, 5, 6};
    lib.exec("INSERT OR IGNORE INTO vfolder_items(vfolder_id, item_id) SELECT 1, id FROM items");
    EXPECT_TRUE(lib->tags().tags_outside(all).value().empty());
    EXPECT_TRUE(lib->folders().folder_counts_outside(all).value().empty());
    expect_same(all);
}

} // namespace
