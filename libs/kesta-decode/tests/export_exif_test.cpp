// The EXIF an export carries: what survives, what is added, the big-endian layout, the containers
// it is found in, and the sources it refuses. exiftool is the oracle for what the block says.
#include "jpeg_support.hpp"
#include "tiff_builder.hpp"

#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/export.hpp"
#include "kesta/decode/tiff.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kesta::decode {
namespace {

using namespace testing;
using Bytes = std::vector<std::uint8_t>;

// The defaults describe a well-formed little-endian block. Each test overrides just the field it
// is about, so a refusal can be traced to that one change.
struct BlockSpec {
    bool little_endian = true;
    std::uint32_t comment = 16;    // UserComment bytes
    std::uint16_t odd_type = 0;    // a type code in the Exif IFD, 0: none
    bool cut_exif_pointer = false; // the Exif IFD pointer lands past the end
};

// IFD0 with layout tags, orientation 6, the photographic Exif IFD with a MakerNote and the
// source's own pixel size, a GPS IFD, and an IFD1 thumbnail.
Bytes exif_block(const BlockSpec& spec) {
    // An IFD entry stores the offset of what it points to, so targets are appended first:
    // thumbnail, Exif IFD, GPS IFD, then IFD0.
    TiffWriter w(spec.little_endian);
    std::string thumb(300, 't');
    std::uint32_t thumb_at = w.append(thumb);
    // Entries are listed in ascending tag order. The stored size of 6000 x 4000 (40962, 40963)
    // differs from the sizes the tests export at, so a copied value would be noticed.
    std::vector<TiffEntry> exif = {
        w.rationals(33434, {{1, 250}}),
        w.text(36867, "2024:05:01 10:20:30"),
        w.raw(37500, 7, 64, std::string(64, 'm')),
        w.raw(37510, 7, spec.comment, std::string(spec.comment, 'c')),
        w.longs(40962, {6000}),
        w.longs(40963, {4000}),
        w.text(42036, "RF24-70mm"),
    };
    // Tag 42037 sorts after 42036, so the list stays in order and the type code is the one odd
    // thing about the entry.
    if (spec.odd_type)
        exif.push_back(w.raw(42037, spec.odd_type, 1, "abcd"));
    std::uint32_t exif_at = w.add_ifd(exif);
    std::uint32_t gps_at = w.add_ifd({
        w.raw(0, 1, 4, std::string("\x02\x03\x00\x00", 4)),
        w.text(1, "N"),
        w.rationals(2, {{10, 1}, {20, 1}, {30, 1}}),
    });
    // With `cut_exif_pointer` the Exif offset is 0x100000, 1 MiB into a block of a few kilobytes,
    // so it cannot be resolved.
    std::uint32_t ifd0 = w.add_ifd(
        {
            w.longs(256, {6000}),
            w.shorts(259, {6}),
            w.text(271, "Canon"),
            w.text(272, "Canon EOS R5"),
            w.shorts(274, {6}),
            w.text(305, "Firmware 1.0"),
            w.text(306, "2024:05:01 10:20:30"),
            w.longs(34665, {spec.cut_exif_pointer ? 0x100000u : exif_at}),
            w.longs(34853, {gps_at}),
        },
        true);
    // IFD1 describes the thumbnail by offset and length, the 300 bytes appended first. Its own
    // offset is known only now, so the chain from IFD0 is linked afterwards.
    std::uint32_t ifd1 = w.add_ifd({w.shorts(259, {6}), w.longs(513, {thumb_at}), w.longs(514, {300})});
    w.link(ifd0, ifd1);
    return w.bytes();
}

Bytes jpeg_with_exif(const Bytes& block) {
    Bytes jpeg = make_jpeg(test_image(64, 48));
    // The two zeros after the marker hold the place of the segment length, which is filled in once
    // the block has been appended.
    Bytes app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), block.begin(), block.end());
    // The length leaves out the two marker bytes. A 1,000-byte block gives a 1,010-byte segment
    // and a length of 1,008, stored as 03 F0. Two bytes are kept, so a block may have at most
    // 65,527 bytes.
    std::size_t len = app1.size() - 2;
    app1[2] = static_cast<std::uint8_t>(len >> 8);
    app1[3] = static_cast<std::uint8_t>(len);
    // Inserting right after SOI puts this segment ahead of whatever the encoder wrote.
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

