/*
 * Drives preview_from_jpegs with container scans, some read from real JPEGs and some filled in by
 * hand, over sources held in memory. The tests follow its decisions: which candidate is tried
 * first, whether its bytes can be served unchanged, and otherwise how the picture is resized,
 * turned and encoded again. Since the result does not tell which path was taken, they also read
 * the captured log, the quantisation table and the frame marker of the output. Log texts and their
 * levels are thus part of what is fixed here.
 */
#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/jpeg_scan.hpp"
#include "kesta/decode/preview_jpegs.hpp"
#include "scan_support.hpp"

#include <gtest/gtest.h>

namespace kesta::decode {
namespace {

using namespace testing;
using testing::Bytes;
using thumb::preview_from_jpegs;

// The first value of the first quantisation table: 3 at quality 92, 5 at 85, 6 at 80.
int first_quant(const Bytes& jpeg) {
    // The value sits five bytes after the marker's start: two for the marker, two for the segment
    // length and one for precision and table number. Without a table the result is -1, which
    // matches no expected quality.
    for (const auto& m : marker_census(jpeg))
        if (m.code == 0xDB)
            return jpeg[m.pos + 5];
    return -1;
}

// Tells how a JPEG is coded: 0xC0 is baseline and 0xC9 arithmetic sequential. The result is 0 when
// no frame header is found.
std::uint8_t frame_code(const Bytes& jpeg) {
    auto m = jpeg::walk_markers(jpeg);
    return m.sof ? m.sof->marker : 0;
}

ContainerScan scan_of(const Source& src) {
    auto s = jpeg::scan_container(src);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. A failed scan is reported and the test goes on with an empty one.
    EXPECT_TRUE(s) << s.error().text();
    return s.value_or(ContainerScan{});
}

TEST(PreviewFromJpegs, FittingUnturnedJpegPassesThroughByteForByte) {
    const Bytes file = jpeg_of(400, 300);
    auto src = mem_source(file);
    const ContainerScan scan = scan_of(src);
    for (auto mode : {PreviewMode::Thumbnail, PreviewMode::Large}) {
        // A fresh capture for each mode keeps the messages of one round out of the next, so the
        // exact comparisons below hold.
        kesta::log::testing::LogCapture log;
        auto p = preview_from_jpegs("a.jpg", src, scan, 1024, mode);
        ASSERT_TRUE(p) << p.error().text();
        EXPECT_EQ(p->jpeg, file);
        EXPECT_TRUE(p->passthrough);
        EXPECT_EQ(p->width, 400u);
        EXPECT_EQ(p->height, 300u);
        const std::vector<std::string> want = {
            fmt::format("preview pass-through 400x300 bytes={}", file.size())};
        EXPECT_EQ(log.messages(log::Level::Info, "viewer"), std::vector<std::string>{});
        EXPECT_EQ(log.messages(log::Level::Debug, "viewer"),
                  mode == PreviewMode::Large ? want : std::vector<std::string>{});
    }
    // Pixels mode fills rgba and leaves jpeg empty, even though this file would qualify for
    // pass-through in the other modes.
    auto px = preview_from_jpegs("a.jpg", src, scan, 1024, PreviewMode::Pixels);
    ASSERT_TRUE(px);
    EXPECT_FALSE(px->passthrough);
    EXPECT_TRUE(px->jpeg.empty());
    ASSERT_TRUE(px->rgba);
    EXPECT_EQ(px->rgba->width, 400u);

    // An embedded JPEG that fits is served as it is, but it is not the file itself.
    Bytes wrapped(64, 0);
    wrapped.insert(wrapped.end(), file.begin(), file.end());
    ContainerScan inner;
    // A candidate is offset, length, width and height; the offset skips the 64 bytes of padding
    // put in front.
    inner.jpegs = {{64, file.size(), 400, 300}};
    auto p = preview_from_jpegs("a.raw", mem_source(wrapped), inner, 1024, PreviewMode::Thumbnail);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->jpeg, file);
    EXPECT_FALSE(p->passthrough);
}

TEST(PreviewFromJpegs, TurnedJpegIsDecodedTurnedAndReencoded) {
    const Bytes file = jpeg_of(400, 300);
    auto src = mem_source(file);
    ContainerScan scan = scan_of(src);
    // The orientation is set by hand, so a file that would otherwise pass through has to be
    // decoded. Value 6 is a quarter turn, which swaps width and height.
    scan.orientation = 6;
    struct Case {
        PreviewMode mode;
        std::uint32_t max_side;
        std::uint32_t width, height;
        int quant;
    };
    // The limit applies to the longer side: 400 x 300 at 200 shrinks to 200 x 150 and turns to 150
    // x 200. A Large preview that already fits is encoded at quality 92, a shrunk one at 85 and a
    // thumbnail at 80.
    for (const auto& c :
         {Case{PreviewMode::Large, 1024, 300, 400, 3}, Case{PreviewMode::Large, 200, 150, 200, 5},
          Case{PreviewMode::Thumbnail, 256, 192, 256, 6}}) {
        auto p = preview_from_jpegs("a.jpg", src, scan, c.max_side, c.mode);
        ASSERT_TRUE(p) << p.error().text();
        EXPECT_FALSE(p->passthrough);
        EXPECT_EQ(p->width, c.width);
        EXPECT_EQ(p->height, c.height);
        EXPECT_EQ(first_quant(p->jpeg), c.quant) << c.max_side;
        auto m = jpeg::walk_markers(p->jpeg);
        ASSERT_TRUE(m.sof);
        EXPECT_EQ(m.sof->width, c.width);
    }
}

TEST(PreviewFromJpegs, LargePreviewsResizeAndTurnInBands) {
    const Bytes file = make_jpeg(test_image(2400, 1200, 1, 0), 90);
    auto src = mem_source(file);
    ContainerScan scan = scan_of(src);
    scan.orientation = 6;
    kesta::log::testing::LogCapture log;
    auto p = preview_from_jpegs("big.jpg", src, scan, 2000, PreviewMode::Large);
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(p->width, 1000u);
    EXPECT_EQ(p->height, 2000u);
    EXPECT_EQ(first_quant(p->jpeg), 5) << "larger than asked: finished at quality 85";
    EXPECT_EQ(log.messages(log::Level::Info, "viewer"), std::vector<std::string>{});
    const auto lines = log.messages(log::Level::Debug, "viewer");
    // The decoder has already scaled by 7/8: 2400 x 1200 becomes 2100 x 1050, while 6/8 would give
    // 1800, below the 2000 asked for. The resize covers the rest.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "resize 2100x1050 -> 2000x1000 in bands"), lines.end());
    // Turned clockwise: the top-left corner comes from the source's bottom-left (red low, green high).
    auto img = jpeg::decode_scaled(p->jpeg, 0, jpeg::Scale{1, 8}, false, false, false);
    ASSERT_TRUE(img);
    EXPECT_LT(img->pixels[0], 40);
    EXPECT_GT(img->pixels[1], 215);
}

TEST(PreviewFromJpegs, ArithmeticCodedJpegIsReencodedNotPassedThrough) {
    kesta::TempDir dir("kesta-arith");
    write_ppm(dir / "a.ppm", test_image(200, 150));
    auto r =
        run_tool({"cjpeg", "-arithmetic", "-outfile", (dir / "a.jpg").string(), (dir / "a.ppm").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes file = read_bytes(dir / "a.jpg");
    // Makes sure cjpeg really wrote an arithmetic-coded frame; with a baseline file the test would
    // prove nothing.
    ASSERT_EQ(frame_code(file), 0xC9);
    auto src = mem_source(file);
    const ContainerScan scan = scan_of(src);
    ASSERT_EQ(scan.jpegs.size(), 1u);
    for (auto mode : {PreviewMode::Thumbnail, PreviewMode::Large}) {
        auto p = preview_from_jpegs("a.jpg", src, scan, 1024, mode);
        ASSERT_TRUE(p) << p.error().text();
        // At 200 x 150 the picture fits 1024 easily, so its coding is what rules out pass-through.
        EXPECT_FALSE(p->passthrough);
        EXPECT_EQ(frame_code(p->jpeg), 0xC0);
        EXPECT_EQ(p->width, 200u);
    }
}

TEST(PreviewFromJpegs, ThumbnailsTryTheSmallestSufficientCandidateFirst) {
    // Candidates whose bytes are not JPEG at all: every one fails, and the log shows the order.
    Bytes junk(3000, 0x33);
    ContainerScan scan;
    scan.orientation = 6; // no pass-through
    // For 256 the 1600-wide candidate is the smallest that suffices, then comes the 6000-wide one,
    // and the 160-wide one is last because it would have to be enlarged. Each offset in the log
    // therefore names one candidate.
    scan.jpegs = {{0, 1000, 6000, 4000}, {1000, 1000, 1600, 1067}, {2000, 1000, 160, 107}};
    kesta::log::testing::LogCapture log;
    auto p = preview_from_jpegs("x.nef", mem_source(junk), scan, 256, PreviewMode::Thumbnail);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().kind(), DecodeErrorKind::Decode);
    auto lines = log.messages(log::Level::Debug, "kesta_decode::thumb");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("offset=1000 "), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("offset=0 "), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("offset=2000 "), std::string::npos) << lines[2];
    EXPECT_NE(lines[0].find("embedded jpeg failed, trying next path=x.nef"), std::string::npos);

    ContainerScan none;
    // A scan without candidates gives its own error kind, distinct from the Decode error left when
    // every candidate fails.
    EXPECT_EQ(preview_from_jpegs("x.nef", mem_source(junk), none, 256, PreviewMode::Large).error().kind(),
              DecodeErrorKind::NoPreview);
}

TEST(PreviewFromJpegs, FailingCandidatesMoveOnButReadErrorsStop) {
    const Bytes good = jpeg_of(320, 240);
    // A lossless frame, declared larger so that Large mode tries it first.
    const Bytes lossless = frame_only(0xC3, 8, 640, 480, 3);
    Bytes file = concat({&lossless, &good});
    ContainerScan scan;
    scan.jpegs = {{0, lossless.size(), 640, 480}, {lossless.size(), good.size(), 320, 240}};
    {
        kesta::log::testing::LogCapture log;
        auto p = preview_from_jpegs("x.dng", mem_source(file), scan, 160, PreviewMode::Large);
        ASSERT_TRUE(p) << p.error().text();
        EXPECT_EQ(p->width, 160u);
        auto lines = log.messages(log::Level::Debug, "kesta_decode::thumb");
        // One line means one failure: the lossless frame was skipped and the next candidate
        // succeeded.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("jpeg: lossless (raw data), not a preview"), std::string::npos) << lines[0];
    }
    // The first candidate lies past the head and its read fails: nothing else is tried.
    file.insert(file.begin(), 4096, 0);
    // The 4096 bytes put in front shift both offsets. The larger candidate now stands second in
    // the list.
    scan.jpegs = {{4096 + lossless.size(), good.size(), 320, 240}, {4096, lossless.size(), 640, 480}};
    auto mem = std::make_shared<MemFile>();
    mem->data = file;
    mem->fail_on_call = 2;
    auto p = preview_from_jpegs("x.dng", chunked_source(mem, 1024, 1024), scan, 160, PreviewMode::Large);
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().is_io());
    // The failing call must be the last one; a third call would mean that reading went on after
    // the I/O error.
    EXPECT_EQ(mem->calls, 2);
}

} // namespace
} // namespace kesta::decode
