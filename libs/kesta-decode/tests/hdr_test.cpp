/*
 * Follows a high dynamic range picture from its header to 8-bit RGBA: codec::open recognises the
 * format and applies the limits, read_float yields interleaved samples, and tone_map turns them
 * into an opaque sRGB image, while hdr::decode covers the whole way in one call. The tone mapping
 * tests use synthetic samples and compare with fixed values or a double-precision calculation. The
 * decoding tests write files into a temporary folder and check samples, error texts and permits.
 * The permit count is cumulative, so it is read before a decode and compared afterwards.
 */
#include "hdr_support.hpp"

#include "kesta/decode/codec.hpp"
#include "kesta/decode/hdr.hpp"
#include "kesta/decode/heavy.hpp"
#include "kesta/decode/meta.hpp"

#include <cmath>
#include <limits>

namespace kesta::decode {
namespace {

using namespace testing;
using Bytes = testing::Bytes;

// Fills each channel with v, so a fourth channel would get the same value as its alpha.
std::vector<float> uniform(std::uint32_t w, std::uint32_t h, unsigned channels, float v) {
    return std::vector<float>(std::size_t{w} * h * channels, v);
}

// Alpha must be 255 as well. An image without pixels passes, so a caller that needs a certain size
// has to check it separately.
bool all_pixels(const RgbaImage& img, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    for (std::size_t i = 0; i < img.pixels.size(); i += 4)
        if (img.pixels[i] != r || img.pixels[i + 1] != g || img.pixels[i + 2] != b ||
            img.pixels[i + 3] != 255)
            return false;
    return true;
}

TEST(ToneMap, DarkOrInvalidLightGivesBlackWithTheLargestKey) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Negative, NaN and infinite samples must behave just like zero: none may leak into the
    // statistics or come out as a bright pixel.
    for (float v : {0.0f, -3.0f, nan, inf, -inf}) {
        SCOPED_TRACE(v);
        auto samples = uniform(40, 30, 3, v);
        EXPECT_FLOAT_EQ(hdr::tone_stats(samples, 3, 40, 30).key, 64.0f);
        auto img = hdr::tone_map(samples, 3, 40, 30);
        ASSERT_EQ(img.width, 40u);
        ASSERT_EQ(img.height, 30u);
        EXPECT_TRUE(all_pixels(img, 0, 0, 0));
    }
}

TEST(ToneMap, UniformKeyGreyGivesTableEntry737) {
    auto samples = uniform(64, 48, 3, 0.18f);
    const auto st = hdr::tone_stats(samples, 3, 64, 48);
    // The tolerance is narrow enough to exclude 1.0, so the key has to stay slightly below one for
    // this grey.
    EXPECT_NEAR(st.key, 0.99944f, 1e-4);
    EXPECT_FLOAT_EQ(st.white, 1.0f);
    // With a white point of 1 the operator's scale is (l + 1) / (l + 1) = 1, so the value is 0.18
    // x 0.99944 = 0.1799. The sRGB curve turns that into 0.4612, and 255 times this rounds to 118.
    EXPECT_TRUE(all_pixels(hdr::tone_map(samples, 3, 64, 48), 118, 118, 118));
}

TEST(ToneMap, StatisticsSampleAboutAQuarterMillionPixels) {
    struct Case {
        std::uint32_t w, h;
        std::uint64_t step, samples;
    };
    // The steps fit the pixel count divided by 262,144, rounded down and at least 1. For 4000 x
    // 3000 that is 45.8, so 45, and taking every 45th of 12,000,000 pixels gives 266,667 samples,
    // the last partial step included. A single pixel would give 0 without the lower bound.
    for (const Case& c : {Case{600, 500, 1, 300'000}, Case{4000, 3000, 45, 266'667},
                          Case{512, 512, 1, 262'144}, Case{1, 1, 1, 1}}) {
        SCOPED_TRACE(c.w);
        auto samples = uniform(c.w, c.h, 3, 0.5f);
        const auto st = hdr::tone_stats(samples, 3, c.w, c.h);
        EXPECT_EQ(st.step, c.step);
        EXPECT_EQ(st.samples, c.samples);
    }
}

// An independent double-precision form of the operator, for a picture with a real white point.
TEST(ToneMap, MatchesTheExtendedReinhardOperator) {
    const std::uint32_t w = 97, h = 61;
    std::vector<float> s(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            float* p = &s[(std::size_t{y} * w + x) * 4];
            p[0] = 0.02f * static_cast<float>(x * x) / 50.0f;
            p[1] = 0.01f + static_cast<float>(y) / 20.0f;
            // Negative blue on a diagonal pattern exercises the clamp to zero within otherwise
            // valid pixels.
            p[2] = (x + y) % 7 == 0 ? -1.0f : 0.3f;
            if (y < 6) // a bright band, so that the white point lies above 1
                for (int k = 0; k < 3; ++k)
                    p[k] *= 60.0f;
            // Columns 0 to 9 are transparent and 10 to 19 half transparent. From column 20 on, row
            // 3 has NaN as alpha and the other rows are opaque.
            p[3] = x < 10 ? 0.0f : x < 20 ? 0.5f : y == 3 ? std::numeric_limits<float>::quiet_NaN() : 1.0f;
        }
    // Key and white point are taken from the code under test, so this test checks the mapping of
    // pixels and not the statistics themselves.
    const auto st = hdr::tone_stats(s, 4, w, h);
    EXPECT_GT(st.white, 1.0f);
    const auto img = hdr::tone_map(s, 4, w, h);
    const double inv = 1.0 / (double(st.white) * st.white);
    auto srgb = [](double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; };
    int worst = 0;
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        const float* p = &s[i * 4];
        double c[3];
        for (int k = 0; k < 3; ++k)
            c[k] = st.key * std::max(0.0f, p[k]);
        const double l = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
        // The extended Reinhard curve divided by l, so that one factor scales all three channels
        // and keeps their ratios. A luminance equal to the white point gets the factor 1 / white
        // and lands exactly on 1. Zero luminance is handled apart and stays black.
        const double scale = l > 0 ? (inv * l + 1) / (l + 1) : 0;
        // NaN has to be caught before the clamp, which would pass it through. It counts as opaque.
        const double a = std::isnan(p[3]) ? 1.0 : std::clamp<double>(p[3], 0, 1);
        for (int k = 0; k < 3; ++k) {
            // The blend over white happens in linear light, before the sRGB curve. Black at half
            // alpha is therefore 0.5 here and ends as 188, not 128.
            const double v = std::clamp(c[k] * scale * a + (1 - a), 0.0, 1.0);
            const int want = static_cast<int>(std::lround(255 * srgb(v)));
            worst = std::max(worst, std::abs(want - img.pixels[i * 4 + k]));
        }
        ASSERT_EQ(img.pixels[i * 4 + 3], 255);
    }
    // One step of difference is allowed for, since the reference rounds a double-precision result.
    EXPECT_LE(worst, 1);
    // Fully transparent columns are white, whatever their colour.
    EXPECT_EQ(img.pixels[0], 255);
    // The green byte of pixel (3, 5), which lies in the bright band as well as in the transparent
    // columns.
    EXPECT_EQ(img.pixels[(5 * w + 3) * 4 + 1], 255);
}

TEST(HdrDecode, FormatsAreKnownByContentThenByName) {
    const std::uint8_t exr[] = {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0};
    EXPECT_EQ(codec::sniff(exr), codec::Format::Exr);
    const std::string radiance = "#?RADIANCE\nFORMAT", rgbe = "#?RGBE\n";
    // No file name is passed here, so both identifiers must be recognised from the bytes alone.
    EXPECT_EQ(codec::sniff({reinterpret_cast<const std::uint8_t*>(radiance.data()), radiance.size()}),
              codec::Format::Hdr);
    EXPECT_EQ(codec::sniff({reinterpret_cast<const std::uint8_t*>(rgbe.data()), rgbe.size()}),
              codec::Format::Hdr);
    // The extension is matched without regard to case, and the folder part is ignored.
    EXPECT_EQ(codec::format_from_extension("/a/B.EXR"), codec::Format::Exr);
    EXPECT_EQ(codec::format_from_extension("/a/b.hdr"), codec::Format::Hdr);
    EXPECT_STREQ(codec::format_name(codec::Format::Exr), "exr");
    EXPECT_STREQ(codec::format_name(codec::Format::Hdr), "hdr");
}

TEST(HdrDecode, RadianceFlatAndRunLengthScanlines) {
    TempDir dir("kesta-hdr");
    make_rgbe(dir / "flat.hdr", 40, 20);
    make_rgbe(dir / "rle.hdr", 40, 20, {"--rle"});
    make_rgbe(dir / "magic.pic", 40, 20, {"--magic", "RGBE"});
    // Samples of the first file, which the later ones must equal exactly: neither run-length
    // coding nor the other identifier may change a value.
    std::optional<codec::FloatImage> first;
    for (const char* name : {"flat.hdr", "rle.hdr", "magic.pic"}) {
        SCOPED_TRACE(name);
        auto dec = codec::open(dir / name, hdr::decoder_limits());
        ASSERT_TRUE(dec) << dec.error().text();
        EXPECT_EQ((*dec)->header().format, codec::Format::Hdr);
        EXPECT_EQ((*dec)->header().width, 40u);
        EXPECT_EQ((*dec)->header().height, 20u);
        // Counts the decoded floats, three per pixel, and not the four bytes that a stored RGBE
        // pixel takes: 9600 here.
        EXPECT_EQ((*dec)->header().total_bytes, 40u * 20 * 3 * 4);
        auto f = (*dec)->read_float();
        ASSERT_TRUE(f) << f.error().text();
        ASSERT_EQ(f->channels, 3u);
        ASSERT_EQ(f->samples.size(), 40u * 20 * 3);
        // RGBE keeps about 8 bits of mantissa.
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x) {
                const float* p = &f->samples[(y * 40 + x) * 3];
                // Red reaches 2.0, where the shared exponent makes one mantissa step 4 / 256 =
                // 0.0156, just inside the tolerance.
                EXPECT_NEAR(p[0], 2.0f * (x + 1) / 40, 0.02);
                EXPECT_NEAR(p[1], (y + 1) / 20.0f, 0.02);
                EXPECT_NEAR(p[2], 0.25f, 0.02);
            }
        if (first) {
            EXPECT_EQ(f->samples, first->samples);
        } else {
            first = std::move(*f);
        }
        auto img = hdr::decode(dir / "rle.hdr");
        ASSERT_TRUE(img) << img.error().text();
        EXPECT_EQ(img->width, 40u);
        EXPECT_EQ(img->height, 20u);
    }
}

TEST(HdrDecode, HeaderLimitsRefuseBeforeDecoding) {
    TempDir dir("kesta-hdr");
    struct Case {
        int w, h;
        std::string text;
    };
    // The first case needs 2 x 480,000,000 + 160,000,000 bytes, which is 1068 units of 1,048,576.
    // The third has only 800,008 pixels, but one side is a single pixel over the limit.
    for (const Case& c :
         {Case{8000, 5000, "decode: HDR: 8000x5000 needs ~1068 MB to decode"},
          Case{20000, 20000, "decode: HDR: bad image size 20000x20000"},
          Case{100001, 8, "decode: image size 100001x8 exceeds the limit of 100000x100000 pixels"}}) {
        SCOPED_TRACE(c.text);
        const auto path = dir / fmt::format("h{}.hdr", c.w);
        make_rgbe(path, c.w, c.h, {"--header-only"});
        // A refusal must come before a permit is taken, so that an oversized file does not hold up
        // other work.
        const auto before = Permit::acquisitions();
        auto r = hdr::decode(path);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.text);
        EXPECT_EQ(Permit::acquisitions(), before);
    }
    // The estimate: 2 x 480,000,000 + 160,000,000 bytes.
    EXPECT_EQ(hdr::need_estimate(480'000'000, 8000, 5000), 1'120'000'000u);
    // The sum would overflow 64 bits. It has to stop at the maximum, since a wrapped value would
    // look like a small picture and pass the limit.
    EXPECT_EQ(hdr::need_estimate(UINT64_MAX, 8000, 5000), UINT64_MAX);
}

TEST(HdrDecode, OpenExrRgbRgbaLuminanceAndFloatChannels) {
    TempDir dir("kesta-hdr");
    // Alpha is 0 in the first four columns. WRITE_RGB does not store it, so only the RGBA file is
    // expected to have four channels.
    auto colour = [](int x, int y) { return Imf::Rgba(0.1f * x, 0.5f, 0.05f * y, x < 4 ? 0.0f : 1.0f); };
    write_exr_half(dir / "rgb.exr", 16, 12, Imf::WRITE_RGB, colour);
    write_exr_half(dir / "rgba.exr", 16, 12, Imf::WRITE_RGBA, colour);
    // Equal red, green and blue make the luminance the same value, so 0.1 * x is expected back in
    // all three channels although one is stored.
    write_exr_half(dir / "y.exr", 16, 12, Imf::WRITE_Y,
                   [](int x, int) { return Imf::Rgba(0.1f * x, 0.1f * x, 0.1f * x); });
    write_exr_float(dir / "float.exr", 16, 12, [](int x, int y, int c) {
        return c == 0 ? 0.1f * x : c == 1 ? 0.5f : 0.05f * y;
    });
    struct Case {
        const char* name;
        unsigned channels;
    };
    for (const Case& c : {Case{"rgb.exr", 3}, Case{"rgba.exr", 4}, Case{"y.exr", 3}, Case{"float.exr", 3}}) {
        SCOPED_TRACE(c.name);
        auto dec = codec::open(dir / c.name, hdr::decoder_limits());
        ASSERT_TRUE(dec) << dec.error().text();
        EXPECT_EQ((*dec)->header().format, codec::Format::Exr);
        EXPECT_EQ((*dec)->header().total_bytes, 16u * 12 * c.channels * 4);
        auto f = (*dec)->read_float();
        ASSERT_TRUE(f) << f.error().text();
        ASSERT_EQ(f->channels, c.channels);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x) {
                const float* p = &f->samples[(y * 16 + x) * c.channels];
                const bool grey = std::string(c.name) == "y.exr";
                EXPECT_NEAR(p[0], 0.1f * x, 0.01f);
                EXPECT_NEAR(p[1], grey ? 0.1f * x : 0.5f, 0.01f);
                EXPECT_NEAR(p[2], grey ? 0.1f * x : 0.05f * y, 0.01f);
                if (c.channels == 4) {
                    // Exact comparison is fine because a half float holds 0 and 1 without
                    // rounding.
                    EXPECT_EQ(p[3], x < 4 ? 0.0f : 1.0f);
                }
            }
    }
    // The transparent columns of the RGBA file come out white.
    auto img = hdr::decode(dir / "rgba.exr");
    ASSERT_TRUE(img) << img.error().text();
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(px(*img, x, y)[0] + px(*img, x, y)[1] + px(*img, x, y)[2], 3 * 255);
    // Column 8 is opaque and blue is 0 in row 0, so white here would mean that the blend had
    // ignored alpha.
    EXPECT_LT(px(*img, 8, 0)[2], 255);
}

