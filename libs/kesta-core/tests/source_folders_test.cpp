/*
 * Tests how source folders are added, listed and marked online or offline, using real directories
 * and a faked volume probe. The fixture opens a new library inside a temporary directory for each
 * test. Most tests make directories, add them through the helpers, and compare the returned folder
 * or error text with rows counted by a separate sqlite3 process. The listing test writes its rows
 * straight through the writer instead, and the last one races threads that add nested paths.
 */
#include "core_support.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/folders.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/volume.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <thread>

using namespace kesta::core;
using namespace kesta::core::testing;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Members are destroyed in reverse order, so the fixture lets go of the library before the fake
// volumes its probe came from and before the temporary directory that holds its file.
class SourceFolders : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests compare stored paths and error texts with strings built from root. Where the
        // temporary directory is reached through a symlink, as /tmp is on macOS, they would not
        // match the canonical paths unless root were canonical too.
        root = canonical_path(tmp.path()).value();
        lib = open_library(root / "lib" / "library.sqlite");
    }
    // The fake probe is installed before the library is handed out, so no folder is added with
    // facts about the machine's real volumes.
    std::shared_ptr<Library> open_library(const fs::path& file) {
        auto opened = Library::open_deferred(file);
        EXPECT_TRUE(opened.has_value()) << opened.error().text();
        if (!opened)
            return nullptr;
        (*opened)->folders().set_volume_probe(volumes.probe());
        return *opened;
    }
    fs::path dir(const fs::path& rel) {
        fs::create_directories(root / rel);
        return root / rel;
    }
    Folder add_ok(const fs::path& path, std::string_view kind = "dir",
                  std::optional<std::string_view> name = std::nullopt) {
        auto r = lib->folders().add_folder(path, kind, name);
        EXPECT_TRUE(r.has_value()) << path << ": " << (r ? "" : r.error().text());
        return r.value_or(Folder{});
    }
    // If the folder is accepted after all, the empty text makes the caller's comparison fail as
    // well.
    std::string add_error(const fs::path& path) {
        auto r = lib->folders().add_folder(path, "dir");
        EXPECT_FALSE(r.has_value()) << path;
        return r ? "" : r.error().text();
    }
    // Counted by the sqlite3 tool, from outside the library's connections.
    std::string folder_rows() { return sqlite3_cli(lib->path, "SELECT count(*) FROM folders"); }

    kesta::TempDir tmp{"kesta-folders"};
    fs::path root;
    FakeVolumes volumes;
    std::shared_ptr<Library> lib;
};

} // namespace

TEST_F(SourceFolders, AddingStoresTheCanonicalPathItsNameAndVolumeFacts) {
    const auto photos = dir("photos");
    dir("photos/sub");
    fs::create_directory_symlink(photos, root / "link");
    // The facts are filed under the canonical path, so they are found only if the probe is asked
    // about that path and not about the one given below.
    volumes.facts[photos.string()] = {"uuid:1234-abcd", "removable", "CARD"};

    // link leads to photos, so link/sub/.. is photos again and the final dot changes nothing.
    const Folder f = add_ok(root / "link" / "sub" / ".." / ".");
    EXPECT_EQ(f.path, photos.string());
    EXPECT_EQ(f.name, "photos");
    EXPECT_EQ(f.kind, "dir");
    EXPECT_EQ(f.item_count, 0);
    EXPECT_TRUE(f.online);
    EXPECT_EQ(f.volume_kind, "removable");
    EXPECT_EQ(f.volume_name, "CARD");
    EXPECT_EQ(sqlite3_cli(lib->path, "SELECT volume_key FROM folders"), "uuid:1234-abcd");
    EXPECT_EQ(lib->folders().folders().value(), std::vector<Folder>{f});
    EXPECT_EQ(lib->folders().folder(f.id).value(), f);
}

