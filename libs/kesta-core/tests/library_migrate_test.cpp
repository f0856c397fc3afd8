/*
 * Opens library files of older schema versions and checks what the migration makes of them.
 * file_at_version builds the old file, raw SQL adds rows or unusual columns, and
 * Library::open_deferred runs the remaining steps up to version 8. The result is read through the
 * library's writer, or through a raw connection where the opening was refused. Connections used
 * for preparing a file sit in inner scopes, so they are closed before the library opens it.
 * Backups are looked for beside the file, in folders named after the version it had and the UTC
 * date.
 */
#include "core_support.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/base/clock.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

// 86,400,000 is the number of milliseconds in a day, so the division leaves whole days since 1970:
// 172,800,000 ms is day 2, which gives 1970-01-03. No time zone enters into it.
std::string utc_date() {
    using namespace std::chrono;
    const year_month_day d{sys_days{days{kesta::now_ms() / 86'400'000}}};
    // The padding keeps months and days at two digits, so March is 03 as in the folder names.
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                       static_cast<unsigned>(d.day()));
}

std::vector<std::string> backups_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().starts_with("backup-"))
            out.push_back(e.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before tests compare
    // whole lists.
    std::sort(out.begin(), out.end());
    return out;
}

// Takes the file as raw bytes, for showing that a refused opening wrote nothing at all.
std::string migrated_bytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Sorted by position in the table, because the test of the EXIF columns depends on the order in
// which they were added.
std::vector<std::string> item_columns(Connection& conn) {
    return query_texts(conn, "SELECT name FROM pragma_table_info('items') ORDER BY cid");
}

// Uses only columns that exist from version 1 on, since it runs on files of versions 1, 3, 6 and
// 7. Items in the tests refer to its id 1.
constexpr const char* kFolder =
    "INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, '/photos', 'photos', 0);";

} // namespace

TEST(LibraryMigrate, NewFileRunsTheWholeChainWithoutBackup) {
    kesta::TempDir dir;
    auto lib = Library::open_deferred(dir / "library.sqlite");
    ASSERT_TRUE(lib.has_value()) << lib.error().text();
    auto w = LibraryTesting::writer(*(*lib));
    EXPECT_EQ(query_int(*w, "PRAGMA user_version"), 8);
    // The query fails if the table is missing, so 0 also says that the chain created the index.
    EXPECT_EQ(query_int(*w, "SELECT count(*) FROM items_fts"), 0);
    // A new file has no earlier content to keep, so running every step must not leave a backup
    // folder.
    EXPECT_TRUE(backups_in(dir.path()).empty());
}

TEST(LibraryMigrate, VersionOneFileGetsFoldedNamesAndPathKeys) {
    kesta::TempDir dir;
    const auto file = dir / "library.sqlite";
    const std::string nfd_anh = "A\xCC\x89nh";    // Ảnh decomposed
    const std::string nfc_anh = "\xE1\xBA\xA2nh"; // Ảnh precomposed
    {
        Connection conn = file_at_version(file, 1);
        exec(conn, kFolder);
        // The two names differ in Unicode form and in case: one is written as A plus a combining
        // mark, the other in precomposed capitals.
        exec(conn,
             "INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms) VALUES "
             "(1, 1, 'cưới/" +
                 nfd_anh + ".jpg', '" + nfd_anh +
                 "', 'jpg', 1, 0, 0),"
                 "(2, 1, 'ẢNH 2.jpg', 'ẢNH 2', 'jpg', 1, 0, 0);");
    }
    auto lib = Library::open_deferred(file);
    ASSERT_TRUE(lib.has_value()) << lib.error().text();
    auto w = LibraryTesting::writer(*(*lib));
    // Folding removes both differences: the decomposed name becomes "anh", and "ẢNH 2" becomes
    // "anh 2".
    EXPECT_EQ(query_texts(*w, "SELECT name_folded FROM items_fts ORDER BY rowid"),
              (std::vector<std::string>{"anh", "anh 2"}));
    // The path key is only brought to composed form, 41 CC 89 becoming E1 BA A2. Case and accents
    // stay, so "ẢNH 2.jpg" is unchanged.
    EXPECT_EQ(query_texts(*w, "SELECT path_key FROM items ORDER BY id"),
              (std::vector<std::string>{"cưới/" + nfc_anh + ".jpg", "ẢNH 2.jpg"}));
    EXPECT_EQ(query_int(*w, "SELECT count(*) FROM items_fts WHERE items_fts MATCH '\"anh\"*'"), 2);
    // The folder carries the version the file had before the first step, not the one it reached.
    EXPECT_EQ(backups_in(dir.path()), (std::vector<std::string>{"backup-v1-" + utc_date()}));
}

