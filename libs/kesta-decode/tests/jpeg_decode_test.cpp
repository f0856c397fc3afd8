/*
 * Checks how JPEG decoding picks a reduced scale, which pixels it yields, how it refuses bad
 * input, what it logs and how it behaves across threads. The fixture encodes one test picture
 * once, and its tests decode those shared bytes, copying them before any damage is done. Correct
 * pixels are defined by running the djpeg tool on the same file. Special inputs are built here:
 * frame_only writes bare headers byte by byte, and many_scans_jpeg drives libjpeg with a long scan
 * script. Expectations of 3/8 hold only while ZELVIK_JPEG_EIGHTHS is not "0" in the test process.
 */
#include "jpeg_support.hpp"

#include "kesta/decode/jpeg.hpp"

#include <jpeglib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace kesta::decode {
namespace {

using jpeg::Scale;
using testing::Bytes;

TEST(JpegScale, SmallestEighthThatReachesTheTarget) {
    struct Case {
        std::uint32_t longer, target;
        bool eighths;
        Scale want;
    };
    // For 6000 -> 2000, 2/8 gives 1500 and falls short, while 3/8 gives 2250, so 3/8 wins; without
    // eighths the next choice is 1/2. A target above the source stays at 1/1, and a target of 0
    // takes the smallest scale. The 7 -> 1 row needs rounding up, since 7/8 of a pixel has to
    // count as 1.
    const Case cases[] = {
        {6000, 300, true, {1, 8}},   {6000, 1000, true, {1, 4}},  {6000, 2000, true, {3, 8}},
        {6000, 2300, true, {1, 2}},  {6000, 3500, true, {5, 8}},  {6000, 4300, true, {3, 4}},
        {6000, 5000, true, {7, 8}},  {6000, 6000, true, {1, 1}},  {6000, 9000, true, {1, 1}},
        {6000, 2000, false, {1, 2}}, {6000, 1000, false, {1, 4}}, {6000, 5000, false, {1, 1}},
        {6000, 0, true, {1, 8}},     {7, 1, true, {1, 8}},        {1, 1, true, {1, 8}},
    };
    for (const auto& c : cases) {
        const Scale s = jpeg::scale_for(c.longer, c.target, c.eighths);
        EXPECT_EQ(s, c.want) << c.longer << " -> " << c.target << " eighths=" << c.eighths << ": got "
                             << s.num << "/" << s.den;
    }
}

// The switch is read once per process, so each setting runs in a fresh child.
TEST(JpegScale, EighthsSwitchReadFromTheEnvironment) {
    // The threadsafe style starts the test binary again for each child. A plain fork would inherit
    // a switch value that an earlier scale_for call in the parent had already read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs only in the child, so the setenv never reaches the other tests. The exit code carries
    // the result: 0 means the scale matched.
    auto child = [](const char* value, Scale want) {
        setenv("ZELVIK_JPEG_EIGHTHS", value, 1);
        std::exit(jpeg::scale_for(6000, 2000, true) == want ? 0 : 1);
    };
    // Only "0" turns eighths off, and it overrides the true passed by the caller. "off" and the
    // empty string leave them on.
    EXPECT_EXIT(child("0", {1, 2}), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(child("1", {3, 8}), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(child("off", {3, 8}), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(child("", {3, 8}), ::testing::ExitedWithCode(0), "");
}

class JpegDecode : public ::testing::Test {
protected:
    // Runs once for the whole suite. Neither 301 nor 203 is a multiple of 8, so reduced sizes must
    // round up: 203 x 3/8 = 76.125 becomes 77.
    static void SetUpTestSuite() {
        image_ = new RgbaImage(testing::test_image(301, 203, 7));
        jpeg_ = new Bytes(testing::make_jpeg(*image_, 90));
    }
    static void TearDownTestSuite() {
        delete image_;
        delete jpeg_;
    }
    // Shared by the tests of this suite, so treat both as read-only: a changed byte would carry
    // over into later tests.
    static RgbaImage* image_;
    static Bytes* jpeg_;
};
RgbaImage* JpegDecode::image_ = nullptr;
Bytes* JpegDecode::jpeg_ = nullptr;

// djpeg is the same library behind a different front, so its output is the byte-exact oracle.
TEST_F(JpegDecode, MatchesDjpegAtEveryScaleAndSetting) {
    kesta::TempDir dir("kesta-jpeg");
    testing::write_bytes(dir / "in.jpg", *jpeg_);
    struct Case {
        Scale scale;
        bool fast_upsample, fast_dct;
    };
    const Case cases[] = {{{1, 1}, false, false}, {{3, 8}, false, false}, {{3, 8}, true, true},
                          {{1, 8}, true, false},  {{3, 4}, false, true},  {{7, 8}, true, true},
                          {{1, 2}, false, false}};
    for (const auto& c : cases) {
        std::vector<std::string> args = {"djpeg", "-scale", fmt::format("{}/{}", c.scale.num, c.scale.den)};
        // The two switches must mirror the decoder's flags: "-dct fast" for fast_dct and
        // "-nosmooth" for fast_upsample. A mismatch would compare two different algorithms and
        // break byte equality.
        if (c.fast_dct)
            args.insert(args.end(), {"-dct", "fast"});
        if (c.fast_upsample)
            args.push_back("-nosmooth");
        args.insert(args.end(), {"-ppm", "-outfile", (dir / "out.ppm").string(), (dir / "in.jpg").string()});
        auto run = testing::run_tool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const RgbaImage want = testing::read_ppm(dir / "out.ppm");
        // The explicit scale decides here. A max_side of 0 on its own would select 1/8.
        auto got = jpeg::decode_scaled(*jpeg_, 0, c.scale, true, c.fast_upsample, c.fast_dct);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(got->width, want.width);
        EXPECT_EQ(got->height, want.height);
        // Compares whole buffers, fourth bytes included, so read_ppm has to fill that byte just as
        // the decoder does.
        EXPECT_TRUE(got->pixels == want.pixels)
            << "scale " << c.scale.num << "/" << c.scale.den << " fast_upsample=" << c.fast_upsample
            << " fast_dct=" << c.fast_dct;
    }
}

// The result may be larger than max_side, because the decoder stops at the nearest scale that
// reaches it. For 100, 1/4 would give only 76, so the side becomes 113 with eighths and 151
// without.
TEST_F(JpegDecode, PicksTheScaleFromMaxSideAndFillsTheFourthByte) {
    struct Case {
        std::uint32_t max_side;
        bool eighths;
        std::uint32_t w, h;
    };
    // 301 x 203: 3/8 gives 113 x 77, 1/2 gives 151 x 102, 1/8 gives 38 x 26.
    const Case cases[] = {{100, true, 113, 77},
                          {100, false, 151, 102},
                          {10, true, 38, 26},
                          {301, true, 301, 203},
                          {5000, true, 301, 203}};
    for (const auto& c : cases) {
        auto img = jpeg::decode_scaled(*jpeg_, c.max_side, std::nullopt, c.eighths, true, true);
        ASSERT_TRUE(img) << img.error().text();
        EXPECT_EQ(img->width, c.w) << c.max_side;
        EXPECT_EQ(img->height, c.h) << c.max_side;
        // Checked before the loop so that stepping by 4 from index 3 really lands on the last byte
        // of each pixel.
        ASSERT_EQ(img->pixels.size(), img->byte_size());
        for (std::size_t i = 3; i < img->pixels.size(); i += 4)
            ASSERT_EQ(img->pixels[i], 0xFF);
    }
}

TEST_F(JpegDecode, DamagedDataDecodesWithWarnings) {
    // Cut in the middle of the scan: libjpeg warns of the premature end and fills the rest.
    Bytes cut(jpeg_->begin(), jpeg_->begin() + static_cast<std::ptrdiff_t>(jpeg_->size() / 2));
    auto img = jpeg::decode_scaled(cut, 0, Scale{1, 1}, false, false, false);
    ASSERT_TRUE(img) << img.error().text();
    // The size comes from the frame header, which lies before the cut, so it stays complete even
    // though half the data is gone.
    EXPECT_EQ(img->width, 301u);
    EXPECT_EQ(img->height, 203u);

    // Garbage in the middle of the entropy-coded data.
    Bytes bad = *jpeg_;
    // Overwrites 64 bytes with the low 8 bits of i * 37. As 37 is odd, the 64 values are all
    // different.
    for (std::size_t i = bad.size() / 3; i < bad.size() / 3 + 64; ++i)
        bad[i] = static_cast<std::uint8_t>(i * 37);
    auto img2 = jpeg::decode_scaled(bad, 0, Scale{1, 1}, false, false, false);
    ASSERT_TRUE(img2) << img2.error().text();
    EXPECT_EQ(img2->width, 301u);
}

// A frame header followed by nothing decodable: enough for the header checks.
Bytes frame_only(std::uint8_t sof, std::uint8_t precision, std::uint16_t w, std::uint16_t h) {
    // Start of image, then the frame header. Its length 0x0011 is 17: 2 for the length itself, 1
    // precision, 2 height, 2 width, 1 component count and 3 x 3 for the components. Height comes
    // before width, high byte first: 3000 is 0x0B 0xB8.
    Bytes b = {0xFF,
               0xD8,
               0xFF,
               sof,
               0x00,
               0x11,
               precision,
               static_cast<std::uint8_t>(h >> 8),
               static_cast<std::uint8_t>(h),
               static_cast<std::uint8_t>(w >> 8),
               static_cast<std::uint8_t>(w),
               3};
    // Three bytes per component: id, sampling factors, quantization table. 0x22 against 0x11 gives
    // the first component twice the resolution of the others in both directions.
    for (std::uint8_t c = 1; c <= 3; ++c)
        b.insert(b.end(), {c, static_cast<std::uint8_t>(c == 1 ? 0x22 : 0x11), 0});
    // libjpeg checks the frame when the scan starts.
    b.insert(b.end(), {0xFF, 0xDA, 0x00, 0x0C, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0});
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

TEST_F(JpegDecode, RefusalsCarryTheirTexts) {
    // A header that claims 20000 x 20000 but has no tables or data: refused on size alone.
    Bytes huge = *jpeg_;
    // Zero can stand for "not found" because offset 0 holds the start-of-image marker, never a
    // frame header.
    std::size_t at = 0;
    for (const auto& m : testing::marker_census(huge))
        if (m.code == 0xC0)
            at = m.pos;
    ASSERT_NE(at, 0u);
    // From the marker's 0xFF, two marker bytes, two length bytes and one precision byte come
    // first, so height sits at offsets 5 and 6 and width at 7 and 8. 20000 x 20000 is 400 million
    // pixels, twice the limit.
    huge[at + 5] = 20000 >> 8;
    huge[at + 6] = 20000 & 0xFF;
    huge[at + 7] = 20000 >> 8;
    huge[at + 8] = 20000 & 0xFF;

    // At 16/8 both sides double: 30000 x 20000 is 600 million pixels, against 150 million
    // unscaled.
    Bytes wide = *jpeg_; // 15000 x 10000 is allowed, but not at twice the size
    wide[at + 5] = 10000 >> 8;
    wide[at + 6] = 10000 & 0xFF;
    wide[at + 7] = 15000 >> 8;
    wide[at + 8] = 15000 & 0xFF;

    struct Case {
        const char* name;
        Bytes data;
        std::optional<Scale> scale;
        std::string want;
    };
    // The lossless rows also fix the order of the checks: a zero width or an excessive size is
    // reported before the lossless format is. At 4000 x 3000 the size passes, so the lossless text
    // appears.
    const Case cases[] = {
        {"empty", {}, std::nullopt, "decode: jpeg: Empty input file"},
        {"not a jpeg", Bytes(100, 0x42), std::nullopt,
         "decode: jpeg: Not a JPEG file: starts with 0x42 0x42"},
        {"too many pixels", huge, std::nullopt, "decode: jpeg: 20000x20000 is larger than 200000000 pixels"},
        {"scaled too large", wide, Scale{16, 8}, "decode: jpeg: image too large"},
        {"lossless", frame_only(0xC3, 16, 4000, 3000), std::nullopt,
         "decode: jpeg: lossless (raw data), not a preview"},
        {"lossless huge", frame_only(0xC3, 12, 20000, 20000), std::nullopt,
         "decode: jpeg: 20000x20000 is larger than 200000000 pixels"},
        {"lossless empty", frame_only(0xC3, 12, 0, 3000), std::nullopt, "decode: jpeg: bad dimensions"},
        {"12-bit", frame_only(0xC1, 12, 64, 64), std::nullopt,
         "decode: jpeg: Unsupported JPEG data precision 12"},
    };
    for (const auto& c : cases) {
        auto r = jpeg::decode_scaled(c.data, 256, c.scale, true, false, false);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind(), DecodeErrorKind::Decode) << c.name;
        EXPECT_EQ(r.error().text(), c.want) << c.name;
        // The row decode starts the same way; only a scale is the whole decode's own.
        if (c.scale)
            continue;
        // The callback accepts whatever band it gets, so a failure can only come from the decoder
        // itself.
        auto rows =
            jpeg::decode_rows(c.data, [](const rows::Band&) -> Result<void, DecodeError> { return {}; });
        ASSERT_FALSE(rows) << c.name;
        EXPECT_EQ(rows.error().kind(), DecodeErrorKind::Decode) << c.name;
        EXPECT_EQ(rows.error().text(), c.want) << c.name;
    }
    // The thread's decompressor is still good after all those failures.
    EXPECT_TRUE(jpeg::decode_scaled(*jpeg_, 64, std::nullopt, true, true, true));
}

// A progressive JPEG with one DC scan and then, per component and AC coefficient, a first scan
// and `levels` - 1 refinement scans: 1 + 3 x 63 x levels scans in all.
Bytes many_scans_jpeg(int levels) {
    RgbaImage img = testing::test_image(16, 16, 3);
    jpeg_compress_struct ci{};
    jpeg_error_mgr err{};
    ci.err = jpeg_std_error(&err);
    jpeg_create_compress(&ci);
    // With a null buffer and zero length, jpeg_mem_dest allocates the output itself. Both
    // variables are final only after jpeg_finish_compress.
    unsigned char* buf = nullptr;
    unsigned long len = 0;
    jpeg_mem_dest(&ci, &buf, &len);
    ci.image_width = 16;
    ci.image_height = 16;
    ci.input_components = 4;
    ci.in_color_space = JCS_EXT_RGBX;
    // Needs in_color_space set beforehand, and it clears any scan script, so scan_info must be
    // assigned after this call. It also picks YCbCr output, hence three components in the script
    // although the input has four.
    jpeg_set_defaults(&ci);
    std::vector<jpeg_scan_info> script;
    script.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0}); // DC, all components
    for (int c = 0; c < 3; ++c) {
        for (int k = 1; k < 64; ++k) {
            // Sends one coefficient of one component without its lowest levels - 1 bits; the inner
            // loop then adds one bit per scan. With levels = 3 the first scan stops at bit 2, and
            // refinements go 2 to 1 and 1 to 0.
            script.push_back({1, {c, 0, 0, 0}, k, k, 0, levels - 1});
            for (int al = levels - 2; al >= 0; --al)
                script.push_back({1, {c, 0, 0, 0}, k, k, al + 1, al});
        }
    }
    // libjpeg keeps this pointer, not a copy, so the script must be complete by now and stay alive
    // until compression finishes.
    ci.scan_info = script.data();
    ci.num_scans = static_cast<int>(script.size());
    jpeg_start_compress(&ci, TRUE);
    while (ci.next_scanline < ci.image_height) {
        JSAMPROW row = img.pixels.data() + ci.next_scanline * img.row_bytes();
        jpeg_write_scanlines(&ci, &row, 1);
    }
    jpeg_finish_compress(&ci);
    jpeg_destroy_compress(&ci);
    Bytes out(buf, buf + len);
    // jpeg_destroy_compress does not release the memory destination's buffer; the caller frees it,
    // here after copying it out.
    std::free(buf);
    return out;
}

TEST_F(JpegDecode, ScanLimitRefusesFilesOverFiveHundredScans) {
    const Bytes ok = many_scans_jpeg(2);   // 1 + 3 x 63 x 2 = 379 scans
    const Bytes over = many_scans_jpeg(3); // 1 + 3 x 63 x 3 = 568 scans
    // Both files hold the same picture and differ only in scan count, so the refusal below can
    // only come from the limit.
    auto good = jpeg::decode_scaled(ok, 0, Scale{1, 1}, false, false, false);
    ASSERT_TRUE(good) << good.error().text();
    EXPECT_EQ(good->width, 16u);
    auto bad = jpeg::decode_scaled(over, 0, Scale{1, 1}, false, false, false);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "decode: jpeg: Progressive JPEG image has more than 500 scans");
}

// A line per decode is a debugging aid: the application's log, which keeps the viewer's INFO lines,
// never gets one per picture.
TEST_F(JpegDecode, LogsOnlyAccurateDecodesAtDebug) {
    kesta::log::testing::LogCapture logs;
    // Of these two decodes, only the first, with both fast options off, may leave a line.
    ASSERT_TRUE(jpeg::decode_scaled(*jpeg_, 100, std::nullopt, true, false, false));
    ASSERT_TRUE(jpeg::decode_scaled(*jpeg_, 100, std::nullopt, true, true, true));
    EXPECT_EQ(logs.messages(log::Level::Info, "viewer"), std::vector<std::string>{});
    const auto lines = logs.messages(log::Level::Debug, "viewer");
    ASSERT_EQ(lines.size(), 1u);
    // The pitch is the output row in bytes: 113 pixels x 4 = 452.
    EXPECT_EQ(lines[0],
              fmt::format("jpeg decode 301x203 scale=3/8 out=113x77 pitch=452 in={}", jpeg_->size()));
}

TEST_F(JpegDecode, ThreadsDecodeAtOnceWithTheirOwnDecompressors) {
    auto want = jpeg::decode_scaled(*jpeg_, 0, Scale{1, 2}, false, false, false);
    ASSERT_TRUE(want);
    // One int per thread: each thread writes only its own element, so no lock is needed. A
    // vector<bool> would pack neighbours into shared bytes and race.
    std::vector<int> same(4, 0);
    {
        // The jthreads join when this block closes, so the counters are final before they are
        // compared below.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 5; ++i) {
                    auto got = jpeg::decode_scaled(*jpeg_, 0, Scale{1, 2}, false, false, false);
                    same[t] += got && *got == *want;
                    // Ten zero bytes are not a JPEG, so this call fails on purpose, and the next
                    // round must still match using the same thread's decompressor.
                    jpeg::decode_scaled(Bytes(10, 0), 0, std::nullopt, false, false,
                                        false); // an error between
                }
            });
    }
    // Four threads with five matching decodes each: {5, 5, 5, 5}.
    EXPECT_EQ(same, std::vector<int>(4, 5));
}

} // namespace
} // namespace kesta::decode
