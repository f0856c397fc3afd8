/*
 * Checks how items without a quick hash are listed, hashed in parallel and written back. A call
 * takes rows up to its limit, lowest ids first, hashes their files and then stores the results in
 * batches, skipping rows that changed in the meantime. A read has three outcomes: a hash is
 * stored, a file that ends early gets an empty hash, and other errors raise read_failures. Tests
 * that must steer a read pass their own FileHasher, which may run on several threads at once, so
 * state it changes has to be atomic or locked.
 */
#include "hash_support.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/testing/log_capture.hpp"
#include "kesta/core/library_testing.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <atomic>
#include <mutex>
#include <set>

using namespace kesta::core;
using namespace kesta::core::testing;
using kesta::Result;

namespace {

// The one I/O error the hashing code treats apart from the rest: it yields a stored result instead
// of a counted failure.
Result<std::string, CoreError> eof_error() {
    return kesta::fail(CoreError(IoError::unexpected_eof()));
}

} // namespace

TEST(FillHashes, StoresQuickHashesOfListedItems) {
    HashLibrary t;
    const auto a = t.file_item("a.jpg", "alpha");
    const auto trashed = t.file_item("t.jpg", "trashed", {.trashed_at_ms = 5});
    const auto companion = t.file_item("a.xmp", "side", {.companion_of = a});
    const auto missing = t.file_item("m.jpg", "missing", {.missing = true});

    // The two numbers differ on purpose. Only the live item is counted as unhashed, but filling
    // also hashes the trashed item and the companion, which makes 3. The missing item is in
    // neither.
    EXPECT_EQ(t->hashes().unhashed_count().value(), 1);
    EXPECT_EQ(t->hashes().fill_missing_hashes(100).value(), 3);
    EXPECT_EQ(t.hash_of(a), quick_hash(t.root() / "a.jpg").value());
    EXPECT_EQ(t.hash_of(trashed), quick_hash(t.root() / "t.jpg").value());
    EXPECT_EQ(t.hash_of(companion), quick_hash(t.root() / "a.xmp").value());
    EXPECT_EQ(t.hash_of(missing), std::nullopt);
    EXPECT_EQ(t->hashes().unhashed_count().value(), 0);
    // Everything hashed: nothing more to do.
    EXPECT_EQ(t->hashes().fill_missing_hashes(100).value(), 0);
}

TEST(FillHashes, LimitBoundsTheCallLowestIdsFirst) {
    HashLibrary t;
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(t.file_item(std::to_string(i) + ".jpg", "x" + std::to_string(i)));
    // A limit of zero or below is a successful call that does nothing, not an error and not "no
    // limit".
    for (std::int64_t limit : {0, -1, -1000})
        EXPECT_EQ(t->hashes().fill_missing_hashes(limit).value(), 0) << limit;
    EXPECT_EQ(t->hashes().unhashed_count().value(), 3);
    EXPECT_EQ(t->hashes().fill_missing_hashes(2).value(), 2);
    EXPECT_TRUE(t.hash_of(ids[0]) && t.hash_of(ids[1]));
    EXPECT_FALSE(t.hash_of(ids[2]));
    // The result is the number of hashes stored, so the one remaining item gives 1 although 2 were
    // allowed.
    EXPECT_EQ(t->hashes().fill_missing_hashes(2).value(), 1);
}

TEST(FillHashes, OfflineFoldersAndRepeatedFailuresAreSkippedButCounted) {
    HashLibrary t;
    std::int64_t away_folder = 0;
    {
        // The writer handle lives only in this block, because filling hashes later needs the
        // writer itself.
        auto w = LibraryTesting::writer(*t);
        away_folder = insert_folder(*w, {.path = t.root().string() + "-away"});
    }
    std::filesystem::create_directories(t.root().string() + "-away");
    std::ofstream(t.root().string() + "-away/b.jpg") << "bee";
    const auto away = t.item("b.jpg", {.folder_id = away_folder, .size = 3});
    const auto worn = t.file_item("w.jpg", "worn");
    const auto fine = t.file_item("f.jpg", "fine");
    // The file behind this row is readable, so only the count of 3 keeps it out of the listing.
    t.exec("UPDATE items SET read_failures=3 WHERE id=" + std::to_string(worn));
    // The file exists on disk too; the folder's offline flag alone makes the item wait.
    t->folders().set_folder_online(away_folder, false);

    EXPECT_EQ(t->hashes().fill_missing_hashes(10).value(), 1);
    EXPECT_TRUE(t.hash_of(fine));
    EXPECT_FALSE(t.hash_of(away));
    EXPECT_FALSE(t.hash_of(worn));
    // The offline item and the worn one still lack a hash, so they stay in the count although the
    // listing passes over them.
    EXPECT_EQ(t->hashes().unhashed_count().value(), 2);

    t->folders().set_folder_online(away_folder, true);
    EXPECT_EQ(t->hashes().fill_missing_hashes(10).value(), 1);
    EXPECT_EQ(t.hash_of(away), quick_hash(t.root().string() + "-away/b.jpg").value());
}

