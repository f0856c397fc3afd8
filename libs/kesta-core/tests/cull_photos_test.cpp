/*
 * Checks how the files of a folder are grouped into photos, each with one primary file and its
 * companions, and which rows take part. The library is filled with database rows alone, and
 * folder_with puts them in before photos reads the list back. photo_shape then flattens each photo
 * into one string, so a case can state its whole expected answer, order included, as a short list.
 * Later tests compare full records, file items into virtual folders to lock and unlock them, and
 * damage rows with direct SQL to see the call fail.
 */
#include "core_support.hpp"
#include "hash_support.hpp"
#include "kesta/core/cull.hpp"
#include "kesta/core/library/cull.hpp"
#include "kesta/core/library/locks.hpp"
#include "kesta/core/library_testing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kesta::core;
using namespace kesta::core::testing;
using kesta::core::cull::CullPhoto;

namespace {

using PhotoShape = std::vector<std::string>;

// Each photo as "primary+companion+…", paths relative to `folder`.
PhotoShape photo_shape(const std::vector<CullPhoto>& photos, const std::string& folder) {
    // A path outside the folder keeps its full text behind "!", so it can't pass for a relative
    // one. The slash is part of the test: with folder "/shoots/1", "/shoots/1/a.jpg" becomes
    // "a.jpg", but "/shoots/10/a.jpg" becomes "!/shoots/10/a.jpg".
    const auto rel = [&](const std::string& path) {
        return path.starts_with(folder + "/") ? path.substr(folder.size() + 1) : "!" + path;
    };
    PhotoShape out;
    for (const CullPhoto& p : photos) {
        std::string s = rel(p.primary.path);
        // Companions are appended in the order returned, so a comparison also pins their order,
        // not just which file became the primary.
        for (const auto& c : p.companions)
            s += "+" + rel(c.path);
        out.push_back(s);
    }
    return out;
}

// A library whose folders are filled with item rows only; nothing exists on disk.
struct CullLibrary : HashLibrary {
    std::int64_t folder_with(const std::string& path, const std::vector<std::string>& rels) {
        auto w = LibraryTesting::writer(*lib);
        const auto id = insert_folder(*w, {.path = path});
        for (const auto& rel : rels)
            insert_item(*w, {.folder_id = id, .rel_path = rel});
        return id;
    }
    PhotoShape photos(std::int64_t folder_id, const std::string& folder, std::string_view subdir,
                      bool recursive) {
        auto r = lib->cull().cull_photos(folder_id, subdir, recursive);
        // The streamed message is evaluated only when the check fails, so error() is not called on
        // a result that holds a value.
        EXPECT_TRUE(r.has_value()) << r.error().text();
        // A failed call gives the single entry "error", because an empty list is a valid expected
        // answer in several cases.
        return r ? photo_shape(*r, folder) : PhotoShape{"error"};
    }
};

} // namespace

