/*
 * Pictures are made in memory, stored in a temporary directory in one container format or another,
 * opened through codec::open, and then compared by header fields and pixels. decode_file takes a
 * picture whole with read_rgba, while read_banded rebuilds the same RGBA from the bands that
 * read_rows passes to its callback, so the two routes can be held against one another. Where the
 * coding is lossy, the whole decode serves as the reference, or the source with a tolerance. The
 * later tests cover metadata, the choice of decoder by content and by name, and limits, which act
 * at two moments: side lengths when a file is opened, memory when its pixels are asked for.
 */
#include "raster_support.hpp"

#include "kesta/decode/codec.hpp"
#include "kesta/decode/generic.hpp"

#include <fmt/format.h>

namespace kesta::decode {
namespace {

using namespace testing;
using Bytes = testing::Bytes;

// Decoding through the front end, rows as stored.
RgbaImage decode_file(const std::filesystem::path& p) {
    // EXPECT is used here because gtest's ASSERT macros need a void function. A failed open or
    // read is recorded and an empty picture comes back, so callers that index into pixels check
    // the size first.
    auto dec = codec::open(p.string());
    EXPECT_TRUE(dec) << (dec ? "" : dec.error().text());
    if (!dec)
        return {};
    auto img = (*dec)->read_rgba();
    EXPECT_TRUE(img) << (img ? "" : img.error().text());
    return img ? std::move(*img) : RgbaImage{};
}

TEST(CodecFrontEnd, LosslessFormatsRoundTrip) {
    TempDir tmp;
    // Opaque pixels for the formats written without alpha, as the decoder then has to fill in 255
    // by itself. Both sides are odd, so rows don't end on a convenient boundary.
    const RgbaImage rgb = opaque(test_image(37, 23, 5));
    RgbaImage rgba = test_image(37, 23, 6);
    // Starting at 3 and stepping by 4 touches alpha bytes only: 0 becomes 1 and other values stay,
    // which leaves no pixel whose colour may be dropped.
    for (std::size_t i = 3; i < rgba.pixels.size(); i += 4) // libwebp may recolour fully clear pixels
        rgba.pixels[i] = std::max<std::uint8_t>(rgba.pixels[i], 1);
    struct Case {
        const char* name;
        codec::Format format;
        RgbaImage expect;
        bool alpha;
    };
    write_bytes(tmp / "a.png", make_png(rgb_png(rgb)));
    write_bytes(tmp / "b.png", make_png(rgba_png(rgba)));
    write_tiff(tmp / "c.tif", rgb, false);
    write_bytes(tmp / "d.webp", make_webp(rgba));
    write_bytes(tmp / "e.bmp", make_bmp(rgb));
    // The names have to match the files written above, since the loop opens them by name.
    for (const Case& c :
         {Case{"a.png", codec::Format::Png, rgb, false}, Case{"b.png", codec::Format::Png, rgba, true},
          Case{"c.tif", codec::Format::Tiff, rgb, false}, Case{"d.webp", codec::Format::Webp, rgba, true},
          Case{"e.bmp", codec::Format::Bmp, rgb, false}}) {
        SCOPED_TRACE(c.name);
        auto dec = codec::open((tmp / c.name).string());
        ASSERT_TRUE(dec) << dec.error().text();
        EXPECT_EQ((*dec)->header().format, c.format);
        EXPECT_EQ((*dec)->header().width, 37u);
        EXPECT_EQ((*dec)->header().height, 23u);
        EXPECT_EQ((*dec)->header().orientation, 1);
        if (c.format != codec::Format::Webp) { // lossless WebP drops an alpha that is all 255
            EXPECT_EQ((*dec)->header().has_alpha, c.alpha);
        }
        auto img = (*dec)->read_rgba();
        ASSERT_TRUE(img) << img.error().text();
        EXPECT_TRUE(*img == c.expect);
    }
}

// A tiled 8-bit RGB TIFF, stored bottom row first (orientation 4).
void write_tiled_tiff(const std::filesystem::path& p, const RgbaImage& img) {
    // The fatal assertion leaves only this helper, not the test that called it.
    TIFF* t = TIFFOpen(p.c_str(), "w");
    ASSERT_NE(t, nullptr);
    // The layout has to be set before the first tile is written, because libtiff sizes its tile
    // buffers from these tags. TIFF also wants tile sides that are multiples of 16, which 64 is.
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, img.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, img.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 64);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 64);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // Only the tag says bottom row first: the rows of img go in unturned, row 0 into the first
    // tile row.
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_BOTLEFT);
    Bytes tile(64 * 64 * 3);
    for (std::uint32_t ty = 0; ty < img.height; ty += 64)
        for (std::uint32_t tx = 0; tx < img.width; tx += 64) {
            // Tiles at the right and bottom edges are filled only in part, and the buffer is
            // shared by them all. For a width of 520 the ninth tile starts at 512 and gets 8
            // columns; without the clearing, the other 56 would hold pixels of the tile before it.
            std::fill(tile.begin(), tile.end(), 0);
            for (std::uint32_t y = ty; y < std::min(ty + 64, img.height); ++y)
                for (std::uint32_t x = tx; x < std::min(tx + 64, img.width); ++x)
                    for (int c = 0; c < 3; ++c)
                        tile[((y - ty) * 64 + (x - tx)) * 3 + c] =
                            img.pixels[(std::size_t{y} * img.width + x) * 4 + c];
            // libtiff takes the pixel position of the tile here, not its index.
            TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
        }
    // Closing writes out the directory, so the file can't be read before this.
    TIFFClose(t);
}