TEST(LibraryMigrate, VersionThreeFileIsBackedUpBeforeMigrating) {
    kesta::TempDir dir;
    const auto file = dir / "library.sqlite";
    {
        Connection conn = file_at_version(file, 3);
        exec(conn, kFolder);
        exec(conn, "INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms) "
                   "VALUES(1, 'a.jpg', 'a.jpg', 'jpg', 1, 0, 0);");
    }
    // Taken once, so the folder planted below and the backup expected later carry the same date.
    const std::string date = utc_date();
    // A folder left by an earlier attempt on the same day: the copy goes to -2.
    std::filesystem::create_directory(dir / ("backup-v3-" + date));
    auto lib = Library::open_deferred(file);
    ASSERT_TRUE(lib.has_value()) << lib.error().text();

    const auto backup = dir / ("backup-v3-" + date + "-2") / "library.sqlite";
    ASSERT_TRUE(std::filesystem::exists(backup));
    // Version 3 and the inserted row in the backup show that the copy was made before any step
    // ran, and that it is a complete database.
    EXPECT_EQ(sqlite3_cli(backup, "PRAGMA user_version; SELECT name FROM items;"), "3\na.jpg");
    auto w = LibraryTesting::writer(*(*lib));
    EXPECT_EQ(query_int(*w, "PRAGMA user_version"), 8);
}

TEST(LibraryMigrate, BackupFolderNamedAfterVersionAndUtcDate) {
    kesta::TempDir dir;
    const auto file = dir / "lib.db";
    { Connection conn = file_at_version(file, 3); }
    ASSERT_TRUE(Library::open_deferred(file).has_value());
    // The folder name says version and date, while the file inside keeps its own name, here
    // lib.db.
    const auto backup = dir / ("backup-v3-" + utc_date()) / "lib.db";
    ASSERT_TRUE(std::filesystem::exists(backup));
    EXPECT_EQ(sqlite3_cli(backup, "PRAGMA user_version"), "3");
    // Opening again migrates nothing and backs up nothing.
    ASSERT_TRUE(Library::open_deferred(file).has_value());
    // The second opening finds version 8 and has nothing to migrate. Had it made a backup as well,
    // there would be a second folder beside the first.
    EXPECT_EQ(backups_in(dir.path()).size(), 1u);
}

TEST(LibraryMigrate, NewerFileIsRefusedUntouched) {
    kesta::TempDir dir;
    const auto file = dir / "library.sqlite";
    {
        Connection conn = raw_connection(file);
        // Nothing in this file belongs to a library apart from the version number, so the refusal
        // must come from the number before the tables are looked at.
        exec(conn, "CREATE TABLE t(x); INSERT INTO t VALUES(1); PRAGMA user_version=9;");
    }
    const std::string before = migrated_bytes(file);
    auto lib = Library::open_deferred(file);
    ASSERT_FALSE(lib.has_value());
    // Compares the whole error, with the version number it carries, and not just the text made
    // from it.
    EXPECT_EQ(lib.error(), CoreError(SchemaTooNew{9}));
    EXPECT_EQ(lib.error().text(), "database schema version 9 is newer than this app supports");
    // SQLite records a switch to WAL in the file header, so the version has to be read before any
    // such switch for the bytes to stay equal.
    EXPECT_EQ(migrated_bytes(file), before); // still a rollback-journal file, same bytes
    EXPECT_EQ(sqlite3_cli(file, "PRAGMA journal_mode"), "delete");
    EXPECT_TRUE(backups_in(dir.path()).empty());
}

