/*
 * Compares the resizer and the orientation code with independent references: sizes worked out by
 * hand, Pillow's output, a plain pixel rule, and the same work done by another path. Against
 * Pillow a difference of one step per byte is allowed, while the code's own paths (bands or one
 * pass, portable or vector kernels, serial or parallel turning) must agree byte for byte. Tests
 * that select an instruction set change a setting of the whole process and have to put it back.
 * The test of the environment switch runs in a child process, since the switch is read only once.
 */
#include "pillow_support.hpp"

#include "../src/resize_internal.hpp"
#include "kesta/decode/orient.hpp"
#include "kesta/decode/resize.hpp"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdlib>

namespace kesta::decode {
namespace {

using jpeg::Size;
using testing::Bytes;

TEST(JpegResize, TargetSizes) {
    struct Case {
        std::uint32_t w, h, max_side;
        Size want;
    };
    const Case cases[] = {
        {6000, 4000, 1024, {1024, 683}}, // 682.67 rounds up
        {4000, 6000, 1024, {683, 1024}},
        {800, 600, 1024, {800, 600}}, // never enlarged
        {1024, 1024, 1024, {1024, 1024}},
        {4000, 1, 100, {100, 1}}, // a panorama keeps one row, never none
        {1, 4000, 100, {1, 100}},
        {3, 1, 2, {2, 1}},       // 0.67 rounds to 1
        {5, 2, 2, {2, 1}},       // 0.8 rounds to 1
        {4, 2, 2, {2, 1}},       // exactly one half... of 2 is 1
        {6, 3, 4, {4, 2}},       // 2.0
        {10, 5, 1, {1, 1}},      // 0.5 rounds away from zero, then capped at max_side
        {0, 500, 100, {0, 500}}, // nothing to scale
        {500, 0, 100, {500, 0}},
    };
    // The longer side is brought down to max_side and the other follows in proportion, rounded but
    // at least 1 unless the source side is 0: for 5 x 2 to 2, 2 x 2 / 5 = 0.8 becomes 1.
    for (const auto& c : cases)
        EXPECT_EQ(jpeg::resize_target(c.w, c.h, c.max_side), c.want)
            << c.w << "x" << c.h << " to " << c.max_side;
}

TEST(JpegResize, UnchangedImageIsTheSameBuffer) {
    RgbaImage img = testing::test_image(80, 60);
    // The address is noted before the move. 80 x 60 already fits within 100, so the pixels must be
    // handed through without a new buffer.
    const std::uint8_t* data = img.pixels.data();
    auto out = jpeg::resize(std::move(img), 100);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixels.data(), data);
    EXPECT_EQ(out->width, 80u);
}

TEST(JpegResize, ShortBufferIsAnError) {
    RgbaImage img = testing::test_image(80, 60);
    // One byte less than the 19,200 that 80 x 60 pixels need, the smallest shortage there can be.
    img.pixels.resize(img.pixels.size() - 1);
    auto out = jpeg::resize(std::move(img), 40);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), DecodeErrorKind::Decode);
    // Only the start of the text is fixed, so the rest of the message may change without breaking
    // this test.
    EXPECT_TRUE(out.error().text().starts_with("decode: resize: ")) << out.error().text();
}

// Pillow's Hamming filter is the reference; the fixed-point rounding may differ by one step.
TEST(JpegResize, MatchesPillowHammingWithinOne) {
    kesta::TempDir dir("kesta-resize");
    const RgbaImage src = testing::test_image(640, 480, 5, 60);
    // The sizes shrink both sides, leave one side as it is (640 x 100 and 50 x 480), collapse the
    // picture to a single pixel, and take just one pixel off each side, where nearly every output
    // pixel has a different sub-pixel offset.
    const Size targets[] = {{200, 150}, {97, 41}, {640, 100}, {50, 480}, {1, 1}, {639, 479}};
    for (const Size t : targets) {
        const Bytes want = testing::pillow_resize(dir.path(), src, t.width, t.height, "HAMMING");
        // The target is given outright here, so it need not keep the picture's proportions as
        // resize with a longest side does.
        auto got = jpeg::resize_bands(src, t);
        ASSERT_TRUE(got);
        // The loop indexes both buffers by the length of want, so unequal sizes must end the test
        // first.
        ASSERT_EQ(got->pixels.size(), want.size());
        // Keeps the largest difference over the whole picture, so a failure reports how far off
        // the result is and does not print a line for each byte.
        int worst = 0;
        for (std::size_t i = 0; i < want.size(); ++i)
            worst = std::max(worst, std::abs(int{got->pixels[i]} - int{want[i]}));
        EXPECT_LE(worst, 1) << t.width << "x" << t.height;
    }
}

