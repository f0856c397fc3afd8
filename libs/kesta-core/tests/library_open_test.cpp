/*
 * Checks how a library database is opened, backed up, read through pooled connections and queried,
 * and how result rows become values. Tests of a whole library call open_ok and then reach the
 * writer or a reader through LibraryTesting; tests of the connection layer open a bare file with
 * raw_connection or file_at_version. Tests that need files work in their own temporary directory,
 * so they share no database. A scope that ends early is often part of a test: it closes a
 * connection, or hands back the writer or a statement, before the next step looks at the result.
 */
#include "core_support.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/rows.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <latch>
#include <sstream>
#include <thread>

using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

// Returns null after recording the error text, so callers must assert the pointer before using it.
// The check here is an EXPECT because gtest's fatal assertions only work in functions that return
// void.
std::shared_ptr<Library> open_ok(const std::filesystem::path& p) {
    auto lib = Library::open_deferred(p);
    EXPECT_TRUE(lib.has_value()) << (lib ? "" : lib.error().text());
    return lib ? *lib : nullptr;
}

// Binary mode keeps every byte as stored, so two results can be compared for an unchanged file. A
// file that can't be opened yields an empty string.
std::string read_text_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string utc_today() {
    using namespace std::chrono;
    // Integer division drops the time of day and leaves whole UTC days since 1970:
    // 1'700'000'000'000 ms / 86'400'000 gives 19675, which formats as 2023-11-14.
    const year_month_day d{sys_days{days{kesta::now_ms() / 86'400'000}}};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                       static_cast<unsigned>(d.day()));
}

// Changes the working directory for the whole process until the scope ends. Declare it after the
// temporary directory it enters: destruction runs in reverse, so the process leaves that directory
// before it is removed.
class ScopedCwd {
public:
    // The old directory is captured in the initializer list, before the change. If the change
    // throws, the destructor does not run and there is nothing to restore.
    explicit ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedCwd() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

} // namespace

