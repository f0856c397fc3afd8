// The dispatcher's routes for PSD, OpenEXR and Radiance files, end to end through decode_preview.
#include "hdr_support.hpp"

#include "kesta/decode/dispatch.hpp"
#include "kesta/decode/hdr.hpp"
#include "kesta/decode/resize.hpp"

namespace kesta::decode {
namespace {

using namespace testing;
using Bytes = testing::Bytes;

// Only the fixed front of the message is kept here. The path and the error text follow it, so
// tests that need those rebuild the whole line with fmt::format.
constexpr const char* kDeclined = "PSD composite reader declined, using the OS decoder";

// Counts the fallbacks logged so far in this capture. The count is cumulative, so a test that
// decodes twice under one capture sees the sum of both calls.
std::size_t declines(const kesta::log::testing::LogCapture& log) {
    std::size_t n = 0;
    // rfind with position 0 can match only at the very start of the message, which makes it a
    // prefix test: the result is 0 for a match and npos otherwise.
    for (const auto& m : log.messages(log::Level::Debug, "kesta_decode::thumb"))
        n += m.rfind(kDeclined, 0) == 0;
    return n;
}

TEST(RoutesPsd, ReaderDeclinesAndTheSystemDecoderCannotEither) {
    TempDir dir("kesta-routes");
    make_psd(dir / "lab.psd", 40, 30, {"--mode", "9", "--rle"});
    kesta::log::testing::LogCapture log;
    auto r = decode_preview(dir / "lab.psd", 256, PreviewMode::Thumbnail);
    // Both decoders refuse here, and the error handed back is the reader's own, with the same text
    // that the debug line carries after "e=".
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "unsupported: PSD colour mode 9");
    const auto lines = log.messages(log::Level::Debug, "kesta_decode::thumb");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], fmt::format("{} path={} e=unsupported: PSD colour mode 9", kDeclined,
                                    (dir / "lab.psd").string()));
}

