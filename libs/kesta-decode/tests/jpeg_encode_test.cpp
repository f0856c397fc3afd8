/*
 * Checks the JPEG encoder from outside by taking its output apart marker by marker and decoding it
 * again. Large pictures must come out of the parallel encoder as one well-formed stream with a
 * restart marker between MCU rows, and its pixels must equal those of the single-stream encoder.
 * Small pictures, or a switched-off strip encoder, must give a stream without restart intervals,
 * which the captured debug line confirms. Other tests cover refused sizes, chroma sampling and how
 * a finished preview carries either raw pixels or a JPEG of the expected quality.
 */
#include "jpeg_support.hpp"

#include "kesta/base/processors.hpp"
#include "kesta/decode/jpeg.hpp"
#include "kesta/decode/thumb.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kesta::decode {
namespace {

using testing::Bytes;
using testing::Marker;

std::size_t count_code(const std::vector<Marker>& ms, std::uint8_t code) {
    return static_cast<std::size_t>(
        std::count_if(ms.begin(), ms.end(), [&](const Marker& m) { return m.code == code; }));
}

// Reads two bytes, high byte first, as JPEG stores its numbers. There is no bounds check, so the
// caller must pass a position with at least one byte after it.
std::uint32_t be16_at(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} << 8 | b[at + 1];
}

// Decodes at full scale, 1/1. A failed decode is recorded as a test failure and gives an empty
// image, so the caller's comparison still runs; two failed decodes would compare equal, but the
// test has already failed by then.
RgbaImage decode_full(const Bytes& jpeg) {
    auto img = jpeg::decode_scaled(jpeg, 0, jpeg::Scale{1, 1}, false, false, true);
    EXPECT_TRUE(img) << img.error().text();
    return img.value_or(RgbaImage{});
}

// The quantiser of the luminance DC coefficient, which names the quality (16 x scale / 100).
int luma_dc_quantiser(const Bytes& jpeg) {
    // Only the first quantisation table is read. From the marker's 0xFF, two bytes of marker, two
    // of length and one of precision and table number come first, so the DC entry is at +5.
    // Without a table the result is -1, which no real quantiser equals.
    for (const auto& m : testing::marker_census(jpeg))
        if (m.code == 0xDB)
            return jpeg[m.pos + 5];
    return -1;
}

TEST(ParallelEncode, SplicedStreamDecodesLikeOneStream) {
    if (kesta::processor_count() < 2)
        GTEST_SKIP() << "the strip encoder splits only with two processors to use";
    struct Case {
        std::uint32_t w, h;
    };
    // 6000 x 4000 is 32 blocks of 128 rows; 1500 x 1111 ends in a partial MCU row; 2001 x 1000
    // has a partial MCU column.
    for (const Case c : {Case{6000, 4000}, Case{1500, 1111}, Case{2001, 1000}}) {
        const RgbaImage img = testing::test_image(c.w, c.h, 2, 3);
        // The capture has to exist before the encoder runs, or its debug line would be missed.
        kesta::log::testing::LogCapture logs;
        auto spliced = jpeg::encode_parallel(img, 85);
        ASSERT_TRUE(spliced) << spliced.error().text();
        EXPECT_EQ(logs.messages(log::Level::Debug, "viewer"),
                  std::vector<std::string>{fmt::format("encode {}x{} q=85 strips=true", c.w, c.h)});

        const auto ms = testing::marker_census(*spliced);
        // With 4:2:0 sampling an MCU covers 16 x 16 pixels, and partial ones count as whole: 6000
        // x 4000 gives 375 per row and 250 rows, 1500 x 1111 gives 94 and 70.
        const std::uint64_t per_row = (c.w + 15) / 16, mcu_rows = (c.h + 15) / 16;
        // front() and back() below are undefined on an empty list, so this check must end the
        // test.
        ASSERT_FALSE(ms.empty());
        EXPECT_EQ(ms.front().code, 0xD8);
        EXPECT_EQ(ms.back().code, 0xD9);
        EXPECT_EQ(ms.back().pos, spliced->size() - 2);
        // Strips encoded on their own would each bring these headers; exactly one of each shows
        // that the extra ones did not reach the output.
        EXPECT_EQ(count_code(ms, 0xD8), 1u);
        EXPECT_EQ(count_code(ms, 0xC0), 1u);
        EXPECT_EQ(count_code(ms, 0xDA), 1u);
        EXPECT_EQ(count_code(ms, 0xD9), 1u);
        std::vector<std::uint8_t> rst;
        for (const auto& m : ms) {
            if (m.code == 0xC0) {
                // In the frame header the height follows the marker, the length and one precision
                // byte (2 + 2 + 1 = 5), and the width follows the height.
                EXPECT_EQ(be16_at(*spliced, m.pos + 5), c.h);
                EXPECT_EQ(be16_at(*spliced, m.pos + 7), c.w);
            } else if (m.code == 0xDD) {
                EXPECT_EQ(be16_at(*spliced, m.pos + 4), per_row); // one MCU row per interval
            } else if (m.code >= 0xD0 && m.code <= 0xD7) {
                rst.push_back(m.code);
            }
        }
        // Restart markers stand between rows and not after the last, so 250 MCU rows have 249 of
        // them.
        ASSERT_EQ(rst.size(), mcu_rows - 1);
        // The numbers run 0xD0 to 0xD7 and start over: marker 8 is 0xD0 again. A block of 128
        // pixel rows holds 8 MCU rows, one full cycle, so the count must carry on unbroken where
        // two strips meet.
        for (std::size_t i = 0; i < rst.size(); ++i)
            ASSERT_EQ(rst[i], 0xD0 + i % 8) << "marker " << i;

        // Restart markers change the entropy coding only: the pixels equal those of one stream.
        auto single = jpeg::encode(img, 85);
        ASSERT_TRUE(single);
        EXPECT_TRUE(decode_full(*spliced) == decode_full(*single)) << c.w << "x" << c.h;

        // One picture also goes through an independent decoder. Its error output must be empty as
        // well, because a decoder may complain about a stream and still write a picture.
        if (c.w == 6000) {
            kesta::TempDir dir("kesta-encode");
            testing::write_bytes(dir / "spliced.jpg", *spliced);
            auto run = testing::run_tool({"djpeg", "-outfile", "/dev/null", (dir / "spliced.jpg").string()});
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "") << "djpeg warned";
        }
    }
}