TEST(LibraryOpen, NewFileUnderMissingParents) {
    kesta::TempDir dir;
    // Neither "a" nor "b" exists yet, so opening has to create both parents as well as the file.
    const auto file = dir / "a" / "b" / "new.sqlite";
    auto lib = open_ok(file);
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->path, file);
    EXPECT_FALSE(lib->read_only);
    EXPECT_EQ(LibraryTesting::idle_readers(*lib), 0u);
    EXPECT_TRUE(LibraryTesting::online_flags(*lib).empty());
    auto w = LibraryTesting::writer(*lib);
    // A new file must end up at the current schema version. Raising that version means raising
    // this number too.
    EXPECT_EQ(query_int(*w, "PRAGMA user_version"), 8);
    EXPECT_EQ(query_texts(*w, "PRAGMA journal_mode"), (std::vector<std::string>{"wal"}));
    // Unlike WAL mode, which SQLite stores in the file, foreign_keys and synchronous belong to one
    // connection, so they have to be read on the writer itself.
    EXPECT_EQ(query_int(*w, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(query_int(*w, "PRAGMA synchronous"), 1); // NORMAL
}

TEST(LibraryOpen, PathsThatLookLikeUrisAreFileNames) {
    kesta::TempDir dir;
    // The name must stay relative: an absolute path would not begin with "file:", and SQLite would
    // have no reason to take it for a URI.
    ScopedCwd cwd(dir.path());
    // Read as a URI this would open an in-memory database without locking; it must be a file.
    const std::string name = "file:lib.sqlite?vfs=unix-none&mode=memory";
    {
        // The inner scope releases the writer and then the library, so the checks that follow look
        // at what reached the disk.
        auto lib = open_ok(name);
        ASSERT_TRUE(lib);
        auto w = LibraryTesting::writer(*lib);
        exec(*w, "INSERT INTO settings(key, value) VALUES('k', 'kept')");
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(dir / name));
    // The command line tool gets the absolute path so that it, too, sees a plain file name and not
    // a URI.
    EXPECT_EQ(sqlite3_cli(std::filesystem::absolute(dir / name), "SELECT value FROM settings"), "kept");
    auto again = open_ok(name);
    ASSERT_TRUE(again);
    // Goes through a reader because readers open the path separately and must treat the odd name
    // as a file as well.
    auto n = LibraryTesting::with_reader(*again, [](Connection& c) { return c.query_i64("SELECT count(*) FROM settings"); });
    EXPECT_EQ(n.value(), 1);
}

TEST(LibraryOpen, Failures) {
    kesta::TempDir dir;
    {
        // A regular file stands where a parent directory is needed, so the failure comes from the
        // file system, before SQLite is involved, and has the Io kind. The temporary stream closes
        // at the end of the statement, so the byte is written by then.
        std::ofstream(dir / "plain") << "x";
        auto lib = Library::open_deferred(dir / "plain" / "lib.sqlite");
        ASSERT_FALSE(lib.has_value());
        EXPECT_EQ(lib.error().kind(), CoreError::Kind::Io);
    }
    {
        // SQLite does not look at the header when it opens a file, only at the first real access,
        // so this error arises from a later step of opening the library.
        std::ofstream(dir / "junk.sqlite") << std::string(4096, 'j');
        auto lib = Library::open_deferred(dir / "junk.sqlite");
        ASSERT_FALSE(lib.has_value());
        EXPECT_EQ(lib.error().kind(), CoreError::Kind::Sqlite);
        EXPECT_EQ(lib.error().text(), "sqlite: file is not a database");
    }
    {
        // Here the parent exists and the path itself is a directory, so it is SQLite that refuses
        // it and the kind differs from the first case.
        auto lib = Library::open_deferred(dir.path());
        ASSERT_FALSE(lib.has_value());
        EXPECT_EQ(lib.error().kind(), CoreError::Kind::Sqlite);
    }
}

TEST(LibraryOpen, FailedBackupLeavesTheFileAsItWas) {
    kesta::TempDir dir;
    const auto file = dir / "library.sqlite";
    { Connection conn = file_at_version(file, 3); }
    // The connection above is already closed, so these bytes are the complete file at version 3.
    const std::string before = read_text_file(file);
    // Every name the backup may take is in use already.
    const std::string base = "backup-v3-" + utc_today();
    std::filesystem::create_directory(dir / base);
    // The plain name counts as the first, then come the suffixes -2 to -1000: 1000 names taken in
    // all. If the backup may try more numbers, this bound has to grow with it.
    for (int n = 2; n <= 1000; ++n)
        std::filesystem::create_directory(dir / fmt::format("{}-{}", base, n));
    auto lib = Library::open_deferred(file);
    ASSERT_FALSE(lib.has_value());
    EXPECT_EQ(lib.error().kind(), CoreError::Kind::Io);
    EXPECT_EQ(read_text_file(file), before);
    // Neither the upgrade nor the switch to WAL may happen before the backup has succeeded. Both
    // are stored in the file, so the byte comparison covers them too; this line shows which one
    // slipped through.
    EXPECT_EQ(sqlite3_cli(file, "PRAGMA user_version; PRAGMA journal_mode;"), "3\ndelete");
}

TEST(LibraryOpen, BackupDbFailures) {
    kesta::TempDir dir;
    const auto file = dir / "library.sqlite";
    Connection conn = file_at_version(file, 2);

    // Appending an empty component leaves a path that ends in a separator, whose filename() is
    // empty.
    auto no_name = backup_db(conn, dir.path() / "", "v2");
    ASSERT_FALSE(no_name.has_value());
    EXPECT_EQ(no_name.error().text(), "invalid argument: database path has no file name");

    // Another connection holds the file exclusively: VACUUM INTO fails and its folder goes away.
    Connection other = raw_connection(file);
    // Outside WAL mode an exclusive transaction shuts out readers too, so even copying the
    // database fails while it is open.
    exec(other, "BEGIN EXCLUSIVE; INSERT INTO folders(path, name, added_at_ms) VALUES('/x', 'x', 0);");
    auto busy = backup_db(conn, file, "v2");
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error().kind(), CoreError::Kind::Sqlite);
    EXPECT_FALSE(std::filesystem::exists(dir / ("backup-v2-" + utc_today())));
    exec(other, "ROLLBACK");

    // The same connection must still work after the busy failure. The expected name has no suffix,
    // which also relies on the failed attempt having removed its folder; a leftover would push
    // this backup to "-2".
    auto ok = backup_db(conn, file, "v2");
    ASSERT_TRUE(ok.has_value()) << ok.error().text();
    EXPECT_EQ(*ok, dir / ("backup-v2-" + utc_today()));
    // The copy keeps the file name of its source inside the dated folder, and its schema version
    // is not upgraded.
    EXPECT_EQ(sqlite3_cli(*ok / "library.sqlite", "PRAGMA user_version"), "2");
}

