/*
 * Checks the read-only way of opening a library file and the two queries that count tags and
 * folder items while leaving out the members of listed virtual folders. Each test first builds a
 * file through a writable library or a raw connection and closes that, then opens the same path
 * read-only and queries it. Queries borrow a reader connection from a pool inside the library, so
 * several tests also look at how many readers lie idle afterwards. Where a test claims that
 * nothing was written, it compares the bytes of the file before and after.
 */
#include "core_support.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library/tags.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened gives an empty
// string, just as an empty file does.
std::string ro_file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A closed library file of the current schema (no -wal beside it), then forced to `version`.
fs::path ro_library_file(const fs::path& dir, std::optional<std::int64_t> version = std::nullopt) {
    const fs::path file = dir / "library.sqlite";
    {
        // The library lives only in this block, so it is closed before the raw connection below
        // opens the file and before a caller reads its bytes.
        auto lib = Library::open_deferred(file);
        EXPECT_TRUE(lib.has_value());
    }
    if (version) {
        Connection conn = raw_connection(file);
        exec(conn, "PRAGMA user_version=" + std::to_string(*version));
    }
    return file;
}

// Gives null after recording a failure, because a helper that returns a value cannot use the fatal
// assertions. Callers therefore assert on the pointer before they use it.
std::shared_ptr<Library> open_ro(const fs::path& file) {
    auto lib = Library::open_read_only(file);
    EXPECT_TRUE(lib.has_value()) << lib.error().text();
    return lib ? std::move(*lib) : nullptr;
}

} // namespace

TEST(McpReadOnlyOpen, OnlyTheCurrentSchemaOpens) {
    // An empty error means the open must succeed. Otherwise the whole text is compared, so a
    // change of wording or of the current schema number has to be made here too.
    struct Case {
        std::optional<std::int64_t> version; // nullopt: an empty file
        std::string error;                   // empty: opens
    };
    const std::vector<Case> cases = {
        {8, ""},
        {6, "invalid argument: library schema v6 is older than v8: open it once in Zelvik Ateln to upgrade"},
        {9, "database schema version 9 is newer than this app supports"},
        {0, "invalid argument: library schema v0 is older than v8: open it once in Zelvik Ateln to upgrade"},
        {std::nullopt,
         "invalid argument: library schema v0 is older than v8: open it once in Zelvik Ateln to upgrade"},
    };
    for (const auto& c : cases) {
        kesta::TempDir dir;
        fs::path file = dir.path() / "library.sqlite";
        // Version 0 and nullopt differ on disk: the first file has all the tables with its version
        // number set to 0, the second has no bytes at all. Both must be reported as v0.
        if (c.version)
            file = ro_library_file(dir.path(), c.version);
        else
            std::ofstream(file).flush();
        const std::string before = ro_file_bytes(file);
        SCOPED_TRACE(c.version ? std::to_string(*c.version) : "empty");
        {
            // The block closes the library before the bytes are compared below, so a write made
            // while closing would be caught as well.
            auto lib = Library::open_read_only(file);
            if (c.error.empty()) {
                ASSERT_TRUE(lib.has_value()) << lib.error().text();
                EXPECT_TRUE((*lib)->read_only);
                EXPECT_EQ((*lib)->path, file);
                // Opening makes no pooled reader; the first query that needs one does.
                EXPECT_EQ(LibraryTesting::idle_readers(**lib), 0u);
                EXPECT_TRUE(LibraryTesting::online_flags(**lib).empty());
            } else {
                ASSERT_FALSE(lib.has_value());
                EXPECT_EQ(lib.error().text(), c.error);
            }
        }
        // Nothing migrated, no journal mode switched, no backup folder made.
        EXPECT_EQ(ro_file_bytes(file), before);
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_FALSE(entry.is_directory()) << entry.path();
    }
}