TEST(CullPhotos, PairsTheFilesOfTheFolderPartAsked) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::string subdir;
        bool recursive;
        PhotoShape want;
    };
    // The names test the directory filter at its edges: "day1x" begins like "day1" but is another
    // directory, "Day1" differs only in case, and "day1//am" must count as the same place as
    // "day1/am".
    const std::vector<std::string> tree = {"top.jpg",       "day1/a.jpg", "day1x/b.jpg",
                                           "day1/am/c.jpg", "Day1/d.jpg", "day1//am/e.jpg"};
    // Photos are expected in byte order of the primary's path, so "Day1" precedes "day1" and
    // "day1//am" precedes "day1/a.jpg". Companions follow rank instead: the JPEG comes before the
    // HEIF although the HEIF row was inserted first. With two raws and one JPEG, the JPEG goes to
    // a.cr3 even though a.cr2 sorts first, and a.cr2 stays a photo of its own.
    const std::vector<Case> cases = {
        {"raw with JPEG and HEIF",
         {"IMG_1.HEIC", "IMG_1.JPG", "IMG_1.CR3"},
         "",
         true,
         {"IMG_1.CR3+IMG_1.JPG+IMG_1.HEIC"}},
        {"a JPEG takes no JPEG", {"a.jpg", "a.jpeg"}, "", true, {"a.jpeg", "a.jpg"}},
        {"a JPEG takes no other, a raw does",
         {"p/a.png", "p/a.jpg", "q/a.cr2", "q/a.png"},
         "",
         true,
         {"p/a.jpg", "p/a.png", "q/a.cr2+q/a.png"}},
        {"raw over DNG over JPEG",
         {"n/a.dng", "n/a.nef", "d/a.jpg", "d/a.dng"},
         "",
         true,
         {"d/a.dng+d/a.jpg", "n/a.nef+n/a.dng"}},
        {"a raw takes no raw", {"a.jpg", "a.cr3", "a.cr2"}, "", true, {"a.cr2", "a.cr3+a.jpg"}},
        {"stems without case, directories with it",
         {"A.jpg", "a.CR2", "Shoot/Day1/A.jpg", "shoot/day1/a.CR2"},
         "",
         true,
         {"Shoot/Day1/A.jpg", "a.CR2+A.jpg", "shoot/day1/a.CR2"}},
        {"files that take no part", {"a.mp4", "a.psd", "README", "b.PNG"}, "", true, {"b.PNG"}},
        {"stems up to the last dot",
         {"x.y.jpg", "x.y.cr2", ".hidden.jpg", ".hidden.cr2"},
         "",
         true,
         {".hidden.cr2+.hidden.jpg", "x.y.cr2+x.y.jpg"}},
        {"the whole tree",
         tree,
         "",
         true,
         {"Day1/d.jpg", "day1//am/e.jpg", "day1/a.jpg", "day1/am/c.jpg", "day1x/b.jpg", "top.jpg"}},
        {"the top only", tree, "", false, {"top.jpg"}},
        {"separators trimmed, one level", tree, "/day1\\", false, {"day1/a.jpg"}},
        {"one level below", tree, "day1", true, {"day1//am/e.jpg", "day1/a.jpg", "day1/am/c.jpg"}},
        {"repeated separators", tree, "day1//am/", false, {"day1//am/e.jpg", "day1/am/c.jpg"}},
        {"case matters", tree, "DAY1", true, {}},
        {"only separators is the whole folder", tree, "/\\/", false, {"top.jpg"}},
        {"no such directory", tree, "day2", true, {}},
    };
    CullLibrary t;
    int n = 0;
    for (const auto& c : cases) {
        // Every case gets its own folder in one shared library, so rows of the earlier cases are
        // still present and must not leak into the answer.
        const std::string folder = "/shoots/" + std::to_string(++n);
        const auto id = t.folder_with(folder, c.files);
        EXPECT_EQ(t.photos(id, folder, c.subdir, c.recursive), c.want) << c.what;
    }
}

TEST(CullPhotos, FilesCarryTheirRowsWithLowerCaseExtensions) {
    CullLibrary t;
    std::int64_t folder = 0, jpg = 0, raw = 0;
    {
        auto w = LibraryTesting::writer(*t.lib);
        folder = insert_folder(*w, {.path = "/shoots/x"});
        // Size and time differ between the two rows (5 and 6, 7 and 8), so values taken from the
        // wrong row or put in the wrong field would show.
        jpg = insert_item(*w, {.folder_id = folder, .rel_path = "s/IMG_1.JPG", .size = 5, .mtime_ms = 6});
        raw = insert_item(*w, {.folder_id = folder, .rel_path = "s/IMG_1.CR3", .size = 7, .mtime_ms = 8});
    }
    auto photos = t->cull().cull_photos(folder, "", true);
    ASSERT_TRUE(photos.has_value()) << photos.error().text();
    ASSERT_EQ(photos->size(), 1u);
    // Only the extension field is lowered; the path keeps the stored spelling, which is needed to
    // find the file where case counts.
    EXPECT_EQ((*photos)[0], (CullPhoto{{raw, "/shoots/x/s/IMG_1.CR3", "cr3", 7, 8},
                                       {{jpg, "/shoots/x/s/IMG_1.JPG", "jpg", 5, 6}}}));
}

