/*
 * Checks how delivery folders are found on disk from the places of an album's photos, and the
 * naming rules used for it. The search starts in each photo's directory and climbs to the top of
 * its source folder, looking at every level for a subdirectory whose name matches the delivery
 * name. Names are compared loosely, without regard to case, accents or the separators between
 * words. The fixture builds small trees in a temporary directory, and most of its photo places are
 * mere paths without a file.
 */
#include "core_support.hpp"
#include "kesta/dorsk/final.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace kc = kesta::core;
namespace kf = kesta::core::dorsk_final;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAutumn = "Tiệc Cưới Mùa Thu";

// A source folder on disk and the album's photo places in it.
class DorskFinalTree : public ::testing::Test {
protected:
    void dir(const std::string& rel) { fs::create_directories(top / rel); }
    void touch(const std::string& rel) {
        fs::create_directories((top / rel).parent_path());
        std::ofstream(top / rel) << "x";
    }
    // The elements of a braced list are evaluated from left to right, so photo id and item id get
    // the same new number.
    kf::PhotoFile place(const std::string& rel, std::int64_t folder = 1) {
        return kf::PhotoFile{++next_photo, next_photo, folder,
                             top.string(), rel,        fs::path(rel).filename().string()};
    }
    // "folder:rel_dir" per root.
    std::vector<std::string> roots(const std::vector<kf::PhotoFile>& places,
                                   std::string_view name = kAutumn) {
        std::vector<std::string> out;
        // Checks for each root that its full path and its relative directory name the same place.
        for (const auto& r : kf::find_roots(places, name)) {
            EXPECT_EQ(r.path, fs::path(top) / r.rel_dir);
            out.push_back(fmt::format("{}:{}", r.folder_id, r.rel_dir));
        }
        return out;
    }

    // tmp must stay above top, which is built from it.
    kesta::TempDir tmp;
    fs::path top = tmp / "src";
    std::int64_t next_photo = 0;
};

using RootList = std::vector<std::string>;

} // namespace

class DorskFinalRoots : public DorskFinalTree {};

TEST(FinalBaseName, EditorEndingsGo) {
    // Endings are taken off one after another: "IMG_9 copy-3_edit" loses "_edit", then "-3", then
    // " copy". A two-digit number such as "-10" stays, and so does an ending that would leave
    // nothing before it, as in "-1" and the first "edit" of "edit-edit".
    const std::pair<std::string, std::string> cases[] = {
        {"IMG_1234-Edit-2.JPG", "img_1234"},
        {"DSC_0001 copy.jpg", "dsc_0001"},
        {"Cô Dâu_HoanThien.tif", "co dau"},
        {"A-1.jpg", "a"},
        {"x-10.jpg", "x-10"},
        {"-1.jpg", "-1"},
        {"edit-edit.png", "edit"},
        {"a/b/Ảnh 7.tif", "anh 7"},
        {".hidden", ".hidden"},
        {"IMG_9 copy-3_edit.jpg", "img_9"},
    };
    for (const auto& [name, base] : cases)
        EXPECT_EQ(kf::final_base_name(name), base) << name;
}

TEST_F(DorskFinalRoots, NamingRules) {
    // A run of spaces, hyphens and underscores becomes one space, while "&" is kept as a word. The
    // next line shows that a second pass changes nothing.
    EXPECT_EQ(kf::name_words("Tiệc  Cưới-&-Mùa_Thu"), "tiec cuoi & mua thu");
    EXPECT_EQ(kf::name_words(" tiec cuoi & mua thu "), "tiec cuoi & mua thu");
    EXPECT_TRUE(kf::final_dir_matches("TIEC_CUOI--MUA THU", kAutumn));
    EXPECT_FALSE(kf::final_dir_matches("Tiec Cuoi", kAutumn));
    // Both names have no words left, and two empty names must not match, or a folder of mere
    // dashes would be taken for a delivery.
    EXPECT_FALSE(kf::final_dir_matches("-_-", "--"));

    EXPECT_EQ(kf::parent_rel_dir("2024/Le cuoi/IMG_1.jpg"), "2024/Le cuoi");
    EXPECT_EQ(kf::parent_rel_dir("a\\b.jpg"), "a");
    EXPECT_EQ(kf::parent_rel_dir("IMG_1.jpg"), "");
    // A file at the top has the empty directory, whereas an empty path has no directory at all.
    EXPECT_EQ(kf::parent_rel_dir("/IMG_1.jpg"), "");
    EXPECT_EQ(kf::parent_rel_dir(""), std::nullopt);

    // The three characters with a meaning in a LIKE pattern each get a backslash, the backslash
    // included.
    EXPECT_EQ(kf::like_escape(R"(a\b%c_d)"), R"(a\\b\%c\_d)");
    EXPECT_EQ(kf::final_file_key("Ảnh Cưới.JPG"), kf::final_file_key(" anh cuoi .png"));

    EXPECT_TRUE(kf::final_counts_by_dir({}).empty());
    std::vector<kf::FinalFile> files(3);
    files[0].rel_dir = "b";
    files[2].rel_dir = "b";
    // The second file has an empty rel_dir and is counted under the empty name, not skipped.
    EXPECT_EQ(kf::final_counts_by_dir(files), (std::map<std::string, std::uint64_t>{{"", 1}, {"b", 2}}));
}

