// read_meta over generated files (JPEG tagged by exiftool, PNG and WebP with EXIF chunks, BMP,
// TIFF, PSD headers) and build_meta's formatting rules over hand-made records.
#include "kesta/decode/meta.hpp"

#include "jpeg_support.hpp"
#include "meta_support.hpp"
#include "raster_support.hpp"
#include "scan_support.hpp"
#include "tiff_builder.hpp"

#include "kesta/base/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace kesta;
using namespace kesta::decode;
using namespace kesta::decode::testing;

namespace {

using Buf = std::vector<std::uint8_t>;

// Gives success a printable form, so a table row that expects a failure reports "<ok>" as a plain
// text mismatch and error() is not called on a result that holds a value.
std::string error_text(const Result<Meta, DecodeError>& r) {
    return r ? std::string("<ok>") : r.error().text();
}

} // namespace

TEST(ReadMeta, JpegTaggedByExiftool) {
    TempDir dir("kesta-meta");
    const auto file = dir / "shot.jpg";
    write_bytes(file, jpeg_of(60, 40));
    // The extra tags go in after the fixed capture tags and before the file name, so one exiftool
    // run writes both sets. expect_capture then checks the fixed set, while make and model are
    // checked here.
    tag_capture(file, {"-Make=Canon", "-Model=Canon EOS R5"});

    auto m = read_meta(file.string());
    ASSERT_TRUE(m) << error_text(m);
    EXPECT_EQ(m->make, "Canon");
    EXPECT_EQ(m->model, "Canon EOS R5");
    expect_capture(*m, "jpeg");
    EXPECT_EQ(m->width, 40u); // turned: the frame is 60 × 40
    EXPECT_EQ(m->height, 60u);
}

// Covers the numeric rules of build_meta without any file: each record is filled by hand, and the
// fields under test are the only ones set.
TEST(ReadMeta, BuildMetaFormatsExposureNumbersAndSubseconds) {
    struct Case {
        std::int64_t n, d;
        std::optional<std::string> exposure;
    } exposures[] = {
        {1, 250, "1/250"}, {10, 2500, "1/250"}, {2, 1, "2s"},   {13, 10, "1.3s"}, {1, 4, "1/4"},
        {3, 10, "0.3s"},   {1, 3, "0.3s"},      {30, 1, "30s"}, {1, 2, "0.5s"},   {0, 1, std::nullopt},
    };
    // The fraction is reduced first, so 10/2500 gives "1/250" like 1/250 does. Short times stay
    // fractions down to 1/4, while 1/3 and 1/2 become decimals rounded to one place, "0.3s" and
    // "0.5s". Whole seconds carry no ".0", and a zero time gives no value instead of "0s".
    for (const auto& c : exposures) {
        TiffMeta r;
        r.exposure_time = std::pair(c.n, c.d);
        EXPECT_EQ(build_meta(r, std::nullopt, std::nullopt).exposure, c.exposure) << c.n << "/" << c.d;
    }

    // Both numbers are rounded to one decimal. 23.25 is exact in binary, so it pins the tie: it
    // must go up to 23.3, where rounding half to even would give 23.2. The f suffix matters
    // because the comparison is exact.
    TiffMeta r;
    r.f_number = 2.849;
    r.focal_length = 23.25;
    EXPECT_EQ(build_meta(r, std::nullopt, std::nullopt).f_number, 2.8f);
    EXPECT_EQ(build_meta(r, std::nullopt, std::nullopt).focal_mm, 23.3f);

    // The digits are a decimal fraction of a second, not a count of milliseconds: "5" is 0.5 s and
    // gives 500, "045" gives 45. Digits after the third are cut, so "123456" gives 123. A leading
    // space is skipped, and text without digits gives no value.
    struct Sub {
        std::string text;
        std::optional<std::uint16_t> ms;
    } subs[] = {{"5", 500},      {"045", 45},         {"123456", 123},
                {" 7\0\0", 700}, {"x", std::nullopt}, {"", std::nullopt}};
    for (const auto& s : subs) {
        TiffMeta t;
        t.subsec_time_original = s.text;
        EXPECT_EQ(build_meta(t, std::nullopt, std::nullopt).subsec_ms, s.ms) << s.text;
    }
}