TEST(LibraryOpenReaders, ReadersSeeCommittedStateAndCannotWrite) {
    kesta::TempDir dir;
    auto lib = open_ok(dir / "library.sqlite");
    ASSERT_TRUE(lib);
    // The writer handle is a temporary, given back at the end of this statement, and the insert
    // commits on its own, so the next read can see the row.
    exec(*LibraryTesting::writer(*lib), "INSERT INTO settings(key, value) VALUES('a', '1')");
    auto n = LibraryTesting::with_reader(*lib, [](Connection& c) { return c.query_i64("SELECT count(*) FROM settings"); });
    EXPECT_EQ(n.value(), 1);

    auto write = LibraryTesting::with_reader(*lib, [](Connection& c) { return c.execute("DELETE FROM settings"); });
    ASSERT_FALSE(write.has_value());
    EXPECT_EQ(write.error().kind(), CoreError::Kind::Sqlite);
    EXPECT_EQ(LibraryTesting::idle_readers(*lib), 1u); // returned after the failure too
    auto fk = LibraryTesting::with_reader(*lib, [](Connection& c) { return c.query_i64("PRAGMA foreign_keys"); });
    EXPECT_EQ(fk.value(), 1);
    EXPECT_EQ(LibraryTesting::idle_readers(*lib), 1u); // reused, last in first out
}

TEST(LibraryOpenReaders, SixParallelReadsKeepFourIdle) {
    kesta::TempDir dir;
    auto lib = open_ok(dir / "library.sqlite");
    ASSERT_TRUE(lib);
    constexpr int kReads = 6;
    // Makes the overlap certain. Without it a quick thread could return its connection for another
    // to reuse, and fewer than six would be seen.
    std::latch all_inside(kReads);
    std::mutex seen_mutex;
    std::set<sqlite3*> seen;
    std::vector<std::thread> threads;
    for (int i = 0; i < kReads; ++i) {
        threads.emplace_back([&] {
            auto r = LibraryTesting::with_reader(*lib, [&](Connection& c) -> kesta::Result<std::int64_t, CoreError> {
                {
                    // The lock must be released before the wait below. A thread that waited at the
                    // latch while holding it would keep the others from ever arriving.
                    std::lock_guard g(seen_mutex);
                    seen.insert(c.get());
                }
                all_inside.arrive_and_wait(); // every read holds its connection at once
                return c.query_i64("SELECT count(*) FROM items");
            });
            EXPECT_TRUE(r.has_value());
        });
    }
    for (auto& t : threads)
        t.join();
    // All six connections were open at the same moment, so no address can have been reused and the
    // count of distinct handles is exact.
    EXPECT_EQ(seen.size(), 6u);
    // All six come back, but only kMaxIdleReaders are kept; the surplus is closed rather than
    // pooled.
    EXPECT_EQ(LibraryTesting::idle_readers(*lib), Library::kMaxIdleReaders);
}

