/*
 * Checks how a path on disk is turned back into the id of an item, which the library stores as a
 * folder plus a relative path. The fixture opens a new library in a temp directory and registers
 * one folder; a test then inserts rows through folder() and add() and asks through find(). Rows
 * and disk files are made separately, so a test can have a row without a file, a link without a
 * row, or two rows for one name.
 */
#include "core_support.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/new_library.hpp"
#include "kesta/core/volume.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace kesta::core;
using namespace kesta::core::testing;
namespace fs = std::filesystem;

namespace {

// "Cô Dâu.jpg" composed and decomposed, as byte strings.
const std::string kNfc = "C\xC3\xB4 D\xC3\xA2u.jpg";
// Here each accented letter is a base letter plus the bytes CC 82, so this name has 14 bytes
// against 12 for kNfc, and a plain byte comparison can't match them.
const std::string kNfd = "Co\xCC\x82 Da\xCC\x82u.jpg";

class FindItemByPath : public ::testing::Test {
protected:
    void SetUp() override {
        // Resolving the root first means that a link in a tested path is one the test made itself,
        // not one on the way to the temp directory.
        root = canonical_path(tmp.path()).value();
        auto opened = kesta::core::testing::open_new_library(root / "lib" / "library.sqlite");
        // A fatal failure here also keeps gtest from running the test body, so no test touches an
        // empty lib.
        ASSERT_TRUE(opened.has_value()) << opened.error().text();
        lib = std::move(*opened);
        photos = root / "photos";
        fs::create_directories(photos / "2024");
        std::ofstream(photos / "2024" / "a.jpg") << "x";
        photos_id = folder(photos);
    }
    std::int64_t folder(const fs::path& path, std::int64_t added_at_ms = 0) {
        auto w = LibraryTesting::writer(*lib);
        return insert_folder(*w, {.path = path.string(), .added_at_ms = added_at_ms});
    }
    std::int64_t add(ItemRow row) {
        auto w = LibraryTesting::writer(*lib);
        return insert_item(*w, row);
    }
    // An error also comes back as nullopt, but the EXPECT has then failed the test already, so a
    // lookup error can't pass for "not found".
    std::optional<std::int64_t> find(const fs::path& path) {
        auto r = lib->items().find_item_by_path(path);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        return r ? *r : std::nullopt;
    }

    // Members are destroyed in reverse order, so lib drops its hold on the library before tmp
    // goes.
    kesta::TempDir tmp{"kesta-find"};
    fs::path root;
    fs::path photos;
    std::int64_t photos_id = 0;
    std::shared_ptr<Library> lib;
};

} // namespace

TEST_F(FindItemByPath, LinksDotsAndDirectPathsFindTheSameItem) {
    const auto id = add({.folder_id = photos_id, .rel_path = "2024/a.jpg"});
    fs::create_directory_symlink(photos, root / "linked");
    fs::create_symlink(photos / "2024" / "a.jpg", root / "shortcut.jpg");

    EXPECT_EQ(find(photos / "2024" / "a.jpg"), id);
    EXPECT_EQ(find(root / "linked" / "2024" / "a.jpg"), id);
    // No row holds the name shortcut.jpg, so the id can come only from following the link to
    // 2024/a.jpg.
    EXPECT_EQ(find(root / "shortcut.jpg"), id);
    EXPECT_EQ(find(photos / "2024" / ".." / "2024" / "." / "a.jpg"), id);
}

TEST_F(FindItemByPath, AFileThatIsGoneIsFoundThroughItsFolder) {
    // Only the row is made, not the file, so the full path can't be resolved on disk.
    const auto id = add({.folder_id = photos_id, .rel_path = "2024/deleted.jpg", .missing = true});
    fs::create_directory_symlink(photos / "2024", root / "year");
    EXPECT_EQ(find(photos / "2024" / "deleted.jpg"), id);
    // The parent is resolved, the name put back.
    EXPECT_EQ(find(root / "year" / "deleted.jpg"), id);
    // Neither the file nor its folder exist: the path is used as given.
    EXPECT_EQ(find(photos / "1999" / "deleted.jpg"), std::nullopt);
}

