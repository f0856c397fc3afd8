/*
 * Checks that a JPEG cut at its restart markers and decoded on several threads gives exactly the
 * pixels of a whole decode. The tests go from the inside out: first the marker scan over
 * hand-written bytes, then the internal decoder, which returns a picture or declines, and last the
 * entry point, which falls back to the whole decode. The picture tests share one generated image
 * and one temporary directory, set up once for the suite, and their JPEGs come from the project's
 * compressor or from cjpeg, which has to be installed.
 */
#include "jpeg_support.hpp"

#include "kesta/base/processors.hpp"
#include "kesta/decode/jpeg.hpp"
#include "kesta/decode/strips.hpp"

#include <gtest/gtest.h>

namespace kesta::decode {
namespace {

using strips::Restart;
using strips::Stop;
using testing::Bytes;

TEST(StripDecodeScanner, RestartMarkerCases) {
    struct Case {
        const char* name;
        Bytes data;
        std::size_t begin, end;
        // Each pair holds the offset of a marker's first FF, fill bytes included, and the offset
        // just past its code: FF D0 at offset 5 gives {5, 7}, and FF FF FF D2 at offset 1 gives
        // {1, 5}.
        std::vector<Restart> want;
        Stop stop;
        // Offset of the end marker's FF, compared only when the scan stops with Stop::Eoi.
        std::size_t eoi = 0;
    };
    // Ranges are half-open, and two neighbours must report a marker once between them. In AA FF FF
    // D3 BB a range from 2 sees FF D3, which looks like a marker of its own, but the run of FF
    // began at 1 and belongs to the range before. In AA FF 00 FF D5 the FF at 1 is stuffed, so a
    // range from 2 does report {3, 5}.
    const Case cases[] = {
        {"stuffed and restarts",
         {0x00, 0x11, 0xFF, 0x00, 0x22, 0xFF, 0xD0, 0x33, 0xFF, 0xD1, 0x44},
         0,
         11,
         {{5, 7}, {8, 10}},
         Stop::End},
        {"fill bytes", {0x11, 0xFF, 0xFF, 0xFF, 0xD2, 0x22}, 0, 6, {{1, 5}}, Stop::End},
        {"end of image", {0x11, 0xFF, 0xD7, 0xFF, 0xD9, 0xFF, 0xD0}, 0, 7, {{1, 3}}, Stop::Eoi, 3},
        {"other marker", {0x11, 0xFF, 0xC4, 0xFF, 0xD0}, 0, 5, {}, Stop::Marker},
        {"ends in a marker", {0x11, 0xFF}, 0, 2, {}, Stop::Marker},
        {"ends in fill", {0x11, 0xFF, 0xFF}, 0, 3, {}, Stop::Marker},
        // A marker whose FF ends one range belongs to that range, even though its code lies past it...
        {"FF ends the range", {0xAA, 0xFF, 0xD3, 0xBB}, 0, 2, {{1, 3}}, Stop::End},
        // ...and the next range starts after it.
        {"range starts in a marker", {0xAA, 0xFF, 0xD3, 0xBB, 0xFF, 0xD4}, 2, 6, {{4, 6}}, Stop::End},
        {"range starts in fill", {0xAA, 0xFF, 0xFF, 0xD3, 0xBB}, 2, 5, {}, Stop::End},
        {"range starts after a stuffed FF", {0xAA, 0xFF, 0x00, 0xFF, 0xD5}, 2, 5, {{3, 5}}, Stop::End},
        {"empty range", {0xFF, 0xD0}, 1, 1, {}, Stop::End},
    };
    for (const auto& c : cases) {
        const auto scan = strips::restarts(c.data, c.begin, c.end);
        EXPECT_EQ(scan.restarts, c.want) << c.name;
        EXPECT_EQ(scan.stop, c.stop) << c.name;
        if (c.stop == Stop::Eoi) {
            EXPECT_EQ(scan.eoi, c.eoi) << c.name;
        }
    }
}

class StripDecode : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new kesta::TempDir("kesta-strips");
        // At 4:2:0 an MCU covers 16 x 16 pixels, so 1000 x 750 makes 63 by 47 MCUs with the last
        // column and row only partly filled.
        image_ = new RgbaImage(testing::test_image(1000, 750, 6, 30));
        testing::write_ppm(*dir_ / "in.ppm", *image_);
    }
    static void TearDownTestSuite() {
        delete image_;
        delete dir_;
    }

