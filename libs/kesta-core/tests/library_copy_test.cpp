// Library files from outside: the checks before anything trusts them, and the copy that brings
// one into the libraries folder. The source file is never changed, whatever the outcome.
#include "kesta/core/library_testing.hpp"
#include "kesta/core/library_copy.hpp"

#include "core_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace kesta;
using namespace kesta::core;
using kesta::core::testing::exec;
using kesta::core::testing::file_at_version;
using kesta::core::testing::raw_connection;
using kesta::core::testing::sqlite3_cli;

namespace {

namespace fs = std::filesystem;

// Reads in binary mode, so a comparison before and after a call notices a change in any byte, the
// SQLite header included.
std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A closed library file with one folder and one item, made by the normal opening.
fs::path make_library(const fs::path& file) {
    auto lib = Library::open(file);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so compiles
    // only in a function returning void.
    EXPECT_TRUE(lib.has_value()) << (lib ? "" : lib.error().text());
    {
        // The inner scope gives the writer back before the library itself goes. The item's
        // folder_id 1 relies on the folder being the first row of a new file.
        auto w = LibraryTesting::writer(*(*lib));
        EXPECT_TRUE(
            w->execute_batch("INSERT INTO folders(path, name, added_at_ms) VALUES('/photos', 'photos', 0);"
                             "INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, "
                             "added_at_ms) VALUES(1, 'a.jpg', 'a.jpg', 'jpg', 1, 0, 0);"));
    }
    return file;
}

// Runs SQL on a closed file through a plain connection, as another program would.
void alter(const fs::path& file, const std::string& sql) {
    // The connection ends with this function, so the caller reads the file with the change already
    // in it.
    Connection conn = raw_connection(file);
    exec(conn, sql);
}

// Each test gets its own directory, with the libraries folder present and dest not yet there. dest
// is built from dir, so dir has to be declared first.
struct LibraryCopy : ::testing::Test {
    TempDir dir;
    fs::path dest = dir / "libraries" / "Copy.sqlite";
    void SetUp() override { fs::create_directories(dest.parent_path()); }
};

} // namespace

TEST_F(LibraryCopy, CopiesTheContentAndBringsItToTheCurrentSchema) {
    // A library of schema version 4 with our own quick-access triggers in it.
    const fs::path source = dir / "old.sqlite";
    {
        // The scope closes this connection before the bytes are taken below; otherwise closing it
        // could still change the file after the snapshot.
        Connection conn = file_at_version(source, 4);
        exec(conn, "INSERT INTO folders(path, name, added_at_ms) VALUES('/p', 'p', 0)");
    }
    const std::string before = bytes_of(source);

    auto r = copy_library_db(source, dest);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    // The copy goes from version 4 to 8 while the folder row stays. Two triggers in the result
    // show that the library's own ones do not trip the check for foreign triggers.
    EXPECT_EQ(sqlite3_cli(dest, "PRAGMA user_version"), "8");
    EXPECT_EQ(sqlite3_cli(dest, "SELECT path FROM folders"), "/p");
    EXPECT_EQ(sqlite3_cli(dest, "SELECT count(*) FROM sqlite_master WHERE type='trigger'"), "2");
    // Together with the version still being 4, equal bytes show that the migration ran on the copy
    // and not on the source.
    EXPECT_EQ(bytes_of(source), before);
    EXPECT_EQ(sqlite3_cli(source, "PRAGMA user_version"), "4");

    // A current library passes as it is.
    const fs::path current = make_library(dir / "current.sqlite");
    ASSERT_TRUE(copy_library_db(current, dir / "libraries" / "Two.sqlite"));
    EXPECT_EQ(sqlite3_cli(dir / "libraries" / "Two.sqlite", "SELECT name FROM items"), "a.jpg");
}

TEST_F(LibraryCopy, NeverWritesOverAnExistingDestination) {
    const fs::path source = make_library(dir / "s.sqlite");
    { std::ofstream(dest) << "mine"; }
    // The destination holds plain text and no database, so the refusal has to rest on the file
    // being there and not on what is in it.
    auto r = copy_library_db(source, dest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "invalid argument: destination exists");
    EXPECT_EQ(bytes_of(dest), "mine");

    // A dangling link too: SQLite would create the file where it points.
    const fs::path link = dir / "libraries" / "Link.sqlite";
    // fs::exists follows links and answers false for a dangling one, so a check built on it alone
    // would take this destination for free.
    fs::create_symlink(dir / "elsewhere.sqlite", link);
    r = copy_library_db(source, link);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "invalid argument: destination exists");
    EXPECT_FALSE(fs::exists(dir / "elsewhere.sqlite"));
}