TEST_F(FindItemByPath, ComposedAndDecomposedSpellingsMatch) {
    const auto composed = add({.folder_id = photos_id, .rel_path = "2024/" + kNfc});
    const auto decomposed_dir = folder(root / "nfd");
    fs::create_directories(root / "nfd");
    std::ofstream(root / "nfd" / kNfd) << "x"; // a decomposed name on disk
    const auto decomposed = add({.folder_id = decomposed_dir, .rel_path = kNfd});

    EXPECT_EQ(find(photos / "2024" / kNfd), composed);
    EXPECT_EQ(find(photos / "2024" / kNfc), composed);
    // The row and the file are both decomposed while the question is composed; the first lookup
    // above covers the opposite direction.
    EXPECT_EQ(find(root / "nfd" / kNfc), decomposed);
    EXPECT_EQ(find(root / "nfd" / kNfd), decomposed);
}

TEST_F(FindItemByPath, LetterCaseCounts) {
    add({.folder_id = photos_id, .rel_path = "2024/a.jpg"});
    EXPECT_EQ(find(photos / "2024" / "A.jpg"), std::nullopt);
    EXPECT_EQ(find(root / "PHOTOS" / "2024" / "a.jpg"), std::nullopt);
}

TEST_F(FindItemByPath, PathsWithoutAnItemFindNothing) {
    add({.folder_id = photos_id, .rel_path = "2024/a.jpg"});
    EXPECT_EQ(find(photos), std::nullopt); // the folder itself: nothing after its key
    EXPECT_EQ(find(photos.string() + "/"), std::nullopt);
    EXPECT_EQ(find(photos / "2024"), std::nullopt);
    EXPECT_EQ(find(root / "elsewhere" / "a.jpg"), std::nullopt);
    // An empty path has to give an empty answer, not an error, or find() fails the test.
    EXPECT_EQ(find(""), std::nullopt);
}

TEST_F(FindItemByPath, APresentItemWinsOverAMissingOne) {
    // Two spellings of one key: the missing one has the lower id.
    const auto missing = add({.folder_id = photos_id, .rel_path = "2024/" + kNfd, .missing = true});
    const auto present = add({.folder_id = photos_id, .rel_path = "2024/" + kNfc});
    // If the present row had the lower id, the next check would pass on id order alone.
    ASSERT_LT(missing, present);
    EXPECT_EQ(find(photos / "2024" / kNfc), present);
    {
        auto w = LibraryTesting::writer(*lib);
        exec(*w, "UPDATE items SET missing=1");
    }
    EXPECT_EQ(find(photos / "2024" / kNfc), missing); // both missing: the lower id
}

TEST_F(FindItemByPath, AFolderWhosePathIsAPrefixOfAnotherDoesNotClaimItsFiles) {
    fs::create_directories(root / "x" / "ab");
    fs::create_directories(root / "x" / "abc");
    std::ofstream(root / "x" / "abc" / "p.jpg") << "x";
    // Listed first, and holding the remainder a bare text prefix would leave ("c/p.jpg").
    const auto ab = folder(root / "x" / "ab", -1);
    const auto abc = folder(root / "x" / "abc", 1);
    // A lookup that ignored the separator after "ab" would return this row's id instead of the
    // right one.
    add({.folder_id = ab, .rel_path = "c/p.jpg"});
    const auto right = add({.folder_id = abc, .rel_path = "p.jpg"});
    EXPECT_EQ(find(root / "x" / "abc" / "p.jpg"), right);
}

TEST_F(FindItemByPath, TheRootFolderHoldsEveryPath) {
    const auto top = folder("/", -1);
    // The key "/" already ends in the separator, so the relative path is the absolute one without
    // its first character. The photos folder covers the same file but has no row for it, so the
    // match has to come from the top folder.
    const std::string rel = (photos / "2024" / "a.jpg").string().substr(1);
    const auto id = add({.folder_id = top, .rel_path = rel});
    EXPECT_EQ(find(photos / "2024" / "a.jpg"), id);
}