// The rows read_rows() hands over, gathered as RGBA in order (an opaque picture held as RGB comes
// as it is held), with the rows of each band.
Result<RgbaImage, DecodeError> read_banded(codec::ImageDecoder& dec, std::vector<std::uint32_t>& counts) {
    RgbaImage banded{dec.header().width, dec.header().height, {}};
    // Filling with 255 first means a three-channel band needs only its colour copied, and the
    // alpha is already opaque.
    banded.pixels.assign(banded.byte_size(), 255);
    std::uint32_t next = 0;
    // The callback keeps next as the count of rows received so far, which is also the y the
    // following band must have.
    auto read = dec.read_rows([&](const rows::Band& b) -> Result<void, DecodeError> {
        // This check guards the copying below, so it has to come first. next never passes the
        // height, hence the subtraction can't wrap: with 560 rows and next at 512, a band of 48 is
        // taken and one of 49 refused.
        if (b.y != next || b.count > banded.height - next)
            return fail(DecodeError::decode("out of order"));
        for (std::uint32_t j = 0; j < b.count; ++j) {
            // Rows are found through the stride, so a band may have padding between them; the
            // output is packed.
            const std::uint8_t* in = b.pixels + j * b.stride;
            std::uint8_t* out = banded.pixels.data() + std::size_t{b.y + j} * banded.row_bytes();
            if (b.channels == 4)
                std::memcpy(out, in, banded.row_bytes());
            else
                for (std::uint32_t x = 0; x < banded.width; ++x, in += 3, out += 4)
                    std::memcpy(out, in, 3);
        }
        // next moves on only after the copy, so a repeated or skipped band fails the test at the
        // top of the callback.
        next += b.count;
        counts.push_back(b.count);
        return {};
    });
    if (!read)
        return fail(read.error());
    // A decoder that reports success but stops early is caught here, as the missing rows would
    // otherwise pass for white ones.
    if (next != banded.height)
        return fail(DecodeError::decode("rows missing"));
    return banded;
}