TEST_F(LibraryCopy, RefusesWhatIsNotASafeLibraryAndLeavesSourceAndDestinationAlone) {
    // make builds the bad file at the path it is given, and text is the full message expected from
    // the check and from the copy alike.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::string text;
    };
    const Case cases[] = {
        {"an empty database", [](const fs::path& f) { alter(f, "CREATE TABLE t(x)"); },
         "invalid argument: not a Zelvik Ateln library"},
        {"a versioned database without the library tables",
         [](const fs::path& f) {
             // A version in the supported range and tables named items and folders are not enough
             // to pass; these two have only a column x.
             alter(f, "CREATE TABLE items(x); CREATE TABLE folders(x); PRAGMA user_version=5");
         },
         "invalid argument: not a Zelvik Ateln library"},
        {"a newer schema",
         [](const fs::path& f) {
             make_library(f);
             // make_library leaves the file at version 8, so 9 is the first number that has to be
             // refused. The schema itself is unchanged, which leaves the number as the only
             // reason.
             alter(f, "PRAGMA user_version=9");
         },
         "database schema version 9 is newer than this app supports"},
        {"a trigger of someone else's",
         [](const fs::path& f) {
             make_library(f);
             // Triggers travel with the file and fire on later writes: with this one in place, the
             // first update of an item would empty the folders table.
             alter(f, "CREATE TRIGGER wipe AFTER UPDATE ON items BEGIN DELETE FROM folders; END");
         },
         "invalid argument: library has a trigger that is not its own: wipe"},
        {"one of our trigger names with another body",
         [](const fs::path& f) {
             make_library(f);
             // The name is one the library uses itself, so comparing names would let it through;
             // the refusal depends on the body being compared too.
             alter(f, "DROP TRIGGER trg_qa_smart_del; CREATE TRIGGER trg_qa_smart_del AFTER DELETE ON "
                      "smart_folders BEGIN DELETE FROM items; END");
         },
         "invalid argument: library has a trigger that is not its own: trg_qa_smart_del"},
        {"a view",
         [](const fs::path& f) {
             make_library(f);
             alter(f, "CREATE VIEW v AS SELECT * FROM items");
         },
         "invalid argument: library has a view that is not its own: v"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path source = dir / fmt::format("case{}.sqlite", n);
        // n moves on only after its second use, so source and target of a case carry the same
        // number, such as case0.sqlite in both folders.
        const fs::path target = dir / "libraries" / fmt::format("case{}.sqlite", n++);
        c.make(source);
        const std::string before = bytes_of(source);

        // The check runs alone first and the copy after it on the same file. The same message from
        // both shows that copying goes through the same rules, and the byte comparison at the end
        // covers both calls.
        auto checked = check_outside_library(source);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().text(), c.text);

        auto r = copy_library_db(source, target);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.text);
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(bytes_of(source), before);
    }
}

TEST_F(LibraryCopy, DamagedAndForeignFilesFailWithTheStoreError) {
    const fs::path text = dir / "notes.sqlite";
    // The temporary stream is closed at the end of the statement, so all 4096 bytes are in the
    // file before the copy reads it. They have no SQLite header, hence an error of kind Sqlite and
    // not InvalidArgument.
    std::ofstream(text) << std::string(4096, 'x');
    auto r = copy_library_db(text, dest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Sqlite);
    EXPECT_FALSE(fs::exists(dest));

    // A library whose pages after the first were overwritten.
    const fs::path damaged = make_library(dir / "damaged.sqlite");
    {
        std::string b = bytes_of(damaged);
        // Makes sure there are more than 4096 bytes to overwrite after the part that is left
        // alone.
        ASSERT_GT(b.size(), 8192u);
        // The first 4096 bytes keep the header, so the file still looks like a database and the
        // damage is met only further in. The filler is the low byte of i * 7: offset 4096 gives 0,
        // 4097 gives 7.
        for (std::size_t i = 4096; i < b.size(); ++i)
            b[i] = static_cast<char>(i * 7);
        std::ofstream(damaged, std::ios::binary | std::ios::trunc) << b;
    }
    r = copy_library_db(damaged, dest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Sqlite) << r.error().text();
    EXPECT_FALSE(fs::exists(dest));

    // A source that does not exist is kind Io, apart from the Sqlite kind of a file that is there
    // but cannot be read as a database. dest is free again for this call because the two failures
    // before it left nothing there.
    r = copy_library_db(dir / "missing.sqlite", dest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
}

// The two refusals of a duplicate that must leave the disk as it was: a library already at the
// destination, and a source that SQLite opens but that was never made a library.
using CopyLibraryDb = LibraryCopy;

// The alias gives the fixture a second suite name, so this test runs as CopyLibraryDb with the
// same directory and dest.
TEST_F(CopyLibraryDb, KeepsAnExistingLibraryAtTheDestinationAndRefusesAFreshSqliteFile) {
    const fs::path source = make_library(dir / "s.sqlite");
    // taken is dest itself, now a complete library, so being a valid library does not make a
    // destination replaceable.
    const fs::path taken = make_library(dest);
    const std::string before = bytes_of(taken);
    auto r = copy_library_db(source, taken);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "invalid argument: destination exists");
    EXPECT_EQ(bytes_of(taken), before);

    // Created by SQLite and never written: no tables, user_version 0.
    const fs::path fresh = dir / "fresh.sqlite";
    { Connection conn = raw_connection(fresh); }
    // The file has to be there, or the refusal below could come from a missing source instead of
    // from its content.
    ASSERT_TRUE(fs::exists(fresh));
    const fs::path other = dir / "libraries" / "Fresh.sqlite";
    r = copy_library_db(fresh, other);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "invalid argument: not a Zelvik Ateln library");
    EXPECT_FALSE(fs::exists(other));
}