// exiftool's numeric JSON of the block, written to a .exif file.
std::string exiftool_json(const TempDir& dir, const Bytes& block) {
    // One file name is reused, so a later call replaces the earlier block. `-n` gives plain
    // numbers, `-G1` prefixes the exact IFD, and `-a` keeps duplicates, so a field left behind in
    // a second place still shows.
    auto file = dir / "out.exif";
    write_bytes(file, block);
    auto run = run_tool({"exiftool", "-j", "-n", "-a", "-G1", file.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

bool has(const std::string& json, std::string_view key_and_value) {
    // This is a plain substring search, so expected pairs must match exiftool's quoting and
    // spacing exactly. A bare prefix such as "IFD1:" matches a whole group.
    return json.find(key_and_value) != std::string::npos;
}

// The layout promises: "MM", 42, IFD0 at 8 with no next IFD, even IFD offsets, ascending tags.
void expect_layout(const Bytes& block) {
    Source src = Source::from_bytes(block);
    auto header = tiff::Header::parse(src, 0);
    ASSERT_TRUE(header);
    EXPECT_FALSE(header->little_endian);
    EXPECT_EQ(header->first_ifd, 8u);
    auto ifd0 = tiff::Ifd::read_strict(*header, 8);
    ASSERT_TRUE(ifd0);
    EXPECT_EQ(ifd0->next, 0u);
    // IFD0 is first in the list, and the loop appends the Exif IFD (34665) before the GPS IFD
    // (34853). A pointer that is absent adds nothing.
    std::vector<tiff::Ifd> all = {*ifd0};
    for (std::uint16_t tag : {34665, 34853})
        if (auto at = ifd0->uint(tag))
            all.push_back(*tiff::Ifd::read_strict(*header, *at));
    // Index 1 is the Exif IFD because its pointer is followed first. The block must therefore have
    // one, as the rewritten blocks do: the new pixel size is stated there.
    if (auto at = all[1].uint(40965))
        all.push_back(*tiff::Ifd::read_strict(*header, *at));
    for (const auto& ifd : all) {
        EXPECT_EQ(ifd.position % 2, 0u);
        // The strict comparison of neighbours rejects repeated tags as well as wrong order.
        for (std::uint32_t i = 1; i < ifd.count; ++i)
            EXPECT_LT(ifd.entry(i - 1)->tag, ifd.entry(i)->tag);
    }
}

TEST(RewriteExif, KeepsPhotographicFieldsAndStatesTheNewPicture) {
    TempDir dir("kesta-exif");
    struct Case {
        bool little_endian;
        bool strip_gps;
    };
    // Both source byte orders are tried because the output must be big-endian either way. The
    // third case strips GPS, and the other expectations stay the same.
    for (Case c : {Case{true, false}, Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(::testing::Message() << "le=" << c.little_endian << " strip=" << c.strip_gps);
        auto path = dir / "photo.jpg";
        write_bytes(path, jpeg_with_exif(exif_block({.little_endian = c.little_endian})));
        auto block = rewrite_exif(path.string(), FileKind::Jpeg, std::nullopt, c.strip_gps, 1200, 800);
        ASSERT_TRUE(block);
        expect_layout(*block);
        std::string j = exiftool_json(dir, *block);
        // The source says 6000 x 4000 and orientation 6, so 1200, 800 and 1 can appear only if the
        // rewrite replaced those values.
        EXPECT_TRUE(has(j, "\"ExifIFD:ExifImageWidth\": 1200")) << j;
        EXPECT_TRUE(has(j, "\"ExifIFD:ExifImageHeight\": 800")) << j;
        EXPECT_TRUE(has(j, "\"IFD0:Orientation\": 1")) << j;
        EXPECT_TRUE(has(j, "\"File:ExifByteOrder\": \"MM\"")) << j;
        EXPECT_TRUE(has(j, "\"IFD0:Make\": \"Canon\"")) << j;
        EXPECT_TRUE(has(j, "\"IFD0:Software\": \"Firmware 1.0\"")) << j;
        EXPECT_TRUE(has(j, "\"IFD0:ModifyDate\": \"2024:05:01 10:20:30\"")) << j;
        EXPECT_TRUE(has(j, "\"ExifIFD:DateTimeOriginal\": \"2024:05:01 10:20:30\"")) << j;
        EXPECT_TRUE(has(j, "\"ExifIFD:ExposureTime\": 0.004")) << j;
        EXPECT_TRUE(has(j, "\"ExifIFD:LensModel\": \"RF24-70mm\"")) << j;
        // The closing quote in the pattern keeps GPSLatitudeRef from counting as a match for
        // GPSLatitude.
        EXPECT_EQ(has(j, "GPS:GPSLatitude\""), !c.strip_gps) << j;
        EXPECT_EQ(has(j, "GPSVersionID"), !c.strip_gps) << j;
        // "IFD0:ImageWidth" names the layout tag of the source and does not match
        // "ExifIFD:ExifImageWidth", which has to stay.
        for (const char* gone : {"MakerNote", "IFD1:", "Thumbnail", "IFD0:ImageWidth", "Compression"})
            EXPECT_FALSE(has(j, gone)) << gone << " in " << j;
    }
}

TEST(RewriteExif, DropsTextFieldsOverFourKilobytes) {
    TempDir dir("kesta-exif");
    // A comment of exactly 4,096 bytes is kept and one of 5,000 is dropped. The model is checked
    // in both cases, because an oversized field must go alone and not take the block with it.
    for (auto [size, kept] : {std::pair{5000u, false}, std::pair{4096u, true}}) {
        auto path = dir / "photo.jpg";
        write_bytes(path, jpeg_with_exif(exif_block({.comment = size})));
        auto block = rewrite_exif(path.string(), FileKind::Jpeg, std::nullopt, false, 10, 10);
        ASSERT_TRUE(block);
        std::string j = exiftool_json(dir, *block);
        EXPECT_EQ(has(j, "UserComment"), kept) << size;
        EXPECT_TRUE(has(j, "\"IFD0:Model\": \"Canon EOS R5\"")) << j;
    }
}

TEST(RewriteExif, DamagedOrMissingExifGivesNoBlock) {
    TempDir dir("kesta-exif");
    auto png = dir / "plain.png";
    // A freshly generated PNG carries no EXIF, which covers the missing case; the two files after
    // it cover damage.
    ASSERT_EQ(run_tool({"convert", "-size", "8x8", "xc:red", png.string()}).status, 0);
    EXPECT_FALSE(rewrite_exif(png.string(), FileKind::Png, std::nullopt, false, 8, 8));

    auto cut = dir / "cut.jpg";
    write_bytes(cut, jpeg_with_exif(exif_block({.cut_exif_pointer = true})));
    EXPECT_FALSE(rewrite_exif(cut.string(), FileKind::Jpeg, std::nullopt, false, 8, 8));

    // IFD1 points past the block: dropped anyway, but the block is not trusted.
    Bytes block = exif_block({});
    Source src = Source::from_bytes(block);
    auto header = tiff::Header::parse(src, 0);
    auto ifd0 = tiff::Ifd::read(*header, header->first_ifd);
    // The link to the next IFD is the four bytes after the 12-byte entries. With the nine entries
    // of IFD0 it lies 108 bytes past `entries_start`.
    std::uint64_t next_at = ifd0->entries_start + 12ull * ifd0->count;
    block[next_at] = 0xF0; // little-endian: the low byte first
    // Setting the high byte to 0x70 makes the link at least 0x70000000, nearly 1.9 billion, far
    // beyond the block whatever the middle bytes hold.
    block[next_at + 3] = 0x70;
    auto bad_ifd1 = dir / "ifd1.jpg";
    write_bytes(bad_ifd1, jpeg_with_exif(block));
    EXPECT_FALSE(rewrite_exif(bad_ifd1.string(), FileKind::Jpeg, std::nullopt, false, 8, 8));
}

TEST(RewriteExif, FieldOfUnknownTypeAbandonsTheRewriteWithOneDebugLine) {
    TempDir dir("kesta-exif");
    auto path = dir / "odd.jpg";
    write_bytes(path, jpeg_with_exif(exif_block({.odd_type = 99})));
    // The capture has to exist before the call, or the line logged during the rewrite would be
    // missed.
    kesta::log::testing::LogCapture log;
    EXPECT_FALSE(rewrite_exif(path.string(), FileKind::Jpeg, std::nullopt, false, 8, 8));
    auto lines = log.messages(log::Level::Debug, "kesta_decode::export");
    // The assert also protects `lines[0]` below. The prefix ends at "e=", so the wording of the
    // error itself is left open.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(
        "export: EXIF not rewritable, exporting without it src=" + path.string() + " e="))
        << lines[0];
}

TEST(RewriteExif, ReadsEveryContainerAndFallsBackToTheStream) {
    TempDir dir("kesta-exif");
    // This PNG is also the input for the WebP and HEIC files, so the three containers hold the
    // same small picture.
    auto png = dir / "a.png";
    ASSERT_EQ(run_tool({"convert", "-size", "16x16", "xc:blue", png.string()}).status, 0);
    auto webp = dir / "a.webp";
    ASSERT_EQ(run_tool({"cwebp", "-quiet", png.string(), "-o", webp.string()}).status, 0);
    auto heic = dir / "a.heic";
    ASSERT_EQ(run_tool({"heif-enc", "-q", "50", png.string(), "-o", heic.string()}).status, 0);
    for (const auto& [file, kind] :
         {std::pair{png, FileKind::Png}, std::pair{webp, FileKind::Webp}, std::pair{heic, FileKind::Heif}}) {
        // exiftool writes the tags into each container itself, so the reader is tested against
        // files whose EXIF was placed by another tool.
        auto tag = run_tool({"exiftool", "-q", "-overwrite_original", "-Make=Zelvik", "-GPSLatitude=10",
                             "-GPSLatitudeRef=N", file.string()});
        ASSERT_EQ(tag.status, 0) << tag.err;
        // No stream is passed, so a block can come only from the file.
        auto block = rewrite_exif(file.string(), kind, std::nullopt, false, 16, 16);
        ASSERT_TRUE(block) << file;
        std::string j = exiftool_json(dir, *block);
        EXPECT_TRUE(has(j, "\"IFD0:Make\": \"Zelvik\"")) << j;
        EXPECT_TRUE(has(j, "\"GPS:GPSLatitude\": 10")) << j;
    }

    // A raw file with a header of its own, and a kind that is never read: only the stream counts.
    Bytes stream = jpeg_with_exif(exif_block({}));
    auto raf = dir / "a.raf";
    // These sixteen bytes are the whole file. There is no EXIF to find behind the signature, so
    // the first call gives nothing and the second must use the stream.
    write_bytes(raf, Bytes{'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M', 'C', 'C', 'D', '-', 'R', 'A', 'W', ' '});
    EXPECT_FALSE(rewrite_exif(raf.string(), FileKind::Raw, std::nullopt, false, 8, 8));
    EXPECT_TRUE(
        rewrite_exif(raf.string(), FileKind::Raw, std::span<const std::uint8_t>(stream), false, 8, 8));
    // The PSD does not exist, so a result here shows that the rewrite did not depend on opening
    // it.
    auto from_psd = rewrite_exif((dir / "missing.psd").string(), FileKind::Psd,
                                 std::span<const std::uint8_t>(stream), false, 8, 8);
    auto from_file =
        rewrite_exif(raf.string(), FileKind::Raw, std::span<const std::uint8_t>(stream), false, 8, 8);
    // Two empty results would also compare equal, but the raw call with the stream has already
    // been shown to return a block.
    EXPECT_EQ(from_psd, from_file);
}

// Counts the bytes a source asks for.
class CountingReadAt final : public ReadAt {
public:
    // Both references belong to the caller and must outlive the reader. The count is kept outside
    // because the source takes ownership of the reader, leaving the test no handle to ask.
    CountingReadAt(const Bytes& bytes, std::uint64_t& read) : bytes_(bytes), read_(read) {}
    Result<std::size_t, std::error_code> read_at(std::span<std::uint8_t> buf, std::uint64_t offset) override {
        // An offset at or past the end reads zero bytes. This test must precede the subtraction
        // below, which is unsigned and would wrap around.
        if (offset >= bytes_.size())
            return std::size_t{0};
        // Near the end the read is shortened: a request for 8,192 bytes with 100 left copies and
        // counts 100.
        std::size_t n = std::min<std::size_t>(buf.size(), bytes_.size() - offset);
        std::memcpy(buf.data(), bytes_.data() + offset, n);
        read_ += n;
        return n;
    }

private:
    const Bytes& bytes_;
    std::uint64_t& read_;
};

// A 64 MB raw-like TIFF: an embedded JPEG preview, strips, then big IFDs past the head.
Bytes raw_like_tiff() {
    TiffWriter w(true);
    Bytes preview = make_jpeg(test_image(160, 120));
    std::uint32_t preview_at = w.append(preview);
    // Padding to 60 MiB keeps the IFDs far from the head of the file, so a reader has to seek to
    // them.
    w.pad_to(60u << 20);
    // The entry claims 100,000 values of type 4 (LONG), four bytes each, which matches the 400,000
    // filler bytes. It stands for a strip table that an export has no use for.
    TiffEntry offsets{273, 4, 100000, Bytes(400000, 1), {}};
    std::uint32_t exif_at = w.add_ifd({w.rationals(33434, {{1, 125}}), w.shorts(34855, {800}),
                                       w.raw(37500, 7, 200000, std::string(200000, 'm'))});
    std::uint32_t ifd0 = w.add_ifd({w.longs(256, {8000}), offsets, w.text(271, "Zelvik"), w.text(272, "R1"),
                                    w.longs(513, {preview_at}), w.longs(514, {std::uint32_t(preview.size())}),
                                    w.longs(34665, {exif_at})},
                                   true);
    (void)ifd0;
    w.pad_to(64u << 20);
    return w.bytes();
}

TEST(RewriteExif, RawTiffIsWalkedInPlaceReadingOnlyIfdsAndKeptValues) {
    TempDir dir("kesta-exif");
    Bytes tiff = raw_like_tiff();
    auto path = dir / "big.dng";
    write_bytes(path, tiff);

    auto from_file = rewrite_exif(path.string(), FileKind::Raw, std::nullopt, false, 4000, 3000);
    ASSERT_TRUE(from_file);
    auto from_memory = rewrite_exif_from(Source::from_bytes(tiff), false, 4000, 3000, "memory");
    // The label passed last differs between the calls while the blocks must be equal, so it may
    // not leak into the output.
    EXPECT_EQ(from_file, from_memory);

    std::uint64_t read = 0;
    // The source reads a 4 KiB head and then 8 KiB chunks. Small chunks matter here: a large one
    // would pull in unwanted neighbours of the IFDs and blur the count.
    auto src = Source::from_reader(std::make_unique<CountingReadAt>(tiff, read), tiff.size(), 4096, 8192);
    ASSERT_TRUE(src);
    EXPECT_EQ(rewrite_exif_from(*src, false, 4000, 3000, "counted"), from_file);
    // The head, then a few 8 KiB chunks around the IFDs; the strip offsets and the maker note
    // (600 KB together) stay unread.
    EXPECT_LT(read, 64u * 1024) << read;

    std::string j = exiftool_json(dir, *from_file);
    EXPECT_TRUE(has(j, "\"IFD0:Make\": \"Zelvik\"")) << j;
    EXPECT_TRUE(has(j, "\"ExifIFD:ISO\": 800")) << j;
    EXPECT_FALSE(has(j, "StripOffsets")) << j;
}

} // namespace
} // namespace kesta::decode
