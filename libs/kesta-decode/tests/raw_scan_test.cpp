/*
 * Tests the scan that finds JPEG previews, picture size, orientation and maker in RAW files, from
 * the filter over candidate byte ranges up to the lookup by path. The files are built in memory,
 * TIFF structures through TiffWriter and RAF files through raf, so the offsets and lengths
 * expected of the scan are known from the build. Pictures of different sizes tell one preview from
 * another, and failures are matched by their text or by being an I/O error. The builders raw_tiff
 * and raf leave out or falsify parts on request.
 */
#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/container.hpp"
#include "kesta/decode/raw.hpp"
#include "scan_support.hpp"
#include "tiff_builder.hpp"

#include <gtest/gtest.h>

namespace kesta::decode {
namespace {

using namespace testing;
using testing::Bytes;

TEST(RawScanValidate, DropsDuplicatesAndStrangersClipsAndOrdersLargestFirst) {
    // a and b both have 3072 pixels and c has 6912, so the order of a and b has to be settled by
    // length. The four-component frame claims 500 x 500 and would come first if it were let
    // through.
    const Bytes a = jpeg_of(64, 48, 1), b = jpeg_of(48, 64, 2), c = jpeg_of(96, 72, 3),
                cmyk = frame_only(0xC0, 8, 500, 500, 4);
    const Bytes junk(40, 0x11);
    const Bytes file = concat({&a, &junk, &b, &cmyk, &c});
    const std::uint64_t at_b = a.size() + junk.size(), at_cmyk = at_b + b.size(),
                        at_c = at_cmyk + cmyk.size();
    // Each candidate is an offset and a length. In the last one the end overflows 64 bits:
    // UINT64_MAX - 2 plus 100 comes out as 97, which a plain comparison with the file size would
    // take for an end inside the file.
    const std::vector<Candidate> candidates = {
        {0, a.size()},           {0, 5}, // same offset again: dropped, although shorter
        {a.size(), junk.size()},         // not a JPEG
        {at_b, b.size() + 3},            // runs into the next picture: kept as given
        {at_cmyk, cmyk.size()},          // four components
        {at_c, 1u << 30},                // runs past the end: clipped
        {file.size(), 10},               // starts at the end
        {UINT64_MAX - 2, 100},           // wraps
    };
    auto src = mem_source(file);
    auto kept = raw::validate(src, candidates);
    // The lengths of a and b depend on the encoder, so the order expected of the two is worked out
    // here instead of being written down.
    const std::vector<EmbeddedJpeg> want = {
        {at_c, c.size(), 96, 72},
        // equal pixel counts: the longer byte range first
        b.size() + 3 > a.size() ? EmbeddedJpeg{at_b, b.size() + 3, 48, 64}
                                : EmbeddedJpeg{0, a.size(), 64, 48},
        b.size() + 3 > a.size() ? EmbeddedJpeg{0, a.size(), 64, 48}
                                : EmbeddedJpeg{at_b, b.size() + 3, 48, 64},
    };
    EXPECT_EQ(kept, want);
}

// A raw-like TIFF: IFD0 (160 x 120) with an optional JPEG through tags 513/514, an optional
// full-resolution SubIFD with DefaultCropSize, and an optional Exif pixel size.
struct RawSpec {
    std::optional<Size2> jpeg;
    std::optional<Size2> main;
    std::optional<Size2> crop;
    std::optional<Size2> exif;
};

// Data and sub-IFDs go in before the IFD that points to them, because append and add_ifd return
// the offset that the pointing tag needs.
Bytes raw_tiff(const RawSpec& s, bool little_endian = true) {
    TiffWriter t(little_endian);
    std::vector<TiffEntry> ifd0 = {t.longs(256, {160}), t.longs(257, {120}), t.text(271, "Zelvik"),
                                   t.shorts(274, {3})};
    if (s.jpeg) {
        const Bytes j = jpeg_of(s.jpeg->first, s.jpeg->second);
        const auto at = t.append(j);
        ifd0.push_back(t.longs(513, {at}));
        ifd0.push_back(t.longs(514, {static_cast<std::uint32_t>(j.size())}));
    }
    if (s.main) {
        std::vector<TiffEntry> sub = {t.longs(254, {0}), t.longs(256, {s.main->first}),
                                      t.longs(257, {s.main->second}), t.shorts(259, {1})};
        if (s.crop)
            sub.push_back(t.longs(50720, {s.crop->first, s.crop->second}));
        ifd0.push_back(t.longs(330, {t.add_ifd(sub)}));
    }
    if (s.exif)
        ifd0.push_back(
            t.longs(34665, {t.add_ifd({t.longs(40962, {s.exif->first}), t.longs(40963, {s.exif->second})})}));
    // TIFF wants an IFD's tags in ascending order, but the optional ones were pushed as they came:
    // with both a preview and a main image, 330 follows 514.
    std::sort(ifd0.begin(), ifd0.end(), [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    t.add_ifd(ifd0, true);
    return t.bytes();
}

TEST(RawScan, PictureSizeFollowsTheSixRules) {
    struct Case {
        const char* name;
        RawSpec spec;
        Size2 size;
    };
    // The four sizes are preview, main, crop and EXIF, followed by the size the scan should
    // choose. The 96 x 72 and 80 x 60 previews stand on either side of the point at which a
    // preview smaller than the 100 x 80 main image stops being taken for the full picture.
    const std::vector<Case> cases = {
        {"crop wins over a larger preview",
         {Size2{200, 150}, Size2{100, 80}, Size2{90, 60}, Size2{100, 80}},
         {90, 60}},
        {"EXIF size at least the preview's",
         {Size2{200, 150}, Size2{100, 80}, {}, Size2{300, 200}},
         {300, 200}},
        {"EXIF smaller than the preview, preview near the main size",
         {Size2{200, 150}, Size2{100, 80}, {}, Size2{100, 80}},
         {200, 150}},
        {"preview at 96 % of the main size", {Size2{96, 72}, Size2{100, 80}, {}, {}}, {96, 72}},
        {"preview at 80 % of the main size", {Size2{80, 60}, Size2{100, 80}, {}, {}}, {100, 80}},
        {"main size without a preview", {{}, Size2{100, 80}, {}, {}}, {100, 80}},
        {"preview without a main size", {Size2{80, 60}, {}, {}, {}}, {80, 60}},
        {"EXIF size without a preview", {{}, {}, {}, Size2{30, 20}}, {30, 20}},
        {"IFD0 only", {}, {160, 120}},
    };
    for (const auto& c : cases) {
        auto scan = raw::scan_container(mem_source(raw_tiff(c.spec)));
        ASSERT_TRUE(scan) << c.name << ": " << scan.error().text();
        EXPECT_EQ(scan->size, c.size) << c.name;
        EXPECT_EQ(scan->orientation, 3) << c.name;
        EXPECT_EQ(scan->meta.make, "Zelvik") << c.name;
        // The main and crop sizes only feed the choice above; the finished scan is expected to
        // carry neither, even where the file had both.
        EXPECT_FALSE(scan->meta.main_size || scan->meta.crop_size) << c.name;
    }
}

// The larger JPEG is the single strip of a SubIFD with compression 6, the smaller is reached
// through tags 513 and 514 of IFD0. The smaller also comes first in the file, so neither file
// order nor taking IFD0 before its SubIFD would give the order wanted.
TEST(RawScan, CollectsPreviewsFromStripsOfSubIfdsLargestFirst) {
    for (bool le : {true, false}) {
        TiffWriter t(le);
        const Bytes small = jpeg_of(64, 48, 1), strip = jpeg_of(320, 240, 2);
        const auto small_at = t.append(small), strip_at = t.append(strip);
        const auto sub =
            t.add_ifd({t.longs(254, {1}), t.longs(256, {320}), t.longs(257, {240}), t.shorts(259, {6}),
                       t.longs(273, {strip_at}), t.longs(279, {static_cast<std::uint32_t>(strip.size())})});
        t.add_ifd({t.longs(256, {64}), t.longs(257, {48}), t.longs(330, {sub}), t.longs(513, {small_at}),
                   t.longs(514, {static_cast<std::uint32_t>(small.size())})},
                  true);
        auto scan = raw::scan_container(mem_source(t.bytes()));
        ASSERT_TRUE(scan) << scan.error().text();
        // Tags hold offsets from the TIFF header while the scan reports offsets in the file, hence
        // the added base().
        const std::vector<EmbeddedJpeg> want = {{t.base() + strip_at, strip.size(), 320, 240},
                                                {t.base() + small_at, small.size(), 64, 48}};
        EXPECT_EQ(scan->jpegs, want) << (le ? "II" : "MM");
        EXPECT_EQ(scan->size, (Size2{320, 240}));
    }
}

TEST(RawScan, PreviewInsideAMakerNoteIsListed) {
    // A maker note with its own TIFF header ten bytes in, whose first IFD points at a preview IFD.
    TiffWriter note(false, std::string_view("Nikon\0\x02\x10\0\0", 10));
    // Offsets returned by `note` count from the note's own header, so the scan has to add the
    // place of that header in the file to reach this JPEG.
    const Bytes preview = jpeg_of(120, 80, 4);
    const auto preview_at = note.append(preview);
    const auto preview_ifd = note.add_ifd(
        {note.longs(513, {preview_at}), note.longs(514, {static_cast<std::uint32_t>(preview.size())})});
    note.add_ifd({note.longs(17, {preview_ifd})}, true);
    const Bytes& note_bytes = note.bytes();

    TiffWriter t;
    const auto exif = t.add_ifd(
        {t.raw(37500, 7, static_cast<std::uint32_t>(note_bytes.size()),
               std::string_view(reinterpret_cast<const char*>(note_bytes.data()), note_bytes.size()))});
    // IFD0 claims 4000 x 3000 but has nothing that marks it as the main image. Its size counts
    // only when nothing better is found, so the preview's 120 x 80 is expected.
    t.add_ifd({t.longs(256, {4000}), t.longs(257, {3000}), t.text(271, "NIKON"), t.longs(34665, {exif})},
              true);
    auto scan = raw::scan_container(mem_source(t.bytes()));
    ASSERT_TRUE(scan) << scan.error().text();
    ASSERT_EQ(scan->jpegs.size(), 1u);
    EXPECT_EQ(scan->jpegs[0].width, 120u);
    EXPECT_EQ(scan->jpegs[0].length, preview.size());
    EXPECT_EQ(scan->size, (Size2{120, 80})) << "no main image and no EXIF size: the preview's";
}

TEST(RawScan, UnknownAndBrokenContainersFailWithTheirTexts) {
    const std::string text = "just some notes, not a picture";
    // The header is whole, but it puts the first IFD at 0x7FFF, or 32767, in a file of 10 bytes.
    Bytes broken = {'M', 'M', 0, 42, 0, 0, 0x7F, 0xFF, 0, 0};
    struct Case {
        Bytes bytes;
        const char* error;
    };
    const std::vector<Case> cases = {
        {Bytes(text.begin(), text.end()), "unsupported: unknown RAW container"},
        {broken, "corrupt: unreadable TIFF structure"},
        {Bytes{'I', 'I', '*', 0}, "unsupported: unknown RAW container"}, // too short to be TIFF
        {Bytes{}, "corrupt: empty file"},
    };
    for (const auto& c : cases) {
        auto scan = raw::scan_container(mem_source(c.bytes));
        ASSERT_FALSE(scan) << c.error;
        EXPECT_EQ(scan.error().text(), c.error);
    }
}

TEST(RawScan, EmbeddedJpegsByPathOnlyForRawAndJpegFiles) {
    kesta::TempDir dir("kesta-raw");
    // The same bytes go under three names, so a different answer can only come from the name.
    const Bytes raw = raw_tiff({Size2{64, 48}, {}, {}, {}});
    write_bytes(dir / "a.nef", raw);
    write_bytes(dir / "b.png", raw);
    write_bytes(dir / "c.tif", raw);
    auto listed = embedded_jpegs(dir / "a.nef");
    ASSERT_TRUE(listed) << listed.error().text();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].width, 64u);

    EXPECT_EQ(embedded_jpegs(dir / "b.png").error().text(), "unsupported: Png has no embedded JPEG");
    EXPECT_EQ(embedded_jpegs(dir / "c.tif").error().text(), "unsupported: Tiff has no embedded JPEG");
    auto missing = embedded_jpegs(dir / "gone.cr2");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_io());
}

TEST(RawScan, ReadErrorOverridesPreviewsAlreadyFound) {
    // A preview inside the head, a second one far behind it, the IFDs at the end.
    TiffWriter t;
    const Bytes first = jpeg_of(16, 16, 1), second = jpeg_of(32, 32, 2);
    const auto first_at = t.append(first);
    t.pad_to(20000);
    const auto second_at = t.append(second);
    t.pad_to(40000);
    const auto sub = t.add_ifd({t.shorts(259, {6}), t.longs(273, {second_at}),
                                t.longs(279, {static_cast<std::uint32_t>(second.size())})});
    t.add_ifd({t.longs(330, {sub}), t.longs(513, {first_at}),
               t.longs(514, {static_cast<std::uint32_t>(first.size())})},
              true);

    auto file = std::make_shared<MemFile>();
    file->data = t.bytes();
    {
        auto clean = raw::scan_container(chunked_source(file, 4096, 1024));
        ASSERT_TRUE(clean);
        ASSERT_EQ(clean->jpegs.size(), 2u);
    }
    // The last read of a scan is the second preview's marker walk: make exactly that one fail.
    file->fail_on_call = file->calls;
    // The count starts again from zero, so the last read of an equal scan is the one that fails.
    // This source needs the same chunk arguments as the clean one, or the number would point at
    // another read.
    file->calls = 0;
    auto src = chunked_source(file, 4096, 1024);
    auto scan = raw::scan_container(src);
    // The first preview has been found by now, yet the scan has to fail instead of returning a
    // list that looks complete.
    ASSERT_FALSE(scan);
    EXPECT_TRUE(scan.error().is_io());
    EXPECT_EQ(scan.error().io_code(), std::make_error_code(std::errc::io_error));
    auto again = raw::scan_container(src);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "io: an earlier read from this file failed");
}