TEST_F(DorskFinalRoots, NearestDeliveryFolderOnTheWayUp) {
    touch("Wedding/RAW/IMG_1.CR3");
    dir("Wedding/RAW/tiec-cuoi-mua-thu");
    dir("Wedding/TIEC CUOI MUA THU");
    const std::vector<kf::PhotoFile> raw{place("Wedding/RAW/IMG_1.CR3"), place("Wedding/RAW/IMG_2.CR3")};
    // Both levels have a match here, and the one beside the photos wins over the one further up.
    EXPECT_EQ(roots(raw), RootList{"1:Wedding/RAW/tiec-cuoi-mua-thu"});
    fs::remove(top / "Wedding/RAW/tiec-cuoi-mua-thu");
    EXPECT_EQ(roots(raw), RootList{"1:Wedding/TIEC CUOI MUA THU"});
    // A delivery name without words matches no folder.
    EXPECT_EQ(roots(raw, "---"), RootList{});
    EXPECT_EQ(roots(raw, ""), RootList{});
    // A picture inside a folder named after the album leads nowhere.
    EXPECT_EQ(roots({place("Wedding/TIEC CUOI MUA THU/IMG_3.jpg")}), RootList{});
}

TEST_F(DorskFinalRoots, SmallestNameAndOnlyRealDirectories) {
    dir("a/Tiec-Cuoi-Mua-Thu");
    dir("a/Tiec Cuoi Mua Thu");
    // Both folders match equally well; the space sorts before the hyphen, so the result does not
    // depend on the order in which the directory is read.
    EXPECT_EQ(roots({place("a/x.jpg")}), RootList{"1:a/Tiec Cuoi Mua Thu"});

    dir("b/target");
    // In "b" a symbolic link and a plain file carry matching names. Neither is accepted, so the
    // search climbs on to the top.
    fs::create_directory_symlink(top / "b/target", top / "b/tiec cuoi mua thu");
    touch("b/TIEC-CUOI-MUA-THU");
    dir("Tiec_Cuoi_Mua_Thu");
    EXPECT_EQ(roots({place("b/y.jpg")}), RootList{"1:Tiec_Cuoi_Mua_Thu"});
    // At the top of the source folder only the folder itself is looked at; two source folders
    // with the same layout give a root each.
    EXPECT_EQ(roots({place("z.jpg", 2), place("z.jpg", 1)}),
              (RootList{"1:Tiec_Cuoi_Mua_Thu", "2:Tiec_Cuoi_Mua_Thu"}));
}

TEST_F(DorskFinalRoots, EachDirectoryIsReadOnce) {
    std::map<std::string, int> reads;
    // Counts each listing by path and then passes it on to the real file system.
    kc::WalkFs counting{
        [&](const fs::path& p) {
            ++reads[p.string()];
            return kc::WalkFs::system().list(p);
        },
        kc::WalkFs::system().lstat,
        {},
    };
    std::vector<kf::PhotoFile> places;
    // Spreads 10000 photos over d00 to d99. None of these directories exists on disk, so a listing
    // that fails must be remembered as well, or it would be tried again for each photo.
    for (int i = 0; i < 10000; ++i)
        places.push_back(place(fmt::format("shoot/d{:02}/IMG_{}.jpg", i % 100, i)));
    EXPECT_TRUE(kf::find_roots(places, kAutumn, counting).empty());
    EXPECT_EQ(reads.size(), 102u); // the 100 directories, "shoot" and the top
    for (const auto& [path, n] : reads)
        EXPECT_EQ(n, 1) << path;
}

TEST_F(DorskFinalRoots, PhotoFilesCarryThePhotosOwnItem) {
    kc::testing::TestLibrary lib;
    const auto photo_item = lib.add_item({.name = "IMG_1.JPG"});
    const auto raw = lib.add_item({.name = "IMG_1.CR3"});
    const auto gone = lib.add_item({.name = "IMG_2.JPG"});
    const auto raw2 = lib.add_item({.name = "IMG_2.CR3"});
    lib.exec(
        "INSERT INTO dorsk_albums(id, server_url, title, settings_json, created_ms) VALUES(1, 'https://d', "
        "'A', '{}', 0)");
    lib.exec(fmt::format("INSERT INTO dorsk_photos(id, album_id, item_id, quick_hash, file_name, sort_order, "
                         "updated_ms) VALUES(10, 1, {}, 'q', 'f', 0, 0), (11, 1, {}, 'q', 'f', 1, 0)",
                         photo_item, gone));
    lib.exec(
        fmt::format("INSERT INTO dorsk_photo_twins(photo_id, item_id) VALUES(10, {}), (11, {})", raw, raw2));
    // Photo 11 loses its own item but keeps its twin, whose file still says where the photo lay.
    lib.exec(fmt::format("DELETE FROM items WHERE id={}", gone));
    auto files =
        kc::LibraryTesting::with_reader(*lib, [](kc::Connection& c) { return kf::photo_files(c, 1); });
    ASSERT_TRUE(files.has_value()) << files.error().text();
    std::vector<std::string> got;
    for (const auto& f : *files)
        got.push_back(fmt::format("{} {} {} {}", f.photo_id, f.item_id ? std::to_string(*f.item_id) : "-",
                                  f.name, f.folder_path));
    // The query's order is not part of what is tested, so the rows are sorted first.
    std::sort(got.begin(), got.end());
    // The twin's file IMG_1.CR3 is reported with the photo's item and not its own. Photo 11 has no
    // item left, so its twin's file comes without one.
    EXPECT_EQ(got, (std::vector<std::string>{fmt::format("10 {} IMG_1.CR3 /photos", photo_item),
                                             fmt::format("10 {} IMG_1.JPG /photos", photo_item),
                                             "11 - IMG_2.CR3 /photos"}));
}