TEST(LibraryOpenReaders, VanishedFileIsNotRecreatedByAReader) {
    kesta::TempDir dir;
    const auto file = dir / "library.sqlite";
    auto lib = open_ok(file);
    ASSERT_TRUE(lib);
    // No reader has been opened yet, so the next read must open the path afresh. The side files go
    // too; remove() just returns false for one that isn't there.
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(file.string() + suffix);
    // The query touches no table, so the failure comes from obtaining the connection, not from
    // missing data.
    auto r = LibraryTesting::with_reader(*lib, [](Connection& c) { return c.query_i64("SELECT 1"); });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Sqlite);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(LibraryTesting::idle_readers(*lib), 0u);
}

TEST(LibraryOpenSql, Vfold) {
    kesta::TempDir dir;
    auto lib = open_ok(dir / "library.sqlite");
    ASSERT_TRUE(lib);
    // Runs a query for one text value. Errors from prepare and from step are both passed on, since
    // a failing function call may surface in either. The result is an owned string, so it outlives
    // the statement and the borrowed connection.
    auto text = [&](const std::string& sql) {
        return LibraryTesting::with_reader(*lib, [&](Connection& c) -> kesta::Result<std::string, CoreError> {
            auto st = c.prepare(sql);
            if (!st)
                return kesta::fail(st.error());
            auto row = st->step();
            if (!row)
                return kesta::fail(row.error());
            return st->get_text(0);
        });
    };
    EXPECT_EQ(text("SELECT vfold(NULL)").value(), "");
    // Đ has no Unicode decomposition into D plus a mark, so stripping marks alone would leave it;
    // it needs a mapping of its own.
    EXPECT_EQ(text("SELECT vfold('Đường')").value(), "duong");
    EXPECT_EQ(text("SELECT vfold('ẢNH Cưới')").value(), "anh cuoi");
    // Only text and NULL are accepted: an integer, a real, a blob and text that isn't valid UTF-8
    // must each fail, with the function's name in the message. The CAST relabels the byte as text
    // without checking it.
    for (const char* bad : {"SELECT vfold(12)", "SELECT vfold(1.5)", "SELECT vfold(x'00')",
                            "SELECT vfold(CAST(x'ff' AS TEXT))"}) {
        auto r = text(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().kind(), CoreError::Kind::Sqlite);
        EXPECT_NE(r.error().text().find("vfold"), std::string::npos) << r.error().text();
    }
    // The writer has it too, and it works in WHERE clauses.
    auto w = LibraryTesting::writer(*lib);
    exec(*w, "INSERT INTO tags(name) VALUES('Đà Lạt')");
    EXPECT_EQ(query_int(*w, "SELECT count(*) FROM tags WHERE vfold(name)='da lat'"), 1);
}