TEST_F(SourceFolders, AddingAFolderAgainReturnsItUnchanged) {
    const auto x = dir("x");
    fs::create_directory_symlink(x, root / "alias");
    const Folder first = add_ok(x);
    // Online is the default, so the flag is turned off first; otherwise a second addition that
    // reset it would go unnoticed.
    lib->folders().set_folder_online(first.id, false);

    // Four spellings of one directory: as it is, with a trailing slash, through a symlink and by
    // way of a parent step. They must all resolve to the stored path before it is looked up.
    for (const fs::path& again : {x, fs::path(x.string() + "/"), root / "alias", root / "x" / ".." / "x"}) {
        SCOPED_TRACE(again.string());
        const Folder f = add_ok(again, "dir", "Another name");
        EXPECT_EQ(f.id, first.id);
        EXPECT_EQ(f.name, "x");
        EXPECT_FALSE(f.online); // the online map is left alone
    }
    EXPECT_EQ(folder_rows(), "1");
    EXPECT_NE(sqlite3_get_autocommit(LibraryTesting::writer(*lib)->get()), 0); // the transaction ended
}

TEST_F(SourceFolders, NestedFoldersAreRefusedSiblingsAreNot) {
    const auto photos = dir("Photos");
    const auto year = dir("Photos/2024/wedding");
    // Photos2 begins with the text of Photos but does not lie inside it, so comparing paths as
    // plain strings would wrongly refuse it.
    const auto sibling = dir("Photos2");
    const auto other = dir("other");
    add_ok(photos);

    const std::string overlap = "invalid argument: overlaps a folder already in the library: ";
    // Overlap counts in both directions: year lies below the stored folder and root above it. The
    // message names the stored folder, not the one being added.
    EXPECT_EQ(add_error(year), overlap + photos.string());
    EXPECT_EQ(add_error(root), overlap + photos.string());
    EXPECT_EQ(folder_rows(), "1");
    // A refusal must not leave a transaction open either; sqlite3_get_autocommit returns 0 between
    // BEGIN and its COMMIT or ROLLBACK.
    EXPECT_NE(sqlite3_get_autocommit(LibraryTesting::writer(*lib)->get()), 0);

    add_ok(sibling);
    add_ok(other);
    // The first folder in listing order that overlaps decides.
    EXPECT_EQ(add_error(root), overlap + photos.string());
    EXPECT_EQ(folder_rows(), "3");
}

TEST_F(SourceFolders, PathsThatAreNoFolderFail) {
    const auto file = root / "photo.jpg";
    std::ofstream(file) << "x";
    fs::create_symlink(file, root / "file-link");

    auto missing = lib->folders().add_folder(root / "missing", "dir");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), CoreError(IoError::os(ENOENT)));

    // The s suffix keeps the NUL inside the string. As a plain literal it would end at once, and
    // the path would be root itself, a valid directory.
    auto nul = lib->folders().add_folder(fs::path(root.string() + "\0x"s), "dir");
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error().kind(), CoreError::Kind::Io);

    EXPECT_EQ(add_error(file), "invalid argument: not a directory: " + file.string());
    // The message names the link's target, because the path is resolved before it is checked to be
    // a directory.
    EXPECT_EQ(add_error(root / "file-link"), "invalid argument: not a directory: " + file.string());
    EXPECT_EQ(folder_rows(), "0");
}

TEST_F(SourceFolders, TheRootDirectoryAndAVolumeThatCannotBeExamined) {
    const Folder top = add_ok("/");
    EXPECT_EQ(top.path, "/");
    // The root has no last path component to take a name from, so its whole path serves as the
    // name.
    EXPECT_EQ(top.name, "/");
    // No facts from the probe: a local volume without key or name, reading online.
    EXPECT_EQ(top.volume_kind, "local");
    EXPECT_EQ(top.volume_name, std::nullopt);
    EXPECT_TRUE(top.online);
    EXPECT_EQ(sqlite3_cli(lib->path, "SELECT volume_key IS NULL FROM folders"), "1");

    // Everything lies inside the root.
    EXPECT_EQ(add_error(dir("a")), "invalid argument: overlaps a folder already in the library: /");
}

TEST_F(SourceFolders, KindAndNameAsGiven) {
    const Folder f = add_ok(dir("saved"), "bookmarks", "Bookmark");
    EXPECT_EQ(f.kind, "bookmarks");
    EXPECT_EQ(f.name, "Bookmark");
}