TEST(LibraryMigrate, FailingStepRollsBackAloneAndKeepsTheBackup) {
    kesta::TempDir dir;
    const auto file = dir / "library.sqlite";
    {
        Connection conn = file_at_version(file, 3);
        // An unrelated table in the way of step 5 to 6: its index on (album_id, state) cannot be built.
        exec(conn, "CREATE TABLE dorsk_photos(x);");
    }
    auto lib = Library::open_deferred(file);
    ASSERT_FALSE(lib.has_value());
    EXPECT_EQ(lib.error().kind(), CoreError::Kind::Sqlite);
    // A plain connection, because opening the library once more would start the migration again
    // instead of showing where it stopped.
    Connection conn = raw_connection(file);
    // Each step is committed together with its own version number. Of the steps from 3 on, 3 to 4
    // and 4 to 5 succeeded, so the file stands at 5 and not back at 3.
    EXPECT_EQ(query_int(conn, "PRAGMA user_version"), 5); // steps 3-4 and 4-5 stayed
    EXPECT_FALSE(comments_has_source(conn).value());      // step 5-6 rolled back whole
    // One backup serves the whole run and is named after the starting version 3, although the file
    // has moved on to 5.
    EXPECT_EQ(backups_in(dir.path()), (std::vector<std::string>{"backup-v3-" + utc_date()}));
}

TEST(LibraryMigrate, QuickAccessFilledFromFlaggedFolders) {
    kesta::TempDir dir;
    const auto file = dir / "library.sqlite";
    {
        Connection conn = file_at_version(file, 3);
        // The child has the lowest sort_order, 0, yet is expected last: top-level folders come
        // first, ordered among themselves by sort_order, which puts 'top a' before 'top b'.
        exec(conn, "INSERT INTO vfolders(id, parent_id, name, sort_order, created_ms, quick_access) VALUES"
                   "(1, NULL, 'top b', 2, 0, 1), (2, NULL, 'top a', 1, 0, 1), (3, 1, 'child', 0, 0, 1),"
                   "(4, NULL, 'unflagged', 0, 0, 0);");
    }
    auto lib = Library::open_deferred(file);
    ASSERT_TRUE(lib.has_value()) << lib.error().text();
    auto w = LibraryTesting::writer(*(*lib));
    // Positions are numbered anew from 0 instead of taken over from the folders, and the folder
    // without the flag does not appear.
    EXPECT_EQ(query_texts(*w,
                          "SELECT kind || ':' || target_id || ':' || sort_order FROM quick_access ORDER BY "
                          "sort_order"),
              (std::vector<std::string>{"vfolder:2:0", "vfolder:1:1", "vfolder:3:2"}));
}

TEST(LibraryMigrate, VersionFourKeepsExistingExifColumns) {
    kesta::TempDir dir;
    const auto file = dir / "library.sqlite";
    {
        Connection conn = file_at_version(file, 4);
        // Two of the columns this migration adds are already there. SQLite refuses to add a column
        // twice, so the step must look at the table and add only what is missing.
        exec(conn, "ALTER TABLE items ADD COLUMN lens TEXT; ALTER TABLE items ADD COLUMN iso INTEGER;");
    }
    auto lib = Library::open_deferred(file);
    ASSERT_TRUE(lib.has_value()) << lib.error().text();
    auto w = LibraryTesting::writer(*(*lib));
    auto cols = item_columns(*w);
    // The range below starts at end() - 8, which is valid only with at least eight names in the
    // list.
    ASSERT_GE(cols.size(), 8u);
    // lens and iso stay where they were, and the missing columns follow in order. primary_rgb
    // closes the list.
    EXPECT_EQ(std::vector<std::string>(cols.end() - 8, cols.end()),
              (std::vector<std::string>{"lens", "iso", "focal_mm", "aperture", "shutter", "taken_at",
                                        "exif_checked", "primary_rgb"}));
}

