/*
 * Runs merges against source files built in temporary folders: which files are refused, what a
 * preview counts, how the backup gets its name, when progress is reported and what stays after a
 * failure. A source comes from bare_file or other_library and is closed before it is read; the
 * tests then compare the result, the database and the backup files. They hold the merge to an
 * order: source check, backup, items and tags, then virtual folders, where a failure leaves what
 * was finished before it.
 */
#include "merge_support.hpp"

#include "kesta/base/json.hpp"
#include "kesta/base/temp_dir.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>

using namespace kesta::core;
using namespace kesta::core::testing;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> backup_names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("backup-merge-"))
            out.push_back(e.path().filename().string());
    // Sorted because directory_iterator gives its entries in no fixed order, and the list is
    // compared with a literal one.
    std::sort(out.begin(), out.end());
    return out;
}

// A bare file written through the C API with only a user_version (and optional SQL).
fs::path bare_file(const kesta::TempDir& dir, const std::string& name, const std::string& sql) {
    const fs::path file = dir / name;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    return file;
}

// Ids run from first_id to first_id + n - 1 and also make the file names, so the rows of one call
// differ in path. The folder row comes even with n = 0, so an empty source still has one folder.
std::string items_sql(int n, int first_id = 1) {
    std::string sql = "INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, '/shoot', 'shoot', 0);";
    for (int i = 0; i < n; ++i)
        sql +=
            fmt::format("INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms) "
                        "VALUES({0}, 1, 'f{0}.jpg', 'f{0}.jpg', 'jpg', 1, 0, 0);",
                        first_id + i);
    return sql;
}

} // namespace

TEST(MergeSource, RefusesWhatIsNoLibraryToMergeBeforeAnyBackup) {
    TestLibrary lib;
    kesta::TempDir other;
    const fs::path link = other / "link.sqlite";
    // The link differs from the library's own path, so comparing path strings would not show that
    // both are the same file.
    fs::create_symlink(lib.file(), link);
    struct Case {
        fs::path file;
        std::string text;
    };
    // The version cases lie on both sides of the accepted range: 0 is no library even with a table
    // named items, 2 is too old, and 9 is too new.
    const Case cases[] = {
        {link, "invalid argument: same library"},
        {bare_file(other, "v0.sqlite", "CREATE TABLE items(id INTEGER);"),
         "invalid argument: not a Zelvik Ateln library"},
        {bare_file(other, "v2.sqlite", "PRAGMA user_version=2;"),
         "invalid argument: source library schema v2 is too old, open it once in this app to upgrade it "
         "first"},
        {bare_file(other, "v9.sqlite", "PRAGMA user_version=9;"),
         "database schema version 9 is newer than this app supports"},
        // A view in place of a table would run the file's own SQL inside our reads.
        {bare_file(
             other, "view.sqlite",
             "CREATE TABLE folders(id INTEGER PRIMARY KEY, path TEXT, name TEXT, kind TEXT, volume_key TEXT,"
             " volume_kind TEXT, volume_name TEXT); CREATE VIEW items AS SELECT 1 AS id;"
             " PRAGMA user_version=7;"),
         "invalid argument: not a Zelvik Ateln library"},
    };
    for (const auto& c : cases) {
        auto preview = lib->merge().merge_preview(c.file.string());
        ASSERT_FALSE(preview.has_value()) << c.file;
        EXPECT_EQ(preview.error().text(), c.text);
        ProgressLog log;
        auto merged = lib->merge().merge_library(c.file.string(), log.fn());
        ASSERT_FALSE(merged.has_value()) << c.file;
        EXPECT_EQ(merged.error().text(), c.text);
        EXPECT_TRUE(log.calls.empty());
    }
    // This library under another name is refused by its kind, which the page tells apart.
    EXPECT_EQ(lib->merge().merge_preview(link.string()).error().kind(), CoreError::Kind::SameLibrary);
    EXPECT_EQ(lib->merge().merge_library(link.string(), {}).error().kind(), CoreError::Kind::SameLibrary);
    // A missing file gives Io, so opening the source must not create it, as sqlite3_open would by
    // default.
    auto missing = lib->merge().merge_library((other / "nothing.sqlite").string(), {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), CoreError::Kind::Io);
    EXPECT_TRUE(backup_names(lib.dir.path()).empty());
}