TEST(JpegResize, BandsEqualTheWholeImageResize) {
    const RgbaImage src = testing::test_image(900, 700, 9, 40);
    for (std::uint32_t max_side : {400u, 333u, 899u}) {
        // The same target that resize works out for itself, 400 x 311 for a longest side of 400,
        // so both calls must produce the same size as well as the same pixels.
        const Size t = jpeg::resize_target(src.width, src.height, max_side);
        auto whole = jpeg::resize(src, max_side);
        auto bands = jpeg::resize_bands(src, t);
        // Both results are dereferenced below, so either failure has to stop the test.
        ASSERT_TRUE(whole && bands);
        EXPECT_EQ(bands->width, t.width);
        EXPECT_EQ(bands->height, t.height);
        EXPECT_TRUE(*whole == *bands) << max_side;
    }
}

// A whole-image resize goes in bands of output rows, each taking its own source rows: the
// picture is the one a single pass over every row makes, across band edges and when enlarging.
TEST(JpegResize, BandedWholeImageEqualsOnePass) {
    struct Case {
        Size from, to;
        jpeg::Filter filter;
    };
    // The cases cover an exact halving, ratios that are not whole numbers, an enlargement, and a
    // change of height alone. The filters differ in how far they reach, and with them in how many
    // source rows a band needs beyond its own edge.
    for (const Case& c : {Case{{1200, 2400}, {600, 1200}, jpeg::Filter::Lanczos3},
                          Case{{3000, 2000}, {2048, 1365}, jpeg::Filter::Lanczos3},
                          Case{{2048, 1365}, {600, 400}, jpeg::Filter::Hamming},
                          Case{{300, 500}, {600, 1000}, jpeg::Filter::Lanczos3},
                          Case{{1000, 1200}, {1000, 700}, jpeg::Filter::Box}}) {
        const RgbaImage src = testing::test_image(c.from.width, c.from.height, 13, 70);
        RgbaImage want{c.to.width, c.to.height, Bytes(std::size_t{c.to.width} * c.to.height * 4)};
        // Asking for rows 0 to the full height in one call gives the reference: no band edge
        // exists, so no source row can be left out at one.
        jpeg::detail::Resizer(true).resize_rows(src, c.to, 0, c.to.height, want.pixels.data(), c.filter);
        auto got = jpeg::resize_filtered(src, c.to, c.filter, false);
        ASSERT_TRUE(got);
        EXPECT_TRUE(*got == want) << c.from.width << "x" << c.from.height << " -> " << c.to.width << "x"
                                  << c.to.height;
    }
}

TEST(JpegResize, ScalarAndVectorKernelsAgree) {
    const RgbaImage src = testing::test_image(333, 217, 11, 90);
    // Two targets change only one direction, 333 x 50 the height and 17 x 217 the width, so each
    // pass is also tested alone. 331 x 215 is almost the source size, and 500 x 400 enlarges.
    const Size targets[] = {{100, 70}, {333, 50}, {17, 217}, {331, 215}, {500, 400}};
    // Every instruction set this machine runs, each in turn.
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        // Limits Highway's dispatch to this one target, so the vector kernels below run with it
        // and not with the best one available.
        hwy::SetSupportedTargetsForTest(target);
        for (const Size t : targets) {
            // The buffer must have its full size beforehand, because resize_rows gets only a bare
            // pointer and cannot grow it.
            RgbaImage a{t.width, t.height, Bytes(std::size_t{t.width} * t.height * 4)};
            RgbaImage b = a;
            jpeg::detail::Resizer(false).resize_rows(src, t, 0, t.height, a.pixels.data());
            jpeg::detail::Resizer(true).resize_rows(src, t, 0, t.height, b.pixels.data());
            EXPECT_TRUE(a == b) << hwy::TargetName(target) << " " << t.width << "x" << t.height;
        }
    }
    // Zero brings back the normal detection for the tests that follow. The loop uses EXPECT and
    // not ASSERT, so a mismatch cannot leave the test before this line.
    hwy::SetSupportedTargetsForTest(0);
}