// Rows handed over band by band are the rows read whole, whether the format decodes them as it
// goes or holds the picture first; every band but the last is whole.
TEST(CodecFrontEnd, RowsInBandsAreTheWholePicture) {
    TempDir tmp;
    // Tall enough to need more than one band, and neither side is a multiple of the 64-pixel
    // tiles, so partly filled tiles are read as well.
    const RgbaImage rgb = opaque(test_image(520, 560, 7));
    RgbaImage rgba = test_image(520, 560, 8);
    for (std::size_t i = 3; i < rgba.pixels.size(); i += 4)
        rgba.pixels[i] = std::max<std::uint8_t>(rgba.pixels[i], 1);
    // A 16-bit variant: the high byte is the pixel's value and the low byte comes from the
    // position. Such samples are mostly not exact multiples of 257, so both routes must reduce
    // them to 8 bits in the same way. The 8-bit rows copied from rgb_png have to be cleared first.
    PngSpec deep = rgb_png(rgb);
    deep.depth = 16;
    deep.rows.clear();
    for (std::size_t i = 0; i < rgb.pixels.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            deep.rows.insert(deep.rows.end(), {rgb.pixels[i + c], static_cast<std::uint8_t>(i)});
    write_bytes(tmp / "rgb.png", make_png(rgb_png(rgb)));
    write_bytes(tmp / "rgba.png", make_png(rgba_png(rgba)));
    write_bytes(tmp / "deep.png", make_png(deep));
    write_tiff(tmp / "strips.tif", rgba, true);
    write_tiled_tiff(tmp / "tiles.tif", rgb);
    write_bytes(tmp / "opaque.webp", make_lossy_webp(rgb));
    write_bytes(tmp / "clear.webp", make_lossy_webp(rgba));
    write_bytes(tmp / "whole.bmp", make_bmp(rgb));
    for (const char* name : {"rgb.png", "rgba.png", "deep.png", "strips.tif", "tiles.tif", "opaque.webp",
                             "clear.webp", "whole.bmp"}) {
        SCOPED_TRACE(name);
        // The reference is the whole decode, not the source picture, because the lossy WebP files
        // don't give the source back exactly.
        const RgbaImage whole = decode_file(tmp / name);
        auto dec = codec::open((tmp / name).string());
        ASSERT_TRUE(dec) << dec.error().text();
        std::vector<std::uint32_t> counts;
        auto banded = read_banded(**dec, counts);
        ASSERT_TRUE(banded) << banded.error().text();
        EXPECT_TRUE(*banded == whole);
        // With a single band the comparison of band sizes below would check nothing.
        ASSERT_GE(counts.size(), 2u);
        // The last band is left out, since it takes whatever rows remain and may be shorter.
        for (std::size_t i = 0; i + 1 < counts.size(); ++i)
            EXPECT_EQ(counts[i], counts[0]);
    }
    // A sink's failure ends the decode with it.
    for (const char* name : {"rgb.png", "clear.webp"}) {
        auto dec = codec::open((tmp / name).string());
        auto stopped = (*dec)->read_rows(
            [](const rows::Band&) -> Result<void, DecodeError> { return fail(DecodeError::cancelled()); });
        // The sink refuses the first band it is given, and read_rows has to return that very
        // error, not one of the codec's own.
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error(), DecodeError::cancelled());
    }
}