TEST(LibraryMigrate, VersionFiveKeepsAnExistingCommentSource) {
    kesta::TempDir dir;
    const auto file = dir / "library.sqlite";
    {
        Connection conn = file_at_version(file, 5);
        // The column that the step from 5 to 6 would add is already there, with a default chosen
        // here so that it can be recognised later.
        exec(conn, "ALTER TABLE comments ADD COLUMN source TEXT NOT NULL DEFAULT 'dorsk';");
    }
    auto lib = Library::open_deferred(file);
    ASSERT_TRUE(lib.has_value()) << lib.error().text();
    auto w = LibraryTesting::writer(*(*lib));
    EXPECT_EQ(query_int(*w, "PRAGMA user_version"), 8);
    // The step left the column as it was. SQLite reports a default as SQL text, hence the single
    // quotes inside the expected string.
    EXPECT_EQ(query_texts(*w, "SELECT dflt_value FROM pragma_table_info('comments') WHERE name='source'"),
              (std::vector<std::string>{"'dorsk'"}));
}

TEST(LibraryMigrate, LegacyImportColumnsAreRenamed) {
    kesta::TempDir dir;
    const auto file = dir / "library.sqlite";
    {
        Connection conn = file_at_version(file, 6);
        // An older library: the import columns under their legacy names, with an index of its own.
        exec(conn, "ALTER TABLE items RENAME COLUMN import_id TO ext_id;"
                   "ALTER TABLE items RENAME COLUMN import_mtime TO ext_mtime;"
                   "DROP INDEX idx_items_import;"
                   "CREATE INDEX idx_legacy_ext ON items(ext_id);");
        exec(conn, kFolder);
        exec(conn,
             "INSERT INTO folders(id, path, name, added_at_ms, kind) VALUES(2, '/ext', 'ext', 0, 'ext');"
             "INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, ext_id, "
             "ext_mtime)"
             " VALUES(2, 'a.jpg', 'a.jpg', 'jpg', 1, 0, 0, 'E1', 77);");
    }
    auto lib = Library::open_deferred(file);
    ASSERT_TRUE(lib.has_value()) << lib.error().text();
    auto w = LibraryTesting::writer(*(*lib));
    auto cols = item_columns(*w);
    // Exactly one column of the new name and none of the old: the column was renamed, not joined
    // by a second, empty one.
    EXPECT_EQ(std::count(cols.begin(), cols.end(), "import_id"), 1);
    EXPECT_EQ(std::count(cols.begin(), cols.end(), "import_mtime"), 1);
    EXPECT_EQ(std::count(cols.begin(), cols.end(), "ext_id"), 0);
    // The values came along with the rename, E1 as the id and 77 as the time.
    EXPECT_EQ(query_texts(*w, "SELECT import_id || ':' || import_mtime FROM items"),
              (std::vector<std::string>{"E1:77"}));
    // SQLite rewrites the SQL of an index when its column is renamed, so idx_legacy_ext would be
    // listed here too if it had survived. Only the library's own index may remain.
    EXPECT_EQ(query_texts(*w, "SELECT name FROM sqlite_master WHERE type='index' AND sql LIKE '%import_id%'"),
              (std::vector<std::string>{"idx_items_import"}));
    // Folder 1 was added without a kind and reads 'dir'; the kind 'ext' of folder 2, the same text
    // as the prefix of ext_id, became 'import'.
    EXPECT_EQ(query_texts(*w, "SELECT kind FROM folders ORDER BY id"),
              (std::vector<std::string>{"dir", "import"}));
}

TEST(LibraryMigrate, QuotedLegacyColumnName) {
    kesta::TempDir dir;
    const auto file = dir / "library.sqlite";
    {
        Connection conn = file_at_version(file, 6);
        // Inside a quoted SQL name a doubled quote stands for one, so the column is really called
        // x"y_id. A rename that puts the name into SQL without doubling the quote again would
        // fail.
        exec(conn,
             "DROP INDEX idx_items_import; ALTER TABLE items RENAME COLUMN import_id TO \"x\"\"y_id\";");
    }
    {
        // Looks at the planned rename on a connection of its own, before the opening carries it
        // out.
        Connection conn = raw_connection(file);
        auto renames = map_columns(conn, "items");
        ASSERT_TRUE(renames.has_value());
        EXPECT_EQ(*renames, (std::vector<std::pair<std::string, std::string>>{{"x\"y_id", "import_id"}}));
        // This is the same column without its _id ending: x"y_id gives x"y.
        EXPECT_EQ(items_columns(conn).value(), std::optional<std::string>("x\"y"));
    }
    auto lib = Library::open_deferred(file);
    ASSERT_TRUE(lib.has_value()) << lib.error().text();
    auto w = LibraryTesting::writer(*(*lib));
    EXPECT_EQ(query_int(*w, "SELECT count(*) FROM pragma_table_info('items') WHERE name='import_id'"), 1);
}

