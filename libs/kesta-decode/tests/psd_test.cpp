/*
 * Checks the PSD reader from the header up to whole documents. psd_head builds bare headers for
 * parse_header, while make_psd writes complete files whose flags choose mode, depth, compression
 * and damage. Decoded pictures are block averages, so step_for is pinned first with fixed numbers,
 * and the pixel tests then rely on it to build their expected result. Errors are compared by their
 * full text, which separates corrupt files, unsupported ones and I/O failures. The last test
 * replaces the project's own generator and averages with ImageMagick and Pillow.
 */
#include "hdr_support.hpp"

#include "kesta/base/handles.hpp"
#include "kesta/decode/heavy.hpp"
#include "kesta/decode/psd.hpp"

#include <fcntl.h>

namespace kesta::decode {
namespace {

using namespace testing;
using Bytes = testing::Bytes;

// Builds the 26-byte file header with big-endian fields. Height comes before width, as in the
// file, and depth and colour mode are fixed at 8 and 3.
Bytes psd_head(const char* sig, std::uint16_t version, std::uint16_t channels, std::uint32_t h,
               std::uint32_t w) {
    Bytes b(sig, sig + 4);
    b.push_back(static_cast<std::uint8_t>(version >> 8));
    b.push_back(static_cast<std::uint8_t>(version));
    // Zero-fills the six reserved bytes, so that the channel count starts at offset 12.
    b.resize(12, 0);
    b.push_back(static_cast<std::uint8_t>(channels >> 8));
    b.push_back(static_cast<std::uint8_t>(channels));
    put_be32(b, h);
    put_be32(b, w);
    b.insert(b.end(), {0, 8, 0, 3});
    return b;
}

TEST(PsdHeader, ChecksInOrderSignatureVersionSizeChannels) {
    struct Case {
        Bytes head;
        std::string text; // empty: accepted
    };
    // Several heads are wrong in more than one way, and the text shows which check comes first:
    // 8BPX with version 9 and zero sizes is reported for its signature. The accepted heads sit on
    // the limits: 56 channels, 30000 a side for version 1 and 300000 for version 2.
    const std::vector<Case> cases = {
        {psd_head("8BPS", 1, 3, 4000, 6000), ""},
        {psd_head("8BPS", 1, 56, 30000, 30000), ""},
        {psd_head("8BPS", 2, 1, 300000, 300000), ""},
        {psd_head("8BPX", 9, 0, 0, 0), "corrupt: PSD: not a Photoshop file"},
        {psd_head("8BPS", 3, 0, 0, 0), "corrupt: PSD: version 3"},
        {psd_head("8BPS", 1, 0, 0, 10), "corrupt: PSD: bad header"},
        {psd_head("8BPS", 1, 3, 30001, 10), "corrupt: PSD: bad header"},
        {psd_head("8BPS", 1, 3, 10, 30001), "corrupt: PSD: bad header"},
        {psd_head("8BPS", 2, 3, 300001, 10), "corrupt: PSD: bad header"},
        {psd_head("8BPS", 1, 0, 10, 10), "corrupt: PSD: bad header"},
        {psd_head("8BPS", 1, 57, 10, 10), "corrupt: PSD: bad header"},
        {Bytes{'8', 'B', 'P', 'S', 0, 1}, "corrupt: PSD: header truncated"},
    };
    for (const auto& c : cases) {
        auto r = psd::parse_header(c.head);
        EXPECT_EQ(r ? std::string() : r.error().text(), c.text);
    }
    auto h = psd::parse_header(psd_head("8BPS", 2, 5, 4000, 6000));
    ASSERT_TRUE(h);
    // Unequal sides show that height and width are not swapped on the way.
    EXPECT_EQ(h->width, 6000u);
    EXPECT_EQ(h->height, 4000u);
    EXPECT_EQ(h->channels, 5u);
    EXPECT_EQ(h->depth, 8u);
    EXPECT_EQ(h->colour_mode, 3u);
    EXPECT_TRUE(h->psb);
}

TEST(PsdDecode, StepKeepsTheOutputJustAboveMaxSide) {
    struct Case {
        std::uint32_t w, h, max_side, step;
    };
    // At 1024 a step of 5 gives 1200 while 6 would give 1000, too small. Limits below 256 act like
    // 256: 6000 / 23 rounds up to 261, whereas 24 gives 250. With the huge limits it is the pixel
    // cap that sets the step, and a picture that is already small keeps step 1.
    for (const Case& c : {Case{6000, 4000, 1024, 5}, Case{6000, 4000, 200, 23}, Case{6000, 4000, 256, 23},
                          Case{10000, 8000, 4'000'000'000u, 2}, Case{300, 200, 1024, 1}, Case{1, 1, 1, 1},
                          Case{300000, 300000, 1'000'000, 38}}) {
        SCOPED_TRACE(c.w);
        const auto s = psd::step_for(c.w, c.h, c.max_side);
        EXPECT_EQ(s, c.step);
        // Sides are rounded up because a partial block at the edge still makes a pixel. The
        // product is 64-bit, since 300000 x 300000 at step 1 would not fit in 32 bits.
        EXPECT_LE(std::uint64_t{(c.w + s - 1) / s} * ((c.h + s - 1) / s), psd::kMaxOutputPixels);
    }
}

TEST(PsdDecode, ModesDepthsAndCompressionsGiveTheBlockAverages) {
    TempDir dir("kesta-psd");
    struct Case {
        const char* name;
        int w, h;
        std::uint32_t max_side;
        int mode;
        std::vector<std::string> args;
    };
    // Cases with both sides below 256 decode at step 1, so each pixel is compared on its own. The
    // larger ones average blocks, and 1283 x 262 at step 5 also leaves partial blocks at both
    // edges: 257 x 53 pixels. The mode field repeats the --mode flag, or 3 where the flag is
    // absent, and has to agree with it.
    const std::vector<Case> cases = {
        {"grey8 raw", 50, 30, 256, 1, {"--mode", "1"}},
        {"grey16 rle", 50, 30, 256, 1, {"--mode", "1", "--depth", "16", "--rle"}},
        {"rgb+alpha rle", 61, 37, 256, 3, {"--channels", "4", "--rle"}},
        {"rgb raw psb", 40, 20, 256, 3, {"--psb"}},
        {"rgb16 rle psb", 40, 20, 256, 3, {"--psb", "--depth", "16", "--rle"}},
        {"cmyk rle", 33, 21, 256, 4, {"--mode", "4", "--rle"}},
        {"cmyk16 raw", 33, 21, 256, 4, {"--mode", "4", "--depth", "16"}},
        {"duotone", 20, 10, 256, 8, {"--mode", "8", "--channels", "2", "--rle"}},
        {"rgb step 2", 700, 530, 256, 3, {"--rle"}},
        {"grey step 5", 1283, 262, 256, 1, {"--mode", "1", "--rle"}},
        {"grey step 4", 1100, 90, 256, 1, {"--mode", "1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".psd");
        make_psd(path, c.w, c.h, c.args);
        auto img = psd::decode(path, c.max_side);
        ASSERT_TRUE(img) << img.error().text();
        const auto s = psd::step_for(c.w, c.h, c.max_side);
        // The expected picture uses the step from step_for itself, so a wrong step would go
        // unnoticed here; the fixed numbers in the step test cover that.
        EXPECT_EQ(*img, psd_expected(c.w, c.h, s, c.mode));
    }
}

TEST(PsdDecode, RowCountsAndPackBitsAreChecked) {
    TempDir dir("kesta-psd");
    // Grey 4 x 2, so R = 4 and the count limit is 2 x 4 + 128 = 136.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string text; // empty: decodes
    };
    // In PackBits a header n up to 127 copies the next n + 1 bytes, one from 129 to 255 repeats
    // the next byte 257 - n times, and 128 does nothing. So 05 asks for six literals where two
    // follow, and fb for a run of six in a row of four. Too little input and too much output are
    // reported as different errors.
    const std::vector<Case> cases = {
        {"count 2R+128", {"--pad-row", "0=136"}, ""},
        {"count 2R+129", {"--pad-row", "0=137"}, "corrupt: PSD: RLE row byte count out of range"},
        {"no-op header", {"--row-data", "0=80030b28456280"}, ""},
        {"short", {"--row-data", "0=000b"}, "corrupt: PSD: RLE row too short"},
        {"literal past end", {"--row-data", "0=050b28"}, "corrupt: PSD: RLE literal past row end"},
        {"literal too long", {"--row-data", "0=040102030405"}, "corrupt: PSD: RLE row too long"},
        {"run past end", {"--row-data", "0=0001fd"}, "corrupt: PSD: RLE run past row end"},
        {"run too long", {"--row-data", "0=fb07"}, "corrupt: PSD: RLE row too long"},
        {"compression 2", {"--compression", "2"}, "unsupported: PSD composite compression 2"},
        {"truncated rows", {"--truncate", "104"}, "corrupt: PSD: image data truncated"},
        {"truncated sections", {"--truncate", "60"}, "corrupt: PSD: section runs past the end of the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "rows.psd";
        std::vector<std::string> args = {"--mode", "1", "--rle"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        make_psd(path, 4, 2, args);
        auto img = psd::decode(path, 256);
        EXPECT_EQ(img ? std::string() : img.error().text(), c.text);
        // A case that wrongly fails has been reported by the text comparison, so the picture is
        // looked at only if there is one.
        if (img) {
            EXPECT_EQ(img->width, 4u);
        }
    }
}

TEST(PsdDecode, DocumentsTheReaderDeclines) {
    TempDir dir("kesta-psd");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int w, h;
        std::string text;
    };
    // Valid documents of a kind the reader does not handle are unsupported; those that contradict
    // themselves are corrupt. The size cases are refused by comparing with the file's length: 2000
    // rows need a table of 4000 bytes in a file cut to 120, and 100 x 100 raw bytes cannot fit in
    // 2000.
    const std::vector<Case> cases = {
        {"depth 32", {"--depth", "32"}, 8, 4, "unsupported: PSD depth 32"},
        {"lab", {"--mode", "9"}, 8, 4, "unsupported: PSD colour mode 9"},
        {"indexed", {"--mode", "2"}, 8, 4, "unsupported: PSD colour mode 2"},
        {"bitmap", {"--mode", "0", "--depth", "1"}, 8, 4, "unsupported: PSD colour mode 0"},
        {"rgb of 2", {"--channels", "2"}, 8, 4, "corrupt: PSD: fewer channels than the colour mode needs"},
        {"rle table",
         {"--mode", "1", "--rle", "--truncate", "120"},
         8,
         2000,
         "corrupt: PSD: RLE table larger than the file"},
        {"raw data",
         {"--mode", "1", "--truncate", "2000"},
         100,
         100,
         "corrupt: PSD: raw image data larger than the file"},
        {"20 bytes", {"--truncate", "20"}, 8, 4, "corrupt: PSD: header truncated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "declined.psd";
        make_psd(path, c.w, c.h, c.args);
        auto img = psd::decode(path, 256);
        ASSERT_FALSE(img);
        EXPECT_EQ(img.error().text(), c.text);
    }
    auto missing = psd::decode(dir / "none.psd", 256);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_io());
}

TEST(PsdDecode, SectionReaderBoundsAndShortFiles) {
    TempDir dir("kesta-psd");
    Bytes data(3 * 1'048'576 + 17);
    // The i / 251 term breaks the 256-byte period of i * 7, so a read that is off by one byte or
    // by a multiple of 256 does not match by chance.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    write_bytes(dir / "f", data);
    // Owns the descriptor; the readers below get the bare number, so it has to outlive them.
    UniqueFd fd(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    psd::SectionReader r(fd.get(), 5, data.size());
    EXPECT_EQ(r.read_u16().value(), static_cast<std::uint16_t>(data[5] << 8 | data[6]));
    // Skip and read lengths are no round sizes, so the large read starts and ends at odd places in
    // the file.
    ASSERT_TRUE(r.skip(1'048'576 + 3));
    Bytes big(1'500'000);
    ASSERT_TRUE(r.read_exact(big));
    EXPECT_TRUE(std::equal(big.begin(), big.end(), data.begin() + 5 + 2 + 1'048'576 + 3));
    const auto at = r.position();
    EXPECT_EQ(at, 5u + 2 + 1'048'576 + 3 + 1'500'000);
    const auto u32 = r.read_u32();
    ASSERT_TRUE(u32);
    EXPECT_EQ(*u32, std::uint32_t(data[at]) << 24 | std::uint32_t(data[at + 1]) << 16 |
                        std::uint32_t(data[at + 2]) << 8 | data[at + 3]);
    EXPECT_EQ(r.skip(data.size()).error().text(), "corrupt: PSD: section runs past the end of the file");
    // One byte more than is left, the smallest request that has to fail.
    Bytes rest(data.size() - r.position() + 1);
    EXPECT_EQ(r.read_exact(rest).error().text(), "corrupt: PSD: image data truncated");
    // A file shorter than its length claims: the read comes back empty.
    psd::SectionReader liar(fd.get(), data.size() - 4, data.size() + 100);
    EXPECT_EQ(liar.read_u64().error().text(), "io: file is shorter than expected (truncated while reading?)");
    psd::SectionReader closed(-1, 0, 100);
    auto bad = closed.read_u16();
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().is_io());
}

// An independent producer (ImageMagick) and an independent reader (Pillow) as the oracle.
TEST(PsdDecode, LargeRleDocumentMatchesPillowBlockAverages) {
    TempDir dir("kesta-psd");
    const auto path = dir / "big.psd";
    auto made = run_tool({"/usr/bin/convert", "-size", "6000x4000", "gradient:red-blue", "-attenuate", "0.3",
                          "+noise", "Uniform", "-depth", "8", "-compress", "RLE", path.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    // The block size 5 has to equal the step the decoder picks for 6000 x 4000 at 1024, which
    // gives 1200 x 800.
    run_script("psd_blocks.py", {path.string(), "5", (dir / "want.rgb").string()});
    // Read right before the decode, so that a permit taken during it would change the count.
    const auto before = Permit::acquisitions();
    auto img = psd::decode(path, 1024);
    ASSERT_TRUE(img) << img.error().text();
    ASSERT_EQ(img->width, 1200u);
    ASSERT_EQ(img->height, 800u);
    EXPECT_EQ(Permit::acquisitions(), before); // 1200 x 800 x 3 sums stay below 16 MiB
    const Bytes want = read_bytes(dir / "want.rgb");
    ASSERT_EQ(want.size(), 1200u * 800 * 3);
    int worst = 0;
    for (std::size_t i = 0; i < 1200u * 800; ++i) {
        for (int k = 0; k < 3; ++k)
            worst = std::max(worst, std::abs(int(img->pixels[i * 4 + k]) - int(want[i * 3 + k])));
        ASSERT_EQ(img->pixels[i * 4 + 3], 255);
    }
    EXPECT_LE(worst, 1);
}

} // namespace
} // namespace kesta::decode
