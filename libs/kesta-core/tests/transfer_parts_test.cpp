/*
 * Tests the pieces a transfer is built from: gathering the files of one shot, listing a folder and
 * comparing two files. The fixture fills a fresh temporary folder with a fixed set of names for
 * each of its tests, and the helpers reduce parts and listings to plain names that can be compared
 * as lists. Directory order is not specified, so lists of several sidecars are sorted before the
 * comparison, while leading pictures stay in place because their order is part of the result under
 * test.
 */
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/transfer.hpp"
#include "transfer_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

using namespace kesta::core;
using namespace kesta::core::transfer;
using namespace kesta::core::testing;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> names_of(const std::vector<ListedFile>& files) {
    std::vector<std::string> out;
    for (const ListedFile& f : files)
        out.push_back(f.name);
    return out;
}

// (destination name with the base, subdir, media, shared) per part.
struct Row {
    std::string dest;
    bool media = false;
    bool shared = false;
    friend bool operator==(const Row&, const Row&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Row& r) {
        return os << r.dest << (r.media ? " media" : "") << (r.shared ? " shared" : "");
    }
};

// The suffix is what follows the stem: IMG_0001.CR3.xmp under the base IMG_0001 (2) becomes
// IMG_0001 (2).CR3.xmp. A non-empty subdir goes in front with a slash.
std::vector<Row> rows(const Shot& shot, const std::string& base) {
    std::vector<Row> out;
    for (const Part& p : shot.parts)
        out.push_back(Row{(p.subdir.empty() ? "" : p.subdir + "/") + base + p.suffix, p.media, p.shared});
    return out;
}

std::vector<std::string> sources(const Shot& shot) {
    std::vector<std::string> out;
    for (const Part& p : shot.parts)
        out.push_back(p.src.filename().string());
    return out;
}

class ShotFolder : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so tests may delete or add files freely. Some names
    // are decoys: the hidden JPEG, the file in Cache, the lower-case settings153 folder and the
    // plain file called Settings must not turn up as parts.
    void SetUp() override {
        for (const char* name :
             {"IMG_0001.CR3", "IMG_0001.JPG", "IMG_0001.xmp", "IMG_0001.CR3.xmp", "IMG_0001.CR3.pp3", "IMG_0002.HEIC",
              "IMG_0002.MOV", "IMG_0002.AAE", "IMG_0003.CR3", "IMG_0003.MP4", "IMG_0003.xmp", "IMG_0004.cr3",
              "IMG_0004.XMP", "IMG_0005.CR3", "CaptureOne/Settings153/IMG_0005.CR3.cos",
              "CaptureOne/Settings153/IMG_0005.CR3.comask", "CaptureOne/Cache/IMG_0005.CR3.cot",
              "CaptureOne/settings153/IMG_0005.CR3.cos", ".IMG_0001.JPG", "Settings"})
            random_file(dir / name);
        // An NFD Vietnamese stem beside its NFC sidecar.
        random_file(dir / "A\xCC\x89nh.jpg");
        random_file(dir / "\xE1\xBA\xA2nh.xmp");
        // The byte ff never occurs in valid UTF-8, so this file must stay out of both the parts
        // and the listing.
        random_file(dir / "IMG_0001.\xff.JPG");
    }
    Shot collect(const std::string& name) {
        auto r = collect_parts(dir / name);
        EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error().text());
        return r.value_or(Shot{});
    }
    kesta::TempDir dir;
};

} // namespace

TEST_F(ShotFolder, CollectPartsGivesTheShotUnderTheNewBaseName) {
    const Shot raw = collect("IMG_0001.CR3");
    EXPECT_EQ(raw.stem, "IMG_0001");
    // Sidecars follow the pictures in the folder listing's order.
    std::vector<Row> got = rows(raw, "IMG_0001 (2)");
    // The requested file and its sister picture have fixed places, so sorting starts at the third
    // element. Upper case sorts before lower case in bytes, which puts .CR3.xmp ahead of .xmp.
    std::sort(got.begin() + 2, got.end(), [](const Row& a, const Row& b) { return a.dest < b.dest; });
    EXPECT_EQ(got, (std::vector<Row>{{"IMG_0001 (2).CR3", true, false},
                                     {"IMG_0001 (2).JPG", true, false},
                                     {"IMG_0001 (2).CR3.pp3", false, false},
                                     {"IMG_0001 (2).CR3.xmp", false, false},
                                     {"IMG_0001 (2).xmp", false, false}}));
    EXPECT_EQ(raw.parts[0].src, dir / "IMG_0001.CR3");

    // The JPEG alone takes the raw file along; its own file stays first.
    std::vector<std::string> jpeg = sources(collect("IMG_0001.JPG"));
    std::sort(jpeg.begin() + 2, jpeg.end());
    EXPECT_EQ(jpeg, (std::vector<std::string>{"IMG_0001.JPG", "IMG_0001.CR3", "IMG_0001.CR3.pp3", "IMG_0001.CR3.xmp",
                                              "IMG_0001.xmp"}));
}