// "FUJIFILMCCD-RAW" with the JPEG's offset and length at bytes 84 and 88.
Bytes raf(const Bytes& jpeg, std::optional<std::uint32_t> offset = {},
          std::optional<std::uint32_t> length = {}) {
    const std::string magic = "FUJIFILMCCD-RAW 0201FF383501";
    Bytes out(magic.begin(), magic.end());
    // The header is zero-filled to 100 bytes, so the JPEG starts at byte 100, which is the default
    // for the offset field. A test may pass another offset or length to make the header lie.
    out.resize(100, 0);
    put_be32(out, 84, offset.value_or(100));
    put_be32(out, 88, length.value_or(static_cast<std::uint32_t>(jpeg.size())));
    out.insert(out.end(), jpeg.begin(), jpeg.end());
    return out;
}

// IFD0 holds the maker, an orientation of 8 and the pointer to the Exif IFD, and the thumbnail
// hangs off IFD1. Without `pixels` the Exif IFD is still there but has no entries, so the scan
// meets an empty IFD.
Bytes exif_block(std::optional<Size2> pixels, const Bytes& thumb) {
    TiffWriter t(false);
    const auto thumb_at = t.append(thumb);
    std::vector<TiffEntry> exif;
    if (pixels)
        exif = {t.longs(40962, {pixels->first}), t.longs(40963, {pixels->second})};
    const auto exif_at = t.add_ifd(exif);
    const auto ifd0 =
        t.add_ifd({t.text(271, "FUJIFILM"), t.shorts(274, {8}), t.longs(34665, {exif_at})}, true);
    const auto ifd1 = t.add_ifd({t.shorts(259, {6}), t.longs(513, {thumb_at}),
                                 t.longs(514, {static_cast<std::uint32_t>(thumb.size())})});
    // The two are chained only now because IFD0 was written before IFD1's offset was known.
    t.link(ifd0, ifd1);
    return t.bytes();
}