// Unreadable files at the head of the listing must not starve the rest: each failed read is
// counted, and after three the item drops out of the listing.
TEST(FillHashes, UnreadableFilesStopBlockingAfterThreeFailures) {
    HashLibrary t;
    kesta::log::testing::LogCapture log;
    // These two rows have no file behind them. Being created first, they have the lowest ids and
    // stand at the head of the listing.
    const auto gone1 = t.item("gone1.jpg", {.size = 10});
    const auto gone2 = t.item("gone2.jpg", {.size = 10});
    const auto good = t.file_item("good.jpg", "good");

    for (int call = 1; call <= 3; ++call) {
        // With a limit of 2 the unreadable pair uses up the whole call three times over, so
        // good.jpg is not reached until the fourth.
        EXPECT_EQ(t->hashes().fill_missing_hashes(2).value(), 0) << call;
        EXPECT_EQ(t.query_int("SELECT read_failures FROM items WHERE id=" + std::to_string(gone1)), call);
    }
    EXPECT_EQ(t->hashes().fill_missing_hashes(2).value(), 1);
    EXPECT_TRUE(t.hash_of(good));
    EXPECT_FALSE(t.hash_of(gone1) || t.hash_of(gone2));
    EXPECT_EQ(t.query_int("SELECT read_failures FROM items WHERE id=" + std::to_string(good)), 0);
    EXPECT_EQ(t->hashes().unhashed_count().value(), 2);

    const auto lines = log.lines();
    // Two failed reads in each of three calls make six warnings; the fourth call adds none.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].level, kesta::log::Level::Warn);
    EXPECT_EQ(lines[0].target, "kesta_core::library");
    const std::string want =
        "quick_hash " + (t.root() / "gone1.jpg").string() + ": io: No such file or directory (os error 2)";
    // The reads run in parallel, so either of the two missing files may be reported first.
    EXPECT_TRUE(lines[0].message == want || lines[1].message == want) << lines[0].message;
}

TEST(FillHashes, FileEndingEarlyGetsTheEmptyHash) {
    HashLibrary t;
    kesta::log::testing::LogCapture log;
    const auto cut = t.file_item("cut.jpg", std::string(4096, 'c'));
    const auto cut_copy = t.file_item("cut2.jpg", std::string(4096, 'c'));
    const auto whole = t.file_item("whole.jpg", "whole");
    // The file shrinks while it is read: the hasher's read comes up short.
    const FileHasher hasher = [&](const std::filesystem::path& p) -> Result<std::string, CoreError> {
        if (p.filename() == "whole.jpg")
            return quick_hash(p);
        std::filesystem::resize_file(p, 100);
        return eof_error();
    };
    // An early end counts as a stored hash, so all three items are in the total.
    EXPECT_EQ(fill_missing_hashes_with(*t, 10, hasher).value(), 3);
    EXPECT_EQ(t.hash_of(cut), "");
    EXPECT_EQ(t.hash_of(cut_copy), "");
    EXPECT_EQ(t.hash_of(whole), quick_hash(t.root() / "whole.jpg").value());
    // An early end is not charged as a failed read, and the item leaves the listing because it now
    // has a hash, not because it wore out.
    EXPECT_EQ(t.query_int("SELECT sum(read_failures) FROM items"), 0);
    EXPECT_EQ(t->hashes().unhashed_count().value(), 0);
    // Both cut files carry the same empty hash, yet that must not make them duplicates of each
    // other.
    EXPECT_TRUE(t->hashes().duplicate_groups(10).value().empty());
    // Never listed again while its row stays the same.
    EXPECT_EQ(fill_missing_hashes_with(*t, 10, hasher).value(), 0);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    // The text before ": io" names the file, and either cut file may come first, so only the rest
    // is compared.
    EXPECT_EQ(lines[0].message.substr(lines[0].message.find(": io")), ": io: failed to fill whole buffer");
}

