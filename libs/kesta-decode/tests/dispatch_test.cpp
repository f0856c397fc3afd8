#include "raster_support.hpp"

#include "kesta/decode/dispatch.hpp"
#include "kesta/decode/jpeg_scan.hpp"

namespace kesta::decode {
namespace {

using namespace testing;
using Bytes = testing::Bytes;

std::pair<std::uint32_t, std::uint32_t> jpeg_size(const Bytes& jpeg) {
    auto sof = jpeg::walk_markers(jpeg).sof;
    return sof ? std::pair{sof->width, sof->height} : std::pair{0u, 0u};
}

TEST(Dispatcher, RefusesBeforeTouchingTheFile) {
    for (const char* name : {"/nowhere/a.jpg", "/nowhere/a.png", "/nowhere/a.cr3", "/nowhere/a.heic",
                             "/nowhere/a.mp4", "/nowhere/notes.txt"}) {
        SCOPED_TRACE(name);
        for (auto mode : {PreviewMode::Thumbnail, PreviewMode::Large, PreviewMode::Pixels}) {
            auto r = decode_preview(name, 0, mode);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), "decode: max_side must be > 0");
        }
    }
    auto other = decode_preview("/nowhere/notes.txt", 256, PreviewMode::Thumbnail);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().kind(), DecodeErrorKind::Unsupported);
    EXPECT_EQ(other.error().detail(), "unknown file type");
    // Kinds whose decoders are not part of this build decline, without an Io error.
    for (const char* name : {"/nowhere/a.heic", "/nowhere/a.psd", "/nowhere/a.exr", "/nowhere/a.pdf",
                             "/nowhere/a.mp4", "/nowhere/a.wav", "/nowhere/a.ttf"}) {
        auto r = decode_preview(name, 256, PreviewMode::Thumbnail);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), DecodeErrorKind::Unsupported) << name;
    }
}

TEST(Dispatcher, GenericRouteGivesAJpegWithinTheSize) {
    TempDir tmp;
    const RgbaImage img = opaque(test_image(400, 300, 8));
    write_bytes(tmp / "a.png", make_png(rgb_png(img)));
    write_tiff(tmp / "a.tif", img, false);
    write_bytes(tmp / "a.webp", make_webp(img));
    write_bytes(tmp / "a.bmp", make_bmp(img));
    const std::vector<GifColorType> pal = {{0, 0, 0}, {255, 255, 255}};
    write_gif(tmp / "a.gif", 400, 300, 0, 0, 400, 300, pal, std::vector<std::uint8_t>(400 * 300, 1), -1);
    for (const char* name : {"a.png", "a.tif", "a.webp", "a.bmp", "a.gif"}) {
        SCOPED_TRACE(name);
        const std::string path = (tmp / name).string();
        auto thumb = decode_preview(path, 256, PreviewMode::Thumbnail);
        ASSERT_TRUE(thumb) << thumb.error().text();
        EXPECT_EQ(jpeg_size(thumb->jpeg), (std::pair{256u, 192u}));
        EXPECT_EQ(thumb->width, 256u);
        EXPECT_FALSE(thumb->passthrough);
        auto large = decode_preview(path, 1000, PreviewMode::Large); // never enlarged
        ASSERT_TRUE(large);
        EXPECT_EQ(jpeg_size(large->jpeg), (std::pair{400u, 300u}));
    }
}

TEST(Dispatcher, ContentThatIsNotAJpegFailsTheJpegRouteWithoutFallback) {
    TempDir tmp;
    const Bytes png = make_png(rgb_png(opaque(test_image(40, 30))));
    write_bytes(tmp / "photo.jpg", png);
    write_bytes(tmp / "photo.png", png);
    auto as_jpeg = decode_preview((tmp / "photo.jpg").string(), 64, PreviewMode::Thumbnail);
    ASSERT_FALSE(as_jpeg);
    EXPECT_NE(as_jpeg.error().kind(), DecodeErrorKind::Io);
    EXPECT_TRUE(decode_preview((tmp / "photo.png").string(), 64, PreviewMode::Thumbnail));
    auto gone = decode_preview((tmp / "gone.jpg").string(), 64, PreviewMode::Thumbnail);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind(), DecodeErrorKind::Io);
}

TEST(Dispatcher, PixelsStayWithinMaxSide) {
    TempDir tmp;
    // The JPEG path decodes this at 1/4 (500 x 250); the answer must still be within 300.
    write_bytes(tmp / "big.jpg", make_jpeg(opaque(test_image(2000, 1000, 2)), 85));
    auto px = decode_preview((tmp / "big.jpg").string(), 300, PreviewMode::Pixels);
    ASSERT_TRUE(px) << px.error().text();
    ASSERT_TRUE(px->rgba);
    EXPECT_TRUE(px->jpeg.empty());
    EXPECT_EQ(px->rgba->width, 300u);
    EXPECT_EQ(px->rgba->height, 150u);
    EXPECT_EQ(px->width, 300u);
    auto rgb = decode_rgb((tmp / "big.jpg").string(), 300);
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->width, 300u);
    EXPECT_EQ(rgb->pixels.size(), 300u * 150u * 3u);
}

TEST(Dispatcher, RgbDropsAlphaOfThePictureOnWhite) {
    TempDir tmp;
    RgbaImage img;
    img.width = 2;
    img.height = 1;
    img.pixels = {0, 0, 0, 0, 255, 0, 0, 128};
    write_bytes(tmp / "t.png", make_png(rgba_png(img)));
    auto rgb = decode_rgb((tmp / "t.png").string(), 16);
    ASSERT_TRUE(rgb) << rgb.error().text();
    EXPECT_EQ(rgb->width, 2u);
    EXPECT_EQ(rgb->pixels, (Bytes{255, 255, 255, 255, 127, 127}));
}

} // namespace
} // namespace kesta::decode