TEST(LibraryMigrate, TwoLegacyCandidatesStopAtVersionSix) {
    kesta::TempDir dir;
    const auto file = dir / "library.sqlite";
    {
        Connection conn = file_at_version(file, 6);
        // Renaming import_id to a_id and adding b_id leaves two text columns that fit the same
        // role and nothing to choose between them.
        exec(conn, "DROP INDEX idx_items_import;"
                   "ALTER TABLE items RENAME COLUMN import_id TO a_id;"
                   "ALTER TABLE items ADD COLUMN b_id TEXT;");
    }
    auto lib = Library::open_deferred(file);
    ASSERT_FALSE(lib.has_value());
    // The ambiguity is found by the migration's own rule and not by SQLite, so the kind is
    // InvalidArgument.
    EXPECT_EQ(lib.error().kind(), CoreError::Kind::InvalidArgument);
    EXPECT_EQ(lib.error().text(), "invalid argument: items: more than one column could be import_id");
    Connection conn = raw_connection(file);
    // The step changed nothing, so the version is still 6 and both columns remain to be told
    // apart.
    EXPECT_EQ(query_int(conn, "PRAGMA user_version"), 6);
    // The backup is made before the steps run, so it exists even though the first step was
    // refused.
    EXPECT_EQ(backups_in(dir.path()).size(), 1u);
}

TEST(LibraryMigrate, MapColumnsRules) {
    kesta::TempDir dir;
    Connection conn = raw_connection(dir / "x.sqlite");
    // In items, file_id, folder_id and parent_id are passed over although they are text and end in
    // _id. src_id counts despite its lower-case type, n_id does not because it is an integer, and
    // taken_mtime is the integer column for the time.
    exec(conn, "CREATE TABLE items(id INTEGER, file_id TEXT, folder_id TEXT, parent_id TEXT, src_id text,"
               " n_id INTEGER, taken_mtime INTEGER);"
               "CREATE TABLE vfolders(id INTEGER, parent_id TEXT, old_id TEXT, old_mtime INTEGER);"
               "CREATE TABLE other(a_id TEXT);");
    using Renames = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(map_columns(conn, "items").value(),
              (Renames{{"src_id", "import_id"}, {"taken_mtime", "import_mtime"}}));
    // In vfolders only the id column is mapped; old_mtime stays as it is. The table called other
    // gets no renames at all, even with a fitting a_id.
    EXPECT_EQ(map_columns(conn, "vfolders").value(), (Renames{{"old_id", "import_id"}}));
    EXPECT_EQ(map_columns(conn, "other").value(), Renames{});

    exec(conn, "ALTER TABLE items ADD COLUMN import_id TEXT; ALTER TABLE items ADD COLUMN b_mtime INTEGER;");
    // b_mtime now stands beside taken_mtime, so the call fails and names import_mtime, the column
    // it could not settle, instead of taking the first match.
    auto two = map_columns(conn, "items");
    ASSERT_FALSE(two.has_value());
    EXPECT_EQ(two.error().text(), "invalid argument: items: more than one column could be import_mtime");
}