// The RGB bytes of a test picture (its fourth byte dropped).
Bytes rgb_of(const RgbaImage& img) {
    Bytes out;
    out.reserve(std::size_t{img.width} * img.height * 3);
    // Testing i + 3 against the size skips an incomplete last pixel, so the copy never reads past
    // the end.
    for (std::size_t i = 0; i + 3 < img.pixels.size(); i += 4)
        out.insert(out.end(), img.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                   img.pixels.begin() + static_cast<std::ptrdiff_t>(i + 3));
    return out;
}

// Areas with edges between pixels, both directions, against Pillow's own box resize.
TEST(JpegResizeArea, MatchesPillowOnRgbAreasWithinOne) {
    kesta::TempDir dir("kesta-resize");
    const RgbaImage src = testing::test_image(320, 240, 7, 70);
    const Bytes rgb = rgb_of(src);
    const jpeg::PixelView view{rgb, src.width, src.height, 3};
    struct Case {
        jpeg::Filter filter;
        const char* pillow;
        // Left, top, width and height in source pixels; fractions place an edge between two
        // pixels.
        jpeg::SourceArea area;
        Size target;
    };
    const Case cases[] = {
        {jpeg::Filter::Bilinear, "BILINEAR", {0, 0, 320, 240}, {100, 75}},
        {jpeg::Filter::Bilinear, "BILINEAR", {10.25, 7.5, 200.5, 101.75}, {64, 33}},
        {jpeg::Filter::Bilinear, "BILINEAR", {3.5, 2.5, 20, 15}, {80, 60}}, // enlarged
        {jpeg::Filter::CatmullRom, "BICUBIC", {0, 0, 320, 240}, {224, 168}},
        {jpeg::Filter::CatmullRom, "BICUBIC", {50.5, 0, 100, 240}, {37, 90}},
        {jpeg::Filter::Box, "BOX", {0.5, 0.5, 319, 239}, {128, 96}},
    };
    for (const auto& c : cases) {
        // Pillow wants the right and bottom edges where SourceArea has width and height, so they
        // are added up: the area at 10.25, 7.5 of 200.5 x 101.75 ends at 210.75, 109.25.
        const Bytes want = testing::pillow_resize_box(dir.path(), rgb, src.width, src.height, c.target.width,
                                                      c.target.height, c.pillow, c.area.left, c.area.top,
                                                      c.area.left + c.area.width, c.area.top + c.area.height);
        // resize_area writes into a buffer that the caller has sized, here three bytes for each
        // target pixel.
        Bytes got(std::size_t{c.target.width} * c.target.height * 3);
        ASSERT_TRUE(jpeg::resize_area(view, c.area, c.target, c.filter, got));
        ASSERT_EQ(got.size(), want.size());
        int worst = 0;
        for (std::size_t i = 0; i < want.size(); ++i)
            worst = std::max(worst, std::abs(int{got[i]} - int{want[i]}));
        EXPECT_LE(worst, 1) << c.pillow << " " << c.area.left << "," << c.area.top << " to " << c.target.width
                            << "x" << c.target.height;
    }
}

