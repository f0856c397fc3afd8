/*
 * Drives purge_items, which removes trashed items for good, along with their companions and
 * dependent rows, and returns the item count and the file paths. It also records the path key and
 * time of the removed files in purged_files. Ids that are live, unknown or repeated are tolerated,
 * and a failure part way leaves the database as it was.
 */
#include "hash_support.hpp"

#include <gtest/gtest.h>

using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

std::vector<std::int64_t> ids_of(std::initializer_list<std::int64_t> ids) {
    return ids;
}

// The condition is pasted in as written, so it must be complete SQL.
std::string count_where(const std::string& table, const std::string& cond) {
    return "SELECT count(*) FROM " + table + " WHERE " + cond;
}

} // namespace

TEST(Purge, TrashedItemGoesWithItsCompanions) {
    HashLibrary t;
    const auto item = t.item("shoot/a.cr3");
    // "Ảnh" with its accents decomposed: the remembered key is the composed form.
    const std::string decomposed = "shoot/A\xCC\x89nh.xmp";
    // One companion will be trashed and the other stays live; purging the parent has to take both.
    const auto trashed_side = t.item("shoot/a.jpg", {.companion_of = item});
    const auto live_side = t.item(decomposed, {.companion_of = item});
    const auto other = t.item("shoot/b.cr3");
    ASSERT_EQ(t->edits().set_trashed(ids_of({item, trashed_side, other}), true).value(), 3u);
    // The hash and the tag are there so that the zero counts below prove a removal and not just
    // empty tables.
    ASSERT_TRUE(t->hashes().set_phashes(std::vector<PhashUpdate>{{item, 1, 0}}).has_value());
    ASSERT_TRUE(t->tags().add_tags(ids_of({item}), std::vector<std::string>{"keep"}).has_value());

    auto [count, paths] = t->hashes().purge_items(ids_of({item})).value();
    // The count covers the requested item alone, while the paths also cover its two companions.
    EXPECT_EQ(count, 1u);
    // Paths keep the spelling of the file name, with accents decomposed, because they must name
    // the real file. Only the remembered key is composed.
    EXPECT_EQ(paths, (std::vector<std::filesystem::path>{t.root() / "shoot/a.cr3", t.root() / "shoot/a.jpg",
                                                         t.root() / decomposed}));

    EXPECT_EQ(sqlite3_cli(t.file(), "SELECT count(*) FROM purged_files"), "3");
    EXPECT_EQ(t.query_texts("SELECT path_key FROM purged_files ORDER BY path_key"),
              (std::vector<std::string>{"shoot/a.cr3", "shoot/a.jpg", path_key(decomposed)}));
    EXPECT_NE(path_key(decomposed), decomposed);
    // All three rows carry the newest time, so one purge stamps its files with one shared value.
    EXPECT_EQ(
        t.query_int(count_where("purged_files", "folder_id=" + std::to_string(t.folder) +
                                                    " AND at_ms=(SELECT max(at_ms) FROM purged_files)")),
        3);
    const std::string gone = "(" + id_list({item, trashed_side, live_side}) + ")";
    EXPECT_EQ(t.query_int(count_where("items", "id IN " + gone)), 0);
    EXPECT_EQ(t.query_int(count_where("items_fts", "rowid IN " + gone)), 0);
    EXPECT_EQ(t.query_int(count_where("events", "item_id IN " + gone)), 0);
    EXPECT_EQ(t.query_int("SELECT count(*) FROM item_phash"), 0);
    EXPECT_EQ(t.query_int("SELECT count(*) FROM item_tags"), 0);
    EXPECT_EQ(t->items().item(item).value(), std::nullopt);
    EXPECT_TRUE(t->edits().item_events(item, 100).value().empty());
    // The neighbour in the trash is untouched.
    EXPECT_EQ(t.query_int(count_where("events", "item_id=" + std::to_string(other))), 1);
    EXPECT_TRUE(t->items().item(other).value().has_value());
}

TEST(Purge, OnlyTrashedItemsCountOnce) {
    HashLibrary t;
    const auto live = t.item("live.jpg");
    const auto trashed = t.item("t.jpg", {.trashed_at_ms = 3});
    // The list holds a live item twice, a trashed one twice and an unknown id; only the trashed
    // one counts, and once.
    auto [count, paths] = t->hashes().purge_items(ids_of({live, trashed, 999, trashed, live})).value();
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(paths, std::vector<std::filesystem::path>{t.root() / "t.jpg"});
    EXPECT_TRUE(t->items().item(live).value().has_value());

    auto none = t->hashes().purge_items(ids_of({live, 12345})).value();
    EXPECT_EQ(none.first, 0u);
    EXPECT_TRUE(none.second.empty());
    EXPECT_EQ(t->hashes().purge_items({}).value().first, 0u);
    EXPECT_EQ(t.query_int("SELECT count(*) FROM purged_files"), 1);
}

TEST(Purge, PurgingAgainReplacesTheRememberedTime) {
    HashLibrary t;
    // Seeds an old record for the same folder and key with time 1, so the purge meets an existing
    // row. It must overwrite that row instead of failing or adding a second.
    t.exec("INSERT INTO purged_files(folder_id, path_key, at_ms) VALUES(" + std::to_string(t.folder) +
           ", 'again.jpg', 1)");
    const auto again = t.item("again.jpg", {.trashed_at_ms = 3});
    ASSERT_EQ(t->hashes().purge_items(ids_of({again})).value().first, 1u);
    EXPECT_EQ(t.query_int("SELECT count(*) FROM purged_files"), 1);
    EXPECT_GT(t.query_int("SELECT at_ms FROM purged_files"), 1);
}

TEST(Purge, FailureLeavesEveryItemInTheTrash) {
    HashLibrary t;
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(t.item(std::to_string(i) + ".jpg"));
    ASSERT_EQ(t->edits().set_trashed(ids, true).value(), 5u);
    // The refusal hits the third of five ids, so work already done for others in the call has to
    // be rolled back.
    t.exec("CREATE TEMP TRIGGER refuse_third BEFORE DELETE ON items WHEN old.id=" + std::to_string(ids[2]) +
           " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto r = t->hashes().purge_items(ids);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Sqlite);
    EXPECT_EQ(t.query_int("SELECT count(*) FROM items WHERE trashed_at_ms IS NOT NULL"), 5);
    EXPECT_EQ(t.query_int("SELECT count(*) FROM items_fts"), 5);
    // Five events are the ones from trashing, one per item; the failed purge removed none of them.
    EXPECT_EQ(t.query_int("SELECT count(*) FROM events"), 5);
    EXPECT_EQ(t.query_int("SELECT count(*) FROM purged_files"), 0);
    // The write connection is usable again afterwards.
    t.exec("DROP TRIGGER refuse_third");
    EXPECT_EQ(t->hashes().purge_items(ids).value().first, 5u);
}
