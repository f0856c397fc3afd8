/*
 * Checks how loose files are grouped into photos and how file names are split and compared. Lists
 * of paths become numbered CullFile records, pass through pair_items, and are flattened back into
 * strings, so each expected value shows the primary, its companions and their order in one line.
 * The remaining tests cover the rules by themselves: the rank of an extension, the list of media
 * extensions, and the extension, stem and comparison key of a name.
 */
#include "kesta/core/cull_pairing.hpp"
#include "kesta/core/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kesta::core;
using namespace kesta::core::cull;

namespace {

// Files numbered in the given order; the extension as written after the last dot of the path.
std::vector<CullFile> files_of(std::vector<std::string> paths) {
    std::vector<CullFile> out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // For a path without a dot, rfind gives npos, and adding one wraps to zero. The whole
        // path, such as "/d/a", then serves as the extension and matches no known kind.
        const auto dot = paths[i].rfind('.');
        out.push_back(CullFile{static_cast<std::int64_t>(i), paths[i], paths[i].substr(dot + 1), 0, 0});
    }
    return out;
}

// Each photo as "primary+companion+companion", by path.
std::vector<std::string> shape(const std::vector<CullPhoto>& photos) {
    // Neither photos nor companions are sorted here, so the tests also pin the order pair_items
    // returns.
    std::vector<std::string> out;
    for (const CullPhoto& p : photos) {
        std::string s = p.primary.path;
        for (const CullFile& c : p.companions)
            s += "+" + c.path;
        out.push_back(s);
    }
    return out;
}

} // namespace