TEST(JpegResizeArea, EveryFilterKeepsAFlatFieldAndKernelsAgree) {
    const RgbaImage src = testing::test_image(203, 151, 3, 80);
    const Bytes rgb = rgb_of(src);
    const jpeg::Filter filters[] = {jpeg::Filter::Hamming,  jpeg::Filter::Lanczos3,   jpeg::Filter::Box,
                                    jpeg::Filter::Bilinear, jpeg::Filter::CatmullRom, jpeg::Filter::Mitchell,
                                    jpeg::Filter::Gaussian};
    // In a picture of one value any weighted mean is that value again. Fixed-point weights that do
    // not add up to exactly one would shift it, and filters with negative lobes are the likeliest
    // to show this.
    const Bytes flat(std::size_t{203} * 151 * 3, 137);
    for (const auto filter : filters) {
        Bytes out(std::size_t{60} * 41 * 3);
        // The area starts and ends between pixels, so the weights cut off at its edges are tested
        // as well.
        ASSERT_TRUE(jpeg::resize_area({flat, 203, 151, 3}, {1.5, 2.25, 190, 140}, {60, 41}, filter, out));
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t v) { return v == 137; }))
            << static_cast<int>(filter);
        // The vector and portable kernels give the same bytes for three channels too, on every
        // instruction set this machine runs, up to the last pixel of the buffer.
        for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
            hwy::SetSupportedTargetsForTest(target);
            // The last area ends at 100.25 + 102.75 = 203 and 140 + 11 = 151, the bottom right
            // corner. A kernel that loads four bytes for a three-byte pixel would read past the
            // buffer there.
            for (const jpeg::SourceArea area :
                 {jpeg::SourceArea{4.5, 3, 150.5, 100}, jpeg::SourceArea{0, 0, 203, 151},
                  jpeg::SourceArea{100.25, 140, 102.75, 11}}) {
                // Both buffers start out as zeros and equally long, so a pixel that only one
                // kernel writes shows up as a difference, unless its value is zero.
                Bytes a(std::size_t{77} * 50 * 3), b(a.size());
                const jpeg::PixelView view{rgb, 203, 151, 3};
                jpeg::detail::Resizer(false).resize_area_rows(view, area, {77, 50}, 0, 50, a.data(), filter);
                jpeg::detail::Resizer(true).resize_area_rows(view, area, {77, 50}, 0, 50, b.data(), filter);
                EXPECT_EQ(a, b) << static_cast<int>(filter) << " " << hwy::TargetName(target);
            }
        }
        // Restored within the loop, so that the flat-field check of the next filter runs with
        // normal dispatch. The ASSERT above comes before the target is changed, so it cannot leave
        // the setting behind.
        hwy::SetSupportedTargetsForTest(0);
    }
    // A whole-picture area of four channels is exactly resize_to.
    Bytes whole(std::size_t{90} * 70 * 4);
    // The two entry points have to stay interchangeable: the one with a fractional area may not
    // round differently when the area is simply the whole picture.
    ASSERT_TRUE(jpeg::resize_area({src.pixels, 203, 151, 4}, {0, 0, 203, 151}, {90, 70},
                                  jpeg::Filter::Hamming, whole));
    EXPECT_EQ(whole, jpeg::resize_to(src, {90, 70})->pixels);
    // A whole-pixel area of the output's size is copied.
    Bytes part(std::size_t{5} * 4 * 3);
    // CatmullRom is asked for, yet at the same size and on whole pixels the result must be the
    // source bytes without any change.
    ASSERT_TRUE(
        jpeg::resize_area({rgb, 203, 151, 3}, {10, 20, 5, 4}, {5, 4}, jpeg::Filter::CatmullRom, part));
    // A row of five RGB pixels is 15 bytes. Its source starts at row 20 + y, column 10: for y = 0
    // that is (20 x 203 + 10) x 3 = byte 12,210.
    for (std::size_t y = 0; y < 4; ++y)
        EXPECT_TRUE(std::equal(part.begin() + static_cast<std::ptrdiff_t>(y * 15),
                               part.begin() + static_cast<std::ptrdiff_t>(y * 15 + 15),
                               rgb.begin() + static_cast<std::ptrdiff_t>(((20 + y) * 203 + 10) * 3)));
}