TEST(LibraryMigrate, EveryOpeningLocksFoldersAndScrubsAccessCodes) {
    kesta::TempDir dir;
    const auto file = dir / "library.sqlite";
    {
        // The first opening creates a file that is already at version 8, so what the second one
        // changes cannot come from a migration step. The scope closes the library in between.
        auto lib = Library::open_deferred(file);
        ASSERT_TRUE(lib.has_value());
        auto w = LibraryTesting::writer(*(*lib));
        // The access code is stored twice, in its own column and inside the settings, and the
        // second album has settings that are not valid JSON.
        exec(*w,
             "INSERT INTO vfolders(id, name, created_ms) VALUES(1, 'private', 0);"
             "INSERT INTO vfolder_locks(vfolder_id, hash, unlocked) VALUES(1, 'h', 1);"
             "INSERT INTO dorsk_albums(id, server_url, title, access_code, settings_json, created_ms) VALUES"
             "(1, 's', 'a', 'secret', '{\"album\":{\"accessCode\":\"1234\",\"x\":1}}', 0),"
             "(2, 's', 'b', NULL, 'not json {', 0);");
    }
    auto lib = Library::open_deferred(file);
    ASSERT_TRUE(lib.has_value());
    auto w = LibraryTesting::writer(*(*lib));
    // The folder was left unlocked with 1; the opening sets it back to 0, so an unlocked state
    // does not outlast the session.
    EXPECT_EQ(query_int(*w, "SELECT unlocked FROM vfolder_locks"), 0);
    EXPECT_EQ(query_int(*w, "SELECT count(*) FROM dorsk_albums WHERE access_code IS NOT NULL"), 0);
    // Only accessCode is taken out of the nested object and x stays. Text that does not parse is
    // left as it was and must not make the opening fail.
    EXPECT_EQ(query_texts(*w, "SELECT settings_json FROM dorsk_albums ORDER BY id"),
              (std::vector<std::string>{"{\"album\":{\"x\":1}}", "not json {"}));
}

