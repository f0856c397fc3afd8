/*
 * Tests how JPEG files are searched for pictures and metadata without decoding them. Small byte
 * streams built in memory drive the marker walk, which reports the frame header and where the
 * first Exif and MPF data lie. The container scan builds on such findings, and its tests check
 * which pictures are listed, in what order, and what size and orientation the file gets. Files
 * made with exiftool and a script add realistic metadata, and the multi-picture tests run once for
 * each byte order.
 */
#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/container.hpp"
#include "kesta/decode/jpeg_scan.hpp"
#include "scan_support.hpp"
#include "tiff_builder.hpp"

#include <gtest/gtest.h>

namespace kesta::decode {
namespace {

using namespace testing;
using jpeg::FrameHeader;
using jpeg::walk_markers;
using testing::Bytes;

TEST(MarkerWalk, FindsTheFrameHeaderPastFillBytesAndMarkersWithoutLength) {
    const Bytes plain = frame_only(0xC0, 8, 640, 480, 3);
    // After SOI come two fill bytes ahead of marker 0x01 and then 0xD3, a restart marker. Neither
    // has a length field, so a walk that read one would jump to a wrong place.
    Bytes padded = {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0x01, 0xFF, 0xD3};
    // Skips the first two bytes of plain, its own SOI, because the new stream already has one.
    padded.insert(padded.end(), plain.begin() + 2, plain.end());
    // A scan header with length 2 and nothing in it. The walk has to stop there, although a valid
    // frame header follows.
    Bytes sos_first = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02};
    sos_first.insert(sos_first.end(), plain.begin() + 2, plain.end());

    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<FrameHeader> sof;
    };
    const std::vector<Case> cases = {
        {"baseline", plain, FrameHeader{640, 480, 3, 0xC0}},
        {"fill bytes, TEM and RST", padded, FrameHeader{640, 480, 3, 0xC0}},
        {"progressive grey", frame_only(0xC2, 8, 7, 9, 1), FrameHeader{7, 9, 1, 0xC2}},
        {"12-bit precision", frame_only(0xC1, 12, 640, 480, 3), std::nullopt},
        {"SOS before any frame", sos_first, std::nullopt},
        {"no SOI", Bytes(plain.begin() + 2, plain.end()), std::nullopt},
        {"frame header cut short", Bytes(plain.begin(), plain.begin() + 10), std::nullopt},
        {"three bytes", Bytes{0xFF, 0xD8, 0xFF}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto src = mem_source(c.bytes);
        // The end of the range may lie far beyond the data; the source's own size then sets the
        // limit.
        EXPECT_EQ(walk_markers(src, 0, UINT64_MAX).sof, c.sof) << c.name;
        EXPECT_EQ(walk_markers(c.bytes).sof, c.sof) << c.name << " (in memory)";
        // Values that straddle the head and small chunks read the same.
        auto file = std::make_shared<MemFile>();
        file->data = c.bytes;
        EXPECT_EQ(walk_markers(chunked_source(file, 5, 3), 0, c.bytes.size()).sof, c.sof)
            << c.name << " (chunked)";
    }
}

TEST(MarkerWalk, RecordsTheFirstExifAndMpfSegmentsOnly) {
    TiffWriter t;
    // Tag 274 is the TIFF orientation. The block has to be a well-formed TIFF whose length differs
    // from the two bytes in the second Exif segment, so the result shows which one was recorded.
    t.add_ifd({t.shorts(274, {6})}, true);
    Bytes first_exif = t.bytes();
    Bytes jpeg = frame_only(0xC0, 8, 64, 48, 3);
    Bytes second = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M'};
    // Each insertion goes directly behind SOI and pushes the earlier ones back, so the file ends
    // up with MPF, the real Exif, the short Exif and then the frame.
    jpeg = with_segment(jpeg, 0xE1, second); // later in the file than the one added next
    jpeg = with_exif(jpeg, first_exif);
    jpeg = with_segment(jpeg, 0xE2, Bytes{'M', 'P', 'F', 0, 'I', 'I'});

    auto m = walk_markers(mem_source(jpeg), 0, jpeg.size());
    ASSERT_TRUE(m.mpf && m.exif && m.sof);
    // SOI takes 2 bytes, marker and length 4, and the "MPF" identifier with its zero 4, so the
    // recorded position is 10, where the byte-order mark starts.
    EXPECT_EQ(*m.mpf, 2u + 4 + 4);
    // The MPF segment takes 10 bytes; the Exif TIFF data follows its own marker, length and "Exif\0\0".
    EXPECT_EQ(m.exif->offset, 2u + 10 + 4 + 6);
    EXPECT_EQ(m.exif->length, first_exif.size());
}

TEST(MarkerWalk, StaysInsideItsRangeAndGivesUpAfter4096Markers) {
    Bytes file(100, 0x55);
    const Bytes jpeg = frame_only(0xC0, 8, 32, 16, 3);
    file.insert(file.end(), jpeg.begin(), jpeg.end());
    auto src = mem_source(file);
    EXPECT_EQ(walk_markers(src, 100, file.size()).sof, (FrameHeader{32, 16, 3, 0xC0}));
    // The same start with an earlier end: the bytes are there in the source, but the walk may not
    // use them.
    EXPECT_FALSE(walk_markers(src, 100, file.size() - 12).sof) << "the frame header ends past the range";
    // From offset 0 the walk meets 0x55 where SOI should be, and it does not search ahead for a
    // later one.
    EXPECT_FALSE(walk_markers(src, 0, file.size()).sof);

    // Each added segment is an empty comment, as its length of 2 counts only the length field
    // itself. SOI is not counted, so after 4,095 of them the frame is number 4,096.
    Bytes many = {0xFF, 0xD8};
    for (int i = 0; i < 4095; ++i)
        many.insert(many.end(), {0xFF, 0xFE, 0x00, 0x02});
    Bytes limit = many;
    limit.insert(limit.end(), jpeg.begin() + 2, jpeg.end());
    EXPECT_TRUE(walk_markers(limit).sof) << "the frame is marker 4096";
    many.insert(many.end(), {0xFF, 0xFE, 0x00, 0x02});
    many.insert(many.end(), jpeg.begin() + 2, jpeg.end());
    EXPECT_FALSE(walk_markers(many).sof) << "the frame is marker 4097";
}

TEST(MarkerWalkScan, PlainJpegIsItsOwnOnlyPreview) {
    const Bytes jpeg = jpeg_of(64, 48);
    auto scan = jpeg::scan_container(mem_source(jpeg));
    ASSERT_TRUE(scan) << scan.error().text();
    ASSERT_EQ(scan->jpegs.size(), 1u);
    EXPECT_EQ(scan->jpegs[0], (EmbeddedJpeg{0, jpeg.size(), 64, 48}));
    EXPECT_EQ(scan->size, (Size2{64, 48}));
    EXPECT_EQ(scan->orientation, 1);
    // The file has no metadata, so the orientation of 1 above is a default and was not read from
    // it.
    EXPECT_FALSE(scan->meta.make || scan->meta.orientation || scan->meta.pixel_x);
    EXPECT_TRUE(scan->hevc.empty());
    EXPECT_FALSE(scan->cr3_grid);
}

TEST(MarkerWalkScan, FrameTypesDecideWhetherTheFileIsListed) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool listed;
    };
    const std::vector<Case> cases = {
        {"lossless", frame_only(0xC3, 8, 40, 30, 3), false},
        {"CMYK", frame_only(0xC0, 8, 40, 30, 4), false},
        {"zero height", frame_only(0xC0, 8, 40, 0, 3), false},
        {"arithmetic sequential", frame_only(0xC9, 8, 40, 30, 3), true},
        {"arithmetic progressive", frame_only(0xCA, 8, 40, 30, 1), true},
        {"extended", frame_only(0xC1, 8, 40, 30, 3), true},
    };
    for (const auto& c : cases) {
        auto scan = jpeg::scan_container(mem_source(c.bytes));
        ASSERT_TRUE(scan) << c.name;
        EXPECT_EQ(scan->jpegs.size(), c.listed ? 1u : 0u) << c.name;
        // The size is known even when the picture is not listed: an unsupported type only keeps it
        // out of the previews.
        EXPECT_TRUE(scan->size.has_value()) << c.name;
    }
    // Without a usable frame header the scan is an error, unlike the unlisted types above, which
    // succeed with an empty list.
    for (const Bytes& bad : {frame_only(0xC0, 12, 40, 30, 3), Bytes{'G', 'I', 'F', '8', '9', 'a'}}) {
        auto scan = jpeg::scan_container(mem_source(bad));
        ASSERT_FALSE(scan);
        EXPECT_EQ(scan.error().text(), "corrupt: not a JPEG / no SOF");
    }
}