TEST(CullPhotos, OnlyLiveUnlockedPrimariesOfTheFolder) {
    CullLibrary t;
    const auto other = t.folder_with("/shoots/other", {"elsewhere.jpg"});
    (void)other;
    std::int64_t folder = 0, keep = 0, hidden = 0, filed = 0;
    {
        auto w = LibraryTesting::writer(*t.lib);
        folder = insert_folder(*w, {.path = "/shoots/f"});
        keep = insert_item(*w, {.folder_id = folder, .rel_path = "z.jpg"});
        insert_item(*w, {.folder_id = folder, .rel_path = "trashed.jpg", .trashed_at_ms = 5});
        insert_item(*w, {.folder_id = folder, .rel_path = "missing.jpg", .missing = true});
        // This row is already bound to z.jpg through companion_of, so it stays out of the pairing.
        // If it took part, the raw would lead and the answer would hold "z.cr2+z.jpg" instead of
        // "z.jpg".
        insert_item(*w, {.folder_id = folder, .rel_path = "z.cr2", .companion_of = keep});
        hidden = insert_item(*w, {.folder_id = folder, .rel_path = "m/hidden.jpg"});
        filed = insert_item(*w, {.folder_id = folder, .rel_path = "a.jpg"});
    }
    const auto top = t.vfolder();
    const auto child = t.vfolder(top);
    t.file_in(child, hidden);
    t.file_in(top, filed);
    // The virtual folder used here is never locked, which shows that being filed does not hide an
    // item by itself.
    t.file_in(t.vfolder(), keep);
    t.lock(child);
    EXPECT_EQ(t.photos(folder, "/shoots/f", "", true), (PhotoShape{"a.jpg", "z.jpg"}));
    t.lock(top);
    EXPECT_EQ(t.photos(folder, "/shoots/f", "", true), (PhotoShape{"z.jpg"}));
    // Unlocking the parent brings back a.jpg only. The child carries its own lock, so m/hidden.jpg
    // stays out until the child is unlocked too.
    ASSERT_TRUE(t->locks().set_vfolder_unlocked(top, true).has_value());
    EXPECT_EQ(t.photos(folder, "/shoots/f", "", true), (PhotoShape{"a.jpg", "z.jpg"}));
    ASSERT_TRUE(t->locks().set_vfolder_unlocked(child, true).has_value());
    EXPECT_EQ(t.photos(folder, "/shoots/f", "", true), (PhotoShape{"a.jpg", "m/hidden.jpg", "z.jpg"}));

    // An unknown folder id is answered with an empty list, not with an error.
    EXPECT_EQ(t.photos(9999, "/shoots/f", "", true), PhotoShape{});
}

// A row the list cannot read fails the whole call, also when the directory filter would drop it.
TEST(CullPhotos, AnUnreadableRowFailsTheList) {
    // The CAST turns raw bytes into a text value without checking them, which is how invalid UTF-8
    // gets into the column.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"size of text", "UPDATE items SET size='big' WHERE rel_path='d/b.jpg'"},
        {"time of real", "UPDATE items SET mtime_ms=1.5 WHERE rel_path='d/b.jpg'"},
        {"extension not UTF-8", "UPDATE items SET ext=CAST(x'ff' AS TEXT) WHERE rel_path='d/b.jpg'"},
        {"path not UTF-8",
         "UPDATE items SET rel_path=CAST(x'64ff2f622e6a7067' AS TEXT) WHERE rel_path='d/b.jpg'"},
    };
    for (const auto& [what, sql] : cases) {
        CullLibrary t;
        const auto folder = t.folder_with("/shoots/f", {"a.jpg", "d/b.jpg"});
        t.exec(sql);
        // Without recursion and with an empty subdir, d/b.jpg would not be listed anyway, yet its
        // damaged row must still fail the call.
        auto r = t->cull().cull_photos(folder, "", false);
        ASSERT_FALSE(r.has_value()) << what;
        EXPECT_EQ(r.error().kind(), CoreError::Kind::Sqlite) << what;
    }
}

TEST(CullPhotos, SubdirTrimsSeparatorsAtBothEndsOnly) {
    // Both kinds of slash count as separators. Those between names are kept as they are, so
    // "\a\b\" gives "a\b".
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"", ""},       {"/", ""}, {"\\/\\", ""}, {"/day1\\", "day1"}, {"a/b", "a/b"}, {"\\a\\b\\", "a\\b"},
        {"//a//", "a"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(cull::trim_subdir(in), want) << in;
}