// A library as version 7 left it: its regions keyed by the client's id alone, the twin table as the
// opening made it then. Every row comes through, each region with the album photo it belongs to.
TEST(LibraryMigrate, RegionsOfVersionSevenKeepEveryRow) {
    kesta::TempDir dir;
    const auto file = dir / "library.sqlite";
    {
        Connection conn = file_at_version(file, 7);
        // file_at_version does not supply these two tables here, so they are created by hand with
        // the old key of remote_id and item_id, without a photo column.
        exec(conn, R"sql(
CREATE TABLE IF NOT EXISTS dorsk_photo_twins (
  photo_id INTEGER NOT NULL REFERENCES dorsk_photos(id) ON DELETE CASCADE,
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  base_rating INTEGER, applied_rating INTEGER, applied_picked INTEGER NOT NULL DEFAULT 0,
  applied_label TEXT, applied_tags_json TEXT NOT NULL DEFAULT '[]',
  note_comment_id INTEGER REFERENCES comments(id) ON DELETE SET NULL,
  applied_note TEXT NOT NULL DEFAULT '', PRIMARY KEY(photo_id, item_id)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS dorsk_twin_regions (
  remote_id TEXT NOT NULL,
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  album_id INTEGER NOT NULL REFERENCES dorsk_albums(id) ON DELETE CASCADE,
  comment_id INTEGER REFERENCES comments(id) ON DELETE SET NULL,
  x REAL NOT NULL, y REAL NOT NULL, w REAL NOT NULL, h REAL NOT NULL,
  shape TEXT NOT NULL DEFAULT 'ellipse', note TEXT NOT NULL DEFAULT '', author TEXT,
  first_seq INTEGER NOT NULL, last_seq INTEGER NOT NULL, removed INTEGER NOT NULL DEFAULT 0,
  updated_ms INTEGER NOT NULL, PRIMARY KEY(remote_id, item_id)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_dorsk_twin_regions_item ON dorsk_twin_regions(item_id);
)sql");
        exec(conn, kFolder);
        // Photo 10 of album 1 holds item 1, photo 11 of album 3 holds item 2, and item 3 is a twin
        // of photo 10. So r1 belongs to photo 10 and r2 to photo 11, while r9 names album 1 with
        // item 2, a pair that no photo has. r2 also has no comment and is marked removed, which
        // shows that such rows are carried over too.
        exec(conn, R"sql(
INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms) VALUES
  (1, 1, 'a.jpg', 'a.jpg', 'jpg', 1, 0, 0), (2, 1, 'b.jpg', 'b.jpg', 'jpg', 1, 0, 0),
  (3, 1, 'c.jpg', 'c.jpg', 'jpg', 1, 0, 0);
INSERT INTO comments(id, item_id, text, x, y, w, h, created_ms) VALUES
  (1, 1, 'r1', 0.1, 0.1, 0.2, 0.2, 0), (2, 2, 'r2', 0.3, 0.3, 0.2, 0.2, 0), (4, 3, 't', 0, 0, 1, 1, 0);
INSERT INTO dorsk_albums(id, server_url, title, settings_json, created_ms) VALUES
  (1, 's', 'Cưới An', '{}', 0), (3, 's', 'Cưới Lan', '{}', 0);
INSERT INTO dorsk_photos(id, album_id, item_id, quick_hash, file_name, sort_order, updated_ms) VALUES
  (10, 1, 1, 'qa', 'a.jpg', 0, 0), (11, 3, 2, 'qb', 'b.jpg', 0, 0);
INSERT INTO dorsk_photo_twins(photo_id, item_id) VALUES(10, 3);
INSERT INTO dorsk_regions(remote_id, album_id, item_id, comment_id, comment_created, x, y, w, h, shape,
  note, author, first_seq, last_seq, removed, updated_ms) VALUES
  ('r1', 1, 1, 1, 1, 0.1, 0.1, 0.2, 0.2, 'rect', 'mịn da', 'Lan', 1, 2, 0, 5),
  ('r2', 3, 2, NULL, 1, 0.3, 0.3, 0.2, 0.2, 'ellipse', '', NULL, 1, 1, 1, 6),
  ('r9', 1, 2, 2, 1, 0.5, 0.5, 0.1, 0.1, 'ellipse', 'x', NULL, 2, 3, 0, 7);
INSERT INTO dorsk_twin_regions(remote_id, item_id, album_id, comment_id, x, y, w, h, shape, note, author,
  first_seq, last_seq, removed, updated_ms) VALUES('r1', 3, 1, 4, 0, 0, 1, 1, 'rect', 'n', 'Lan', 1, 1, 0, 8);
)sql");
    }
    auto lib = Library::open_deferred(file);
    ASSERT_TRUE(lib.has_value()) << lib.error().text();
    auto w = LibraryTesting::writer(*(*lib));
    EXPECT_EQ(query_int(*w, "PRAGMA user_version"), 8);
    // Lists the columns both region tables share, so one expression reads either. A NULL would
    // turn the whole joined line into NULL, hence the '-' for a missing photo, comment or author.
    const std::string columns =
        "ifnull(photo_id,'-') || '|' || remote_id || '|' || album_id || '|' || "
        "item_id || '|' || ifnull(comment_id,'-') || '|' || x || ',' || y || ',' || "
        "w || ',' || h || '|' || shape || '|' || note || '|' || ifnull(author,'-') || "
        "'|' || first_seq || '..' || last_seq || '|' || removed || '|' || updated_ms";
    // r9 lies on an item no photo of its album holds (the old key moved it there): kept, without a photo.
    EXPECT_EQ(query_texts(*w, "SELECT " + columns +
                                  " || '|' || comment_created FROM dorsk_regions ORDER BY "
                                  "remote_id"),
              (std::vector<std::string>{"10|r1|1|1|1|0.1,0.1,0.2,0.2|rect|mịn da|Lan|1..2|0|5|1",
                                        "11|r2|3|2|-|0.3,0.3,0.2,0.2|ellipse||-|1..1|1|6|1",
                                        "-|r9|1|2|2|0.5,0.5,0.1,0.1|ellipse|x|-|2..3|0|7|1"}));
    // No photo holds item 3 directly, so photo 10 must have been found through dorsk_photo_twins.
    // The zeros and ones print as 0.0 and 1.0 because the columns are REAL.
    EXPECT_EQ(query_texts(*w, "SELECT " + columns + " FROM dorsk_twin_regions"),
              (std::vector<std::string>{"10|r1|1|3|4|0.0,0.0,1.0,1.0|rect|n|Lan|1..1|0|8"}));
    // The same client id again in another album's photo is a region of its own.
    exec(*w, "INSERT INTO dorsk_regions(remote_id, album_id, photo_id, item_id, x, y, w, h, first_seq, "
             "last_seq, updated_ms) VALUES('r1', 3, 11, 2, 0, 0, 1, 1, 1, 1, 0)");
    // With remote_id alone as the key, the second 'r1' would have been rejected; now the photo is
    // part of what tells regions apart, 10 for one and 11 for the other.
    EXPECT_EQ(query_int(*w, "SELECT count(*) FROM dorsk_regions WHERE remote_id='r1'"), 2);
}
