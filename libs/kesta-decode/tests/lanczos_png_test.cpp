// The Lanczos3 resampler and the PNG writer that together make small square icons.
#include "kesta/decode/codec.hpp"
#include "kesta/decode/codec_as.hpp"
#include "kesta/decode/lanczos.hpp"
#include "kesta/decode/png_encode.hpp"

#include "jpeg_support.hpp"

#include <gtest/gtest.h>

using namespace kesta::decode;
using kesta::decode::testing::Bytes;
using kesta::decode::testing::write_bytes;

namespace {

// Widening w before the multiplication keeps the pixel count from wrapping in 32 bits; the loop
// then appends four bytes per pixel, so the buffer ends up exactly w * h * 4 long.
RgbaImage filled(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> px) {
    RgbaImage img{w, h, {}};
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i)
        img.pixels.insert(img.pixels.end(), px.begin(), px.end());
    return img;
}

// Pixels lie row by row, four bytes each: in a 600-wide image, x 2 and y 1 start at byte (600 + 2)
// * 4 = 2408. There is no bounds check, so x and y must lie inside the image.
std::array<std::uint8_t, 4> at(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
    const auto* p = img.pixels.data() + (std::size_t{y} * img.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

} // namespace

TEST(Lanczos3, KeepsFlatColourAndReadsOnlyTheArea) {
    // Left half red, right half green; the right half alone must give pure green.
    RgbaImage img = filled(600, 300, {200, 0, 0, 255});
    for (std::uint32_t y = 0; y < 300; ++y)
        for (std::uint32_t x = 300; x < 600; ++x)
            std::copy_n(std::array<std::uint8_t, 4>{0, 180, 0, 255}.begin(), 4,
                        img.pixels.begin() + (std::size_t{y} * 600 + x) * 4);

    // The area is x, y, width, height. Its left edge touches the red half, so a filter that
    // reached past the area would mix red into output column 0; hence the columns at and next to
    // the edges are checked as well as the middle.
    auto out = lanczos3(img, {300, 0, 300, 300}, 256, 256);
    ASSERT_TRUE(out) << out.error().text();
    ASSERT_EQ(out->width, 256u);
    ASSERT_EQ(out->height, 256u);
    for (std::uint32_t y : {0u, 128u, 255u})
        for (std::uint32_t x : {0u, 1u, 128u, 255u})
            EXPECT_EQ(at(*out, x, y), (std::array<std::uint8_t, 4>{0, 180, 0, 255})) << x << "," << y;

    // The whole picture: red on the left, green on the right, a ringing edge between.
    out = lanczos3(img, {0, 0, 600, 300}, 60, 30);
    ASSERT_TRUE(out);
    // Shrinking tenfold widens the filter to about 30 source pixels on either side. Output column
    // 2 is centred near source column 25 and column 57 near 575, both far from the edge at 300, so
    // the flat colours must come back exactly.
    EXPECT_EQ(at(*out, 2, 15), (std::array<std::uint8_t, 4>{200, 0, 0, 255}));
    EXPECT_EQ(at(*out, 57, 15), (std::array<std::uint8_t, 4>{0, 180, 0, 255}));
}

TEST(Lanczos3, TransparentPixelsLendNoColour) {
    // Opaque blue stripes between fully transparent white ones: the colour of any visible output
    // pixel stays blue, the alpha falls between.
    RgbaImage img = filled(64, 64, {255, 255, 255, 0});
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; x += 2)
            std::copy_n(std::array<std::uint8_t, 4>{0, 0, 255, 255}.begin(), 4,
                        img.pixels.begin() + (std::size_t{y} * 64 + x) * 4);
    // Four source columns go into one output column, two opaque and two transparent, so the mean
    // alpha is 127.5, about 128.
    auto out = lanczos3(img, {0, 0, 64, 64}, 16, 16);
    ASSERT_TRUE(out);
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) {
            auto p = at(*out, x, y);
            // Colour has to be weighted by alpha. A plain average would let the hidden white lift
            // red and green to about half.
            EXPECT_EQ(p[0], 0);
            EXPECT_EQ(p[1], 0);
            EXPECT_EQ(p[2], 255);
            EXPECT_NEAR(p[3], 128, 16); // ringing of the stripe frequency
        }
}

TEST(Lanczos3, RefusesBadAreasAndSizes) {
    RgbaImage img = filled(10, 10, {1, 2, 3, 4});
    // The area starts at 5 and is 6 wide, so it ends at 11, one past the 10-pixel width.
    EXPECT_FALSE(lanczos3(img, {5, 0, 6, 5}, 4, 4));
    EXPECT_FALSE(lanczos3(img, {0, 0, 10, 10}, 0, 4));
    EXPECT_FALSE(lanczos3(img, {0, 0, 0, 10}, 4, 4));
    // One byte less leaves 399 where 10 x 10 pixels need 400, so an otherwise valid request must
    // now fail on the buffer size.
    img.pixels.pop_back();
    EXPECT_FALSE(lanczos3(img, {0, 0, 10, 10}, 4, 4));
}