// Pictures whose whole RGBA is over the allocation limit still hand over their rows: an interlaced
// PNG's passes put in place (the last pass gives the odd rows, every other pass only even ones, at
// every size, empty passes included), and a WebP with or without transparency as its decoder
// gives the rows.
TEST(CodecFrontEnd, RowsComeWithinTheLimitWhereTheWholePictureDoesNot) {
    TempDir tmp;
    struct Case {
        std::string name;
        std::string plain; // the same pixels whole decodes read, as they are for every case
        std::uint64_t max_alloc = 536'870'912;
    };
    std::vector<Case> cases;
    // The same picture interlaced and not.
    auto both = [&](const std::string& name, PngSpec s, std::uint64_t max_alloc) {
        write_bytes(tmp / ("plain-" + name), make_png(s));
        s.interlaced = true;
        write_bytes(tmp / name, make_png(s));
        cases.push_back({name, "plain-" + name, max_alloc});
    };
    // Chosen for the seven Adam7 passes. At 1x1 only the first has a pixel; 1x9 empties those
    // starting at columns 4, 2 and 1, and 9x1 those starting at rows 4, 2 and 1. At 4x4 the second
    // and third are empty, while a width of 5 gives the second pass one column.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {1, 9}, {9, 1},
                                                             {5, 3}, {4, 4}, {17, 13}};
    for (auto [w, h] : sizes) {
        // The limit of 1 GiB is far above these sizes, so they test only how the passes are put
        // together.
        both(fmt::format("rgb-{}x{}.png", w, h), rgb_png(opaque(test_image(w, h, w * 31 + h))), 1u << 30);
        const RgbaImage rgba = test_image(w, h, w + h * 7);
        PngSpec deep = rgba_png(rgba);
        deep.depth = 16;
        deep.rows.clear();
        // The low byte always differs from the high one, so no sample is an exact multiple of 257
        // and the reduction to 8 bits has to round. A value of 0x12, for instance, is stored as
        // 0x12 0x48.
        for (std::uint8_t v : rgba.pixels)
            deep.rows.insert(deep.rows.end(), {v, static_cast<std::uint8_t>(v ^ 0x5A)});
        both(fmt::format("rgba16-{}x{}.png", w, h), deep, 1u << 30);
    }
    // Half of the whole RGBA fits the limit, and a band, the whole does not.
    const RgbaImage big = opaque(test_image(400, 1200, 4));
    RgbaImage big_clear = test_image(400, 1200, 5);
    for (std::size_t i = 3; i < big_clear.pixels.size(); i += 4)
        big_clear.pixels[i] = std::max<std::uint8_t>(big_clear.pixels[i], 1);
    // 400 x 1200 x 4 is 1,920,000 bytes, which makes the limit 1,152,000. Even three bytes a
    // pixel, 1,440,000, would not fit, so holding the picture whole as RGB is no way round it.
    const std::uint64_t limit = big.byte_size() * 6 / 10;
    both("big.png", rgb_png(big), limit);
    both("big-clear.png", rgba_png(big_clear), limit);
    write_bytes(tmp / "big.webp", make_lossy_webp(big));
    write_bytes(tmp / "big-clear.webp", make_lossy_webp(big_clear));
    // A WebP serves as its own reference, read without the tight limit, since its coding is lossy.
    cases.push_back({"big.webp", "big.webp", limit});
    cases.push_back({"big-clear.webp", "big-clear.webp", limit});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RgbaImage expect = decode_file(tmp / c.plain);
        codec::Limits limits;
        limits.max_alloc = c.max_alloc;
        auto dec = codec::open((tmp / c.name).string(), limits);
        ASSERT_TRUE(dec) << dec.error().text();
        // Shows that the limit really bites; otherwise reading by bands would prove nothing. The
        // small pictures skip this. A separate decoder is used, so the one read below has not been
        // asked for the whole picture before.
        if (c.max_alloc < expect.byte_size()) {
            auto whole = codec::open((tmp / c.name).string(), limits).value()->read_rgba();
            ASSERT_FALSE(whole) << "the limit is too tight for the whole picture";
        }
        std::vector<std::uint32_t> counts;
        auto banded = read_banded(**dec, counts);
        ASSERT_TRUE(banded) << banded.error().text();
        EXPECT_TRUE(*banded == expect);
    }
}

