// The folder listing's rolled-up counts of a library large enough to be counted in id ranges side
// by side, against their definition written as one recursive SQL statement: every folder counts the
// live items filed in it or in a sub-folder reached only through folders that show their
// sub-folders' content, each item once, leaving out the members of the excluded folders.
#include "query_fixture.hpp"

#include "kesta/core/library/vfolders.hpp"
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

class VFolderCounts : public ::testing::Test {
protected:
    // 60,000 items (every 43rd missing, every 37th in the Trash, every 59th a companion) and 300
    // folders four levels deep, every seventh hiding its sub-folders' content; items filed once,
    // twice or three times, some twice under one parent.
    VFolderCounts() {
        lib.item();
        lib.exec(R"sql(
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<60000)
INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, missing, trashed_at_ms)
SELECT (SELECT MIN(id) FROM folders), 'g/' || x, x || '.jpg', 'jpg', 1, 0, 0,
       CASE WHEN x % 43 = 0 THEN 1 ELSE 0 END, CASE WHEN x % 37 = 0 THEN 1 END FROM n;
UPDATE items SET companion_of = id - 1 WHERE id % 59 = 0;
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<300)
INSERT INTO vfolders(id, parent_id, name, created_ms, show_subfolder_content)
SELECT x, CASE WHEN x <= 5 THEN NULL ELSE (x - 1) / 5 END, 'f' || x, 0, CASE WHEN x % 7 = 0 THEN 0 ELSE 1 END FROM n;
INSERT INTO vfolder_items(vfolder_id, item_id) SELECT 1 + (id * 7919) % 300, id FROM items WHERE id % 4 <> 3;
INSERT OR IGNORE INTO vfolder_items(vfolder_id, item_id) SELECT 1 + (id * 104729) % 300, id FROM items WHERE id % 3 = 0;
INSERT OR IGNORE INTO vfolder_items(vfolder_id, item_id) SELECT 6 + id % 20, id FROM items WHERE id % 11 = 0;
)sql");
    }

    std::map<std::int64_t, std::int64_t> by_sql(std::span<const std::int64_t> excluded) {
        auto rows = LibraryTesting::with_reader(
            *lib,
            [&](Connection& c) -> Result<std::vector<std::pair<std::int64_t, std::int64_t>>, CoreError> {
                auto st = c.prepare(
                    "WITH RECURSIVE sub(root, id) AS (SELECT id, id FROM vfolders\n"
                    "  UNION SELECT sub.root, v.id FROM vfolders v JOIN sub ON v.parent_id=sub.id\n"
                    "  JOIN vfolders p ON p.id=sub.id AND p.show_subfolder_content=1)\n"
                    "SELECT sub.root, COUNT(DISTINCT vi.item_id) FROM sub JOIN vfolder_items vi ON "
                    "vi.vfolder_id=sub.id\n"
                    "JOIN items i ON i.id=vi.item_id WHERE i.missing=0 AND i.trashed_at_ms IS NULL AND\n"
                    "i.companion_of IS NULL AND i.id NOT IN (SELECT item_id FROM vfolder_items WHERE "
                    "vfolder_id IN\n"
                    "(SELECT value FROM json_each(?1))) GROUP BY sub.root");
                if (!st)
                    return fail(st.error());
                (void)st->bind(1, ids_json(excluded));
                return collect_rows(
                    *st, [](const Statement& r) -> Result<std::pair<std::int64_t, std::int64_t>, CoreError> {
                        return std::pair(r.get_i64(0).value_or(-1), r.get_i64(1).value_or(-1));
                    });
            });
        EXPECT_TRUE(rows.has_value()) << (rows ? "" : rows.error().text());
        const auto list = rows.value_or(std::vector<std::pair<std::int64_t, std::int64_t>>{});
        return {list.begin(), list.end()};
    }

    void expect_same(std::span<const std::int64_t> excluded) {
        auto listed = lib->vfolders().vfolders_outside(excluded);
        ASSERT_TRUE(listed.has_value()) << listed.error().text();
        ASSERT_EQ(listed->size(), 300u);
        const auto want = by_sql(excluded);
        std::int64_t total = 0;
        for (const auto& f : *listed) {
            const auto it = want.find(f.id);
            EXPECT_EQ(f.item_count, it == want.end() ? 0 : it->second) << "folder " << f.id;
            total += f.item_count;
        }
        EXPECT_GT(total, 60000);
    }

    QueryLibrary lib;
};

TEST_F(VFolderCounts, RangesAddUpToTheDefinition) {
    for (const std::vector<std::int64_t>& excluded :
         {std::vector<std::int64_t>{}, std::vector<std::int64_t>{7},
          std::vector<std::int64_t>{1, 2, 150, 299}})
        expect_same(excluded);
}

// Gaps in the ids (a removed block, scattered purges), and memberships of items the library no
// longer has, as a file edited without foreign keys holds them.
TEST_F(VFolderCounts, RangesAddUpWithGapsAndStrayMemberships) {
    {
        auto w = LibraryTesting::writer(*lib);
        ASSERT_TRUE(
            w->execute_batch("PRAGMA foreign_keys=OFF;"
                             "DELETE FROM items WHERE id BETWEEN 20000 AND 26000 OR id % 101 = 0;"
                             "INSERT INTO vfolder_items(vfolder_id, item_id) VALUES (3, 900000), (8, 25000);"
                             "PRAGMA foreign_keys=ON;"));
    }
    for (const std::vector<std::int64_t>& excluded :
         {std::vector<std::int64_t>{}, std::vector<std::int64_t>{12, 13}})
        expect_same(excluded);
}

} // namespace