TEST(HdrDecode, LargeFloatPictureTakesOnePermit) {
    TempDir dir("kesta-hdr");
    // By the estimate tested above this needs 2 x 14,400,000 + 4,800,000 = 33.6 million bytes; the
    // small picture below needs 280,000.
    write_exr_float(dir / "big.exr", 1200, 1000, [](int x, int, int c) { return 0.001f * x + 0.1f * c; });
    const auto before = Permit::acquisitions();
    auto img = hdr::decode(dir / "big.exr");
    ASSERT_TRUE(img) << img.error().text();
    EXPECT_EQ(Permit::acquisitions(), before + 1);
    // The permit must be given back by the time decode returns, or later heavy decodes would wait
    // for it.
    EXPECT_EQ(Permit::held_by_this_thread(), 0u);
    // A small picture needs none.
    write_exr_float(dir / "small.exr", 100, 100, [](int, int, int) { return 0.5f; });
    ASSERT_TRUE(hdr::decode(dir / "small.exr"));
    EXPECT_EQ(Permit::acquisitions(), before + 1);
}

TEST(HdrDecode, OtherFormatsAreReadByContentAsLinearRgb) {
    TempDir dir("kesta-hdr");
    RgbaImage src = test_image(30, 20);
    write_bytes(dir / "photo.hdr", make_png(rgb_png(src)));
    auto img = hdr::decode(dir / "photo.hdr");
    ASSERT_TRUE(img) << img.error().text();
    std::vector<float> linear;
    // The expected samples are the stored bytes divided by 255, with no sRGB curve undone. The
    // result must equal the tone mapping of these exactly.
    for (std::size_t i = 0; i < src.pixels.size(); i += 4)
        for (int k = 0; k < 3; ++k)
            linear.push_back(src.pixels[i + k] / 255.0f);
    EXPECT_EQ(*img, hdr::tone_map(linear, 3, 30, 20));
}

