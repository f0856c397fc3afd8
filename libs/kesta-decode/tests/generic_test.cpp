#include "raster_support.hpp"

#include "kesta/decode/generic.hpp"

namespace kesta::decode {
namespace {

using namespace testing;
using Bytes = testing::Bytes;

TEST(DecodeGeneric, PixelAndMemoryLimitsFromTheHeaderAlone) {
    TempDir tmp;
    struct Case {
        std::uint32_t w, h;
        std::optional<std::uint16_t> orientation;
        const char* text;
    };
    // The files hold a header and an empty IDAT: any attempt to decode would fail differently.
    for (const Case& c : {
             Case{20000, 10001, {}, "decode: image: 20000x10001 is larger than 200000000 pixels"},
             // Passes the pixel check, fails the estimate: 3 x 200 MP + 4 x 200 MP bytes.
             Case{20000, 10000, {}, "decode: image: 20000x10000 needs ~1335 MB to decode"},
             // 2 x 360,000,000 + 480,000,000: the turned copy counts.
             Case{12000, 10000, 6, "decode: image: 12000x10000 needs ~1144 MB to decode"},
         }) {
        SCOPED_TRACE(c.text);
        PngSpec s;
        s.width = c.w;
        s.height = c.h;
        s.orientation = c.orientation;
        s.header_only = true;
        write_bytes(tmp / "big.png", make_png(s));
        auto r = decode_generic((tmp / "big.png").string());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.text);
    }
    EXPECT_EQ(generic_estimate(360'000'000, false, 12000, 10000), 840'000'000u);
    EXPECT_EQ(generic_estimate(UINT64_MAX - 5, true, 100000, 100000), UINT64_MAX);
}

TEST(DecodeGeneric, AlphaIsCompositedOverWhiteWithExactRounding) {
    TempDir tmp;
    RgbaImage img;
    img.width = 4;
    img.height = 1;
    img.pixels = {0, 0, 0, 0, 255, 0, 0, 128, 10, 200, 77, 255, 100, 50, 0, 1};
    write_bytes(tmp / "a.png", make_png(rgba_png(img)));
    write_tiff(tmp / "a.tif", img, true);
    auto r = decode_generic((tmp / "a.png").string());
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->image.pixels,
              (Bytes{255, 255, 255, 0, 255, 127, 127, 128, 10, 200, 77, 255, 254, 254, 254, 1}));
    // libtiff hands colours multiplied by alpha; the blend agrees within one step.
    auto t = decode_generic((tmp / "a.tif").string());
    ASSERT_TRUE(t) << t.error().text();
    for (std::size_t i = 0; i < t->image.pixels.size(); ++i)
        EXPECT_NEAR(t->image.pixels[i], r->image.pixels[i], 1) << i;

    // Opaque pictures are untouched, alpha byte included.
    const RgbaImage opaque_img = opaque(test_image(5, 3));
    write_bytes(tmp / "o.bmp", make_bmp(opaque_img));
    auto o = decode_generic((tmp / "o.bmp").string());
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->image == opaque_img);
}

TEST(DecodeGeneric, TurnsUprightAndKeepsTheProfile) {
    TempDir tmp;
    const RgbaImage img = opaque(test_image(6, 4, 9));
    PngSpec s = rgb_png(img);
    s.orientation = 6;
    s.icc = icc_profile();
    write_bytes(tmp / "r.png", make_png(s));
    auto r = decode_generic((tmp / "r.png").string());
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->image.width, 4u);
    ASSERT_EQ(r->image.height, 6u);
    // Orientation 6: the stored top-left pixel ends at the top right.
    EXPECT_EQ(Bytes(px(r->image, 3, 0), px(r->image, 3, 0) + 4), Bytes(px(img, 0, 0), px(img, 0, 0) + 4));
    EXPECT_EQ(Bytes(px(r->image, 0, 5), px(r->image, 0, 5) + 4), Bytes(px(img, 5, 3), px(img, 5, 3) + 4));
    EXPECT_EQ(r->icc, icc_profile());

    // The other containers' orientations are applied once, not also by their codec.
    write_tiff(tmp / "r.tif", img, false, 3);
    write_bytes(tmp / "r.webp", make_webp(img, 8));
    auto t = decode_generic((tmp / "r.tif").string());
    ASSERT_TRUE(t) << t.error().text();
    ASSERT_EQ(t->image.width, 6u);
    EXPECT_EQ(Bytes(px(t->image, 5, 3), px(t->image, 5, 3) + 4), Bytes(px(img, 0, 0), px(img, 0, 0) + 4));
    EXPECT_EQ(Bytes(px(t->image, 0, 0), px(t->image, 0, 0) + 4), Bytes(px(img, 5, 3), px(img, 5, 3) + 4));
    auto w = decode_generic((tmp / "r.webp").string());
    ASSERT_TRUE(w) << w.error().text();
    ASSERT_EQ(w->image.width, 4u);
    // Orientation 8: the stored top-left pixel ends at the bottom left.
    EXPECT_EQ(Bytes(px(w->image, 0, 5), px(w->image, 0, 5) + 4), Bytes(px(img, 0, 0), px(img, 0, 0) + 4));
}

TEST(DecodeGeneric, TextNamedPngIsADecodeErrorAndAVanishedFileIo) {
    TempDir tmp;
    write_bytes(tmp / "text.png", Bytes{'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't'});
    auto r = decode_generic((tmp / "text.png").string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), DecodeErrorKind::Decode);
    EXPECT_TRUE(r.error().detail().starts_with("png: ")) << r.error().detail();
    auto gone = decode_generic((tmp / "vanished.png").string());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind(), DecodeErrorKind::Io);
}

} // namespace
} // namespace kesta::decode