TEST(McpReadOnlyOpen, BadPathsFailAndCreateNothing) {
    kesta::TempDir dir;
    // The parent folder is missing too, so the check below also shows that opening does not create
    // directories on the way to the file.
    const fs::path missing = dir.path() / "none" / "library.sqlite";
    auto lib = Library::open_read_only(missing);
    ASSERT_FALSE(lib.has_value());
    EXPECT_EQ(lib.error().kind(), CoreError::Kind::Sqlite);
    EXPECT_FALSE(fs::exists(dir.path() / "none"));

    auto here = Library::open_read_only(dir.path() / "library.sqlite");
    ASSERT_FALSE(here.has_value());
    EXPECT_EQ(here.error().kind(), CoreError::Kind::Sqlite);
    EXPECT_FALSE(fs::exists(dir.path() / "library.sqlite"));

    // The length of 15 counts the zero byte: 3 for "lib", 1 for the zero and 11 for the rest.
    // Without it the string would end at "lib" and the test would try an ordinary missing file.
    auto nul = Library::open_read_only(fs::path(std::string("lib\0rary.sqlite", 15)));
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error().kind(), CoreError::Kind::Sqlite);

    // A name SQLite would read as a URI is only ever a file name here.
    auto uri = Library::open_read_only("file:" + (dir.path() / "x.sqlite?mode=memory").string());
    EXPECT_FALSE(uri.has_value());
}

TEST(McpReadOnlyOpen, EveryConnectionRefusesWrites) {
    kesta::TempDir dir;
    const fs::path file = ro_library_file(dir.path());
    const std::string before = ro_file_bytes(file);
    auto lib = open_ro(file);
    ASSERT_TRUE(lib);
    const std::string insert = "INSERT INTO tags(name) VALUES('x')";
    {
        // The writer connection and the pooled readers are opened separately, so each has to
        // refuse the insert by itself. The block gives the writer back before a reader is tried.
        auto w = LibraryTesting::writer(*lib);
        auto r = w->execute(insert);
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().text().find("attempt to write a readonly database"), std::string::npos)
            << r.error().text();
    }
    auto pooled = LibraryTesting::with_reader(*lib, [&](Connection& conn) { return conn.execute(insert); });
    ASSERT_FALSE(pooled.has_value());
    EXPECT_NE(pooled.error().text().find("attempt to write a readonly database"), std::string::npos)
        << pooled.error().text();
    // The reader went back to the pool after its failure.
    EXPECT_EQ(LibraryTesting::idle_readers(*lib), 1u);
    // Closing comes first so that the comparison also covers whatever closing might do to the
    // file.
    lib.reset();
    EXPECT_EQ(ro_file_bytes(file), before);
}

TEST(McpReadOnlyOpen, AReaderThatCannotBeMadeIsTheQuerysErrorAndNotPooled) {
    kesta::TempDir dir;
    const fs::path file = ro_library_file(dir.path());
    auto lib = open_ro(file);
    ASSERT_TRUE(lib);
    // The connection made by open_ro already holds the file, but a reader is opened by path on
    // demand and now finds nothing there. The query has to report that error, leave no broken
    // reader in the pool and not create the file anew.
    fs::remove(file);
    auto r = lib->tags().tags_outside({});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Sqlite);
    EXPECT_EQ(LibraryTesting::idle_readers(*lib), 0u);
    EXPECT_FALSE(fs::exists(file));
}

namespace {

// Folders A and B; virtual folders L1, L2 (listed as locked) and Open. Items:
//   a1 A, tags red+blue, in L1        a2 A, tag red, in L1 and Open
//   a3 A, tag apple                   b1 B, tag Banana, in L2
//   m missing, t trashed, c companion of a3, all in A with tag apple
struct OutsideFixture {
    TestLibrary t;
    std::int64_t A = 0, B = 0, L1 = 0, L2 = 0, Open = 0;
    std::map<std::string, std::int64_t> item;