TEST(RafScan, ListsTheJpegThenItsExifThumbnail) {
    const Bytes thumb = jpeg_of(32, 24, 3);
    for (auto pixels : {std::optional<Size2>(Size2{6000, 4000}), std::optional<Size2>()}) {
        const Bytes jpeg = with_exif(jpeg_of(160, 120), exif_block(pixels, thumb));
        const Bytes file = raf(jpeg);
        auto scan = raw::scan_container(mem_source(file));
        ASSERT_TRUE(scan) << scan.error().text();
        ASSERT_EQ(scan->jpegs.size(), 2u);
        EXPECT_EQ(scan->jpegs[0], (EmbeddedJpeg{100, jpeg.size(), 160, 120}));
        EXPECT_EQ(scan->jpegs[1].width, 32u);
        EXPECT_EQ(scan->orientation, 8);
        EXPECT_EQ(scan->meta.make, "FUJIFILM");
        EXPECT_EQ(scan->size, pixels.value_or(Size2{160, 120}));
    }
}

TEST(RafScan, HeaderAndOffsetFailures) {
    const Bytes jpeg = jpeg_of(32, 24);
    Bytes truncated = raf(jpeg);
    // The length field takes bytes 88 to 91, so a cut at 90 leaves half of it while the offset at
    // 84 is whole.
    truncated.resize(90);
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error; // nullptr: scans with no JPEG
    };
    const std::vector<Case> cases = {
        {"offset past the end", raf(jpeg, 5000), "corrupt: RAF JPEG offset outside file"},
        {"header cut inside the length field", truncated, "corrupt: RAF header truncated"},
        {"offset inside, no JPEG there", raf(Bytes(64, 0x42)), nullptr},
    };
    for (const auto& c : cases) {
        auto scan = raw::scan_container(mem_source(c.bytes));
        if (c.error) {
            ASSERT_FALSE(scan) << c.name;
            EXPECT_EQ(scan.error().text(), c.error) << c.name;
        } else {
            // An offset that leads to something other than a JPEG is no error: the scan succeeds
            // with an empty list and no size.
            ASSERT_TRUE(scan) << c.name;
            EXPECT_TRUE(scan->jpegs.empty()) << c.name;
            EXPECT_FALSE(scan->size) << c.name;
        }
    }
}

} // namespace
} // namespace kesta::decode
