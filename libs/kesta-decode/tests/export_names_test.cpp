// Export sizes, rename patterns, cleaned stems, target names and the free-name writers.
#include "kesta/base/handles.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/export.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace kesta;
using namespace kesta::decode;
namespace fs = std::filesystem;

namespace {

struct SizeCase {
    std::uint32_t w, h, px;
    std::optional<SizeMode> mode;
    std::uint32_t ow, oh;
};

TEST(TargetSize, Table) {
    using M = SizeMode;
    const SizeCase cases[] = {
        {6000, 4000, 2048, M::MaxLongEdge, 2048, 1365},
        {6000, 4000, 1080, M::MaxShortEdge, 1620, 1080},
        {4000, 6000, 1000, M::MaxWidth, 1000, 1500},
        {4000, 6000, 1000, M::MaxHeight, 667, 1000},
        {800, 600, 1200, M::MinWidth, 1200, 900},
        {10000, 10000, 30000, M::MinWidth, 12247, 12247},
        {300, 200, 1000, M::MinHeight, 1500, 1000},
        // Already fitting, no rule, px 0 and a zero side keep the size.
        {6000, 4000, 8000, M::MaxLongEdge, 6000, 4000},
        {6000, 4000, 5000, M::MinWidth, 6000, 4000},
        {6000, 4000, 0, M::MaxLongEdge, 6000, 4000},
        {0, 4000, 100, M::MaxLongEdge, 0, 4000},
        {6000, 4000, 100, std::nullopt, 6000, 4000},
        // The enlargement cap is already reached: nothing grows.
        {20000, 100, 30000, M::MinWidth, 20000, 100},
        // A very thin picture keeps at least one pixel.
        {100000, 1, 10, M::MaxWidth, 10, 1},
    };
    for (const auto& c : cases) {
        auto got = target_size(c.w, c.h, c.px, c.mode);
        EXPECT_EQ(got, std::make_pair(c.ow, c.oh)) << c.w << "x" << c.h << " px " << c.px;
    }
}

TEST(TargetSize, EffectiveSize) {
    ExportOptions o;
    EXPECT_EQ(o.effective_size(), std::nullopt);
    o.max_edge = 0;
    EXPECT_EQ(o.effective_size(), std::nullopt);
    o.max_edge = 1600;
    EXPECT_EQ(o.effective_size(), (Size{SizeMode::MaxLongEdge, 1600}));
    o.size = Size{SizeMode::MinHeight, 900};
    EXPECT_EQ(o.effective_size(), (Size{SizeMode::MinHeight, 900}));
    o.size = Size{SizeMode::MinHeight, 0};
    EXPECT_EQ(o.effective_size(), std::nullopt);
}

TEST(RenameStem, Patterns) {
    struct Case {
        const char* pattern;
        std::uint32_t n;
        const char* want;
    };
    const Case cases[] = {
        {"Wedding_%NNN", 7, "Wedding_007"},
        {"$O-%NN", 3, "IMG_0042-03"},
        {"100%", 1, "100%"},
        {"%N", 12345, "12345"},
        {"a%NNNNNNNNNNNNNNx", 5, "a000000000005x"}, // 14 N: 12 digits, surplus N consumed
        {"$o $X %n $", 1, "$o $X %n $"},
        {"$$O%%N", 4, "$IMG_0042%4"},
        {"Đám cưới $O", 1, "Đám cưới IMG_0042"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rename_stem(c.pattern, "IMG_0042", c.n), c.want) << c.pattern;
}

TEST(SanitizeStem, Cleaning) {
    EXPECT_EQ(sanitize_stem("a/b:c"), "a_b_c");
    EXPECT_EQ(sanitize_stem("../../etc/passwd"), "_.._etc_passwd");
    EXPECT_EQ(sanitize_stem("a\\b\tc\x7f"), "a_b_c_");
    EXPECT_EQ(sanitize_stem("a\xc2\x85z"), "a_z"); // U+0085 is a C1 control
    EXPECT_EQ(sanitize_stem(" \xe2\x80\x83.. x "), "x"); // Unicode space, dots, space again
    EXPECT_EQ(sanitize_stem("... "), "");
    EXPECT_EQ(sanitize_stem(std::string(250, 'a')), std::string(200, 'a'));
    // A cut never splits a character: 67 three-byte characters are 201 bytes.
    std::string wide;
    for (int i = 0; i < 67; ++i)
        wide += "\xe1\xba\xa1";
    EXPECT_EQ(sanitize_stem(wide), wide.substr(0, 198));
}

TEST(TargetName, Table) {
    struct Case {
        const char* source;
        ExportFormat format;
        std::optional<std::string> file_name;
        const char* want;
    };
    const Case cases[] = {
        {"/p/... .jpg", ExportFormat::Jpeg, std::nullopt, "export.jpg"},
        {"/p/x.jpg", ExportFormat::Jpeg, "a/b:c", "a_b_c.jpg"},
        {"/p/x.jpg", ExportFormat::Jpeg, "../../etc/passwd", "_.._etc_passwd.jpg"},
        {"/p/x.jpg", ExportFormat::Png, "   ", "x.png"},
        {"/p/DSC01.ARW", ExportFormat::Original, std::nullopt, "DSC01.ARW"},
        {"/p/README", ExportFormat::Original, std::nullopt, "README"},
        {"/p/.hidden", ExportFormat::Original, std::nullopt, "hidden"},
        {"/p/odd.", ExportFormat::Original, std::nullopt, "odd"},
        {"/p/x.cr2", ExportFormat::Jpeg, "Bride.JPG", "Bride.jpg"},
        {"/p/x.cr2", ExportFormat::Jpeg, "Bride.jpeg", "Bride.jpg"},
        {"/p/x.cr2", ExportFormat::Tiff, "scan.tiff", "scan.tif"},
        {"/p/x.cr2", ExportFormat::Jpeg, "x.jpg.jpg", "x.jpg.jpg"},
        {"/p/x.cr2", ExportFormat::Webp, "photo.webp", "photo.webp"},
        {"/p/bad\xff.png", ExportFormat::Png, std::nullopt, "bad\xef\xbf\xbd.png"},
    };
    for (const auto& c : cases) {
        ExportOptions o;
        o.format = c.format;
        o.file_name = c.file_name;
        EXPECT_EQ(target_file_name(c.source, o), c.want) << c.source;
    }
    EXPECT_EQ(strip_repeated_extension("x.jpg.jpg", "jpg"), "x.jpg");
    EXPECT_EQ(strip_repeated_extension(".jpg", "jpg"), ".jpg");
    EXPECT_EQ(strip_repeated_extension("Bride.JPG", "jpg"), "Bride");
    EXPECT_EQ(strip_repeated_extension("Bride.JPG", ""), "Bride.JPG");
    EXPECT_EQ(strip_repeated_extension("a.TIFF", "TIF"), "a");
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& p, std::string_view s) {
    std::ofstream(p, std::ios::binary) << s;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(UniqueNames, NextFreeNumber) {
    TempDir dir;
    write_file(dir / "src.cr2", "raw");
    for (const char* taken : {"Bride.jpg", "Bride (2).jpg", "Bride (3).jpg"})
        write_file(dir / taken, "old");
    auto got = write_unique(dir.path(), "Bride", "jpg", dir / "src.cr2", bytes_of("new"));
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->filename(), "Bride (4).jpg");
    EXPECT_EQ(read_file(*got), "new");
    EXPECT_EQ(read_file(dir / "Bride.jpg"), "old");

    auto bare = write_unique(dir.path(), "README", "", dir / "src.cr2", bytes_of(""));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->filename(), "README");
    bare = write_unique(dir.path(), "README", "", dir / "src.cr2", bytes_of(""));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->filename(), "README (2)");
    struct stat st{};
    ASSERT_EQ(::stat(bare->c_str(), &st), 0);
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(UniqueNames, CopySkipsTheSourceThroughALinkedFolder) {
    TempDir dir;
    fs::create_directory(dir / "shoot");
    write_file(dir / "shoot" / "DSC01.ARW", "raw bytes");
    fs::create_directory_symlink(dir / "shoot", dir / "out");
    UniqueFd fd(::open((dir / "shoot" / "DSC01.ARW").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    auto got = copy_unique(dir / "out", "DSC01", "ARW", dir / "shoot" / "DSC01.ARW", fd.get());
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->filename(), "DSC01 (2).ARW");
    EXPECT_EQ(read_file(*got), "raw bytes");
    EXPECT_EQ(read_file(dir / "shoot" / "DSC01.ARW"), "raw bytes");
}

TEST(UniqueNames, Failures) {
    TempDir dir;
    // A folder that does not exist is an I/O failure, not a search for a free name.
    auto missing = write_unique(dir / "nope", "a", "jpg", dir / "src", bytes_of("x"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), DecodeErrorKind::Io);

    // A source that cannot be read leaves no half-made file behind.
    auto bad = copy_unique(dir.path(), "a", "jpg", dir / "src", -1);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), DecodeErrorKind::Io);
    EXPECT_FALSE(fs::exists(dir / "a.jpg"));

    // Every name taken.
    write_file(dir / "f", "");
    for (int n = 2; n <= 9999; ++n)
        write_file(dir / ("f (" + std::to_string(n) + ")"), "");
    auto full = write_unique(dir.path(), "f", "", dir / "src", bytes_of("x"));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), DecodeError::unsupported("export: no free file name"));
}

} // namespace