    OutsideFixture() {
        A = t.add_folder("/A");
        B = t.add_folder("/B");
        auto tag = [&](const std::string& name) {
            t.exec("INSERT INTO tags(name) VALUES('" + name + "')");
            return t.query_int("SELECT id FROM tags WHERE name='" + name + "'");
        };
        auto vf = [&](const std::string& name) {
            t.exec("INSERT INTO vfolders(name, created_ms) VALUES('" + name + "', 0)");
            return t.query_int("SELECT max(id) FROM vfolders");
        };
        // Created in an order that is not alphabetical, so results sorted by name cannot come
        // about by following the ids.
        const auto blue = tag("blue"), red = tag("red"), banana = tag("Banana"), apple = tag("apple");
        L1 = vf("L1");
        L2 = vf("L2");
        Open = vf("Open");
        // Stores the id under its key at once, because a later item may refer to an earlier one:
        // "c" needs "a3" to be in the map already, or it would name item 0 as its still.
        auto add = [&](const std::string& key, ItemSpec spec, std::vector<std::int64_t> tags,
                       std::vector<std::int64_t> vfolders) {
            const auto id = t.add_item(spec);
            item[key] = id;
            for (auto tg : tags)
                t.exec("INSERT INTO item_tags(item_id, tag_id) VALUES(" + std::to_string(id) + "," +
                       std::to_string(tg) + ")");
            for (auto v : vfolders)
                t.exec("INSERT INTO vfolder_items(vfolder_id, item_id) VALUES(" + std::to_string(v) + "," +
                       std::to_string(id) + ")");
        };
        add("a1", {.folder_id = A}, {red, blue}, {L1});
        add("a2", {.folder_id = A}, {red}, {L1, Open});
        add("a3", {.folder_id = A}, {apple}, {});
        add("b1", {.folder_id = B}, {banana}, {L2});
        add("m", {.folder_id = A, .missing = true}, {apple}, {});
        add("t", {.folder_id = A, .trashed_at_ms = 5}, {apple}, {});
        add("c", {.folder_id = A, .companion_of = item["a3"]}, {apple}, {});
        // Closes the writable library, so that the tests open a file nobody else holds. They reach
        // it through its path from here on.
        t.lib.reset();
    }
};

using RoTags = std::vector<TagCount>;
using RoCounts = std::unordered_map<std::int64_t, std::int64_t>;

} // namespace

TEST(TagsOutside, LeavesOutDirectMembersOfListedFolders) {
    OutsideFixture f;
    auto lib = open_ro(f.t.file());
    ASSERT_TRUE(lib);
    struct Case {
        std::vector<std::int64_t> locked;
        // A vector, so the order of the tags is checked along with the counts.
        RoTags expected;
    };
    // Listing L1 takes out a1 and a2. Red and blue then have no item left and vanish instead of
    // showing 0. Listing Open takes out a2 alone, so red falls from 2 to 1. A repeated id changes
    // nothing, and an id that no folder has, such as 999, excludes nothing.
    const std::vector<Case> cases = {
        // Name order ignores ASCII case; missing, trashed and companion items never count.
        {{}, {{"apple", 1}, {"Banana", 1}, {"blue", 1}, {"red", 2}}},
        {{f.L1}, {{"apple", 1}, {"Banana", 1}}},
        {{f.L2, f.L2, f.L1}, {{"apple", 1}}},
        {{f.Open}, {{"apple", 1}, {"Banana", 1}, {"blue", 1}, {"red", 1}}},
        {{999}, {{"apple", 1}, {"Banana", 1}, {"blue", 1}, {"red", 2}}},
    };
    for (const auto& c : cases) {
        auto r = lib->tags().tags_outside(c.locked);
        ASSERT_TRUE(r.has_value()) << r.error().text();
        EXPECT_EQ(*r, c.expected) << ::testing::PrintToString(c.locked);
    }
}