TEST(CodecFrontEnd, SixteenBitGreyAlphaAndPaletteExpand) {
    TempDir tmp;
    // 16-bit grey+alpha: 0x1280 rounds to 0x12 (scaled, not cut), 0xFFFF stays 0xFF.
    PngSpec g;
    g.width = 2;
    g.height = 1;
    g.depth = 16;
    // PNG colour type 4 is grey with alpha, four bytes a pixel at this depth: grey 0x1280 with
    // alpha 0xFFFF, then grey 0 with alpha 0x8080. 0x1280 is 4736, and 4736 / 257 is about 18.4,
    // giving 0x12, where rounding a division by 256 would give 0x13. 0x8080 is exactly 128 x 257.
    g.color = 4;
    g.rows = {0x12, 0x80, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x80};
    write_bytes(tmp / "g.png", make_png(g));
    RgbaImage img = decode_file(tmp / "g.png");
    ASSERT_EQ(img.pixels.size(), 8u);
    EXPECT_EQ(Bytes(img.pixels.begin(), img.pixels.end()), (Bytes{0x12, 0x12, 0x12, 0xFF, 0, 0, 0, 0x80}));

    // Palette with a transparent entry.
    PngSpec p;
    p.width = 2;
    p.height = 1;
    p.color = 3;
    p.plte = {10, 20, 30, 40, 50, 60};
    // One transparency value covers entry 0 only. PNG treats palette entries beyond the list as
    // opaque, hence the 255 on the second pixel.
    p.trns = {0};
    p.rows = {0, 1};
    write_bytes(tmp / "p.png", make_png(p));
    auto dec = codec::open((tmp / "p.png").string());
    ASSERT_TRUE(dec);
    // The transparency list alone has to set has_alpha, as a palette picture has no alpha channel
    // of its own.
    EXPECT_TRUE((*dec)->header().has_alpha);
    img = decode_file(tmp / "p.png");
    EXPECT_EQ(img.pixels, (Bytes{10, 20, 30, 0, 40, 50, 60, 255}));
}

TEST(CodecFrontEnd, GifFirstFrameOnItsCanvas) {
    TempDir tmp;
    // Four colours because a GIF colour table holds a power of two.
    const std::vector<GifColorType> pal = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
    // A 3x2 frame at (1, 1) on a 5x4 screen; index 3 transparent.
    const std::vector<std::uint8_t> idx = {0, 1, 3, 2, 2, 0};
    for (bool interlace : {false, true}) {
        SCOPED_TRACE(interlace);
        write_gif(tmp / "a.gif", 5, 4, 1, 1, 3, 2, pal, idx, 3, interlace);
        RgbaImage img = decode_file(tmp / "a.gif");
        // The size is that of the screen, not the 3x2 frame. It is checked fatally because px()
        // below points into the pixels. Frame pixel (0, 0) lands on (1, 1), so index 3 in the
        // first frame row shows up at (3, 1).
        ASSERT_EQ(img.width, 5u);
        ASSERT_EQ(img.height, 4u);
        EXPECT_EQ(px(img, 0, 0)[3], 0); // outside the frame: transparent
        EXPECT_EQ(Bytes(px(img, 1, 1), px(img, 1, 1) + 4), (Bytes{255, 0, 0, 255}));
        EXPECT_EQ(Bytes(px(img, 2, 1), px(img, 2, 1) + 4), (Bytes{0, 255, 0, 255}));
        EXPECT_EQ(px(img, 3, 1)[3], 0); // the transparent index
        EXPECT_EQ(Bytes(px(img, 1, 2), px(img, 1, 2) + 4), (Bytes{0, 0, 255, 255}));
    }
}