TEST(ReadMeta, CaptureTimeRules) {
    using O = std::optional<std::string>;
    // The offset is added only in the form "+07:00"; "+0700" and "Z" are dropped and the time is
    // kept. An all-zero or malformed original falls back to the plain date, which may use dashes
    // and does not take over the original's offset. A date without a time of day gives nothing
    // when there is no plain date.
    struct Case {
        O original, offset, plain, taken;
    } cases[] = {
        {"2024:05:01 10:20:30", "+07:00", {}, "2024-05-01T10:20:30+07:00"},
        {"2024:05:01 10:20:30", "+0700", {}, "2024-05-01T10:20:30"},
        {"2024:05:01 10:20:30", "Z", {}, "2024-05-01T10:20:30"},
        {"0000:00:00 00:00:00", "+07:00", "2023:12:31 23:59:59", "2023-12-31T23:59:59"},
        {"2024:05:01", {}, {}, {}},
        {"2024:05:01 1x:20:30", {}, "2020-01-02 03:04:05", "2020-01-02T03:04:05"},
        {{}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        TiffMeta r;
        r.date_time_original = c.original;
        r.offset_time_original = c.offset;
        r.date_time = c.plain;
        EXPECT_EQ(build_meta(r, std::nullopt, std::nullopt).taken_at, c.taken) << c.original.value_or("-");
    }
}

TEST(ReadMeta, OrientationAndSize) {
    TiffMeta r;
    // A record without an orientation counts as upright, which is 1.
    EXPECT_EQ(build_meta(r, Size2{60, 40}, std::nullopt).orientation, 1);
    // Orientation 8 is a quarter turn, so build_meta reports the size as shown: a stored 60 × 40
    // becomes 40 × 60.
    r.orientation = 8;
    auto m = build_meta(r, Size2{60, 40}, std::nullopt);
    EXPECT_EQ(std::pair(m.width, m.height), std::pair(40u, 60u));
    // A raw scan's own orientation wins over the record's; out of range falls back to 1.
    m = build_meta(r, Size2{60, 40}, std::uint16_t{3});
    // The record still says 8 here. Orientation 3 is a half turn, so the sides keep their places,
    // which shows that the size follows the winning orientation too.
    EXPECT_EQ(m.orientation, 3);
    EXPECT_EQ(std::pair(m.width, m.height), std::pair(60u, 40u));
    // The bad value 9 leads to 1 and not back to the record's 8.
    EXPECT_EQ(build_meta(r, Size2{60, 40}, std::uint16_t{9}).orientation, 1);
    // Without a size both sides are 0, even though the record's orientation asks for a swap.
    m = build_meta(r, std::nullopt, std::nullopt);
    EXPECT_EQ(std::pair(m.width, m.height), std::pair(0u, 0u));
}

// Sends one small image through each container. Its sides differ, 30 × 20, so a missing or doubled
// swap shows in the reported size.
TEST(ReadMeta, HeaderRoutes) {
    TempDir dir("kesta-meta");
    const auto img = test_image(30, 20);

    PngSpec spec = rgb_png(img);
    spec.orientation = 6;
    write_bytes(dir / "a.png", make_png(spec));
    auto png = read_meta((dir / "a.png").string());
    ASSERT_TRUE(png) << error_text(png);
    EXPECT_EQ(png->orientation, 6);
    EXPECT_EQ(std::pair(png->width, png->height), std::pair(20u, 30u));

    // Orientation 5 mirrors and turns, so it swaps the sides just as 6 does.
    write_bytes(dir / "a.webp", make_webp(img, std::uint16_t{5}));
    auto webp = read_meta((dir / "a.webp").string());
    ASSERT_TRUE(webp) << error_text(webp);
    EXPECT_EQ(webp->orientation, 5);
    EXPECT_EQ(std::pair(webp->width, webp->height), std::pair(20u, 30u));

    write_bytes(dir / "a.bmp", make_bmp(img));
    auto bmp = read_meta((dir / "a.bmp").string());
    ASSERT_TRUE(bmp) << error_text(bmp);
    EXPECT_EQ(std::pair(bmp->width, bmp->height), std::pair(30u, 20u));
    EXPECT_EQ(bmp->orientation, 1);

    write_tiff(dir / "a.tif", img, false);
    auto tif = read_meta((dir / "a.tif").string());
    ASSERT_TRUE(tif) << error_text(tif);
    EXPECT_EQ(std::pair(tif->width, tif->height), std::pair(30u, 20u));

    // PSD: signature, version 1, six reserved bytes, channels, height, width, depth, mode.
    Buf psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3};
    // Height is stored before width, so 200 then 300 must be read as 300 × 200. With these eight
    // bytes and the four below, the header is a complete 26 bytes.
    put_be32(psd, 200);
    put_be32(psd, 300);
    psd.insert(psd.end(), {0, 8, 0, 3});
    write_bytes(dir / "a.psd", psd);
    auto p = read_meta((dir / "a.psd").string());
    ASSERT_TRUE(p) << error_text(p);
    EXPECT_EQ(std::pair(p->width, p->height), std::pair(300u, 200u));
}

TEST(ReadMeta, Refusals) {
    TempDir dir("kesta-meta");
    // These three files hold the same 64 bytes, so the different answers expected below can come
    // only from their names.
    write_bytes(dir / "song.mp3", Buf(64, 1));
    write_bytes(dir / "notes.txt", Buf(64, 1));
    write_bytes(dir / "face.ttf", Buf(64, 1));
    // Twenty bytes: the height is whole, but the file ends after two of the width's four bytes.
    write_bytes(dir / "short.psd", Buf{'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 9, 0, 0});
    TiffWriter big(true, {}, true, 43);
    big.add_ifd({}, true);
    write_bytes(dir / "big.tif", big.bytes());
    // The full PNG signature followed by two bytes, which ends the file inside the first chunk's
    // length field.
    write_bytes(dir / "broken.png", Buf{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0});

    struct Case {
        std::string file;
        std::string text;
    } cases[] = {
        {"song.mp3", "unsupported: audio has no image metadata"},
        {"notes.txt", "unsupported: unknown file type"},
        {"face.ttf", "unsupported: font has no image metadata"},
        {"short.psd", "corrupt: PSD: header truncated"},
        {"big.tif", "corrupt: bad TIFF"},
        {"missing.jpg", "io: No such file or directory"},
    };
    // missing.jpg is not created above, so its row covers a failure to open rather than bad
    // content.
    for (const auto& c : cases)
        EXPECT_EQ(error_text(read_meta((dir / c.file).string())), c.text) << c.file;
    // Only the kind is checked for this file, not the wording, so it stays out of the table.
    auto broken = read_meta((dir / "broken.png").string());
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), DecodeErrorKind::Decode);
}