    // cjpeg with the given options on the suite's picture.
    static Bytes cjpeg(std::vector<std::string> options) {
        std::vector<std::string> args = {"cjpeg"};
        args.insert(args.end(), options.begin(), options.end());
        // cjpeg takes its options before the input file, so the picture's path comes last. Each
        // call overwrites out.jpg, so callers get the bytes and not the path.
        args.insert(args.end(), {"-outfile", (*dir_ / "out.jpg").string(), (*dir_ / "in.ppm").string()});
        auto run = testing::run_tool(args);
        EXPECT_EQ(run.status, 0) << run.err;
        return testing::read_bytes(*dir_ / "out.jpg");
    }

    // What the strips must reproduce: the single-threaded decode with fast upsampling.
    static RgbaImage reference(const Bytes& jpeg, std::uint32_t max_side, bool fast, bool eighths) {
        auto img = jpeg::decode_scaled(jpeg, max_side, std::nullopt, eighths, true, fast);
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; a
        // failed decode yields an empty picture.
        EXPECT_TRUE(img) << img.error().text();
        return img.value_or(RgbaImage{});
    }

    static kesta::TempDir* dir_;
    static RgbaImage* image_;
};
kesta::TempDir* StripDecode::dir_ = nullptr;
RgbaImage* StripDecode::image_ = nullptr;

TEST_F(StripDecode, StripsEqualTheWholeDecode) {
    struct Fixture {
        const char* name;
        Bytes jpeg;
    };
    // Intervals need not be whole MCU rows: with 63 MCUs across, nine intervals of 7 make one row.
    // In cjpeg, "7B" counts MCUs and a plain number counts MCU rows.
    const Fixture fixtures[] = {
        {"one MCU row per interval", testing::make_jpeg(*image_, 90, 1)},
        {"two MCU rows per interval", testing::make_jpeg(*image_, 90, 2)},
        {"odd interval of 7 MCUs", cjpeg({"-quality", "90", "-sample", "2x2", "-restart", "7B"})},
        {"cjpeg every MCU row", cjpeg({"-quality", "90", "-sample", "2x2", "-restart", "1"})},
        {"4:4:4", cjpeg({"-quality", "85", "-sample", "1x1", "-restart", "1"})},
        {"grey", cjpeg({"-grayscale", "-restart", "3"})},
        {"with Exif", cjpeg({"-restart", "1"})},
    };
    struct Setting {
        std::uint32_t max_side;
        bool fast, eighths;
        unsigned threads;
    };
    // The sizes lie below, at and above the picture's longer side of 1000, with even and odd
    // thread counts.
    const Setting settings[] = {{0, false, false, 2},
                                {300, true, true, 8},
                                {500, false, true, 3},
                                {1000, true, false, 4},
                                {2000, false, true, 16}};
    for (const auto& f : fixtures) {
        Bytes jpeg = f.jpeg;
        if (std::string(f.name) == "with Exif") {
            // An APP1 block right after SOI: skipped when the strip header is rebuilt.
            Bytes app1 = {0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
            // Offset 2 is just past the two SOI bytes. The segment's length field, 0x0010, counts
            // itself and the 14 bytes after it.
            jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
        }
        for (const auto& s : settings) {
            auto got = strips::detail::try_decode_parallel(jpeg, s.max_side, s.fast, s.eighths, s.threads);
            // Declining is a failure here, not a fallback, and must stop the test before the
            // result is dereferenced.
            ASSERT_TRUE(got) << f.name << ": declined with " << s.threads << " threads";
            EXPECT_TRUE(*got == reference(jpeg, s.max_side, s.fast, s.eighths))
                << f.name << " max_side=" << s.max_side << " threads=" << s.threads;
        }
    }
}

TEST_F(StripDecode, DeclinesWhatDoesNotFit) {
    const Bytes good = testing::make_jpeg(*image_, 90, 1);
    // The unchanged file is accepted with these arguments, so a refusal below comes from what each
    // case changes.
    ASSERT_TRUE(strips::detail::try_decode_parallel(good, 256, true, true, 4));

    Bytes one_marker_short = good; // a restart marker's code byte patched into a stuffed zero
    for (const auto& m : testing::marker_census(good)) {
        // The 47 MCU rows have 46 restart markers between them, with codes cycling from D0 to D7.
        // Only the first D3 is patched, which leaves 45 and keeps the file's length.
        if (m.code == 0xD3) {
            one_marker_short[m.pos + 1] = 0x00;
            break;
        }
    }
    Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() * 2 / 3));
    Bytes eoi_in_data = good; // a truncated file followed by junk that holds more markers
    const std::size_t half = good.size() / 2;
    eoi_in_data.resize(half);
    eoi_in_data.insert(eoi_in_data.end(), {0xFF, 0xD9});
    eoi_in_data.insert(eoi_in_data.end(), good.begin() + static_cast<std::ptrdiff_t>(half), good.end());
    Bytes not_jpeg = good;
    not_jpeg[1] = 0xD9;

    struct Case {
        const char* name;
        Bytes jpeg;
        unsigned threads = 4;
    };
    // The progressive and arithmetic files do have a restart marker for every MCU row, so it is
    // their coding that gets them declined.
    const Case cases[] = {
        {"no restart interval", testing::make_jpeg(*image_, 90, 0)},
        {"progressive", cjpeg({"-progressive", "-restart", "1"})},
        {"arithmetic", cjpeg({"-arithmetic", "-restart", "1"})},
        {"one restart marker too few", one_marker_short},
        {"truncated", truncated},
        {"end of image inside the data", eoi_in_data},
        {"not a JPEG", not_jpeg},
        {"one thread", good, 1},
        {"empty", {}},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(strips::detail::try_decode_parallel(c.jpeg, 256, true, true, c.threads)) << c.name;

    // A picture of one unit has nothing to split.
    const Bytes one_unit = testing::make_jpeg(testing::test_image(640, 128, 1, 10), 90, 1);
    // Restart markers alone are not enough: this picture has eight MCU rows with markers between
    // them, and eight threads on offer, and is still declined.
    EXPECT_FALSE(strips::detail::try_decode_parallel(one_unit, 0, true, true, 8));
}