TEST(JpegResizeArea, RefusesWhatItCannotRead) {
    // 240 bytes, exactly a 10 x 8 picture of three channels, so the case that claims 9 rows is 30
    // bytes short.
    const Bytes rgb(std::size_t{10} * 8 * 3, 9);
    struct Case {
        jpeg::PixelView view;
        jpeg::SourceArea area;
        Size target;
        std::size_t out;
        const char* want;
    };
    // Each case breaks one rule and keeps the others, so the message shows which check refused it.
    // The area at 0.5 is as wide as the picture and therefore ends at 10.5, past the right edge.
    // NaN makes ordinary comparisons false, so a test of the form "edge > width" would let it
    // through.
    const Case cases[] = {
        {{rgb, 10, 8, 2}, {0, 0, 10, 8}, {4, 4}, 32, "resize: 2 channels per pixel"},
        {{rgb, 10, 9, 3},
         {0, 0, 10, 8},
         {4, 4},
         48,
         "resize: buffer of 240 bytes is shorter than 10x9 pixels need (270 bytes)"},
        {{rgb, 10, 8, 3}, {0, 0, 10, 8}, {0, 4}, 0, "resize: empty target"},
        {{rgb, 10, 8, 3}, {0, 0, 10, 8}, {4, 4}, 47, "resize: output of 47 bytes for 4x4 pixels"},
        {{rgb, 10, 8, 3}, {0.5, 0, 10, 8}, {4, 4}, 48, "resize: area 0.5,0 10x8 outside the 10x8 picture"},
        {{rgb, 10, 8, 3}, {0, 0, 0, 8}, {4, 4}, 48, "resize: area 0,0 0x8 outside the 10x8 picture"},
        {{rgb, 10, 8, 3},
         {0, std::nan(""), 5, 5},
         {4, 4},
         48,
         "resize: area 0,nan 5x5 outside the 10x8 picture"},
    };
    for (const auto& c : cases) {
        Bytes out(c.out);
        auto r = jpeg::resize_area(c.view, c.area, c.target, jpeg::Filter::Bilinear, out);
        ASSERT_FALSE(r) << c.want;
        // detail() is the message without the "decode: " that text() puts in front.
        EXPECT_EQ(r.error().detail(), c.want);
    }
}

TEST(JpegResize, LogsLargeTargetsOnlyAtDebug) {
    kesta::log::testing::LogCapture logs;
    // 700 x 1050 / 1100 = 668.2, hence the 668 rows in the expected line. The second call, with a
    // longest side of 1024, must add no line, which the count of one below confirms.
    ASSERT_TRUE(jpeg::resize(testing::test_image(1100, 700, 1, 0), 1050));
    ASSERT_TRUE(jpeg::resize(testing::test_image(1100, 700, 1, 0), 1024));
    EXPECT_EQ(logs.messages(log::Level::Info, "viewer"), std::vector<std::string>{});
    const auto lines = logs.messages(log::Level::Debug, "viewer");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "resize 1100x700 -> 1050x668 simd=true");
}