TEST(TagsOutside, OneStatementWhateverTheNumberOfIds) {
    OutsideFixture f;
    auto lib = open_ro(f.t.file());
    ASSERT_TRUE(lib);
    std::vector<std::int64_t> many;
    for (std::int64_t n = 0; n < 2000; ++n)
        many.push_back(n);
    // Counts the statements prepared on the pooled reader. The calls run one after another and
    // reuse a single reader, as the last check of the test confirms, so this is the connection
    // that ran the queries. A failure reads as 0.
    const auto cached = [&] {
        return LibraryTesting::with_reader(*lib,
                                           [](Connection& conn) -> kesta::Result<std::size_t, CoreError> {
                                               return conn.cached_statements();
                                           })
            .value_or(0);
    };
    for (const auto& ids : {std::vector<std::int64_t>{}, std::vector<std::int64_t>{f.L1}, many}) {
        ASSERT_TRUE(lib->tags().tags_outside(ids).has_value());
        ASSERT_TRUE(lib->folders().folder_counts_outside(ids).has_value());
    }
    // Other lists, longer ones too, prepare nothing new: no statement's text holds the ids.
    const std::size_t prepared = cached();
    // Rules out a count of 0, with which the equality below would hold without proving anything.
    EXPECT_GT(prepared, 0u);
    // Appends 1500 copies of one id to the 2000 distinct ones, giving a list that is both longer
    // than before and full of duplicates.
    many.resize(3500, f.L2);
    for (const auto& ids : {std::vector<std::int64_t>{f.L2, f.L1}, many}) {
        ASSERT_TRUE(lib->tags().tags_outside(ids).has_value());
        ASSERT_TRUE(lib->folders().folder_counts_outside(ids).has_value());
    }
    EXPECT_EQ(cached(), prepared);
    EXPECT_EQ(LibraryTesting::idle_readers(*lib), 1u);
}

TEST(TagsOutside, AFailingRowEndsTheQueryAndTheReaderReturns) {
    OutsideFixture f;
    {
        // The bad tag is attached to a3, an item that counts, so its row is part of the result.
        // Both inserts share this connection because last_insert_rowid() is kept per connection.
        Connection conn = raw_connection(f.t.file());
        // Tag names are read as text; invalid UTF-8 fails that row's conversion.
        exec(conn,
             "INSERT INTO tags(name) VALUES(CAST(x'c328' AS TEXT)); INSERT INTO item_tags(item_id, tag_id) "
             "VALUES(" +
                 std::to_string(f.item["a3"]) + ", last_insert_rowid())");
    }
    auto lib = open_ro(f.t.file());
    ASSERT_TRUE(lib);
    auto r = lib->tags().tags_outside({});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(LibraryTesting::idle_readers(*lib), 1u);
    // Runs on the reader that has just failed, showing that the broken-off query left it usable.
    ASSERT_TRUE(lib->folders().folder_counts_outside({}).has_value());
}

TEST(FolderCountsOutside, CountsPerFolderWithoutListedMembers) {
    OutsideFixture f;
    auto lib = open_ro(f.t.file());
    ASSERT_TRUE(lib);
    struct Case {
        std::vector<std::int64_t> locked;
        RoCounts expected;
    };
    // A holds a1, a2 and a3, and B holds b1. Listing L1 leaves only a3 in A. Listing Open and L2
    // removes a2 and b1, so A keeps 2 and B drops out.
    const std::vector<Case> cases = {
        {{}, {{f.A, 3}, {f.B, 1}}},
        {{f.L1}, {{f.A, 1}, {f.B, 1}}},
        // A folder whose items all lie in listed folders has no entry.
        {{f.L2}, {{f.A, 3}}},
        {{f.Open, f.L2}, {{f.A, 2}}},
    };
    for (const auto& c : cases) {
        auto r = lib->folders().folder_counts_outside(c.locked);
        ASSERT_TRUE(r.has_value()) << r.error().text();
        EXPECT_EQ(*r, c.expected) << ::testing::PrintToString(c.locked);
    }
}

TEST(FolderCountsOutside, ConcurrentCallersShareAtMostFourIdleReaders) {
    OutsideFixture f;
    auto lib = open_ro(f.t.file());
    ASSERT_TRUE(lib);
    std::vector<std::thread> threads;
    // The threads only count bad answers; the main thread checks the total once they are joined.
    std::atomic<int> wrong{0};
    for (int n = 0; n < 8; ++n)
        threads.emplace_back([&] {
            for (int k = 0; k < 20; ++k) {
                auto r = lib->folders().folder_counts_outside(std::vector<std::int64_t>{f.L1});
                if (!r || r->at(f.A) != 1)
                    ++wrong;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    // Eight callers may need more than four readers at once, but no more than four are kept
    // afterwards. Fewer is fine too, since the threads may hardly overlap.
    EXPECT_LE(LibraryTesting::idle_readers(*lib), 4u);
}
