/*
 * Checks how decode_preview and decode_rgb choose a decoder and bound the size of their answer.
 * The tests write small pictures to a temporary directory, or name paths that do not exist, and
 * tell the routes apart by error kind or text. Sizes are read back from the encoded thumbnail,
 * while pixel answers are compared with the source picture or with a separate resize. The cases on
 * fallback and tight memory bounds first show that the ordinary route refuses the file, so a later
 * success has to come from the other one.
 */
#include "raster_support.hpp"

#include "kesta/decode/dispatch.hpp"
#include "kesta/decode/generic.hpp"
#include "kesta/decode/jpeg_scan.hpp"
#include "kesta/decode/orient.hpp"
#include "kesta/decode/preview_jpegs.hpp"
#include "kesta/decode/resize.hpp"

#include <jpeglib.h>

namespace kesta::decode {
namespace {

using namespace testing;
using Bytes = testing::Bytes;

// Takes the size from the frame header that the marker walk finds, without decoding a pixel. A
// stream without one gives 0 x 0, which equals none of the expected sizes, so the comparison
// fails.
std::pair<std::uint32_t, std::uint32_t> jpeg_size(const Bytes& jpeg) {
    auto sof = jpeg::walk_markers(jpeg).sof;
    return sof ? std::pair{sof->width, sof->height} : std::pair{0u, 0u};
}

TEST(Dispatcher, RefusesBeforeTouchingTheFile) {
    for (const char* name : {"/nowhere/a.jpg", "/nowhere/a.png", "/nowhere/a.cr3", "/nowhere/a.heic",
                             "/nowhere/a.mp4", "/nowhere/notes.txt"}) {
        SCOPED_TRACE(name);
        // The size check has to come before the choice of route and before any read: a route that
        // opened one of these absent files first would report a read failure instead of this text.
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
    // Documents and media files have routes of their own: a missing file is an I/O failure there.
    for (const char* name : {"/nowhere/a.pdf", "/nowhere/a.mp4", "/nowhere/a.wav", "/nowhere/a.ttf"}) {
        auto r = decode_preview(name, 256, PreviewMode::Thumbnail);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), DecodeErrorKind::Io) << name;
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
    // The same PNG bytes go under two names, so the extension is the only difference between the
    // failing and the working call. The error kind then separates the failures: photo.jpg was read
    // and its content rejected, gone.jpg could not be read.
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

// A progressive JPEG of 569 scans (each AC coefficient sent in three steps), which libjpeg's
// path refuses by its scan limit and an independent decoder reads.
Bytes many_scan_jpeg(const RgbaImage& img) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long out_len = 0;
    // With out null, jpeg_mem_dest allocates the buffer and replaces it as the stream grows. out
    // and out_len are final only after jpeg_finish_compress, and jpeg_destroy_compress does not
    // release the buffer, hence the free below.
    jpeg_mem_dest(&c, &out, &out_len);
    c.image_width = img.width;
    c.image_height = img.height;
    c.input_components = 4;
    c.in_color_space = JCS_EXT_RGBX;
    // Has to follow in_color_space, from which it derives the stored colour space, and precede the
    // scan script, which it would reset.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    std::vector<jpeg_scan_info> scans;
    // Fields: component count, component indexes, first and last coefficient, previous and new bit
    // position. A progressive AC scan may hold only one component, so 3 components x 63
    // coefficients x 3 steps give 567 scans, and the two DC scans make 569, above the 500 named in
    // the refusal.
    scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 1});
    scans.push_back({3, {0, 1, 2, 0}, 0, 0, 1, 0});
    for (int comp = 0; comp < 3; ++comp)
        for (int k = 1; k < 64; ++k) {
            scans.push_back({1, {comp, 0, 0, 0}, k, k, 0, 2});
            scans.push_back({1, {comp, 0, 0, 0}, k, k, 2, 1});
            scans.push_back({1, {comp, 0, 0, 0}, k, k, 1, 0});
        }
    // libjpeg keeps this pointer, so it is taken after the last push_back, which could move the
    // array, and the vector must live until compression ends.
    c.scan_info = scans.data();
    c.num_scans = static_cast<int>(scans.size());
    jpeg_start_compress(&c, TRUE);
    for (std::uint32_t y = 0; y < img.height; ++y) {
        JSAMPROW row = const_cast<JSAMPLE*>(img.pixels.data() + y * img.row_bytes());
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes b(out, out + out_len);
    std::free(out);
    return b;
}

TEST(Dispatcher, JpegTheFirstPathRefusesFallsBackToTheSecondDecoder) {
    TempDir tmp;
    const RgbaImage img = opaque(test_image(64, 48, 4, 0));
    write_bytes(tmp / "scans.jpg", many_scan_jpeg(img));
    const std::string path = (tmp / "scans.jpg").string();

    // The JPEG path alone refuses it.
    auto source = Source::open(path);
    ASSERT_TRUE(source);
    auto scan = jpeg::scan_container(*source);
    ASSERT_TRUE(scan) << scan.error().text();
    auto first = thumb::preview_from_jpegs(path, *source, *scan, 32, PreviewMode::Thumbnail);
    ASSERT_FALSE(first);
    EXPECT_NE(first.error().text().find("500 scans"), std::string::npos) << first.error().text();

    auto thumb = decode_preview(path, 32, PreviewMode::Thumbnail);
    ASSERT_TRUE(thumb) << thumb.error().text();
    EXPECT_EQ(jpeg_size(thumb->jpeg), (std::pair{32u, 24u}));
    // 64 is the picture's own long side, so nothing is resized and byte i means the same channel
    // of the same pixel in both buffers. The allowance below covers JPEG loss.
    auto px = decode_preview(path, 64, PreviewMode::Pixels);
    ASSERT_TRUE(px);
    int worst = 0;
    for (std::size_t i = 0; i < img.pixels.size(); ++i)
        if (i % 4 != 3)
            worst = std::max(worst, std::abs(px->rgba->pixels[i] - img.pixels[i]));
    EXPECT_LE(worst, 12); // a range or matrix mix-up would be off by far more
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
    // The first pixel is fully clear and becomes white whatever its colour. The second is red at
    // alpha 128: red gives (255 x 128 + 255 x 127) / 255 = 255, green and blue 255 x 127 / 255 =
    // 127.
    img.pixels = {0, 0, 0, 0, 255, 0, 0, 128};
    write_bytes(tmp / "t.png", make_png(rgba_png(img)));
    auto rgb = decode_rgb((tmp / "t.png").string(), 16);
    ASSERT_TRUE(rgb) << rgb.error().text();
    EXPECT_EQ(rgb->width, 2u);
    EXPECT_EQ(rgb->pixels, (Bytes{255, 255, 255, 255, 127, 127}));
}

// 16-bit RGB rows, big-endian as PNG stores them, each sample the 8-bit one repeated.
Bytes rgb16_rows(const RgbaImage& img) {
    // Doubling a byte multiplies it by 257, so 0x80 becomes 0x8080 and 0xFF becomes 0xFFFF. Scaled
    // back to 8 bits it is the original value, which lets the 8-bit picture serve as the
    // expectation.
    Bytes out;
    out.reserve(std::size_t{img.width} * img.height * 6);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            out.insert(out.end(), {img.pixels[i + c], img.pixels[i + c]});
    return out;
}

double mean_difference(const RgbaImage& a, const RgbaImage& b) {
    // 255 is the largest mean possible, so pictures of unequal size cannot pass as similar.
    if (a.width != b.width || a.height != b.height)
        return 255;
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            sum += std::abs(int{a.pixels[i + c]} - int{b.pixels[i + c]});
    return sum / (3.0 * a.width * a.height);
}

// A picture whose whole decode does not fit the memory bounds (as a 150-MP PNG does not fit the
// decoders' own) still gets its thumbnail, preview and pixels: its rows go through the scaler as
// they are decoded.
TEST(Dispatcher, PicturesTooLargeToHoldWholeAreShrunkAsTheirRowsAreDecoded) {
    TempDir tmp;
    const RgbaImage img = opaque(test_image(720, 480, 3, 0));
    RgbaImage clear = img;
    // i / 4 is the pixel number and % 720 its column: columns 0 to 359 stay opaque, the rest turn
    // clear. i = 1443 is pixel 360, the first clear one.
    for (std::size_t i = 3; i < clear.pixels.size(); i += 4)
        clear.pixels[i] = static_cast<std::uint8_t>(i / 4 % 720 < 360 ? 255 : 0);
    write_bytes(tmp / "rgb8.png", make_png(rgb_png(img)));
    PngSpec deep = rgb_png(img);
    deep.depth = 16;
    deep.rows = rgb16_rows(img);
    write_bytes(tmp / "rgb16.png", make_png(deep));
    PngSpec turned = rgba_png(clear);
    turned.orientation = 6;
    write_bytes(tmp / "turned.png", make_png(turned));
    // The interlaced file reuses this spec, so turned.png has to be written before the flag is
    // set.
    turned.interlaced = true;
    write_bytes(tmp / "interlaced.png", make_png(turned));
    write_bytes(tmp / "lossy.webp", make_lossy_webp(img));
    // What the whole decode gives within the decoders' own bounds.
    RgbaImage on_white = clear;
    composite_over_white(on_white);
    struct Case {
        const char* name;
        RgbaImage upright;
    } cases[] = {{"rgb8.png", img},
                 {"rgb16.png", img},
                 {"turned.png", jpeg::apply_orientation(on_white, 6)},
                 {"interlaced.png", jpeg::apply_orientation(on_white, 6)},
                 {"lossy.webp", decode_generic((tmp / "lossy.webp").string()).value().image}};
    // As RGBA the picture takes 720 x 480 x 4 = 1,382,400 bytes, more than the first figure of
    // 1,048,576.
    const DecodeBounds tight{1u << 20, 2u << 20};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (tmp / c.name).string();
        auto whole = decode_generic(path, tight);
        ASSERT_FALSE(whole) << "the bounds are too tight for the whole picture";
        auto px = decode_preview(path, 200, PreviewMode::Pixels, tight);
        ASSERT_TRUE(px) << px.error().text();
        const RgbaImage expected = jpeg::resize(c.upright, 200).value();
        EXPECT_EQ(px->rgba->width, expected.width);
        EXPECT_EQ(px->rgba->height, expected.height);
        EXPECT_LT(mean_difference(*px->rgba, expected), 2.0);
        for (auto mode : {PreviewMode::Thumbnail, PreviewMode::Large}) {
            auto jpeg = decode_preview(path, 300, mode, tight);
            ASSERT_TRUE(jpeg) << jpeg.error().text();
            // The local variable jpeg does not hide the namespace here, because a name before ::
            // is looked up only among namespaces, types and templates.
            const auto side = jpeg::resize_target(c.upright.width, c.upright.height, 300);
            EXPECT_EQ(jpeg_size(jpeg->jpeg), (std::pair{side.width, side.height}));
        }
    }
}

} // namespace
} // namespace kesta::decode