TEST(CodecFrontEnd, JpegThroughTheIndependentDecoder) {
    TempDir tmp;
    const RgbaImage src = opaque(test_image(64, 48, 3, 0));
    Bytes jpeg = make_jpeg(src, 95);
    // An APP1 Exif segment with orientation 6 right after SOI.
    Bytes exif = {'E', 'x', 'i', 'f', 0, 0};
    Bytes block = exif_block(6);
    exif.insert(exif.end(), block.begin(), block.end());
    // The segment length is big-endian and counts its own two bytes but not the FF E1 marker: 32
    // bytes of Exif data would be stored as 34, or 00 22.
    Bytes app1 = {0xFF, 0xE1, static_cast<std::uint8_t>((exif.size() + 2) >> 8),
                  static_cast<std::uint8_t>(exif.size() + 2)};
    app1.insert(app1.end(), exif.begin(), exif.end());
    // SOI takes the first two bytes, so the segment goes in at offset 2.
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    write_bytes(tmp / "x.jpg", jpeg);
    auto dec = codec::open((tmp / "x.jpg").string());
    ASSERT_TRUE(dec) << dec.error().text();
    EXPECT_EQ((*dec)->header().format, codec::Format::Jpeg);
    EXPECT_EQ((*dec)->header().orientation, 6);
    EXPECT_FALSE((*dec)->header().has_alpha);
    auto img = (*dec)->read_rgba();
    ASSERT_TRUE(img);
    // Orientation 6 means a quarter turn, yet the width stays 64 and not 48: the tag is reported
    // in the header and read_rgba leaves the turning to its caller.
    ASSERT_EQ(img->width, 64u);
    // Colour may drift a little through the lossy coding, so only its largest difference is
    // judged, once, after the loop. Alpha isn't coded in the file and must be exactly 255.
    int worst = 0;
    for (std::size_t i = 0; i < img->pixels.size(); ++i)
        if (i % 4 != 3)
            worst = std::max(worst, std::abs(img->pixels[i] - src.pixels[i]));
        else
            EXPECT_EQ(img->pixels[i], 255);
    EXPECT_LE(worst, 12);
}

// Widths off FFmpeg's row-padding grid (2000, 4000, odd) once failed with "Operation not
// permitted"; the generic decode is the fallback of thumbnails, previews and exports.
TEST(CodecFrontEnd, JpegOfAnySizeThroughTheIndependentDecoder) {
    TempDir tmp;
    for (auto [w, h] :
         {std::pair{2000u, 1500u}, std::pair{4000u, 3000u}, std::pair{1001u, 667u}, std::pair{1u, 1u}}) {
        SCOPED_TRACE(fmt::format("{}x{}", w, h));
        const RgbaImage src = opaque(test_image(w, h, 5, 0));
        auto bytes = jpeg::encode(src, 92);
        ASSERT_TRUE(bytes) << bytes.error().text();
        const auto path = tmp / fmt::format("{}x{}.jpg", w, h);
        write_bytes(path, *bytes);
        const RgbaImage img = decode_file(path);
        // Fatal, because the corner positions below are worked out from w and h. At 1x1 all three
        // points fall on (0, 0).
        ASSERT_EQ(std::pair(img.width, img.height), std::pair(w, h));
        // The far corner too: a picture cut short or shifted by padding shows there.
        for (auto [x, y] : {std::pair{0u, 0u}, std::pair{w / 2, h / 2}, std::pair{w - 1, h - 1}})
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(px(img, x, y)[c], px(src, x, y)[c], 16) << x << "," << y << " channel " << c;
        // The generic decoder is called directly on the same file as well, and only its picture
        // size is compared.
        auto generic = decode_generic(path.string());
        ASSERT_TRUE(generic) << generic.error().text();
        EXPECT_EQ(std::pair(generic->image.width, generic->image.height), std::pair(w, h));
    }
}

TEST(CodecFrontEnd, OrientationAndProfileFromEachContainer) {
    TempDir tmp;
    const RgbaImage img = opaque(test_image(8, 6, 2));
    const Bytes icc = icc_profile();
    // The three containers get different orientations, 6, 8 and 3, so a fixed or mixed-up value
    // can't pass. The profile must come back byte for byte.
    PngSpec png = rgb_png(img);
    png.orientation = 6;
    png.icc = icc;
    write_bytes(tmp / "o.png", make_png(png));
    write_bytes(tmp / "o.webp", make_webp(img, 8, icc));
    write_tiff(tmp / "o.tif", img, false, 3, icc);
    for (auto [name, orientation] : {std::pair{"o.png", 6}, {"o.webp", 8}, {"o.tif", 3}}) {
        SCOPED_TRACE(name);
        auto dec = codec::open((tmp / name).string());
        ASSERT_TRUE(dec) << dec.error().text();
        EXPECT_EQ((*dec)->header().orientation, orientation);
        EXPECT_EQ((*dec)->header().icc, icc);
    }
    // Valid orientations run from 1 to 8. Anything else, such as 9 or a block that ends after its
    // byte order mark, falls back to 1, upright.
    EXPECT_EQ(codec::exif_orientation(exif_block(9)), 1); // out of range
    EXPECT_EQ(codec::exif_orientation(Bytes{'M', 'M'}), 1);
}