TEST(PngEncode, WritesRgbaThatDecodesBackExactly) {
    kesta::TempDir dir;
    RgbaImage img{5, 3, {}};
    // The largest i is 14, giving 238, 241, 14 and 224, so no channel wraps. Pixel 0 has alpha 0
    // but green 255, which shows that colour under full transparency is kept too.
    for (std::uint8_t i = 0; i < 15; ++i)
        img.pixels.insert(img.pixels.end(),
                          {static_cast<std::uint8_t>(i * 17), static_cast<std::uint8_t>(255 - i),
                           static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 16)});
    auto bytes = png::encode_rgba(img);
    ASSERT_TRUE(bytes) << bytes.error().text();
    // Signature, then IHDR: width, height, depth 8, colour type 6, no interlace.
    ASSERT_GT(bytes->size(), 33u);
    EXPECT_EQ(Bytes(bytes->begin(), bytes->begin() + 8),
              (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
    // The signature takes 8 bytes and the chunk's length and type 8 more, so the 13 bytes of IHDR
    // data start at 16. With the 4-byte CRC after them the header ends at 33.
    EXPECT_EQ(Bytes(bytes->begin() + 16, bytes->begin() + 29),
              (Bytes{0, 0, 0, 5, 0, 0, 0, 3, 8, 6, 0, 0, 0}));

    write_bytes(dir / "a.png", *bytes);
    auto dec = codec::open_as((dir / "a.png").string(), codec::Format::Png);
    ASSERT_TRUE(dec) << dec.error().text();
    auto back = (*dec)->read_rgba();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, img);

    EXPECT_FALSE(png::encode_rgba(RgbaImage{}));
}

// The quick form writes its own chunks and stream: every size, down to a single pixel, must come
// back exactly through libpng, which checks the chunks' CRCs and the stream's checksum.
TEST(PngEncode, QuickRgbDecodesBackExactly) {
    kesta::TempDir dir;
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {1, 7}, {9, 1}, {513, 5}, {64, 64}};
    for (auto [w, h] : sizes) {
        std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
        std::uint32_t s = w * 31 + h;
        for (auto& b : rgb) {
            s = s * 1664525u + 1013904223u;
            // The top byte is taken because the low bits of such a generator repeat after short
            // periods. The seed depends on the size, so a failing case repeats exactly.
            b = static_cast<std::uint8_t>(s >> 24);
        }
        auto bytes = png::encode_rgb_quick(rgb, w, h);
        ASSERT_TRUE(bytes) << bytes.error().text();
        write_bytes(dir / "q.png", *bytes);
        auto dec = codec::open_as((dir / "q.png").string(), codec::Format::Png);
        ASSERT_TRUE(dec) << w << "x" << h << ": " << dec.error().text();
        auto back = (*dec)->read_rgba();
        ASSERT_TRUE(back) << w << "x" << h << ": " << back.error().text();
        ASSERT_EQ(back->width, w);
        ASSERT_EQ(back->height, h);
        // The decoder answers four bytes per pixel and the source has three, hence the two
        // strides; alpha is left out of the comparison.
        for (std::size_t i = 0; i < std::size_t{w} * h; ++i)
            ASSERT_EQ(Bytes(back->pixels.begin() + i * 4, back->pixels.begin() + i * 4 + 3),
                      Bytes(rgb.begin() + i * 3, rgb.begin() + i * 3 + 3))
                << w << "x" << h << " pixel " << i;
    }
    EXPECT_FALSE(png::encode_rgb_quick({}, 0, 4));
    // A 2 x 1 picture needs 6 bytes of RGB, so 5 must be refused.
    EXPECT_FALSE(png::encode_rgb_quick(std::vector<std::uint8_t>(5), 2, 1));
}

TEST(CodecOpenAs, AnotherFormatFailsWithTheNamedDecodersText) {
    kesta::TempDir dir;
    auto png = png::encode_rgba(filled(2, 2, {9, 9, 9, 255}));
    ASSERT_TRUE(png);
    write_bytes(dir / "x.webp", *png);
    // The bytes are PNG under a .webp name, so success here shows that the plain open does not
    // rely on the extension. The loop below then forces decoders that cannot read these bytes.
    EXPECT_TRUE(codec::open((dir / "x.webp").string()));
    for (auto f : {codec::Format::Webp, codec::Format::Gif, codec::Format::Jpeg}) {
        auto r = codec::open_as((dir / "x.webp").string(), f);
        ASSERT_FALSE(r) << codec::format_name(f);
        EXPECT_EQ(r.error().kind(), DecodeErrorKind::Decode) << r.error().text();
    }
    // A file that is not there must be reported as an I/O error, distinct from the Decode kind
    // given for content the chosen decoder cannot read.
    auto missing = codec::open_as((dir / "none.png").string(), codec::Format::Png);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_io());
}