TEST(MergeSource, AcceptsVersionsThreeToSeven) {
    TestLibrary lib;
    kesta::TempDir other;
    // Tries the two ends of the range, each under its own name because both files share one
    // folder.
    for (std::int64_t version : {3, 7}) {
        const auto file = other_library(other, "", version, fmt::format("v{}.sqlite", version));
        auto source = merge::open_source(*lib, file.string());
        EXPECT_TRUE(source.has_value()) << version << ": " << (source ? "" : source.error().text());
    }
}

TEST(MergePreview, CountsEveryRowAndChangesNothing) {
    TestLibrary lib;
    kesta::TempDir other;
    // items_sql adds folder 1, so two more rows make 3 folders. Items 1 and 2 are marked as
    // trashed and still count, which keeps the total at 10.
    std::string sql =
        items_sql(10) +
        "INSERT INTO folders(id, path, name, added_at_ms) VALUES(2, '/a', 'a', 0), (3, '/b', 'b', 0);"
        "INSERT INTO vfolders(name, created_ms) VALUES('v1', 0), ('v2', 0);"
        "UPDATE items SET trashed_at_ms=5 WHERE id IN (1, 2);";
    const auto file = other_library(other, sql);
    auto preview = lib->merge().merge_preview(file.string());
    ASSERT_TRUE(preview.has_value()) << preview.error().text();
    EXPECT_EQ(*preview, (MergePreview{3, 2, 10}));
    EXPECT_EQ(kesta::json::to_json(*preview).value(), R"({"folders":3,"vfolders":2,"items":10})");
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM folders"), 0);
    EXPECT_TRUE(backup_names(lib.dir.path()).empty());

    kesta::TempDir empty;
    auto source = merge::open_source(*lib, file.string());
    ASSERT_TRUE(source.has_value());
    // tags is a real table in the source, so this refusal comes from the name passed in, not from
    // a failed query.
    auto refused = merge::count_rows(*source, "tags");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), CoreError::Kind::InvalidArgument);
}

TEST(MergeBackup, NamesFollowTheClockAndTheTakenNames) {
    kesta::TempDir dir;
    std::int64_t now = 1000;
    // Each read moves the clock on by one, so a name shows how often the clock was read.
    const merge::MergeClock clock = [&] { return now++; };
    EXPECT_EQ(merge::backup_path("lib.sqlite", clock), fs::path("./backup-merge-1000.sqlite"));
    EXPECT_EQ(merge::backup_path(dir / "lib.sqlite", clock), dir / "backup-merge-1001.sqlite");

    // 7 is taken, so the clock is read again and a suffix starts: 8-1 is taken too, and 9-2 is
    // free. Time and suffix move together with each try.
    now = 7;
    std::ofstream(dir / "backup-merge-7.sqlite") << "x";
    std::ofstream(dir / "backup-merge-8-1.sqlite") << "x";
    EXPECT_EQ(merge::backup_path(dir / "lib.sqlite", clock), dir / "backup-merge-9-2.sqlite");

    // With every numbered name taken the last one is used, and the backup then fails on it.
    now = 50;
    std::ofstream(dir / "backup-merge-50.sqlite") << "x";
    // Try n reads 50 + n and adds the suffix n, so these files block 51-1 up to 1049-999.
    for (int n = 1; n <= 999; ++n)
        std::ofstream(dir / fmt::format("backup-merge-{}-{}.sqlite", 50 + n, n)) << "x";
    now = 50;
    EXPECT_EQ(merge::backup_path(dir / "lib.sqlite", clock), dir / "backup-merge-1049-999.sqlite");
}