TEST(HdrDecode, FailuresKeepTheirKinds) {
    TempDir dir("kesta-hdr");
    auto missing = hdr::decode(dir / "none.exr");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_io());

    write_bytes(dir / "junk.hdr", Bytes(64, 'x'));
    // The bytes match no format, so the name decides and the Radiance reader reports the failure.
    // With the name junk.bin below, nothing is left to decide by.
    auto junk = hdr::decode(dir / "junk.hdr");
    ASSERT_FALSE(junk);
    EXPECT_EQ(junk.error().kind(), DecodeErrorKind::Decode);
    EXPECT_EQ(junk.error().detail().rfind("hdr: ", 0), 0u) << junk.error().text();

    write_bytes(dir / "junk.bin", Bytes(64, 'x'));
    auto unknown = hdr::decode(dir / "junk.bin");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), "decode: the image format could not be determined");

    // Cut inside the pixels: the decoders' own complaints, as Decode.
    make_rgbe(dir / "cut.hdr", 40, 20, {"--rle"});
    Bytes rgbe = read_bytes(dir / "cut.hdr");
    // Half of the file still holds the whole header, so the failure comes from the missing
    // scanlines.
    rgbe.resize(rgbe.size() / 2);
    write_bytes(dir / "cut.hdr", rgbe);
    write_exr_half(dir / "cut.exr", 64, 64, Imf::WRITE_RGB,
                   [](int x, int y) { return Imf::Rgba(x * 0.1f, y * 0.1f, 1.0f); });
    Bytes exr = read_bytes(dir / "cut.exr");
    exr.resize(exr.size() * 2 / 3);
    write_bytes(dir / "cut.exr", exr);
    for (const char* name : {"cut.hdr", "cut.exr"}) {
        auto r = hdr::decode(dir / name);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().kind(), DecodeErrorKind::Decode) << r.error().text();
        EXPECT_FALSE(r.error().detail().empty());
    }
}