TEST(MarkerWalkScan, ExifGivesMetadataButItsThumbnailIsNotListed) {
    kesta::TempDir dir("kesta-scan");
    const auto thumb = dir / "t.jpg", file = dir / "photo.jpg";
    write_bytes(thumb, jpeg_of(32, 24, 2));
    write_bytes(file, jpeg_of(320, 240));
    // The # makes exiftool take 6 as the raw tag value and not as a description. The thumbnail is
    // a real JPEG inside the Exif data, so it could be found if the scan looked for it.
    auto r = run_tool({"exiftool", "-q", "-overwrite_original", "-Make=Zelvik", "-Orientation#=6",
                       "-ExifImageWidth=320", "-ExifImageHeight=240", "-ThumbnailImage<=" + thumb.string(),
                       file.string()});
    ASSERT_EQ(r.status, 0) << r.err;

    auto listed = embedded_jpegs(file);
    ASSERT_TRUE(listed) << listed.error().text();
    // Measured after exiftool has rewritten the file, since the added metadata makes it longer
    // than the JPEG written above.
    const auto size = std::filesystem::file_size(file);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0], (EmbeddedJpeg{0, size, 320, 240}));

    auto src = Source::open(file);
    ASSERT_TRUE(src);
    auto scan = jpeg::scan_container(*src);
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->orientation, 6);
    EXPECT_EQ(scan->meta.make, "Zelvik");
    EXPECT_EQ(scan->meta.pixel_x, 320u);
    EXPECT_TRUE(scan->meta.candidates.empty());
}