TEST(MergeBackup, CopiesTheLibraryAsItWasBeforeTheMerge) {
    TestLibrary lib;
    lib.add_item();
    lib.add_item();
    kesta::TempDir other;
    const auto file = other_library(other, items_sql(3));
    std::int64_t now = 42;
    std::ofstream(lib.dir / "backup-merge-42.sqlite") << "taken";
    auto report = lib->merge().merge_library(file.string(), {}, [&] { return now++; });
    ASSERT_TRUE(report.has_value()) << report.error().text();
    EXPECT_EQ(report->items_added, 3u);
    EXPECT_EQ(backup_names(lib.dir.path()),
              (std::vector<std::string>{"backup-merge-42.sqlite", "backup-merge-43-1.sqlite"}));
    // Two rows show that the copy was made before the three source items were written; the library
    // ends with 2 + 3 = 5.
    EXPECT_EQ(sqlite3_cli(lib.dir / "backup-merge-43-1.sqlite", "SELECT count(*) FROM items"), "2");
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM items"), 5);

    // The other file was only read.
    Connection conn = raw_connection(file);
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM items"), 3);
}

TEST(MergeProgress, OneCallPerBatchBetweenTheFirstAndTheLast) {
    struct Case {
        int items;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    };
    // Items go in batches of 500: 1001 rows give 500, 1000 and 1001 after the opening call, and a
    // closing call repeats the total. With no items there is no batch, just the opening and
    // closing calls.
    const Case cases[] = {
        {1001, {{0, 1001}, {500, 1001}, {1000, 1001}, {1001, 1001}, {1001, 1001}}},
        {0, {{0, 0}, {0, 0}}},
    };
    for (const auto& c : cases) {
        TestLibrary lib;
        kesta::TempDir other;
        const auto file = other_library(other, "BEGIN;" + items_sql(c.items) + "COMMIT;");
        ProgressLog log;
        auto report = lib->merge().merge_library(file.string(), log.fn());
        ASSERT_TRUE(report.has_value()) << report.error().text();
        EXPECT_EQ(log.calls, c.calls) << c.items;
        EXPECT_EQ(report->items_added, static_cast<std::uint64_t>(c.items));
        EXPECT_EQ(report->source_folders.size(), 1u);
        EXPECT_TRUE(report->errors.empty());
    }
}

TEST(MergeDriver, AFailingStepKeepsEarlierStepsAndTheBackup) {
    TestLibrary lib;
    kesta::TempDir other;
    const auto file =
        other_library(other, items_sql(2) + "INSERT INTO tags(id, name) VALUES(1, 'kept');"
                                            "INSERT INTO vfolders(id, name, created_ms) VALUES(1, 'v', 0);"
                                            "INSERT INTO vfolder_items VALUES(1, 1);");
    // A TEMP trigger exists only on the connection that created it, so the merge has to write
    // through the one exec uses. It fires on the member row, after the virtual folder itself was
    // inserted.
    lib.exec("CREATE TEMP TRIGGER refuse_members BEFORE INSERT ON vfolder_items BEGIN "
             "SELECT RAISE(ABORT, 'members refused'); END");
    ProgressLog log;
    auto report = lib->merge().merge_library(file.string(), log.fn());
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().text(), "sqlite: members refused");
    // The closing call is absent: {2, 2} comes from the single item batch.
    EXPECT_EQ(log.calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 2}, {2, 2}}));
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM items"), 2);
    EXPECT_EQ(lib.query_texts("SELECT name FROM tags"), std::vector<std::string>{"kept"});
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM vfolders"), 0); // the step is rolled back whole
    EXPECT_EQ(backup_names(lib.dir.path()).size(), 1u);
}

// SQLite can keep text in a column meant for numbers, so 'yes' gets into starred and the type is
// noticed when the merge reads the tag. That ends the merge with an error instead of adding a line
// to the report, and by then the backup exists.
TEST(MergeDriver, AWrongTypeInTheOtherFileStopsTheMerge) {
    TestLibrary lib;
    kesta::TempDir other;
    // folders.kind is NOT NULL in the schema; an older file may still hold a wrong type elsewhere.
    const auto file = other_library(other, "INSERT INTO tags(name, starred) VALUES('x', 'yes');");
    auto report = lib->merge().merge_library(file.string(), {});
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().kind(), CoreError::Kind::Sqlite);
    EXPECT_EQ(backup_names(lib.dir.path()).size(), 1u);
}
