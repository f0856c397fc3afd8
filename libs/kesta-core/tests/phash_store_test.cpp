/*
 * Follows perceptual hashes through their store: phash_jobs lists the items that still need one,
 * set_phashes saves a batch, and phash_entries returns the hashes that are valid. A hash is valid
 * only while the file time saved with it equals the item's own. Both reads take an optional id
 * list, where no list means the whole library and an empty list means nothing. Locked folders hide
 * entries but not jobs.
 */
#include "hash_support.hpp"

#include <gtest/gtest.h>

using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

using Ids = std::optional<std::vector<std::int64_t>>;

std::vector<std::int64_t> job_ids(const std::vector<PhashJob>& jobs) {
    std::vector<std::int64_t> out;
    for (const auto& j : jobs)
        out.push_back(j.item_id);
    return out;
}

std::vector<std::int64_t> entry_ids(const std::vector<PhashEntry>& entries) {
    std::vector<std::int64_t> out;
    for (const auto& e : entries)
        out.push_back(e.item_id);
    return out;
}

} // namespace

TEST(PhashStore, JobsListItemsWithoutAValidHash) {
    HashLibrary t;
    const auto fresh = t.item("a.jpg", {.size = 11, .mtime_ms = 500});
    const auto valid = t.item("b.jpg", {.mtime_ms = 7});
    const auto stale = t.item("c.heic", {.mtime_ms = 8});
    // None of these extensions may yield a job, and the mixed case shows that the check does not
    // depend on letter case.
    for (const char* name : {"v.MOV", "s.mp3", "f.Woff2", "c.TTC", "w.wav"})
        t.item(name);
    t.item("t.jpg", {.trashed_at_ms = 1});
    t.item("m.jpg", {.missing = true});
    t.item("side.jpg", {.companion_of = fresh});
    // Locks do not hide work: the hash is needed once the folder opens.
    const auto locked = t.item("l.png");
    const auto v = t.vfolder();
    t.file_in(v, locked);
    t.lock(v);
    // The third member is the file time the hash was computed for. It is 7 for `valid`, as on the
    // item, but 3 for `stale` whose item has 8, so `stale` is listed as work again.
    ASSERT_TRUE(t->hashes().set_phashes(std::vector<PhashUpdate>{{valid, 1, 7}, {stale, 2, 3}}).has_value());

    const auto jobs = t->hashes().phash_jobs(std::nullopt).value();
    ASSERT_EQ(job_ids(jobs), (std::vector<std::int64_t>{fresh, stale, locked}));
    EXPECT_EQ(jobs[0], (PhashJob{fresh, (t.root() / "a.jpg").string(), 11, 500}));

    // Results come in id order, not in the order asked for. The unknown id 999 and the already
    // hashed item drop out without an error.
    EXPECT_EQ(job_ids(t->hashes().phash_jobs(Ids{{locked, valid, 999, fresh}}).value()),
              (std::vector<std::int64_t>{fresh, locked}));
    EXPECT_TRUE(t->hashes().phash_jobs(Ids{std::vector<std::int64_t>{}}).value().empty());
}

TEST(PhashStore, HashesKeepAllSixtyFourBits) {
    HashLibrary t;
    const auto a = t.item("a.jpg");
    const auto b = t.item("b.jpg");
    const auto c = t.item("c.jpg");
    // SQLite integers are signed, so hashes with the top bit set are stored as negative numbers:
    // 0x8000000000000001 becomes the minimum plus 1, and all ones becomes -1. Reading must turn
    // them back into the same unsigned bits.
    const std::uint64_t top = 0x8000000000000001ULL, all = ~0ULL, small = 0x0123456789abcdefULL;
    ASSERT_TRUE(t->hashes()
                    .set_phashes(std::vector<PhashUpdate>{{a, top, 0}, {b, all, 0}, {c, small, 0}})
                    .has_value());
    EXPECT_EQ(t.query_int("SELECT hash FROM item_phash WHERE item_id=" + std::to_string(a)),
              std::numeric_limits<std::int64_t>::min() + 1);
    EXPECT_EQ(sqlite3_cli(t.file(), "SELECT hash FROM item_phash WHERE item_id=" + std::to_string(b)), "-1");
    const auto entries = t->hashes().phash_entries(std::nullopt).value();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].hash, top);
    EXPECT_EQ(entries[1].hash, all);
    EXPECT_EQ(entries[2].hash, small);
}