// The switch is read once per process, so the portable path runs in a fresh child; its result
// is the same picture.
TEST(JpegResize, SimdSwitchOffUsesThePortableKernels) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [] {
        const RgbaImage src = testing::test_image(1100, 700, 2, 50);
        RgbaImage want{1050, 668, Bytes(std::size_t{1050} * 668 * 4)};
        // The reference comes from a Resizer told directly to use the vector kernels, so it does
        // not depend on the switch.
        jpeg::detail::Resizer(true).resize_rows(src, {1050, 668}, 0, 668, want.pixels.data());
        // Has to come before the first call of jpeg::resize in this process, since a later change
        // would not be noticed.
        setenv("ZELVIK_RESIZE_SIMD", "0", 1);
        kesta::log::testing::LogCapture logs;
        auto got = jpeg::resize(src, 1050);
        const bool logged = logs.messages(log::Level::Debug, "viewer") ==
                            std::vector<std::string>{"resize 1100x700 -> 1050x668 simd=false"};
        // got is tested before it is dereferenced. Equal pixels alone would not show which kernels
        // ran, so the log line and the thread's resizer are checked too.
        std::exit(got && *got == want && logged && !jpeg::detail::thread_resizer().simd() ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// Pixels labelled by position: a b c / d e f.
RgbaImage labelled(std::uint32_t w, std::uint32_t h) {
    RgbaImage img{w, h, Bytes(std::size_t{w} * h * 4)};
    // Beyond 255 the index no longer fits the first byte; the second byte then holds its high
    // part, so pixels stay distinct in larger pictures. The alpha byte is constant.
    for (std::uint32_t i = 0; i < w * h; ++i) {
        img.pixels[i * 4] = static_cast<std::uint8_t>('a' + i);
        img.pixels[i * 4 + 1] = static_cast<std::uint8_t>(i >> 8);
        img.pixels[i * 4 + 2] = static_cast<std::uint8_t>(i * 7);
        img.pixels[i * 4 + 3] = 0xFF;
    }
    return img;
}

// Writes the first byte of each pixel as a letter and puts a slash between rows, so width and
// height can be read from the string as well: "da/eb/fc" is 2 wide and 3 high.
std::string letters(const RgbaImage& img) {
    std::string s;
    for (std::uint32_t y = 0; y < img.height; ++y) {
        if (y)
            s += '/';
        for (std::uint32_t x = 0; x < img.width; ++x)
            s += static_cast<char>(img.pixels[(std::size_t{y} * img.width + x) * 4]);
    }
    return s;
}

TEST(JpegOrient, AllEightOnASmallImage) {
    struct Case {
        int orientation;
        const char* want;
    };
    // Orientation 6 is a quarter turn to the right: the left column, read upwards as d then a,
    // becomes the top row. Values outside 1 to 8 leave the picture as it is.
    const Case cases[] = {{0, "abc/def"},  {1, "abc/def"},  {2, "cba/fed"},  {3, "fed/cba"},
                          {4, "def/abc"},  {5, "ad/be/cf"}, {6, "da/eb/fc"}, {7, "fc/eb/da"},
                          {8, "cf/be/ad"}, {9, "abc/def"},  {-1, "abc/def"}};
    for (const auto& c : cases) {
        const RgbaImage out = jpeg::apply_orientation(labelled(3, 2), c.orientation);
        EXPECT_EQ(letters(out), c.want) << c.orientation;
        EXPECT_EQ(out.pixels.size(), out.byte_size());
        // Only 5 to 8 exchange width and height, and the parallel version is tested for just
        // these.
        if (c.orientation >= 5 && c.orientation <= 8) {
            EXPECT_EQ(jpeg::orient_par(labelled(3, 2), c.orientation), out) << c.orientation;
        }
    }
}

TEST(JpegOrient, TilesAndBandsAgreeWithThePixelRule) {
    // Sizes off the 64-pixel tiles, so partial tiles and bands show.
    const RgbaImage src = testing::test_image(301, 170, 4, 120);
    const std::uint32_t w = src.width, h = src.height;
    auto px = [](const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
        return std::vector<std::uint8_t>(img.pixels.begin() + (std::size_t{y} * img.width + x) * 4,
                                         img.pixels.begin() + (std::size_t{y} * img.width + x) * 4 + 4);
    };
    for (int o = 5; o <= 8; ++o) {
        const RgbaImage serial = jpeg::apply_orientation(src, o);
        ASSERT_EQ(serial.width, h);
        ASSERT_EQ(serial.height, w);
        // Steps of 7 and 5 share no factor with 64, so the samples fall on changing positions
        // within the tiles without visiting each pixel.
        for (std::uint32_t r = 0; r < serial.height; r += 7) {
            for (std::uint32_t c = 0; c < serial.width; c += 5) {
                // Gives the source pixel for output row r and column c. For orientation 6, row 0
                // and column 0 come from x = 0, y = h - 1, the bottom left corner; for 8 they come
                // from x = w - 1, y = 0, the top right.
                const std::uint32_t x = (o == 7 || o == 8) ? w - 1 - r : r;
                const std::uint32_t y = (o == 6 || o == 7) ? h - 1 - c : c;
                ASSERT_EQ(px(serial, c, r), px(src, x, y)) << "orientation " << o << " at " << r << "," << c;
            }
        }
        EXPECT_EQ(jpeg::orient_par(src, o), serial) << o;

        // One band in the middle, written by row offset alone.
        Bytes band(std::size_t{100} * h * 4);
        // The output is h = 170 pixels wide and 301 rows high. The band covers rows 130 to 229 and
        // starts two rows past a multiple of 64, so a tile grid counted from the band or from the
        // picture must give the same pixels.
        jpeg::transpose_into(src, o, band, 130);
        EXPECT_TRUE(std::equal(band.begin(), band.end(), serial.pixels.begin() + std::size_t{130} * h * 4))
            << o;
    }
    // Turning right and back left is the identity.
    EXPECT_EQ(jpeg::apply_orientation(jpeg::apply_orientation(src, 6), 8), src);
    // Orientation 5 swaps rows and columns, which is undone by doing it again.
    EXPECT_EQ(jpeg::apply_orientation(jpeg::apply_orientation(src, 5), 5), src);
}

TEST(JpegOrient, ShortBufferComesBackUnchanged) {
    RgbaImage img = labelled(3, 2);
    // Eight bytes are two pixels of the six. The comparison includes width and height, so the
    // picture may not come back with its sides exchanged either.
    img.pixels.resize(8);
    const RgbaImage out = jpeg::apply_orientation(img, 6);
    EXPECT_EQ(out, img);
}

} // namespace
} // namespace kesta::decode