TEST(ParallelEncode, SmallPicturesAreOneStream) {
    struct Case {
        std::uint32_t w, h;
    };
    // 1224 x 1224 is 1,498,176 pixels and stays whole, while 1500 x 1111 with 1,666,500 is split
    // in the test above. The other sizes are smaller still, one of them a single pixel wide.
    for (const Case c : {Case{2000, 255}, Case{1000, 1000}, Case{1, 300}, Case{1224, 1224}}) {
        const RgbaImage img = testing::test_image(c.w, c.h, 3, 0);
        kesta::log::testing::LogCapture logs;
        auto out = jpeg::encode_parallel(img, 85);
        ASSERT_TRUE(out);
        EXPECT_EQ(logs.messages(log::Level::Info, "viewer"), std::vector<std::string>{});
        EXPECT_EQ(logs.messages(log::Level::Debug, "viewer"),
                  std::vector<std::string>{fmt::format("encode {}x{} q=85 strips=false", c.w, c.h)});
        const auto ms = testing::marker_census(*out);
        EXPECT_EQ(count_code(ms, 0xDD), 0u) << "no restart interval in a single stream";
        EXPECT_EQ(decode_full(*out).width, c.w);
    }
}

TEST(ParallelEncode, SwitchOffWritesOneStream) {
    // The threadsafe style starts the test binary afresh for the child, so the variable is set in
    // a process where no earlier test has encoded anything.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [] {
        setenv("ZELVIK_JPEG_PAR_ENCODE", "0", 1);
        kesta::log::testing::LogCapture logs;
        auto out = jpeg::encode_parallel(testing::test_image(2000, 1000, 1, 0), 85);
        // Testing out first keeps a failed encode from being dereferenced; it then counts as a
        // wrong result.
        const bool one_stream = out && count_code(testing::marker_census(*out), 0xDD) == 0;
        const bool logged = logs.messages(log::Level::Debug, "viewer") ==
                            std::vector<std::string>{"encode 2000x1000 q=85 strips=false"};
        // The exit status is all that the parent test sees, so both findings are folded into it.
        std::exit(one_stream && logged ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST(ParallelEncode, TooTallForJpegFailsFromTheSingleStream) {
    // 32 x 70,000 is split (2.24 MP), the splice refuses the height, and the fallback fails.
    const RgbaImage img = testing::test_image(32, 70'000, 1, 0);
    // A JPEG frame header holds the height in 16 bits, at most 65,535, so neither way of encoding
    // can express 70,000 rows.
    auto out = jpeg::encode_parallel(img, 85);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "decode: jpeg: encode failed");
}

TEST(ParallelEncode, CompressorRefusesBadSizes) {
    auto c = jpeg::Compressor::make();
    ASSERT_TRUE(c);
    // Exactly the 16,384 bytes that 64 x 64 pixels of four bytes need; one more row would need
    // 16,640.
    const Bytes px(64 * 64 * 4, 0x80);
    EXPECT_TRUE(jpeg::compress_rgbx(*c, px, 64, 64));
    EXPECT_FALSE(jpeg::compress_rgbx(*c, px, 64, 65)) << "buffer too short";
    // 2^29 pixels of four bytes make a row of 2^31 bytes, one more than an int32 holds. With no
    // rows the picture needs no bytes, so a check of the buffer length alone would not stop it.
    EXPECT_FALSE(jpeg::compress_rgbx(*c, px, 536'870'912, 0)) << "width over the limit";
    EXPECT_FALSE(jpeg::compress_rgbx(*c, px, 0, 64)) << "libjpeg refuses an empty picture";
    // 4 x 2^31 pixels take 2^35 bytes, which is 0 when worked out in 32 bits and would then seem
    // to fit the buffer.
    EXPECT_FALSE(jpeg::compress_rgbx(*c, px, 4, 0x8000'0000u)) << "height over int32";
    EXPECT_TRUE(jpeg::compress_rgbx(*c, px, 32, 32)) << "still usable after failures";

    RgbaImage empty;
    auto out = jpeg::encode(empty, 80);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "decode: jpeg: encode failed");
}

TEST(ParallelEncode, SingleStreamIsBaselineFourTwoZero) {
    auto out = jpeg::encode(testing::test_image(120, 80), 92);
    ASSERT_TRUE(out);
    for (const auto& m : testing::marker_census(*out)) {
        if (m.code != 0xC0)
            continue;
        // After the component count at +9 come three bytes for each component: its id, its
        // sampling factors and its table. The factors are therefore at +11, +14 and +17, and 2x2
        // for the first against 1x1 for the others is 4:2:0.
        ASSERT_EQ((*out)[m.pos + 9], 3);
        EXPECT_EQ((*out)[m.pos + 11], 0x22);
        EXPECT_EQ((*out)[m.pos + 14], 0x11);
        EXPECT_EQ((*out)[m.pos + 17], 0x11);
    }
    EXPECT_EQ(luma_dc_quantiser(*out), 3); // 16 x 16 / 100, rounded
}

TEST(Finish, EachModeGivesItsForm) {
    RgbaImage img = testing::test_image(300, 200, 4);
    const RgbaImage copy = img;
    // Taken before the move, so the address can show that the same buffer comes out; the copy
    // keeps the contents for comparison.
    const std::uint8_t* data = img.pixels.data();
    auto pixels = thumb::finish(std::move(img), PreviewMode::Pixels);
    ASSERT_TRUE(pixels);
    EXPECT_TRUE(pixels->jpeg.empty());
    ASSERT_TRUE(pixels->rgba);
    EXPECT_EQ(pixels->rgba->pixels.data(), data) << "handed over, not copied";
    EXPECT_EQ(*pixels->rgba, copy);
    EXPECT_EQ(pixels->width, 300u);
    EXPECT_EQ(pixels->height, 200u);
    EXPECT_FALSE(pixels->passthrough);

    struct Case {
        PreviewMode mode;
        // libjpeg scales its tables by 200 - 2 x quality from 50 up: 80 gives 40 and 16 x 40 / 100
        // = 6.4, 85 gives 30 and 4.8, each then rounded.
        int dc_quantiser; // quality 80 -> 6, 85 -> 5
    };
    for (const Case c : {Case{PreviewMode::Thumbnail, 6}, Case{PreviewMode::Large, 5}}) {
        auto p = thumb::finish(copy, c.mode);
        ASSERT_TRUE(p) << p.error().text();
        EXPECT_FALSE(p->rgba);
        EXPECT_FALSE(p->passthrough);
        EXPECT_EQ(p->width, 300u);
        EXPECT_EQ(p->height, 200u);
        EXPECT_EQ(luma_dc_quantiser(p->jpeg), c.dc_quantiser);
        const RgbaImage back = decode_full(p->jpeg);
        EXPECT_EQ(back.width, 300u);
        EXPECT_EQ(back.height, 200u);
    }
}

TEST(Finish, EncoderFailureIsReturned) {
    RgbaImage broken = testing::test_image(40, 40);
    // 40 x 40 pixels need 6,400 bytes; with 100 the encoder must refuse, and the error has to pass
    // through finish unaltered in both JPEG modes.
    broken.pixels.resize(100);
    for (PreviewMode mode : {PreviewMode::Thumbnail, PreviewMode::Large}) {
        auto p = thumb::finish(broken, mode);
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error().text(), "decode: jpeg: encode failed");
    }
}

} // namespace
} // namespace kesta::decode