TEST(PhashStore, StoringIsAllOrNothing) {
    HashLibrary t;
    const auto a = t.item("a.jpg");
    const auto b = t.item("b.jpg");
    ASSERT_TRUE(t->hashes().set_phashes(std::vector<PhashUpdate>{{a, 1, 0}}).has_value());

    // The trigger refuses only b, which stands second in the batch, so the new hash for a must be
    // undone too and its row must still read 1. A TEMP trigger exists only on the connection that
    // created it, so exec has to share the connection that set_phashes writes through.
    t.exec("CREATE TEMP TRIGGER refuse_b BEFORE INSERT ON item_phash WHEN new.item_id=" + std::to_string(b) +
           " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto r = t->hashes().set_phashes(std::vector<PhashUpdate>{{a, 2, 0}, {b, 3, 0}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Sqlite);
    EXPECT_EQ(t.query_texts("SELECT item_id || ':' || hash FROM item_phash"),
              std::vector<std::string>{std::to_string(a) + ":1"});

    // An empty list never reaches the database, so even a failing one succeeds.
    t.exec("CREATE TEMP TRIGGER refuse_all BEFORE INSERT ON item_phash BEGIN SELECT RAISE(ABORT, 'no'); END");
    EXPECT_TRUE(t->hashes().set_phashes({}).has_value());
}

TEST(PhashStore, OverwritesAndIgnoresItemsThatAreGone) {
    HashLibrary t;
    const auto a = t.item("a.jpg", {.mtime_ms = 9});
    const auto purged = t.item("p.jpg");
    t.exec("DELETE FROM items WHERE id=" + std::to_string(purged));
    // One batch holds a live item and a deleted one. The deleted id is skipped without failing the
    // rest, which is why a single row is counted below.
    ASSERT_TRUE(t->hashes().set_phashes(std::vector<PhashUpdate>{{a, 1, 3}, {purged, 5, 0}}).has_value());
    EXPECT_TRUE(t->hashes().phash_entries(std::nullopt).value().empty()); // stale: computed for another time
    ASSERT_TRUE(t->hashes().set_phashes(std::vector<PhashUpdate>{{a, 6, 9}}).has_value());
    EXPECT_EQ(t->hashes().phash_entries(std::nullopt).value(),
              (std::vector<PhashEntry>{{a, 6, std::nullopt}}));
    EXPECT_EQ(t.query_int("SELECT count(*) FROM item_phash"), 1);
    // The row goes with its item.
    t.exec("DELETE FROM items WHERE id=" + std::to_string(a));
    EXPECT_EQ(t.query_int("SELECT count(*) FROM item_phash"), 0);
}

TEST(PhashStore, EntriesCarryTheAspectWhenBothSidesArePositive) {
    HashLibrary t;
    struct Case {
        std::optional<std::int64_t> w, h;
        std::optional<double> aspect;
    };
    // A missing, zero or negative side gives no aspect rather than a division by zero or a
    // negative ratio. 300 by 200 gives 1.5. All the values used are exact in binary, so == is
    // enough.
    const std::vector<Case> cases = {
        {300, 200, 1.5}, {200, 400, 0.5}, {std::nullopt, 200, {}}, {300, std::nullopt, {}},
        {0, 200, {}},    {300, 0, {}},    {-300, 200, {}},         {300, -2, {}},
    };
    std::vector<PhashUpdate> updates;
    // The index doubles as the hash, so an entry paired with the wrong item would show up in the
    // comparison below.
    for (std::size_t i = 0; i < cases.size(); ++i)
        updates.push_back(
            {t.item(std::to_string(i) + ".jpg", {.width = cases[i].w, .height = cases[i].h}), i, 0});
    t.item("movie.mp4");
    // The movie was added last, so it has the highest id. Its hash is stored, but the entry count
    // below shows that it is not returned.
    updates.push_back({t.query_int("SELECT max(id) FROM items"), 99, 0});
    ASSERT_TRUE(t->hashes().set_phashes(updates).has_value());

    const auto entries = t->hashes().phash_entries(std::nullopt).value();
    ASSERT_EQ(entries.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(entries[i], (PhashEntry{updates[i].item_id, i, cases[i].aspect})) << i;

    EXPECT_EQ(entry_ids(t->hashes().phash_entries(Ids{{updates[3].item_id, updates[1].item_id}}).value()),
              (std::vector<std::int64_t>{updates[1].item_id, updates[3].item_id}));
    EXPECT_TRUE(t->hashes().phash_entries(Ids{std::vector<std::int64_t>{}}).value().empty());
}

TEST(PhashStore, LockedFolderTreesHideEntries) {
    HashLibrary t;
    const auto a = t.item("a.jpg");
    const auto b = t.item("b.jpg");
    const auto c = t.item("c.jpg");
    const auto top = t.vfolder();
    // b sits in a child of the locked folder, not in the folder itself, so the lock has to reach
    // down the tree.
    t.file_in(t.vfolder(top), b);
    t.lock(top);
    ASSERT_TRUE(
        t->hashes().set_phashes(std::vector<PhashUpdate>{{a, 0, 0}, {b, 0, 0}, {c, 0, 0}}).has_value());
    EXPECT_EQ(entry_ids(t->hashes().phash_entries(std::nullopt).value()), (std::vector<std::int64_t>{a, c}));
    // Asking for the hidden item by id does not get round the lock.
    EXPECT_EQ(entry_ids(t->hashes().phash_entries(Ids{{b}}).value()), std::vector<std::int64_t>{});
    // Unlocking brings b back with no new write: its hash was stored while the folder was locked.
    ASSERT_TRUE(t->locks().set_vfolder_unlocked(top, true).has_value());
    EXPECT_EQ(entry_ids(t->hashes().phash_entries(std::nullopt).value()),
              (std::vector<std::int64_t>{a, b, c}));
}