TEST(PairItems, GroupsByDirectoryAndStemAndJudgesAgainstThePrimary) {
    struct Case {
        std::vector<std::string> in;
        std::vector<std::string> photos;
    };
    // Photos come back sorted by path, and companions by kind, JPEG before HEIC. A raw file takes
    // the others as companions, and a DNG gives way to another raw format, while a JPEG and a PNG
    // stay two photos. Case is ignored in the stem but not in the directory.
    const std::vector<Case> cases = {
        {{"/d/IMG_1.HEIC", "/d/IMG_1.JPG", "/d/IMG_1.CR3"}, {"/d/IMG_1.CR3+/d/IMG_1.JPG+/d/IMG_1.HEIC"}},
        {{"/d/a.jpg", "/d/a.jpeg"}, {"/d/a.jpeg", "/d/a.jpg"}},
        {{"/d/a.png", "/d/a.jpg"}, {"/d/a.jpg", "/d/a.png"}},
        {{"/d/a.png", "/d/a.cr2"}, {"/d/a.cr2+/d/a.png"}},
        {{"/d/a.dng", "/d/a.nef"}, {"/d/a.nef+/d/a.dng"}},
        {{"/d/a.jpg", "/d/a.dng"}, {"/d/a.dng+/d/a.jpg"}},
        // The second raw file opens a photo of its own; the JPEG is judged against it.
        {{"/d/a.jpg", "/d/a.cr3", "/d/a.cr2"}, {"/d/a.cr2", "/d/a.cr3+/d/a.jpg"}},
        {{"/d/A.jpg", "/d/a.CR2"}, {"/d/a.CR2+/d/A.jpg"}},
        {{"/Shoot/Day1/a.jpg", "/shoot/day1/a.cr2"}, {"/Shoot/Day1/a.jpg", "/shoot/day1/a.cr2"}},
        {{"/d/a.mp4", "/d/a.psd", "/d/a", "/d/a.mov"}, {}},
        {{"/d/x.y.jpg", "/d/x.y.cr2"}, {"/d/x.y.cr2+/d/x.y.jpg"}},
        {{"/d/.hidden.jpg", "/d/.hidden.cr2"}, {"/d/.hidden.cr2+/d/.hidden.jpg"}},
        {{"b.jpg", "/z/b.jpg", "/a/c.tif"}, {"/a/c.tif", "/z/b.jpg", "b.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.front());
        EXPECT_EQ(shape(pair_items(files_of(c.in))), c.photos);
    }
}

TEST(PairItems, KeepsIdsAndLowerCasesExtensions) {
    const auto photos = pair_items(files_of({"/d/IMG_1.JPG", "/d/IMG_1.CR3", "/d/IMG_1.HEIC"}));
    ASSERT_EQ(photos.size(), 1u);
    // The id is still the position in the input, where the CR3 came second. Only the extension is
    // lower-cased; the path keeps its spelling.
    EXPECT_EQ(photos[0].primary, (CullFile{1, "/d/IMG_1.CR3", "cr3", 0, 0}));
    ASSERT_EQ(photos[0].companions.size(), 2u);
    EXPECT_EQ(photos[0].companions[0].id, 0);
    EXPECT_EQ(photos[0].companions[0].ext, "jpg");
    EXPECT_EQ(photos[0].companions[1].id, 2);
    EXPECT_EQ(photos[0].companions[1].ext, "heic");
}

TEST(PairItems, FileKindsByExactBytes) {
    // Lower numbers are preferred as primary, and 4 covers everything else. "CR3" also gets 4, so
    // extensions must be lower-cased before they are looked up.
    const std::vector<std::pair<std::string, int>> cases = {
        {"cr3", 0}, {"x3f", 0}, {"raw", 0}, {"dng", 1}, {"jpe", 2}, {"jpeg", 2}, {"hif", 3},
        {"heif", 3}, {"CR3", 4}, {"png", 4}, {"jpgx", 4}, {"", 4}, {"rawr", 4},
    };
    for (const auto& [ext, kind] : cases)
        EXPECT_EQ(file_kind(ext), kind) << ext;
}

TEST(TransferNames, MediaExtensionsAreTheFortyOne) {
    const std::vector<std::string_view> expected = {
        "arw",  "cr2",  "cr3", "nef",  "nrw",  "dng", "raf",  "orf",  "rw2", "pef", "srw",
        "3fr",  "iiq",  "jpg", "jpeg", "jfif", "jpe", "heic", "heif", "hif", "png", "tif",
        "tiff", "webp", "gif", "bmp",  "psd",  "psb", "mov",  "mp4",  "m4v", "mp3", "wav",
        "aac",  "flac", "m4a", "ttf",  "otf",  "ttc", "woff", "woff2"};
    // Compares the order too, so moving an entry in the table fails as well.
    EXPECT_EQ(std::vector<std::string_view>(MEDIA_EXTENSIONS.begin(), MEDIA_EXTENSIONS.end()), expected);
    EXPECT_TRUE(is_media_ext("WOFF2"));
    EXPECT_FALSE(is_media_ext("pdf"));
}

TEST(TransferNames, ExtensionStemAndKey) {
    struct Case {
        std::string name, ext, stem;
    };
    // A leading dot starts a name and not an extension, so ".hidden" has none while ".x.jpg" has
    // "jpg". Bytes that are not valid UTF-8 give an empty extension, yet the stem is still cut at
    // the dot.
    const std::vector<Case> cases = {
        {"IMG_0001.CR3", "CR3", "IMG_0001"}, {"IMG_0001.CR3.xmp", "xmp", "IMG_0001.CR3"},
        {".hidden", "", ".hidden"},         {"..", "", ".."},
        {"noext", "", "noext"},             {"a.", "", "a"},
        {".x.jpg", "jpg", ".x"},            {std::string("a.\xff\xfe"), "", "a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(file_ext(c.name), c.ext) << c.name;
        EXPECT_EQ(file_stem(c.name), c.stem) << c.name;
    }
    EXPECT_EQ(lower_ext("A.JPG"), "jpg");
    // Decomposed and composed spellings of one Vietnamese name, in any case, share one key.
    EXPECT_EQ(name_key("A\xCC\x89nh.XMP"), name_key("\xE1\xBA\xA2NH.xmp"));
    // The key is in composed form and lower case: "A" plus the combining hook becomes one
    // character, which is then lower-cased, turning the final byte A2 into A3.
    EXPECT_EQ(name_key("\xE1\xBA\xA2NH.xmp"), "\xE1\xBA\xA3nh.xmp");
}