// A Radiance header that ends before its lines do: stb_image's tokenizer ends a line only at a
// newline or at the end of the file, so the reader behind it has to report that end. Files are
// sniffed by content, so the name does not matter, and bytes reach the same reader.
TEST(HdrDecode, TruncatedHeadersFailWithTheDecodersError) {
    TempDir dir("kesta-hdr");
    const std::string format = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe";
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    };
    // Where the file ends without a newline, the tokenizer drops the last byte it read. A width of
    // 8 thus becomes empty and gives an empty picture, while 80 becomes 8, a valid size that then
    // fails for lack of pixels.
    const Case cases[] = {
        {"variable line without its newline", format, "hdr: unknown image type"},
        {"short identifier and a cut line", std::string("#?RGBE\n\x08q"), "hdr: unknown image type"},
        {"overlong line without its newline", "#?RADIANCE\n" + std::string(3000, 'A'),
         "hdr: unknown image type"},
        {"no blank line", format + "\n", "hdr: unknown image type"},
        {"no resolution line", format + "\n\n", "hdr: unknown image type"},
        {"resolution cut to an empty width", format + "\n\n-Y 2 +X 8", "hdr: empty picture"},
        {"resolution without its newline", format + "\n\n-Y 2 +X 80", "hdr: the pixel data ends early"},
        {"no pixels after the header", format + "\n\n-Y 2 +X 8\n", "hdr: the pixel data ends early"},
        {"run-length scanline cut after its start", format + "\n\n-Y 2 +X 8\n\x02\x02\x00\x08\x00",
         "hdr: the pixel data ends early"},
    };
    // Opening may already fail, or only reading may, depending on where the file is cut. Both end
    // in one text here, and a success gives a word that no expected error equals.
    const auto decode = [](Result<std::unique_ptr<codec::ImageDecoder>, DecodeError> dec) {
        if (!dec)
            return std::move(dec).error().text();
        auto img = (*dec)->read_rgba();
        return img ? std::string("decoded") : img.error().text();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string want = std::string("decode: ") + c.error;
        const Bytes bytes(c.bytes.begin(), c.bytes.end());
        // Each name claims a format, mostly a wrong one, and the error must still come from the
        // Radiance reader.
        for (const char* ext : {"hdr", "bmp", "gif", "png", "tif", "webp", "heic"}) {
            const auto path = dir / fmt::format("cut.{}", ext);
            write_bytes(path, bytes);
            EXPECT_EQ(decode(codec::open(path, hdr::decoder_limits())), want) << ext;
        }
        EXPECT_EQ(decode(codec::open_bytes(bytes, hdr::decoder_limits())), want);
        // The metadata reader's size probe of a HEIF name takes the same road and finds a size
        // exactly when the header is whole.
        const auto heic = dir / "cut.heic";
        // The two outcomes are compared with each other and not with a fixed value, because some
        // of the cases have a complete header and others do not.
        EXPECT_EQ(read_meta(heic.string()).has_value(), codec::open(heic, hdr::decoder_limits()).has_value());
    }
}

} // namespace
} // namespace kesta::decode
