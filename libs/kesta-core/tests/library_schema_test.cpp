#include "core_support.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

// The table name is spliced into the SQL text, so this suits plain names such as the ones in this
// file. cid is the column's position, which makes the result follow the declaration order. An
// unknown table gives no rows and so an empty list, which shows up as a mismatch instead of an SQL
// error. Hidden columns, such as those FTS5 adds to its tables, are not reported by table_info.
std::vector<std::string> columns_of(Connection& conn, const std::string& table) {
    return query_texts(conn, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
}

// Members are destroyed in reverse order of declaration: the writer lock goes first, then the
// library, then the directory with the database file. Moving dir below the others would remove the
// files while the library still has them open.
class LibrarySchema : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so conn() is not reached with an empty
    // writer_.
    void SetUp() override {
        auto lib = Library::open_deferred(dir / "library.sqlite");
        ASSERT_TRUE(lib.has_value()) << lib.error().text();
        lib_ = std::move(*lib);
        // The lock needs an open library, which does not exist yet when the fixture is
        // constructed; the optional lets it be filled in afterwards. It stays held until teardown.
        writer_.emplace(LibraryTesting::writer(*lib_));
    }
    // The first dereference opens the optional, the second goes from the lock to its connection.
    // It is valid once SetUp has run through.
    Connection& conn() { return **writer_; }

    kesta::TempDir dir;
    std::shared_ptr<Library> lib_;
    std::optional<LibraryTesting::WriterLock> writer_;
};

} // namespace