TEST_F(ShotFolder, CollectPartsCarriesMoviesEditsAndSettings) {
    // The MOV beside a HEIC counts as part of the picture, unlike the MP4 beside a CR3 below.
    EXPECT_EQ(rows(collect("IMG_0002.HEIC"), "B"),
              (std::vector<Row>{{"B.HEIC", true, false}, {"B.MOV", true, false}, {"B.AAE", false, false}}));
    // An unrelated video of the same stem: the stem sidecar may be its too.
    EXPECT_EQ(rows(collect("IMG_0003.CR3"), "C"),
              (std::vector<Row>{{"C.CR3", true, false}, {"C.xmp", false, true}}));
    // Suffixes are matched without regard to case but keep their own spelling in the new name.
    EXPECT_EQ(rows(collect("IMG_0004.cr3"), "D"),
              (std::vector<Row>{{"D.cr3", true, false}, {"D.XMP", false, false}}));
    EXPECT_EQ(rows(collect("A\xCC\x89nh.jpg"), "E"),
              (std::vector<Row>{{"E.jpg", true, false}, {"E.xmp", false, false}}));
    const Shot settings = collect("IMG_0005.CR3");
    std::vector<Row> got = rows(settings, "IMG_0005 (2)");
    // The settings folder's files come in its listing's order.
    std::sort(got.begin() + 1, got.end(), [](const Row& a, const Row& b) { return a.dest < b.dest; });
    EXPECT_EQ(got, (std::vector<Row>{{"IMG_0005 (2).CR3", true, false},
                                     {"CaptureOne/Settings153/IMG_0005 (2).CR3.comask", false, false},
                                     {"CaptureOne/Settings153/IMG_0005 (2).CR3.cos", false, false}}));
}

TEST_F(ShotFolder, CollectPartsFailures) {
    // No file of this name exists, yet the answer is about the encoding and not about a missing
    // file.
    auto bad = collect_parts(dir / "a.\xff");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text(), "file name is not valid UTF-8");
    auto missing = collect_parts(dir / "gone" / "IMG_1.JPG");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
    // Settings entries that are no folders, and links inside them, give no parts; no CaptureOne
    // folder gives none either.
    fs::create_symlink(dir / "nowhere", dir / "CaptureOne" / "Settings9");
    // The five files of the shot and nothing more: the dangling link named Settings9 is passed
    // over without an error.
    EXPECT_EQ(collect("IMG_0001.CR3").parts.size(), 5u);
    fs::remove(dir / "CaptureOne" / "Settings9");
    fs::create_directories(dir / "CaptureOne" / "SettingsX");
    fs::create_symlink(dir / "nowhere", dir / "CaptureOne" / "SettingsX" / "IMG_0001.CR3.cos");
    ASSERT_TRUE(collect_parts(dir / "IMG_0001.CR3").has_value());
    fs::remove_all(dir / "CaptureOne");
    EXPECT_EQ(collect("IMG_0005.CR3").parts.size(), 1u);
}

TEST_F(ShotFolder, TransferListingKeepsRegularVisibleUtf8Files) {
    // A link to a picture and a folder named like one test that the file type decides, not the
    // name.
    fs::create_symlink(dir / "IMG_0001.CR3", dir / "link.CR3");
    fs::create_directories(dir / "sub.JPG");
    auto listed = list_files(dir.path());
    ASSERT_TRUE(listed.has_value());
    std::vector<std::string> names = names_of(*listed);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{
                         "A\xCC\x89nh.jpg", "IMG_0001.CR3", "IMG_0001.CR3.pp3", "IMG_0001.CR3.xmp", "IMG_0001.JPG",
                         "IMG_0001.xmp", "IMG_0002.AAE", "IMG_0002.HEIC", "IMG_0002.MOV", "IMG_0003.CR3",
                         "IMG_0003.MP4", "IMG_0003.xmp", "IMG_0004.XMP", "IMG_0004.cr3", "IMG_0005.CR3", "Settings",
                         "\xE1\xBA\xA2nh.xmp"}));
    for (const ListedFile& f : *listed)
        EXPECT_EQ(f.path, dir / f.name);
    auto gone = list_files(dir / "gone");
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().text(), "No such file or directory (os error 2)");

    // These entries are made up, so the helpers work from the list alone. The first match wins
    // whatever its case: b.MoV at index 1, not c.mov at 2.
    const std::vector<ListedFile> files{{"a.jpg", "/a.jpg"}, {"b.MoV", "/b.MoV"}, {"c.mov", "/c.mov"}};
    EXPECT_EQ(position_of_mov(files), 1u);
    EXPECT_EQ(position_of_mov(std::span(files).first(1)), std::nullopt);
    EXPECT_EQ(names_of(same_stem_media(files, "B")), (std::vector<std::string>{"b.MoV"}));
}

TEST(FilesEqual, ComparesSizeThenBytes) {
    kesta::TempDir dir;
    // An odd size of 3145745 bytes with the change in the last byte makes the comparison read to
    // the very end.
    const std::string bytes = random_file(dir / "a", 3 * 1024 * 1024 + 17);
    // Each temporary stream closes at the end of its statement, so the bytes are written out
    // before the comparison.
    std::ofstream(dir / "same", std::ios::binary) << bytes;
    std::string changed = bytes;
    changed.back() ^= 1;
    std::ofstream(dir / "last", std::ios::binary) << changed;
    std::ofstream(dir / "short", std::ios::binary) << bytes.substr(1);
    std::ofstream(dir / "empty1", std::ios::binary);
    std::ofstream(dir / "empty2", std::ios::binary);
    EXPECT_EQ(files_equal(dir / "a", dir / "same"), true);
    EXPECT_EQ(files_equal(dir / "a", dir / "last"), false);
    EXPECT_EQ(files_equal(dir / "a", dir / "short"), false);
    EXPECT_EQ(files_equal(dir / "empty1", dir / "empty2"), true);
    auto missing = files_equal(dir / "a", dir / "gone");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

TEST(FilesEqual, ASecondFileThatEndsEarlyFails) {
    // /proc files claim size 0 but deliver bytes: the first read is short of the size test's promise.
    kesta::TempDir dir;
    std::ofstream(dir / "empty", std::ios::binary);
    // Both sizes read as 0, so the size test passes; the status file then delivers bytes the empty
    // one cannot match, and that is an error, not false.
    auto r = files_equal("/proc/self/status", dir / "empty");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "failed to fill whole buffer");
}