// A scan that rewrites a row while its file is read wins: the stale result is neither stored nor
// charged as a failure, and the next call lists the item with its new facts.
TEST(FillHashes, RowsChangedWhileHashingAreLeftAlone) {
    HashLibrary t;
    const auto rescanned = t.file_item("r.jpg", "old");
    const auto hashed_meanwhile = t.file_item("h.jpg", "h");
    const auto vanished = t.item("v.jpg", {.size = 3});
    // The hasher plays the scanner and edits the row in the middle of its own read. It takes the
    // writer to do so, which works only because no writer is held while files are hashed; holding
    // it there would deadlock this test.
    const FileHasher hasher = [&](const std::filesystem::path& p) -> Result<std::string, CoreError> {
        auto w = LibraryTesting::writer(*t);
        if (p.filename() == "r.jpg")
            (void)w->execute("UPDATE items SET size=4, mtime_ms=99, quick_hash=NULL WHERE id=?", rescanned);
        if (p.filename() == "h.jpg")
            (void)w->execute("UPDATE items SET quick_hash='feedfeedfeedfeed' WHERE id=?", hashed_meanwhile);
        if (p.filename() == "v.jpg") {
            (void)w->execute("UPDATE items SET mtime_ms=5 WHERE id=?", vanished);
            return kesta::fail(CoreError(IoError::os(ENOENT)));
        }
        return std::string("0123456789abcdef");
    };
    // Nothing is stored for three reasons: r.jpg has a new size and time, h.jpg already got a hash
    // from elsewhere, and v.jpg failed to read. The failure is not counted either, since that row
    // changed as well.
    EXPECT_EQ(fill_missing_hashes_with(*t, 10, hasher).value(), 0);
    EXPECT_EQ(t.hash_of(rescanned), std::nullopt);
    EXPECT_EQ(t.hash_of(hashed_meanwhile), "feedfeedfeedfeed");
    EXPECT_EQ(t.query_int("SELECT read_failures FROM items WHERE id=" + std::to_string(vanished)), 0);

    // Four bytes, to agree with the size the row was given during the read.
    t.write("r.jpg", "newr");
    // Only r.jpg is hashed now. h.jpg keeps the hash it was given, and v.jpg is a row without a
    // file.
    EXPECT_EQ(t->hashes().fill_missing_hashes(10).value(), 1);
    EXPECT_EQ(t.hash_of(rescanned), quick_hash(t.root() / "r.jpg").value());
}

// Stores run in transactions of at most 1000 updates: a failure in the second batch keeps the
// first and leaves nothing of the second.
TEST(FillHashes, BatchesCommitOnTheirOwn) {
    HashLibrary t;
    {
        auto w = LibraryTesting::transaction(*t).value();
        for (int i = 0; i < 2500; ++i)
            insert_item(*w, {.folder_id = t.folder, .rel_path = "n" + std::to_string(i) + ".jpg"});
        // Without this commit the 2500 inserts would be rolled back when w is dropped.
        ASSERT_TRUE(w.commit().has_value());
    }
    const auto first = t.query_int("SELECT min(id) FROM items");
    // The refused row is the 1501st, in the middle of the second batch. ABORT undoes only its own
    // statement and leaves the transaction open, so the 500 updates before it in that batch
    // disappear only if the batch itself is rolled back.
    t.exec("CREATE TEMP TRIGGER refuse_one BEFORE UPDATE OF quick_hash ON items WHEN new.id=" +
           std::to_string(first + 1500) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    std::atomic<int> calls = 0;
    const FileHasher hasher = [&](const std::filesystem::path& p) -> Result<std::string, CoreError> {
        ++calls;
        // The file name serves as the hash, so a stored value shows which file it came from.
        return p.filename().string();
    };
    auto r = fill_missing_hashes_with(*t, 5000, hasher);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Sqlite);
    // The files of the whole call were hashed, although storing stopped in the second batch.
    EXPECT_EQ(calls.load(), 2500);
    EXPECT_EQ(t.query_int("SELECT count(*) FROM items WHERE quick_hash IS NOT NULL"), 1000);
    EXPECT_EQ(t.query_int("SELECT max(id) FROM items WHERE quick_hash IS NOT NULL"), first + 999);

    t.exec("DROP TRIGGER refuse_one");
    // 2500 rows less the 1000 kept leaves 1500, stored as one full batch and one of 500. The row
    // checked next is the last of the short one.
    EXPECT_EQ(fill_missing_hashes_with(*t, 5000, hasher).value(), 1500);
    EXPECT_EQ(t.query_texts("SELECT quick_hash FROM items WHERE id=" + std::to_string(first + 2499)),
              std::vector<std::string>{"n2499.jpg"});
}

