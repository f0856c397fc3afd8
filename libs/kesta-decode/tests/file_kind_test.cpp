#include "kesta/decode/file_kind.hpp"
#include "kesta/decode/switches.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kesta::decode {
namespace {

TEST(FileKind, SortsNamesByExtensionAlone) {
    struct Case {
        const char* path;
        FileKind kind;
    };
    const Case cases[] = {
        {"IMG_0001.CR3", FileKind::Raw},
        {"/cards/DSC_0001.NEF", FileKind::Raw},
        {"x.3fr", FileKind::Raw},
        {"x.dcr", FileKind::Raw},
        {"Photo.JPEG", FileKind::Jpeg},
        {"a.jfif", FileKind::Jpeg},
        {"a.jpe", FileKind::Jpeg},
        {"image.avif", FileKind::Heif},
        {"image.HIF", FileKind::Heif},
        {"p.png", FileKind::Png},
        {"scan.TIF", FileKind::Tiff},
        {"w.webp", FileKind::Webp},
        {"g.gif", FileKind::Gif},
        {"b.bmp", FileKind::Bmp},
        {"doc.psb", FileKind::Psd},
        {"e.exr", FileKind::Exr},
        {"h.hdr", FileKind::Hdr},
        {"d.pdf", FileKind::Pdf},
        {"clip.M2TS", FileKind::Video},
        {"v.webm", FileKind::Video},
        {"s.flac", FileKind::Audio},
        {"font.WOFF2", FileKind::Font},
        {"f.ttc", FileKind::Font},
        {"archive.tar.gz", FileKind::Other}, // two-byte extension
        {"movie.mpeg", FileKind::Other},
        {"notes.txt", FileKind::Other},
        {"vector.svg", FileKind::Other},
        {".heic", FileKind::Other}, // hidden file, no extension
        {"dir/.jpg", FileKind::Other},
        {"name.", FileKind::Other}, // empty extension
        {"pics/..", FileKind::Other},
        {"pics/.", FileKind::Other},
        {"", FileKind::Other},
        {"/", FileKind::Other},
        {"dir/photo.jpg/", FileKind::Jpeg}, // trailing separators ignored
        {"dir/photo.jpg//", FileKind::Jpeg},
        {"a.b/noext", FileKind::Other}, // the dot belongs to the folder
        {"x.jpegs", FileKind::Other},
        {"x.woff22", FileKind::Other},     // six bytes
        {"x.JP\xC3\x89", FileKind::Other}, // J, P and a non-ASCII capital: not lower-cased
        {"x.jp\xff", FileKind::Other},     // not UTF-8
        {"...jpg", FileKind::Jpeg},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_kind(c.path), c.kind) << "path: " << c.path;
}

TEST(FileKind, ValuesIndexTheRoutingTable) {
    EXPECT_EQ(static_cast<int>(FileKind::Raw), 0);
    EXPECT_EQ(static_cast<int>(FileKind::Pdf), 11);
    EXPECT_EQ(static_cast<int>(FileKind::Other), 15);
    EXPECT_STREQ(kind_name(FileKind::Video), "Video");
}

TEST(DecodeSwitch, OnlyExactZeroOrOneChangesTheDefault) {
    EXPECT_TRUE(parse_switch(std::nullopt));
    EXPECT_FALSE(parse_switch("0"));
    EXPECT_TRUE(parse_switch("1"));
    EXPECT_TRUE(parse_switch("false"));
    EXPECT_TRUE(parse_switch(" 0"));
    EXPECT_TRUE(parse_switch(""));
    EXPECT_FALSE(parse_switch("yes", false));
    EXPECT_TRUE(parse_switch("1", false));
    EXPECT_EQ(switch_name(Switch::JpegParEncode), "ZELVIK_JPEG_PAR_ENCODE");
    EXPECT_EQ(switch_name(Switch::CacheShare), "ZELVIK_CACHE_SHARE");
}

// In a child: the switch it turns off stays off for the life of the process, and the tests of
// HEIF thumbnails that share a process with this one need it on.
TEST(DecodeSwitch, ReadsTheEnvironmentOnceOnFirstUse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [] {
        ::setenv("ZELVIK_HEIC_GRID_THUMBS", "0", 1);
        const bool first = switch_on(Switch::HeicGridThumbs);
        ::setenv("ZELVIK_HEIC_GRID_THUMBS", "1", 1);
        const bool later = switch_on(Switch::HeicGridThumbs); // kept for the life of the process
        std::exit(!first && !later ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kesta::decode