TEST_F(SourceFolders, ListingOrderCountsAndOnlineFlags) {
    std::int64_t late = 0, early = 0, tie_low = 0, tie_high = 0;
    {
        auto w = LibraryTesting::writer(*lib);
        // Rows go in out of order, with times 30, 10, 20 and 20, so the expected listing shows
        // sorting by time added and then by id. The paths need not exist on disk, as add_folder is
        // not involved.
        late = insert_folder(*w, {.path = "/late", .added_at_ms = 30, .volume_name = "NAS"});
        early = insert_folder(*w, {.path = "/early", .added_at_ms = 10});
        tie_low = insert_folder(*w, {.path = "/tie-a", .added_at_ms = 20});
        tie_high = insert_folder(*w, {.path = "/tie-b", .added_at_ms = 20});
        const auto shot = insert_item(*w, {.folder_id = early, .rel_path = "1.jpg"});
        insert_item(*w, {.folder_id = early, .rel_path = "2.jpg"});
        insert_item(*w, {.folder_id = early, .rel_path = "1.xmp", .companion_of = shot});
        insert_item(*w, {.folder_id = late, .rel_path = "gone.jpg", .missing = true});
        insert_item(*w, {.folder_id = late, .rel_path = "trash.jpg", .trashed_at_ms = 1});
    }
    lib->folders().set_folder_online(tie_low, false);

    const auto list = lib->folders().folders().value();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ((std::vector<std::int64_t>{list[0].id, list[1].id, list[2].id, list[3].id}),
              (std::vector<std::int64_t>{early, tie_low, tie_high, late}));
    // Of the three rows in early, the companion is not counted. The two in late are missing and in
    // the Trash, which leaves 0.
    EXPECT_EQ(list[0].item_count, 2);
    EXPECT_EQ(list[3].item_count, 0);
    EXPECT_EQ(list[3].volume_name, "NAS");
    EXPECT_FALSE(list[1].online);
    EXPECT_TRUE(list[2].online);
    EXPECT_FALSE(lib->folders().folder(tie_low).value()->online);

    EXPECT_FALSE(lib->folders().folder(9999).value().has_value());
    // An id that was never set reads as online, and a flag can be set even for an id without a
    // folder.
    EXPECT_TRUE(lib->folders().folder_online(9999));
    lib->folders().set_folder_online(9999, false);
    EXPECT_FALSE(lib->folders().folder_online(9999));
}

TEST_F(SourceFolders, AnEmptyLibraryListsNoFolders) {
    EXPECT_TRUE(lib->folders().folders().value().empty());
}

TEST_F(SourceFolders, ConcurrentAdditionsOfNestedPathsNeverBothSucceed) {
    // Each round races a folder, its child and its grandchild; at most one of them may get in.
    constexpr int kRounds = 12;
    for (int round = 0; round < kRounds; ++round) {
        // In round 0 the paths are r0/a, r0/a/b and r0/a/b/c. Rounds use sibling directories, so
        // the folder left by one cannot block the next.
        const auto base = dir("r" + std::to_string(round) + "/a/b/c");
        const std::vector<fs::path> paths = {base.parent_path().parent_path(), base.parent_path(), base};
        std::latch start(static_cast<std::ptrdiff_t>(paths.size()));
        std::atomic<int> added{0}, refused{0};
        std::vector<std::thread> threads;
        for (const auto& p : paths)
            threads.emplace_back([&, p] {
                // The threads wait here until all three have started, so that the additions really
                // overlap in time.
                start.arrive_and_wait();
                auto r = lib->folders().add_folder(p, "dir");
                // An error of another kind, such as a busy database, is tallied nowhere and shows
                // up as too few refusals.
                if (r)
                    ++added;
                else if (r.error().text().starts_with("invalid argument: overlaps a folder"))
                    ++refused;
            });
        for (auto& t : threads)
            t.join();
        // Nothing overlaps when a round begins, so the first to get in succeeds and the other two
        // must then be refused.
        EXPECT_EQ(added.load(), 1) << "round " << round;
        EXPECT_EQ(refused.load(), 2) << "round " << round;
    }
    EXPECT_EQ(folder_rows(), std::to_string(kRounds));
}
