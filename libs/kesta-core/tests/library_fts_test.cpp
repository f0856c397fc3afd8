/*
 * Checks the folded search texts in items_fts, which refresh_fts writes for one item and
 * rebuild_fts for all of them. SetUp opens a library, takes the writer connection for the whole
 * test and inserts two items with SQL, so the tests call the index functions themselves before
 * they read it. row_of joins the folded columns of a row into one line for comparison. The rebuilt
 * rows are held against those that refresh wrote, so both ways of filling the index have to agree.
 */
#include "core_support.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/fts.hpp"
#include "kesta/core/library.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

class LibraryFts : public ::testing::Test {
protected:
    void SetUp() override {
        auto lib = Library::open_deferred(dir / "library.sqlite");
        ASSERT_TRUE(lib.has_value()) << lib.error().text();
        lib_ = std::move(*lib);
        // The writer can be taken only once the library is open, hence the optional that is filled
        // here.
        writer_.emplace(LibraryTesting::writer(*lib_));
        // Item 1 has a NULL title and neither tags nor comments; item 2 has two tags and two
        // comments but an empty note and url. Between them, each text source is seen both filled
        // and empty.
        exec(conn(),
             "INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, '/p', 'p', 0);"
             "INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, title, note,"
             " url) VALUES(1, 1, 'a', 'Cô Dâu.JPG', 'jpg', 1, 0, 0, NULL, 'Ghi chú', 'https://Ví.dụ/'),"
             "(2, 1, 'b', 'b.jpg', 'jpg', 1, 0, 0, 'Tiêu Đề', '', '');"
             "INSERT INTO tags(id, name) VALUES(1, 'Cưới'), (2, 'Đà Lạt');"
             "INSERT INTO item_tags(item_id, tag_id) VALUES(2, 1), (2, 2);"
             "INSERT INTO comments(item_id, text, created_ms, source) VALUES(2, 'Đẹp quá', 0, 'local'),"
             "(2, 'Khách CHỌN', 0, 'dorsk');");
    }
    Connection& conn() { return **writer_; }
    std::vector<std::string> row_of(std::int64_t id) {
        // In SQL, joining with NULL gives NULL, so the expected line appears only if refresh
        // stored empty text, not NULL, for what an item lacks.
        return query_texts(conn(),
                           "SELECT name_folded || '|' || title_folded || '|' || note_folded || '|' || "
                           "tags_folded || '|' || url_folded || '|' || comments_folded FROM items_fts "
                           "WHERE rowid=" +
                               std::to_string(id));
    }

    // Members are destroyed in reverse order: the writer goes first, then the library, then the
    // directory with the file. Another order of declaration would change that.
    kesta::TempDir dir;
    std::shared_ptr<Library> lib_;
    std::optional<LibraryTesting::WriterLock> writer_;
};

} // namespace

TEST_F(LibraryFts, RefreshWritesFoldedTexts) {
    ASSERT_TRUE(refresh_fts(conn(), 1).has_value());
    ASSERT_TRUE(refresh_fts(conn(), 2).has_value());
    // Case and accents are both folded, 'Cô Dâu.JPG' to 'co dau.jpg', and the NULL title leaves
    // nothing between its bars.
    EXPECT_EQ(row_of(1), (std::vector<std::string>{"co dau.jpg||ghi chu||https://vi.du/|"}));
    // Tags in query order; client comments count like local ones.
    EXPECT_EQ(row_of(2), (std::vector<std::string>{"b.jpg|tieu de||cuoi da lat||dep qua khach chon"}));
}

TEST_F(LibraryFts, RefreshReplacesTheRowAndDropsVanishedItems) {
    ASSERT_TRUE(refresh_fts(conn(), 1).has_value());
    ASSERT_TRUE(refresh_fts(conn(), 1).has_value());
    EXPECT_EQ(query_int(conn(), "SELECT count(*) FROM items_fts WHERE rowid=1"), 1);

    // There is no item 99, so refreshing that id has to remove the row and still report success.
    exec(conn(), "INSERT INTO items_fts(rowid, name_folded) VALUES(99, 'stale')");
    ASSERT_TRUE(refresh_fts(conn(), 99).has_value());
    EXPECT_EQ(query_int(conn(), "SELECT count(*) FROM items_fts WHERE rowid=99"), 0);
}

TEST_F(LibraryFts, RefreshReusesCachedStatements) {
    ASSERT_TRUE(refresh_fts(conn(), 1).has_value());
    // The first refresh fills the statement cache. Ten more for another item must add nothing,
    // which holds only if the id is bound as a parameter: an id written into the SQL would make a
    // new statement for item 2.
    const auto cached = conn().cached_statements();
    EXPECT_GE(cached, 5u);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(refresh_fts(conn(), 2).has_value());
    EXPECT_EQ(conn().cached_statements(), cached);
}

TEST_F(LibraryFts, RebuildMatchesRefreshAndIsSearchable) {
    ASSERT_TRUE(refresh_fts(conn(), 1).has_value());
    ASSERT_TRUE(refresh_fts(conn(), 2).has_value());
    auto one = row_of(1), two = row_of(2);
    // This row belongs to no item, so the count of 2 after the rebuild shows that old rows are
    // cleared and not just overwritten.
    exec(conn(), "INSERT INTO items_fts(rowid, name_folded) VALUES(99, 'stale')");
    // The transaction is opened and committed by the caller, and rebuild_fts has to work inside
    // it.
    exec(conn(), "BEGIN");
    ASSERT_TRUE(rebuild_fts(conn()).has_value());
    exec(conn(), "COMMIT");
    EXPECT_EQ(query_int(conn(), "SELECT count(*) FROM items_fts"), 2);
    EXPECT_EQ(row_of(1), one);
    EXPECT_EQ(row_of(2), two);
    // A folded prefix term finds the Vietnamese text.
    EXPECT_EQ(query_int(conn(), "SELECT rowid FROM items_fts WHERE items_fts MATCH '\"da\"* \"lat\"*'"), 2);
    // The rowid in the index is the item id; "dau" is found in item 1's name, "co dau.jpg".
    EXPECT_EQ(query_int(conn(), "SELECT rowid FROM items_fts WHERE items_fts MATCH '\"dau\"*'"), 1);
}

TEST_F(LibraryFts, FailureIsSqliteKind) {
    // Without the table the refresh fails inside SQLite, and the error has to carry SQLite's own
    // message and not just a kind.
    exec(conn(), "DROP TABLE items_fts");
    auto r = refresh_fts(conn(), 1);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Sqlite);
    EXPECT_NE(r.error().text().find("no such table: items_fts"), std::string::npos);
}
