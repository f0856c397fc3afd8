/*
 * CR3 files are put together by a script, or box by box in memory, and scanned from a memory
 * source; the tests then check the byte ranges, sizes and metadata reported. The fixture's tests
 * go through complete files: helpers write the JPEG, HEIF and TIFF parts into one temporary
 * directory, and build() turns script options into the file's bytes. The Cr3ScanBoxes tests need
 * no tools and feed small hand-made boxes to the iterator and the preview readers, where exact
 * offsets can be worked out.
 */
#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/bmff.hpp"
#include "kesta/decode/raw.hpp"
#include "scan_support.hpp"
#include "tiff_builder.hpp"

#include <gtest/gtest.h>

namespace kesta::decode {
namespace {

using namespace testing;
using testing::Bytes;

// Holds the directory that the parts and the finished file share. gtest makes a new fixture for
// each test, so names can't clash between tests, but within one test a repeated name overwrites
// the earlier file: cmt() and build() use fixed names.
class Cr3Scan : public ::testing::Test {
protected:
    kesta::TempDir dir{"kesta-cr3"};

    std::string file(const std::string& name, const Bytes& bytes) {
        write_bytes(dir / name, bytes);
        return (dir / name).string();
    }
    std::string jpeg(const std::string& name, std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
        return file(name, jpeg_of(w, h, seed));
    }
    // An HEVC-coded HEIF file from heif-enc, whose hvcC box and coded bytes the builder cuts out.
    std::string heic(const std::string& name, std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
        // The JPEG source keeps the full name, as in s.heic.jpg, so it can't collide with the
        // output. The test machine needs heif-enc for this.
        const auto src = jpeg(name + ".jpg", w, h, seed), out = (dir / name).string();
        auto r = run_tool({"heif-enc", "-q", "40", "-o", out, src});
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }
    // CMT1 holds an IFD0, CMT2 an Exif IFD, each as a TIFF block of its own.
    std::vector<std::string> cmt(std::uint16_t orientation, std::optional<Size2> pixels) {
        TiffWriter ifd0;
        ifd0.add_ifd({ifd0.text(271, "Canon"), ifd0.text(272, "EOS Z"), ifd0.shorts(274, {orientation})},
                     true);
        TiffWriter exif;
        // 34855 is the Exif ISO speed, and 40962 and 40963 are the pixel width and height. Without
        // pixels the last two are left out, and the scan has to get its size from elsewhere.
        std::vector<TiffEntry> e = {exif.shorts(34855, {400})};
        if (pixels) {
            e.push_back(exif.longs(40962, {pixels->first}));
            e.push_back(exif.longs(40963, {pixels->second}));
        }
        exif.add_ifd(e, true);
        return {"--cmt1", file("cmt1.tif", ifd0.bytes()), "--cmt2", file("cmt2.tif", exif.bytes())};
    }
    Bytes build(std::vector<std::string> args) {
        const auto out = (dir / "x.cr3").string();
        // The script takes the output path before the options, so it is put in front.
        args.insert(args.begin(), out);
        run_script("make_cr3.py", args);
        return read_bytes(out);
    }
    // A box's type is in bytes 4 to 7, after its size. If fewer than 8 bytes are left the result
    // is empty, so the comparison fails instead of reading past the end.
    static std::string box_kind(const Bytes& f, const ByteRange& r) {
        return r.offset + 8 <= f.size() ? std::string(f.begin() + r.offset + 4, f.begin() + r.offset + 8)
                                        : "";
    }
    // The range must lie within f; it isn't checked here.
    static Bytes slice(const Bytes& f, const ByteRange& r) {
        return Bytes(f.begin() + r.offset, f.begin() + r.offset + r.length);
    }
};

TEST_F(Cr3Scan, JpegCodedFileListsTrackPreviewAndThumbnail) {
    // Runs with both forms of the chunk offset table: 32-bit offsets, and the 64-bit ones of co64.
    for (bool co64 : {false, true}) {
        auto args = cmt(6, Size2{6000, 4000});
        for (const std::string& a : std::vector<std::string>{
                 "--thmb-jpeg", jpeg("t.jpg", 160, 120, 1) + ":160x120", "--prvw-jpeg",
                 jpeg("p.jpg", 320, 240, 2) + ":320x240", "--track-jpeg", jpeg("full.jpg", 640, 480, 3),
                 "--second-track-jpeg", jpeg("other.jpg", 800, 600, 4)})
            args.push_back(a);
        if (co64)
            args.push_back("--co64");
        const Bytes f = build(args);
        auto scan = raw::scan_container(mem_source(f));
        ASSERT_TRUE(scan) << scan.error().text();
        ASSERT_EQ(scan->jpegs.size(), 3u) << "the second track is not read";
        // The order is fixed: the track's full picture, then the preview, then the thumbnail.
        // Comparing whole slices with the source files checks offset and length together.
        EXPECT_EQ(slice(f, {scan->jpegs[0].offset, scan->jpegs[0].length}), read_bytes(dir / "full.jpg"));
        EXPECT_EQ(slice(f, {scan->jpegs[1].offset, scan->jpegs[1].length}), read_bytes(dir / "p.jpg"));
        EXPECT_EQ(slice(f, {scan->jpegs[2].offset, scan->jpegs[2].length}), read_bytes(dir / "t.jpg"));
        EXPECT_EQ(scan->orientation, 6);
        EXPECT_EQ(scan->meta.model, "EOS Z");
        EXPECT_EQ(scan->meta.iso, 400u);
        // The size is the one given in CMT2, not the 640x480 of the track's JPEG.
        EXPECT_EQ(scan->size, (Size2{6000, 4000}));
        EXPECT_TRUE(scan->hevc.empty());
        EXPECT_FALSE(scan->cr3_grid);
    }
}

TEST_F(Cr3Scan, HevcCodedFileReportsPreviewsGridSizeAndOrientation) {
    const auto small = heic("s.heic", 64, 48, 1), large = heic("l.heic", 128, 96, 2),
               tiles = heic("g.heic", 64, 48, 3);
    // No pixel size in the Exif part, so the scan has to fall back on another source.
    auto args = cmt(8, std::nullopt);
    for (const std::string& a :
         std::vector<std::string>{"--thmb-hevc", small + ":64x48", "--prvw-hevc", large + ":128x96", "--grid",
                                  tiles + ":2:3:64:48:160:96"})
        args.push_back(a);
    // A PRVW JPEG as well, so the size comes from it.
    args.push_back("--prvw-jpeg");
    args.push_back(jpeg("p.jpg", 120, 90, 4) + ":120x90");
    const Bytes f = build(args);
    auto scan = bmff::scan_cr3(mem_source(f));
    ASSERT_TRUE(scan) << scan.error().text();

    ASSERT_EQ(scan->hevc.size(), 2u);
    // The preview comes before the thumbnail, as in the list of JPEGs.
    EXPECT_EQ(scan->hevc[0].width, 128u);
    EXPECT_EQ(scan->hevc[0].height, 96u);
    EXPECT_EQ(scan->hevc[1].width, 64u);
    for (const auto& h : scan->hevc) {
        EXPECT_EQ(box_kind(f, h.hvcc), "hvcC");
        ASSERT_TRUE(h.pixi);
        EXPECT_EQ(box_kind(f, *h.pixi), "pixi");
        EXPECT_GT(h.data.length, 4u);
    }
    ASSERT_TRUE(scan->cr3_grid);
    const auto& g = *scan->cr3_grid;
    // Two rows of three 64x48 tiles cover 192x96, while the picture is 160x96: the last column
    // reaches 32 pixels past the right edge, so the picture's width can't be had by multiplying.
    EXPECT_EQ((std::array{g.rows, g.columns, g.tile_width, g.tile_height, g.width, g.height}),
              (std::array<std::uint32_t, 6>{2, 3, 64, 48, 160, 96}));
    EXPECT_EQ(box_kind(f, g.hvcc), "hvcC");
    // The grid's data is the track's one sample: the coded bytes cut out of the HEIF file, which
    // end with the file.
    EXPECT_EQ(g.data.offset + g.data.length, f.size());

    ASSERT_EQ(scan->jpegs.size(), 1u) << "the HEVC sample is not a JPEG";
    // From the PRVW JPEG, neither the grid's 160x96 nor the HEVC preview's 128x96.
    EXPECT_EQ(scan->size, (Size2{120, 90}));
    EXPECT_EQ(scan->orientation, 8);
}

TEST_F(Cr3Scan, GridWithTheWrongTileCountIsNotReported) {
    // A 2 by 2 grid needs four tiles, but the trailing 3 makes the count disagree. The sides do
    // fit, 2 x 64 by 2 x 48, so the count is what rules it out. The scan still succeeds, just
    // without a grid or a size.
    const auto tiles = heic("g.heic", 64, 48, 3);
    auto scan = raw::scan_container(mem_source(build({"--grid", tiles + ":2:2:64:48:128:96:3"})));
    ASSERT_TRUE(scan) << scan.error().text();
    EXPECT_FALSE(scan->cr3_grid);
    EXPECT_FALSE(scan->size);
}

TEST_F(Cr3Scan, OtherFilesAreNotCr3) {
    // A lone 16-byte ftyp box with the brand isom. The CR3 scanner calls its structure corrupt,
    // while the general one doesn't recognise the container and says unsupported.
    Bytes mp4 = {0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 0, 0};
    auto src = mem_source(mp4);
    EXPECT_FALSE(bmff::is_cr3(src));
    EXPECT_EQ(bmff::scan_cr3(src).error().text(), "corrupt: bad CR3 structure");
    EXPECT_EQ(raw::scan_container(src).error().text(), "unsupported: unknown RAW container");
}

// Makes one box: a big-endian size, a kind that must be four characters, and the payload. Passing
// size writes that number instead of the true length, which is how the special values 0 and 1 and
// false claims are made; the payload is added in full regardless.
Bytes box(std::string_view kind, const Bytes& payload, std::optional<std::uint32_t> size = {}) {
    Bytes out(8);
    put_be32(out, 0, size.value_or(static_cast<std::uint32_t>(8 + payload.size())));
    std::copy(kind.begin(), kind.end(), out.begin() + 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Walks the range until next() gives nothing. A malformed box and the plain end of the range look
// the same here, so tests judge by which kinds came before.
std::vector<std::string> kinds(const Source& src, std::uint64_t start, std::uint64_t end) {
    std::vector<std::string> out;
    bmff::Boxes it(src, start, end);
    while (auto b = it.next())
        out.emplace_back(b->kind.begin(), b->kind.end());
    return out;
}

TEST(Cr3ScanBoxes, SizesZeroAndOneAndBoxesThatOverrunTheirRange) {
    const Bytes a = box("aaaa", Bytes(4, 1));
    // A size of 1 means the real size follows the kind as 64 bits: here 20, made up of a 16-byte
    // header and 4 bytes of payload.
    Bytes large = {0, 0, 0, 1, 'l', 'a', 'r', 'g', 0, 0, 0, 0, 0, 0, 0, 20, 9, 9, 9, 9};
    // A size of 0 means the box runs to the end of its range.
    const Bytes rest = box("rest", Bytes(30, 2), 0);
    const Bytes f = concat({&a, &large, &rest});
    auto src = mem_source(f);
    EXPECT_EQ(kinds(src, 0, f.size()), (std::vector<std::string>{"aaaa", "larg", "rest"}));
    bmff::Boxes it(src, 0, f.size());
    it.next();
    auto l = it.next();
    ASSERT_TRUE(l);
    // The first box takes 12 bytes, so this payload starts at 28 and the box ends at 32; the last
    // one then runs to 70, the end of the data.
    EXPECT_EQ(l->payload, a.size() + 16);
    EXPECT_EQ(l->end, a.size() + 20);
    EXPECT_EQ(it.next()->end, f.size());

    // A box claiming more than its range ends the iteration, and one whose 64-bit size is below
    // its header too.
    const Bytes over = box("over", Bytes(4, 0), 100);
    // The false box starts at 12 and claims 100 bytes in a range of 36, so the good box after it
    // is never reached.
    EXPECT_EQ(kinds(mem_source(concat({&a, &over, &a})), 0, 3 * a.size() + 0),
              (std::vector<std::string>{"aaaa"}));
    Bytes tiny = large;
    // The lowest byte of the 64-bit size: 12 is less than the 16 bytes of header, so the box is
    // refused.
    tiny[15] = 12;
    EXPECT_TRUE(kinds(mem_source(tiny), 0, tiny.size()).empty());

    Bytes uuid = box("uuid", Bytes(20, 7));
    auto u = bmff::Boxes(mem_source(uuid), 0, uuid.size()).next();
    // (the source above is gone; the record holds values only)
    ASSERT_TRUE(u && u->uuid);
    // A uuid box has a 16-byte extended type after the 8-byte header, so its payload starts at 24.
    // With only 10 bytes after the header, as below, it isn't a box at all.
    EXPECT_EQ(u->payload, 24u);
    EXPECT_EQ((*u->uuid)[0], 7);
    EXPECT_TRUE(kinds(mem_source(box("uuid", Bytes(10, 7))), 0, 18).empty()) << "extended type cut short";
}

TEST(Cr3ScanBoxes, AtMost4096BoxesPerRange) {
    Bytes f;
    // Empty boxes of 8 bytes, all well formed, so only the cap can stop the walk. It ends quietly
    // at 4096, with no error.
    for (int i = 0; i < 5000; ++i) {
        const Bytes b = box("free", {});
        f.insert(f.end(), b.begin(), b.end());
    }
    EXPECT_EQ(kinds(mem_source(f), 0, f.size()).size(), 4096u);
}

TEST(Cr3ScanBoxes, PreviewBoxReaders) {
    const Bytes j = jpeg_of(16, 16);
    // A JPEG not at +24 but within the first 64 payload bytes; and one beyond them.
    Bytes near(20, 0);
    near.insert(near.end(), j.begin(), j.end());
    Bytes far(70, 0);
    far.insert(far.end(), j.begin(), j.end());
    for (const auto& [payload, found] : {std::pair{near, true}, std::pair{far, false}}) {
        const Bytes b = box("PRVW", payload);
        auto src = mem_source(b);
        auto rec = bmff::Boxes(src, 0, b.size()).next();
        ASSERT_TRUE(rec);
        auto r = bmff::jpeg_in_box(src, *rec, 20);
        EXPECT_EQ(r.has_value(), found);
        if (r) {
            // 8 bytes of header and 20 of padding put the JPEG at 28, and it runs to the end of
            // the box.
            EXPECT_EQ(*r, (ByteRange{28, j.size()}));
        }
    }
    // At +24, the length field wins when it is set, lowered to what the box holds.
    Bytes at24(16, 0);
    // Payload byte 12 is box offset 20, the position passed to jpeg_in_box. The 100000 written
    // there is more than the box holds, so the range shrinks to the JPEG's real size.
    put_be32(at24, 12, 100000);
    at24.insert(at24.end(), j.begin(), j.end());
    const Bytes b = box("PRVW", at24);
    auto src = mem_source(b);
    EXPECT_EQ(bmff::jpeg_in_box(src, *bmff::Boxes(src, 0, b.size()).next(), 20), (ByteRange{24, j.size()}));

    // An HEVC preview needs hvcC and an IMGD holding more than its 4-byte prefix.
    Bytes head(16, 0);
    // The low bytes of the width and height, 64 and 48. With its 16 bytes, head puts hvcC at
    // offset 24.
    head[7] = 64;
    head[9] = 48;
    // Lengths of 2 and 4 leave nothing after the prefix; 9 leaves 5 bytes of coded data.
    for (const auto& [imgd_len, ok] : {std::pair{2u, false}, std::pair{4u, false}, std::pair{9u, true}}) {
        const Bytes hvcc = box("hvcC", Bytes(6, 1)), imgd = box("IMGD", Bytes(imgd_len, 3)),
                    colr = box("colr", Bytes(4, 2));
        Bytes payload = concat({&head, &hvcc, &imgd, &colr});
        const Bytes t = box("THMB", payload);
        auto h = bmff::hevc_preview(mem_source(t), 0, t.size());
        EXPECT_EQ(h.has_value(), ok) << imgd_len;
        if (h) {
            EXPECT_EQ(h->width, 64u);
            EXPECT_EQ(h->height, 48u);
            EXPECT_EQ(h->hvcc, (ByteRange{24, hvcc.size()}));
            // hvcC is 14 bytes, so IMGD starts at 38, and 12 more for its header and prefix put
            // the data at 50. IMGD's 17 bytes then place colr at 55.
            EXPECT_EQ(h->data, (ByteRange{24 + hvcc.size() + 12, imgd_len - 4}));
            EXPECT_EQ(h->colr, (ByteRange{24 + hvcc.size() + imgd.size(), colr.size()}));
            EXPECT_FALSE(h->pixi);
        }
    }
}

} // namespace
} // namespace kesta::decode