// The function remembers its last few texts: rows that repeat and interleave more texts than it
// keeps must still each get their own folding, and a bad text fails also after good ones.
TEST(LibraryOpenSql, VfoldOverManyRowsMatchesTheFolding) {
    kesta::TempDir dir;
    auto lib = open_ok(dir / "library.sqlite");
    ASSERT_TRUE(lib);
    auto w = LibraryTesting::writer(*lib);
    // Includes an empty text, names that differ only in case, and é written both as a letter with
    // a combining mark and as one code point.
    const std::vector<std::string> texts = {"IMG_0001.JPG", "Đà Lạt", "",        "ẢNH Cưới",
                                            "abc",          "ABC",    "Ωmega Σ", "e\xcc\x81t\xc3\xa9",
                                            "img_0001.jpg", "Đường"};
    exec(*w, "CREATE TEMP TABLE t(k INTEGER PRIMARY KEY, x TEXT)");
    std::vector<std::optional<std::string>> rows;
    // Each text twice in a row, then the whole list again in another order, with NULLs between.
    for (const auto& t : texts)
        rows.insert(rows.end(), {t, t});
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // 7 and 10 share no factor, so the step visits each text once, in the order 0, 7, 4, 1, 8,
        // 5, 2, 9, 6, 3. With a NULL after i = 0, 3, 6 and 9, the table gets 20 + 10 + 4 = 34
        // rows. Changing the number of texts may break this.
        rows.emplace_back(texts[(i * 7) % texts.size()]);
        if (i % 3 == 0)
            rows.emplace_back(std::nullopt);
    }
    for (const auto& r : rows) {
        auto st = w->prepare("INSERT INTO t(x) VALUES(?)");
        ASSERT_TRUE(st.has_value());
        ASSERT_TRUE(st->bind(1, r).has_value());
        ASSERT_TRUE(st->run().has_value());
    }
    // Ordering by k returns the rows in insertion order, so they can be walked in step with the
    // vector. The third column calls the function a second time in the same row and shows that
    // NULL folds like the empty text.
    auto st = w->prepare("SELECT x, vfold(x), vfold(x) = vfold(COALESCE(x, '')) FROM t ORDER BY k");
    ASSERT_TRUE(st.has_value());
    for (const auto& r : rows) {
        auto row = st->step();
        ASSERT_TRUE(row.has_value() && *row);
        const std::string want = r ? fold_vietnamese(*r) : std::string();
        EXPECT_EQ(st->get_text(1).value(), want) << (r ? *r : "NULL");
        EXPECT_EQ(st->get_i64(2).value(), 1) << (r ? *r : "NULL");
    }
    // Inserted last, so the scan meets it after all the good rows. The whole query must then fail
    // rather than return a count of the rows before it.
    exec(*w, "INSERT INTO t(x) VALUES(CAST(x'ff' AS TEXT))");
    auto bad = w->query_i64("SELECT count(*) FROM t WHERE vfold(x) <> ''");
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().text().find("vfold"), std::string::npos);
}

TEST(LibraryOpenSql, StatementCache) {
    kesta::TempDir dir;
    Connection conn = raw_connection(dir / "x.sqlite");
    sqlite3_stmt* first = nullptr;
    {
        auto a = conn.prepare_cached("SELECT ?1 + 1");
        ASSERT_TRUE(a.has_value());
        first = a->get();
        ASSERT_TRUE(a->bind(1, std::int64_t{41}).has_value());
        ASSERT_TRUE(a->step().value());
        EXPECT_EQ(a->get_i64(0).value(), 42);
        // The same text while the first is in use gets its own statement.
        auto b = conn.prepare_cached("SELECT ?1 + 1");
        ASSERT_TRUE(b.has_value());
        // Comparing addresses is meaningful here because the first statement is still held;
        // sharing it would let b disturb a's bindings and position.
        EXPECT_NE(b->get(), first);
    }
    // Both statements went back at the end of the scope, so the cache can hold two entries for the
    // same text.
    EXPECT_EQ(conn.cached_statements(), 2u);
    {
        auto again = conn.prepare_cached("SELECT ?1 + 1");
        ASSERT_TRUE(again.has_value());
        // Back from the cache reset and unbound.
        ASSERT_TRUE(again->step().value());
        // An unbound ?1 is NULL, and NULL + 1 is NULL. A leftover 41 would give 42 instead.
        EXPECT_TRUE(again->is_null(0));
    }
    // Each statement returns to the cache at once and each text is new, so the limit is passed by
    // at least ten and older entries have to give way.
    for (std::size_t i = 0; i < Connection::kCacheCapacity + 10; ++i)
        ASSERT_TRUE(conn.prepare_cached(fmt::format("SELECT {}", i)).has_value());
    EXPECT_EQ(conn.cached_statements(), Connection::kCacheCapacity);

    auto bad = conn.prepare_cached("SELEKT 1");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), CoreError::Kind::Sqlite);
}