TEST(CodecFrontEnd, ContentWinsOverTheNameAndTheNameServesUnknownContent) {
    TempDir tmp;
    const RgbaImage img = opaque(test_image(9, 7, 4));
    write_bytes(tmp / "really-png.tif", make_png(rgb_png(img)));
    auto dec = codec::open((tmp / "really-png.tif").string());
    ASSERT_TRUE(dec);
    EXPECT_EQ((*dec)->header().format, codec::Format::Png);

    // Plain text matches no image signature, so the extension picks the decoder, and the prefix of
    // its message tells which one was tried. With .txt there is none to pick.
    const Bytes text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'};
    struct Case {
        const char* name;
        const char* prefix;
    };
    for (const Case& c : {Case{"notes.png", "png: "}, Case{"notes.tif", "tiff: "}, Case{"notes.gif", "gif: "},
                          Case{"notes.webp", "webp: "}, Case{"notes.bmp", "bmp: "},
                          Case{"notes.jpg", "jpeg: "}, Case{"notes.txt", "the image format"}}) {
        SCOPED_TRACE(c.name);
        write_bytes(tmp / c.name, text);
        auto r = codec::open((tmp / c.name).string());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), DecodeErrorKind::Decode);
        EXPECT_TRUE(r.error().detail().starts_with(c.prefix)) << r.error().detail();
    }
    auto gone = codec::open((tmp / "gone.png").string());
    ASSERT_FALSE(gone);
    // A missing file is Io, unlike the unreadable content above, which is Decode; callers can tell
    // the two apart by kind.
    EXPECT_EQ(gone.error().kind(), DecodeErrorKind::Io);
}

TEST(CodecFrontEnd, SideLimitsRefuseOnTheHeader) {
    TempDir tmp;
    PngSpec wide;
    wide.width = 100'001;
    wide.height = 2;
    // No picture data is needed, since opening must decide from the header alone: 100,001 columns
    // are refused and 100,000, the limit itself, still opens.
    wide.header_only = true;
    write_bytes(tmp / "wide.png", make_png(wide));
    PngSpec ok = wide;
    ok.width = 100'000;
    write_bytes(tmp / "ok.png", make_png(ok));
    const std::vector<GifColorType> pal = {{0, 0, 0}, {1, 1, 1}};
    // The screen is 1x65535, the tallest a GIF's 16-bit field can state, around a frame of one
    // pixel. The limit is therefore measured on the screen.
    write_gif(tmp / "tall.gif", 1, 65535, 0, 0, 1, 1, pal, {0}, -1);

    auto r = codec::open((tmp / "wide.png").string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), DecodeErrorKind::Decode);
    EXPECT_TRUE(codec::open((tmp / "ok.png").string()));
    codec::Limits small;
    // Only the height is lowered; the width in the message below keeps its default of 100000.
    small.max_height = 1000;
    auto g = codec::open((tmp / "tall.gif").string(), small);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().detail(), "image size 1x65535 exceeds the limit of 100000x1000 pixels");

    // The allocation limit applies when pixels are asked for.
    codec::Limits tight;
    // 20 x 20 pixels take 1600 bytes as RGBA, over the limit of 1000, yet opening still succeeds
    // and only read_rgba fails.
    tight.max_alloc = 1000;
    write_bytes(tmp / "mid.png", make_png(rgb_png(opaque(test_image(20, 20)))));
    auto dec = codec::open((tmp / "mid.png").string(), tight);
    ASSERT_TRUE(dec);
    auto px = (*dec)->read_rgba();
    ASSERT_FALSE(px);
    EXPECT_TRUE(px.error().detail().starts_with("memory limit exceeded")) << px.error().detail();
}

} // namespace
} // namespace kesta::decode