// Compares in both directions: the loop finds a listed table whose columns differ, and the set
// comparison at the end finds a table that is not listed. Columns are compared by position, so
// moving one fails just as removing one does.
TEST_F(LibrarySchema, TablesHaveTheirColumnsInOrder) {
    // Keyed by table name, with the columns in declaration order. items_fts belongs here too,
    // since SQLite records a virtual table with type 'table'.
    const std::map<std::string, std::vector<std::string>> expected = {
        {"folders",
         {"id", "path", "name", "added_at_ms", "kind", "volume_key", "volume_kind", "volume_name"}},
        {"items",
         {"id",
          "folder_id",
          "rel_path",
          "name",
          "ext",
          "size",
          "mtime_ms",
          "dev",
          "inode",
          "file_id",
          "quick_hash",
          "width",
          "height",
          "rating",
          "label",
          "missing",
          "added_at_ms",
          "title",
          "note",
          "url",
          "trashed_at_ms",
          "viewed_at_ms",
          "palette_json",
          "import_id",
          "import_mtime",
          "created_ms",
          "path_key",
          "duration_ms",
          "camera",
          "companion_of",
          "read_failures",
          "media_checked",
          "xmp_mtime_ms",
          "lens",
          "focal_mm",
          "aperture",
          "shutter",
          "iso",
          "taken_at",
          "exif_checked",
          "primary_rgb"}},
        {"events", {"id", "item_id", "kind", "payload_json", "at_ms", "actor"}},
        {"items_fts",
         {"name_folded", "title_folded", "note_folded", "tags_folded", "url_folded", "comments_folded"}},
        {"tags", {"id", "name", "starred"}},
        {"item_tags", {"item_id", "tag_id"}},
        {"vfolders",
         {"id", "parent_id", "name", "sort_order", "description", "import_id", "created_ms", "color", "icon",
          "quick_access", "auto_tags", "show_subfolder_content"}},
        {"vfolder_items", {"vfolder_id", "item_id"}},
        {"settings", {"key", "value"}},
        {"tag_groups", {"id", "name", "color", "sort_order"}},
        {"tag_group_members", {"group_id", "tag_id"}},
        {"smart_folders", {"id", "parent_id", "name", "is_group", "rules_json", "sort_order", "created_ms"}},
        {"comments", {"id", "item_id", "text", "x", "y", "w", "h", "created_ms", "source"}},
        {"quick_access", {"kind", "target_id", "sort_order"}},
        {"item_phash", {"item_id", "hash", "mtime_ms"}},
        {"vfolder_locks", {"vfolder_id", "hash", "hint", "unlocked"}},
        {"purged_files", {"folder_id", "path_key", "at_ms"}},
        {"dorsk_albums",
         {"id", "remote_id", "server_url", "title", "slug", "url", "access_code", "settings_json", "status",
          "last_seq", "last_sync_ms", "created_ms", "published_ms", "remote_deleted_ms", "cancelled_ms"}},
        {"dorsk_photos",
         {"id", "album_id", "item_id", "remote_id", "quick_hash", "file_name", "sort_order", "state", "error",
          "attempts", "variants_json", "base_rating", "applied_rating", "applied_picked", "applied_label",
          "applied_tags_json", "note_comment_id", "applied_note", "updated_ms"}},
        {"dorsk_regions",
         {"remote_id", "album_id", "photo_id", "item_id", "comment_id", "comment_created", "x", "y", "w", "h",
          "shape", "note", "author", "first_seq", "last_seq", "removed", "updated_ms"}},
        {"dorsk_rounds",
         {"album_id", "seq", "client_name", "general_note", "picked_count", "extra_count", "extra_amount",
          "submitted_ms", "fetched_ms", "applied_ms", "snapshot_json", "report_json"}},
        {"dorsk_photo_twins",
         {"photo_id", "item_id", "base_rating", "applied_rating", "applied_picked", "applied_label",
          "applied_tags_json", "note_comment_id", "applied_note"}},
        {"dorsk_twin_regions",
         {"remote_id", "item_id", "album_id", "photo_id", "comment_id", "x", "y", "w", "h", "shape", "note",
          "author", "first_seq", "last_seq", "removed", "updated_ms"}},
        {"dorsk_finals",
         {"id", "album_id", "rel_dir", "file_key", "item_id", "source_item_id", "remote_id", "version",
          "sent_hash", "sent_ms", "client_state", "updated_ms"}},
        {"dorsk_done", {"album_id", "key", "done_ms"}},
        {"dorsk_seen", {"album_id", "keys_json"}},
    };
    EXPECT_EQ(query_int(conn(), "PRAGMA user_version"), 8);
    // This checks the list above and not the database; together with the loop below it fixes the
    // real table at 41 columns as well. The command line test repeats the number.
    EXPECT_EQ(expected.at("items").size(), 41u);
    // Each table gets its own expectation, so one run reports the mismatches of several tables,
    // named by the streamed key.
    for (const auto& [table, cols] : expected)
        EXPECT_EQ(columns_of(conn(), table), cols) << table;

    // No table beyond these (FTS5 shadow tables aside).
    auto tables = query_texts(conn(), "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE "
                                      "'items_fts_%' ORDER BY name");
    // The pattern 'items_fts_%' asks for at least one character after "items_fts", so the shadow
    // tables drop out while items_fts itself stays. SQLite's internal tables are not filtered: an
    // AUTOINCREMENT column would bring in sqlite_sequence and fail the comparison.
    std::set<std::string> names(tables.begin(), tables.end());
    std::set<std::string> want;
    for (const auto& [table, cols] : expected)
        want.insert(table);
    // Sets take the order of rows out of the comparison. An extra table and a missing one both
    // fail.
    EXPECT_EQ(names, want);
}