TEST(LibraryOpenSql, OneStatementPerText) {
    kesta::TempDir dir;
    Connection conn = raw_connection(dir / "x.sqlite");
    exec(conn, "CREATE TABLE t(v INTEGER)");

    // A hidden second statement fails loudly, through every entry, and neither part runs.
    for (const char* sql : {"INSERT INTO t VALUES(1); INSERT INTO t VALUES(2)",
                            "INSERT INTO t VALUES(1);DELETE FROM t",
                            "INSERT INTO t VALUES(1) ;\n -- x\n SELECT 1"}) {
        SCOPED_TRACE(sql);
        auto run = conn.execute(sql);
        ASSERT_FALSE(run.has_value());
        EXPECT_EQ(run.error().kind(), CoreError::Kind::Sqlite);
        EXPECT_NE(run.error().text().find("more than one statement"), std::string::npos)
            << run.error().text();
        EXPECT_FALSE(conn.prepare_cached(sql).has_value());
    }
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM t"), 0);
    // A refused text must not leave its compiled first statement behind in the cache.
    EXPECT_EQ(conn.cached_statements(), 0u);

    // Only blanks, empty statements and comments may follow.
    for (const char* sql : {"INSERT INTO t VALUES(3);", "INSERT INTO t VALUES(3) ; ;\n\t",
                            "INSERT INTO t VALUES(3); -- done", "INSERT INTO t VALUES(3) /* done */;"}) {
        SCOPED_TRACE(sql);
        // execute returns the number of changed rows, so each of the four texts must insert
        // exactly one, which makes the count of 4 below.
        EXPECT_EQ(conn.execute(sql).value(), 1);
    }
    EXPECT_EQ(conn.query_i64("SELECT count(*) FROM t; ").value(), 4);

    // Batches still run every statement.
    ASSERT_TRUE(
        conn.execute_batch("DELETE FROM t; INSERT INTO t VALUES(5); INSERT INTO t VALUES(6)").has_value());
    // 5 + 6 = 11. Had the DELETE been skipped, the four rows of 3 would make it 23.
    EXPECT_EQ(query_int(conn, "SELECT sum(v) FROM t"), 11);
}

TEST(LibraryOpenSql, ColumnTypesAreChecked) {
    kesta::TempDir dir;
    Connection conn = raw_connection(dir / "x.sqlite");
    // One row with a NULL, a text, an integer, a real and a text of invalid UTF-8, in columns 0 to
    // 4.
    auto st = conn.prepare("SELECT NULL, 'text', 7, 2.5, CAST(x'ff' AS TEXT)");
    ASSERT_TRUE(st.has_value());
    ASSERT_TRUE(st->step().value());
    EXPECT_FALSE(st->get_i64(0).has_value());
    // The outer result succeeds and the inner optional is empty: NULL is a valid answer here,
    // while plain get_i64 treats it as an error.
    EXPECT_FALSE(st->get_opt_i64(0).value().has_value());
    EXPECT_FALSE(st->get_i64(1).has_value());
    EXPECT_FALSE(st->get_text(2).has_value());
    // An integer may be read as a double, but not as text, although SQLite itself would convert
    // it.
    EXPECT_EQ(st->get_f64(2).value(), 7.0);
    EXPECT_EQ(st->get_f64(3).value(), 2.5);
    EXPECT_FALSE(st->get_text(4).has_value()); // invalid UTF-8
    // Raw bytes are returned without the UTF-8 check, so this is the way to get at text that
    // get_text refuses.
    EXPECT_EQ(st->get_bytes(4).value(), "\xff");
    auto e = st->get_i64(1);
    EXPECT_EQ(e.error().kind(), CoreError::Kind::Sqlite);

    auto none = conn.query_i64("SELECT 1 WHERE 0");
    ASSERT_FALSE(none.has_value());
    // An empty result is an error of its own, so it can't be mistaken for a stored 0.
    EXPECT_EQ(none.error().text(), "sqlite: query returned no rows");
}