TEST(RoutesPsd, ComposedByOurReaderWithoutTheBridge) {
    TempDir dir("kesta-routes");
    const auto path = dir / "im.psd";
    auto made = run_tool({"/usr/bin/convert", "-size", "600x400", "gradient:red-blue", "-depth", "8",
                          "-compress", "RLE", path.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    kesta::log::testing::LogCapture log;
    auto r = decode_preview(path, 256, PreviewMode::Pixels);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(declines(log), 0u);
    ASSERT_TRUE(r->rgba);
    // The reader halves 600 x 400 to 300 x 200 before the resize to 256, so the expected size must
    // be computed from 300 x 200. Starting from 600 x 400 could round differently.
    const auto want = jpeg::resize_target(300, 200, 256); // the reader's 300 x 200 (step 2), resized
    EXPECT_EQ(r->width, want.width);
    EXPECT_EQ(r->height, want.height);
    // Red at the top, blue at the bottom.
    EXPECT_GT(px(*r->rgba, 128, 2)[0], 200);
    // Rows 2 and height - 3 keep a little away from the edges. Channel 0 is red and channel 2 is
    // blue, so swapped channels or a flipped picture would fail here.
    EXPECT_GT(px(*r->rgba, 128, want.height - 3)[2], 200);

    auto thumb = decode_preview(path, 256, PreviewMode::Thumbnail);
    ASSERT_TRUE(thumb) << thumb.error().text();
    ASSERT_GE(thumb->jpeg.size(), 3u);
    EXPECT_EQ(thumb->jpeg[0], 0xFF);
    EXPECT_EQ(thumb->jpeg[1], 0xD8);
    // The same capture has been running since before the first decode, so zero covers the Pixels
    // and the Thumbnail call together.
    EXPECT_EQ(declines(log), 0u);
}

TEST(RoutesPsd, BadCountTableFallsBackToTheSystemDecoder) {
    TempDir dir("kesta-routes");
    const auto path = dir / "count.psd";
    // Row 3's count is out of range (R = 40, limit 208); its data is sound.
    make_psd(path, 40, 30, {"--rle", "--count", "3=209"});
    kesta::log::testing::LogCapture log;
    auto r = decode_preview(path, 256, PreviewMode::Pixels);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(declines(log), 1u);
    ASSERT_TRUE(r->rgba);
    // 40 x 30 already fits in 256, so the fallback's pixels can be compared exactly, with no
    // resize in between.
    EXPECT_EQ(*r->rgba, psd_expected(40, 30, 1, 3));
    EXPECT_EQ(
        log.messages(log::Level::Debug, "kesta_decode::thumb")[0],
        fmt::format("{} path={} e=corrupt: PSD: RLE row byte count out of range", kDeclined, path.string()));
}

TEST(RoutesPsd, IoFailuresAreReturnedAtOnce) {
    TempDir dir("kesta-routes");
    kesta::log::testing::LogCapture log;
    // A missing file is an I/O error, not a declined format: it is returned without trying the
    // system decoder, hence no decline line.
    auto r = decode_preview(dir / "gone.psd", 256, PreviewMode::Thumbnail);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_io());
    EXPECT_EQ(declines(log), 0u);
}

TEST(RoutesExr, DecodedToneMappedAndResized) {
    TempDir dir("kesta-routes");
    // Red climbs from 0 to 639/64, about 9.98, across the width and blue to about 9.97 down the
    // height. Both go far above 1.0, so the values have to be tone mapped to fit eight bits.
    write_exr_half(dir / "a.exr", 640, 320, Imf::WRITE_RGBA,
                   [](int x, int y) { return Imf::Rgba(x / 64.0f, 0.2f, y / 32.0f, 1.0f); });
    auto r = decode_preview(dir / "a.exr", 200, PreviewMode::Pixels);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_TRUE(r->rgba);
    // 640 x 320 limited to 200 scales by 200/640 = 0.3125, and 320 x 0.3125 = 100.
    EXPECT_EQ(r->rgba->width, 200u);
    EXPECT_EQ(r->rgba->height, 100u);
    EXPECT_EQ(px(*r->rgba, 10, 10)[3], 255);
    // Only the order of the two reds is checked, so the test does not depend on the exact tone
    // curve.
    EXPECT_LT(px(*r->rgba, 1, 50)[0], px(*r->rgba, 198, 50)[0]);

    Bytes cut = read_bytes(dir / "a.exr");
    cut.resize(cut.size() / 2);
    write_bytes(dir / "cut.exr", cut);
    auto bad = decode_preview(dir / "cut.exr", 200, PreviewMode::Thumbnail);
    ASSERT_FALSE(bad);
    // The file opens and reads normally, so the damage must surface as a Decode error and not as
    // I/O.
    EXPECT_EQ(bad.error().kind(), DecodeErrorKind::Decode);
}

TEST(RoutesHdr, RadianceBecomesAJpegAndLimitsAreReturned) {
    TempDir dir("kesta-routes");
    make_rgbe(dir / "a.hdr", 300, 100, {"--rle"});
    auto r = decode_preview(dir / "a.hdr", 150, PreviewMode::Large);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->width, 150u);
    EXPECT_EQ(r->height, 50u);
    ASSERT_GE(r->jpeg.size(), 2u);
    EXPECT_EQ(r->jpeg[0], 0xFF);

    // The file declares 8000 x 5000 but holds no pixel data. Getting the size message therefore
    // shows that the limit is judged from the header, before pixels are read.
    make_rgbe(dir / "huge.hdr", 8000, 5000, {"--header-only"});
    auto huge = decode_preview(dir / "huge.hdr", 256, PreviewMode::Thumbnail);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().text(), "decode: HDR: 8000x5000 needs ~1068 MB to decode");
}

} // namespace
} // namespace kesta::decode