// Names are compared for the whole set of indexes, but key columns, uniqueness and the partial
// flag just for a few. Changing the columns of another index goes unnoticed here.
TEST_F(LibrarySchema, IndexesAndTriggers) {
    const std::set<std::string> expected = {"idx_items_name",
                                            "idx_items_mtime",
                                            "idx_items_size",
                                            "idx_items_rating",
                                            "idx_items_ext",
                                            "idx_items_folder",
                                            "idx_items_fileid",
                                            "idx_events_item",
                                            "idx_items_import",
                                            "idx_items_added",
                                            "idx_items_title",
                                            "idx_items_trashed",
                                            "idx_items_viewed",
                                            "idx_item_tags_tag",
                                            "idx_vfolders_parent",
                                            "idx_vfi_item",
                                            "idx_items_pathkey",
                                            "idx_items_camera",
                                            "idx_items_companion",
                                            "idx_items_qhash",
                                            "idx_tgm_tag",
                                            "idx_smart_parent",
                                            "idx_comments_item",
                                            "idx_items_lens",
                                            "idx_items_iso",
                                            "idx_items_exif_todo",
                                            "idx_dorsk_photos_item",
                                            "idx_dorsk_photos_state",
                                            "idx_dorsk_photos_qhash",
                                            "idx_dorsk_regions_item",
                                            "idx_items_unchecked",
                                            "idx_dorsk_photo_twins_item",
                                            "idx_dorsk_twin_regions_item",
                                            "idx_dorsk_finals_item",
                                            "idx_perf_created",
                                            "idx_perf_dimensions",
                                            "idx_perf_duration"};
    // SQLite builds automatic indexes for UNIQUE and PRIMARY KEY constraints and stores no SQL for
    // them. The NULL test leaves those out, so the result holds just the indexes made by CREATE
    // INDEX.
    auto got = query_texts(conn(), "SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL");
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected);

    // Key columns of a few that are easy to get wrong.
    EXPECT_EQ(query_texts(conn(), "SELECT name FROM pragma_index_info('idx_items_fileid') ORDER BY seqno"),
              (std::vector<std::string>{"dev", "inode", "size"}));
    // seqno gives the position within the key. The order matters because a search can use an index
    // from its leading column: with tag_id first it serves looking up the items of a tag.
    EXPECT_EQ(query_texts(conn(), "SELECT name FROM pragma_index_info('idx_item_tags_tag') ORDER BY seqno"),
              (std::vector<std::string>{"tag_id", "item_id"}));
    EXPECT_EQ(
        query_int(conn(), "SELECT \"unique\" FROM pragma_index_list('items') WHERE name='idx_items_import'"),
        1);
    // partial is 1 for an index with a WHERE clause. SQLite uses such an index just for queries
    // whose own condition implies that clause, so losing or changing the clause changes which
    // queries profit.
    EXPECT_EQ(
        query_int(conn(), "SELECT partial FROM pragma_index_list('items') WHERE name='idx_items_unchecked'"),
        1);

    // The whole list is compared, so a further trigger has to be added here. Their names are
    // sorted, which is why the smart one stands before the vfolder one.
    auto triggers = query_texts(conn(), "SELECT name FROM sqlite_master WHERE type='trigger' ORDER BY name");
    EXPECT_EQ(triggers, (std::vector<std::string>{"trg_qa_smart_del", "trg_qa_vfolder_del"}));

    // The tables kept without row ids.
    for (const char* t : {"item_tags", "vfolder_items", "settings", "tag_group_members", "purged_files",
                          "dorsk_rounds", "dorsk_photo_twins", "dorsk_done"})
        EXPECT_EQ(query_int(conn(),
                            std::string("SELECT sql LIKE '%WITHOUT ROWID%' FROM sqlite_master WHERE name='") +
                                t + "'"),
                  1)
            << t;
    // The counterpart to the loop above: quick_access keeps its row ids. Both checks match the
    // text of the stored CREATE statement, where LIKE gives 1 or 0, so the words must stand there
    // with a single space between them.
    EXPECT_EQ(
        query_int(conn(), "SELECT sql LIKE '%WITHOUT ROWID%' FROM sqlite_master WHERE name='quick_access'"),
        0);
}