TEST(LibraryOpenRows, ItemFromRow) {
    kesta::TempDir dir;
    auto lib = open_ok(dir / "library.sqlite");
    ASSERT_TRUE(lib);
    {
        auto w = LibraryTesting::writer(*lib);
        // The folders cover a path without a trailing separator, one with it, and one ending in a
        // byte that is not valid UTF-8. The first item fills nearly every optional column; the
        // other two leave most of them NULL.
        exec(
            *w,
            "INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, '/photos', 'p', 0), (2, '/root/', "
            "'r', 0),"
            " (3, CAST(x'2f6dff' AS TEXT), 'bad', 0);"
            "INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, width, height, rating, "
            "label,"
            " file_id, missing, title, added_at_ms, trashed_at_ms, duration_ms, companion_of, quick_hash) "
            "VALUES"
            "(1, 1, 'a/b.jpg', 'b.jpg', 'jpg', 10, 20, 30, 40, 5, 'red', 'fid', 1, 'T', 50, 60, 70, NULL, "
            "'qh'),"
            "(2, 2, 'c.jpg', 'c.jpg', 'jpg', 1, 2, NULL, NULL, 0, NULL, '', 0, NULL, 3, NULL, NULL, 1, NULL),"
            "(3, 3, 'd.jpg', 'd.jpg', 'jpg', 1, 2, NULL, NULL, 0, NULL, '', 0, NULL, 3, NULL, NULL, NULL, "
            "NULL);");
    }
    auto items = LibraryTesting::with_reader(*lib, [](Connection& c) -> kesta::Result<std::vector<Item>, CoreError> {
        // Ordering by id puts item 1 at index 0, which the checks below depend on.
        auto st = c.prepare_cached(fmt::format(
            "SELECT {} FROM items i JOIN folders f ON f.id=i.folder_id ORDER BY i.id", kItemColumns));
        if (!st)
            return kesta::fail(st.error());
        return collect_rows(*st, item_rows);
    });
    ASSERT_TRUE(items.has_value()) << items.error().text();
    ASSERT_EQ(items->size(), 3u);
    // The path is the folder path joined with rel_path, missing = 1 becomes true, and the trash
    // time 60 is reduced to a plain true.
    const Item want1{
        1,    1,  "/photos/a/b.jpg", "b.jpg", "jpg", 10, 20, 30, 40, 5, "red", "fid", true, "T", 50,
        true, 70, std::nullopt,      "qh"};
    EXPECT_EQ((*items)[0], want1);
    EXPECT_EQ((*items)[1].path, "/root/c.jpg"); // no doubled separator
    EXPECT_FALSE((*items)[1].width.has_value());
    EXPECT_FALSE((*items)[1].trashed);
    EXPECT_EQ((*items)[1].companion_of, std::optional<std::int64_t>(1));
    // The invalid byte becomes U+FFFD, so one damaged path does not fail the whole listing,
    // whereas get_text would return an error.
    EXPECT_EQ((*items)[2].path, "/m\xEF\xBF\xBD/d.jpg"); // lossy text

    // A NULL where none is allowed fails the row with the SQLite kind.
    auto bad = LibraryTesting::with_reader(*lib, [](Connection& c) -> kesta::Result<std::vector<Item>, CoreError> {
        // The columns are matched by position: the seventh, right after the extension, is the
        // size, and it is NULL. The other NULLs stand where the item allows them.
        auto st =
            c.prepare("SELECT 1, 1, '/p', 'r', 'n', 'e', NULL, 0, NULL, NULL, 0, NULL, '', 0, NULL, 0, 0, "
                      "NULL, NULL, NULL");
        if (!st)
            return kesta::fail(st.error());
        return collect_rows(*st, item_from_row);
    });
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), CoreError::Kind::Sqlite);
}