// Through the public door: a file of 1 MiB and more is split, and shows it by using fast
// upsampling even for an accurate decode; anything else is the plain single-threaded decode.
TEST_F(StripDecode, PublicEntryTakesTheStripsOrFallsBack) {
    if (kesta::processor_count() < 2)
        GTEST_SKIP() << "the strip decoder splits only with two processors to use";
    // Strong noise and quality 98 keep the file large; the size check below stops the test if it
    // ever drops under the threshold.
    const RgbaImage big_img = testing::test_image(1400, 1000, 8, 90);
    const Bytes big = testing::make_jpeg(big_img, 98, 1);
    ASSERT_GE(big.size(), 1'048'576u);
    // At full scale, where the chroma is upsampled rather than scaled by the IDCT.
    auto split = strips::decode_parallel_with(big, 1400, false, true);
    ASSERT_TRUE(split);
    EXPECT_TRUE(*split == reference(big, 1400, false, true));
    auto fancy = jpeg::decode_scaled(big, 1400, std::nullopt, true, false, false);
    ASSERT_TRUE(fancy);
    // The two upsamplings must differ on this picture, or the equality above could not tell a
    // split decode from a fallback.
    EXPECT_FALSE(*split == *fancy) << "the strips use fast upsampling";

    const Bytes small = testing::make_jpeg(*image_, 90, 1);
    ASSERT_LT(small.size(), 1'048'576u);
    auto whole = strips::decode_parallel_with(small, 600, false, true);
    ASSERT_TRUE(whole);
    EXPECT_TRUE(*whole == *jpeg::decode_scaled(small, 600, std::nullopt, true, false, false));

    // Large enough to pass the size threshold, yet the caller must get a decode error naming the
    // first two bytes.
    auto bad = strips::decode_parallel_with(Bytes(2'000'000, 0x17), 600, true, true);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "decode: jpeg: Not a JPEG file: starts with 0x17 0x17");
}

TEST_F(StripDecode, SwitchOffDecodesWhole) {
    // In this style the child runs the test binary afresh instead of continuing from a fork, and
    // the variable it sets never reaches the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [] {
        setenv("ZELVIK_JPEG_STRIPS", "0", 1);
        const Bytes big = testing::make_jpeg(testing::test_image(1400, 1000, 8, 90), 98, 1);
        auto got = strips::decode_parallel_with(big, 1400, false, true);
        auto fancy = jpeg::decode_scaled(big, 1400, std::nullopt, true, false, false);
        // The exit code carries the verdict to the parent, so the size check is part of it: a
        // smaller file would be decoded whole even without the switch.
        std::exit(big.size() >= 1'048'576 && got && fancy && *got == *fancy ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kesta::decode