TEST(FillHashes, ParallelHashingKeepsJobOrder) {
    HashLibrary t;
    std::vector<HashJob> jobs;
    for (int i = 0; i < 40; ++i) {
        const std::string rel = std::to_string(i) + ".jpg";
        // Files 3, 8, 13 and so on up to 38 are never written. Those 8 of the 40 jobs fail, which
        // leaves the 32 results expected below.
        if (i % 5 != 3)
            t.write(rel, "content " + std::to_string(i));
        // The id and the two numbers after it differ from job to job and must come back unchanged,
        // so a result paired with the wrong job would show.
        jobs.push_back({t.root() / rel, 100 + i, i, 1000 + i});
    }
    const auto out = hash_items_parallel(jobs);
    ASSERT_EQ(out.size(), 32u);
    std::size_t k = 0;
    for (int i = 0; i < 40; ++i) {
        if (i % 5 == 3)
            continue;
        const HashedItem want{quick_hash(jobs[i].path).value(), 100 + i, i, 1000 + i};
        // k moves only for files that exist, so the results close up over the gaps: job 4 is found
        // at out[3].
        EXPECT_EQ(out[k++], want) << i;
    }

    // Early ends give an empty hash in place; other failures leave a gap.
    const FileHasher hasher = [](const std::filesystem::path& p) -> Result<std::string, CoreError> {
        if (p.filename() == "3.jpg")
            return eof_error();
        return quick_hash(p);
    };
    // Nine jobs take in both unwritten files. This function keeps one slot per job: 3 ends early
    // and gets an empty hash, 8 is simply not found and gives nullopt, and slot 7 still belongs to
    // id 107. hash_items_parallel drops such gaps instead.
    const auto each = hash_each_parallel(std::span(jobs).first(9), hasher);
    ASSERT_EQ(each.size(), 9u);
    EXPECT_EQ(each[3], (HashedItem{"", 103, 3, 1003}));
    EXPECT_EQ(each[8], std::nullopt);
    EXPECT_EQ(each[7]->id, 107);
    EXPECT_TRUE(hash_items_parallel({}).empty());
}

TEST(FillHashes, HashingRunsInTheCallersArena) {
    HashLibrary t;
    std::vector<HashJob> jobs;
    for (int i = 0; i < 16; ++i)
        jobs.push_back({t.write(std::to_string(i), "x"), i, 1, 0});
    // An arena whose width differs from the process-wide one tells the two apart.
    const int width = tbb::this_task_arena::max_concurrency() == 1 ? 2 : 1;
    tbb::task_arena arena(width);
    // Guards the set, since the hasher can be called from several threads at once.
    std::mutex mu;
    std::set<int> seen;
    const FileHasher hasher = [&](const std::filesystem::path& p) -> Result<std::string, CoreError> {
        std::lock_guard lock(mu);
        // Reports the width of the arena the calling thread is working in at that moment.
        seen.insert(tbb::this_task_arena::max_concurrency());
        return quick_hash(p);
    };
    arena.execute([&] { EXPECT_EQ(hash_each_parallel(jobs, hasher).size(), 16u); });
    // An exact match means no file was hashed in an arena of another width; work that escaped to
    // the process-wide one would add a second number.
    EXPECT_EQ(seen, std::set<int>{width});
}