TEST(LibraryOpenRows, OtherReaders) {
    kesta::TempDir dir;
    Connection conn = raw_connection(dir / "x.sqlite");
    // Feeds literal rows straight to a row reader, so unusual mixes of NULLs need no tables. The
    // order of the SELECT columns must match what the reader expects.
    auto one = [&](const std::string& sql, auto reader) {
        auto st = conn.prepare(sql);
        EXPECT_TRUE(st.has_value()) << sql;
        auto rows = collect_rows(*st, reader);
        EXPECT_TRUE(rows.has_value()) << sql << ": " << (rows ? "" : rows.error().text());
        return std::move(rows).value();
    };
    auto comments =
        one("SELECT 1, 'whole', NULL, NULL, NULL, NULL, 5 UNION ALL "
            "SELECT 2, 'part', 0.1, 0.2, 0.3, NULL, 6 UNION ALL SELECT 3, 'box', 0.1, 0.2, 0.3, 0.4, 7",
            comment_rows);
    ASSERT_EQ(comments.size(), 3u);
    EXPECT_FALSE(comments[0].region.has_value());
    EXPECT_FALSE(comments[1].region.has_value()); // all four or none
    // SQLite delivers doubles, so this exact match holds only if the reader narrows them to float,
    // as the f suffixes do.
    EXPECT_EQ(comments[2].region, (CommentRect{0.1f, 0.2f, 0.3f, 0.4f}));

    auto phash = one("SELECT 1, -1, 300, 200 UNION ALL SELECT 2, 5, NULL, 200 UNION ALL SELECT 3, 5, 0, 200",
                     phash_entry_rows);
    // SQLite integers are signed, so a 64-bit hash with every bit set is stored as -1 and must
    // come back unchanged as bits. The aspect is 300 / 200 = 1.5; with NULL or 0 as the first
    // number there is none.
    EXPECT_EQ(phash[0], (PhashEntry{1, ~std::uint64_t{0}, 1.5}));
    EXPECT_FALSE(phash[1].aspect.has_value());
    EXPECT_FALSE(phash[2].aspect.has_value());

    auto groups = one("SELECT 4, 'Clients', NULL, 2", tag_group_rows);
    EXPECT_EQ(groups[0], (TagGroup{4, "Clients", std::nullopt, 2}));
    auto jobs = one("SELECT 9, '/a', 'b/c.jpg', 100, 200", hash_job_rows);
    EXPECT_EQ(jobs[0], std::make_tuple(std::int64_t{9}, std::filesystem::path("/a/b/c.jpg"),
                                       std::int64_t{100}, std::int64_t{200}));
    auto keys = one("SELECT 1, '/v', NULL", folder_key_rows);
    EXPECT_FALSE(std::get<2>(keys[0]).has_value());
}

TEST(LibraryOpenRows, SmallHelpers) {
    EXPECT_EQ(ids_json(std::vector<std::int64_t>{}), "[]");
    EXPECT_EQ(ids_json(std::vector<std::int64_t>{3, -1, 12}), "[3,-1,12]");
    const std::vector<std::string> names = {"Cưới", "ĐÀ LẠT", "Studio", "İz"};
    const std::set<std::string> known = {"đà lạt", "studio"};
    // Case is ignored but accents are kept, unlike with vfold: "ĐÀ LẠT" matches "đà lạt". The
    // known names are given in lower case, and the unmatched ones come back in their original
    // spelling and order.
    EXPECT_EQ(names_not_in(names, known), (std::vector<std::string>{"Cưới", "İz"}));
    // İ lowers to two code points, i plus a combining dot (U+0307), so a mapping of one character
    // to one would miss this match.
    EXPECT_EQ(names_not_in(names, {"cưới", "đà lạt", "studio", "i\xCC\x87z"}), std::vector<std::string>{});
    const auto t0 = now_ms();
    // The bound is a moment in 2020 in milliseconds. A clock that returned seconds would be about
    // a thousand times too small and fail.
    EXPECT_GT(t0, 1'600'000'000'000);
}