// The statements build on each other over one connection, so their order counts. Refusals go
// through execute_batch, whose result can be examined, while plain set-up goes through exec.
TEST_F(LibrarySchema, Constraints) {
    exec(conn(), "INSERT INTO tags(name) VALUES('Wedding')");
    // Tag names are unique without regard to ASCII case, so the second spelling of the same word
    // is refused.
    EXPECT_FALSE(conn().execute_batch("INSERT INTO tags(name) VALUES('wEDDING')").has_value());
    exec(conn(), "INSERT INTO tags(name) VALUES('Đà')");
    exec(conn(), "INSERT INTO tags(name) VALUES('đà')"); // NOCASE folds ASCII only

    auto bad_kind = conn().execute_batch("INSERT INTO quick_access(kind, target_id) VALUES('folder', 1)");
    ASSERT_FALSE(bad_kind.has_value());
    // Looking at the message makes sure the kind was refused by the CHECK, and not the row for
    // some other reason such as a missing value.
    EXPECT_NE(bad_kind.error().text().find("CHECK constraint failed"), std::string::npos);

    // The ids are given explicitly so that the quick_access rows below can point at them: 5 for
    // the smart folder, 6 for the virtual folder.
    exec(conn(), "INSERT INTO smart_folders(id, name, created_ms) VALUES(5, 's', 0)");
    exec(conn(), "INSERT INTO vfolders(id, name, created_ms) VALUES(6, 'v', 0)");
    exec(conn(), "INSERT INTO quick_access(kind, target_id) VALUES('smart', 5), ('vfolder', 6)");
    exec(conn(), "DELETE FROM smart_folders WHERE id=5");
    // Deleting smart folder 5 takes its shortcut along and leaves the one for the virtual folder.
    // The next delete then empties the table.
    EXPECT_EQ(query_texts(conn(), "SELECT kind FROM quick_access"), (std::vector<std::string>{"vfolder"}));
    exec(conn(), "DELETE FROM vfolders WHERE id=6");
    EXPECT_EQ(query_int(conn(), "SELECT count(*) FROM quick_access"), 0);

    // Items refer to a folder, so row 1 has to exist before the inserts below.
    exec(conn(), "INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, '/p', 'p', 0)");
    // The first placeholder stands inside SQL quotes and takes a bare path. The second has none,
    // so that the caller can pass either NULL or a text with its own quotes.
    const std::string item = "INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, "
                             "import_id) VALUES(1, '{}', 'n', 'jpg', 1, 0, 0, {})";
    // Each replace takes the first "{}" still present, so the path must be filled in before the
    // import id and must not itself contain "{}". insert("c", "'x1'") ends in VALUES(1, 'c', 'n',
    // 'jpg', 1, 0, 0, 'x1').
    auto insert = [&](const std::string& rel, const std::string& import) {
        std::string sql = item;
        sql.replace(sql.find("{}"), 2, rel);
        sql.replace(sql.find("{}"), 2, import);
        return conn().execute_batch(sql);
    };
    EXPECT_TRUE(insert("a", "NULL").has_value());
    // A second NULL import_id is accepted, because SQLite treats NULLs in a unique index as
    // different from one another. Items without an import id therefore don't get in each other's
    // way.
    EXPECT_TRUE(insert("b", "NULL").has_value());
    EXPECT_TRUE(insert("c", "'x1'").has_value());
    // The path "d" is new, so the refusal can come just from the import id that "c" already has.
    EXPECT_FALSE(insert("d", "'x1'").has_value());
    EXPECT_FALSE(insert("a", "NULL").has_value()); // UNIQUE(folder_id, rel_path)

    // Deleting a folder cascades to its items.
    exec(conn(), "DELETE FROM folders WHERE id=1");
    // Rows a, b and c were in the table before the delete. SQLite cascades only on a connection
    // with foreign_keys switched on, so this also shows that the writer has it on.
    EXPECT_EQ(query_int(conn(), "SELECT count(*) FROM items"), 0);
}

// Uses no fixture, because the fixture would hold the library open while the tool reads the file.
TEST(LibrarySchemaCli, NewLibraryAsTheCommandLineToolSeesIt) {
    kesta::TempDir dir;
    // Neither a nor b exists in the new directory, so opening the library has to create the
    // parents as well.
    const auto file = dir / "a" / "b" / "new.sqlite";
    {
        // The inner scope ends the library's life before the tool starts, so what the tool reads
        // comes from the file and not from state held by this process.
        auto lib = Library::open_deferred(file);
        ASSERT_TRUE(lib.has_value()) << lib.error().text();
    }
    // Both settings live in the database file, which is why another process can see them. The tool
    // prints one line per statement.
    EXPECT_EQ(sqlite3_cli(file, "PRAGMA user_version; PRAGMA journal_mode;"), "8\nwal");
    EXPECT_EQ(sqlite3_cli(file, "SELECT count(*) FROM pragma_table_info('items')"), "41");
    // The inner query sorts by cid before group_concat joins the names, as the aggregate is given
    // no order of its own. The expected text is the items list of the first test once more and has
    // to change along with it.
    EXPECT_EQ(
        sqlite3_cli(file, "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('items') "
                          "ORDER BY cid)"),
        "id,folder_id,rel_path,name,ext,size,mtime_ms,dev,inode,file_id,quick_hash,width,height,rating,label,"
        "missing,added_at_ms,title,note,url,trashed_at_ms,viewed_at_ms,palette_json,import_id,import_mtime,"
        "created_ms,path_key,duration_ms,camera,companion_of,read_failures,media_checked,xmp_mtime_ms,lens,"
        "focal_mm,aperture,shutter,iso,taken_at,exif_checked,primary_rgb");
}