// The parameter chooses the byte order of the index: true adds the big-endian option to the
// script's arguments.
class MpfScan : public ::testing::TestWithParam<bool> {
protected:
    kesta::TempDir dir{"kesta-mpf"};

    // The seed varies the content, so pictures can be told apart by their bytes and not just by
    // size. The path is returned as a string for the script's command line.
    std::string jpeg_file(const char* name, std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
        auto p = dir / name;
        write_bytes(p, jpeg_of(w, h, seed));
        return p.string();
    }
    std::vector<std::string> args(std::vector<std::string> a) {
        if (GetParam())
            a.push_back("--big-endian");
        return a;
    }
};

TEST_P(MpfScan, ListsTheFileAndItsPicturesLargestFirst) {
    const auto out = (dir / "mp.jpg").string();
    run_script("make_mpf.py", args({out, jpeg_file("p.jpg", 160, 120, 1), jpeg_file("big.jpg", 320, 240, 2),
                                    jpeg_file("small.jpg", 48, 36, 3)}));
    const Bytes file = read_bytes(out);
    auto scan = jpeg::scan_container(mem_source(file));
    ASSERT_TRUE(scan) << scan.error().text();
    ASSERT_EQ(scan->jpegs.size(), 3u);
    // The largest picture comes first although the 160 x 120 one leads the file. That one's range
    // is the whole file, pictures behind it included, and its size is also the one reported for
    // the container.
    EXPECT_EQ(scan->jpegs[0].width, 320u);
    EXPECT_EQ(scan->jpegs[1], (EmbeddedJpeg{0, file.size(), 160, 120}));
    EXPECT_EQ(scan->jpegs[2].width, 48u);
    EXPECT_EQ(scan->size, (Size2{160, 120}));
    // Each listed range is exactly one appended picture.
    const Bytes big = read_bytes(dir / "big.jpg");
    EXPECT_EQ(Bytes(file.begin() + scan->jpegs[0].offset,
                    file.begin() + scan->jpegs[0].offset + scan->jpegs[0].length),
              big);
}

TEST_P(MpfScan, SkipsZeroOffsetsAndEntriesAfterTheSixteenth) {
    const auto out = (dir / "mp.jpg").string();
    std::vector<std::string> a = {out, jpeg_file("p.jpg", 64, 48, 1), jpeg_file("e1.jpg", 96, 72, 2), "zero"};
    // After the leading picture come e1, "zero" and fourteen "dup" arguments, sixteen in all,
    // which puts e17 in seventeenth place. At 200 x 150 it would head the list if it were read.
    for (int i = 3; i <= 16; ++i)
        a.push_back("dup");
    a.push_back(jpeg_file("e17.jpg", 200, 150, 3));
    run_script("make_mpf.py", args(a));
    auto scan = jpeg::scan_container(mem_source(read_bytes(out)));
    ASSERT_TRUE(scan);
    ASSERT_EQ(scan->jpegs.size(), 2u);
    EXPECT_EQ(scan->jpegs[0].width, 96u);
    EXPECT_EQ(scan->jpegs[1].offset, 0u);
}

TEST_P(MpfScan, DamagedIndexOnlyHidesItsPictures) {
    const auto out = (dir / "mp.jpg").string();
    run_script("make_mpf.py", args({out, jpeg_file("p.jpg", 64, 48, 1), jpeg_file("e1.jpg", 96, 72, 2)}));
    Bytes file = read_bytes(out);
    // The IFD's entry count, 8 bytes into the TIFF header that starts at byte 10.
    Bytes broken = file;
    // Two equal bytes read as 65,535 in either byte order, so the same damage serves both runs.
    broken[18] = broken[19] = 0xFF;
    // An MP entry that points far beyond the file.
    Bytes far = file;
    // From the TIFF header at 10: 8 bytes of header, 2 of entry count, three IFD entries of 12, 4
    // for the next IFD, the first MP entry of 16, then 8 into the second, where its offset is
    // stored. The sum is 84.
    const std::size_t entry1_offset = 10 + 8 + 2 + 36 + 4 + 16 + 8;
    for (int i = 0; i < 4; ++i)
        far[entry1_offset + i] = 0xEE;
    for (const Bytes& f : {broken, far}) {
        auto scan = jpeg::scan_container(mem_source(f));
        // A damaged index must not fail the scan: the file itself, at offset 0, stays listed.
        ASSERT_TRUE(scan);
        ASSERT_EQ(scan->jpegs.size(), 1u);
        EXPECT_EQ(scan->jpegs[0].offset, 0u);
    }
}

// The generated names make a failing run show its byte order.
INSTANTIATE_TEST_SUITE_P(ByteOrder, MpfScan, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BigEndian" : "LittleEndian"; });

} // namespace
} // namespace kesta::decode
