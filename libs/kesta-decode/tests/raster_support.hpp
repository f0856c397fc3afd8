/*
 * Builds image files for tests out of pixel buffers or short descriptions, mostly by appending
 * bytes to a growing buffer. For PNG a test fills a PngSpec, by hand or through rgb_png or
 * rgba_png, alters the fields it cares about and passes it to make_png, which writes the header
 * from the spec and the picture from png_scanlines. PNG, WebP and BMP come back as bytes, while
 * TIFF and GIF are written straight to a path and report a failed open as a fatal test assertion.
 * The EXIF block made here goes into both PNG and WebP.
 */
#pragma once
// Writers of small raster fixtures: PNG chunk by chunk (so headers can lie about sizes and carry
// eXIf or iCCP), TIFF through libtiff, WebP through libwebp with a hand-made extended header,
// GIF through giflib and BMP by hand.
#include "jpeg_support.hpp"

#include <gif_lib.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <zlib.h>

#include <optional>
#include <string>

namespace kesta::decode::testing {

inline void put_be32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<std::uint8_t>(v >> s));
}
inline void put_le32(Bytes& b, std::uint32_t v) {
    for (int s = 0; s < 32; s += 8)
        b.push_back(static_cast<std::uint8_t>(v >> s));
}
inline void put_le16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// A big-endian TIFF-structured EXIF block with only the orientation in IFD0.
inline Bytes exif_block(std::uint16_t orientation) {
    Bytes b = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1};
    // Tag 0x0112, type 3 (SHORT), count 1. A value this short sits in the entry itself,
    // left-aligned in its four bytes, so orientation 6 is stored as 00 06 00 00.
    b.insert(b.end(), {0x01, 0x12, 0, 3, 0, 0, 0, 1});
    b.insert(b.end(),
             {static_cast<std::uint8_t>(orientation >> 8), static_cast<std::uint8_t>(orientation), 0, 0});
    b.insert(b.end(), {0, 0, 0, 0});
    return b;
}

// A small well-formed RGB display profile: header, one tag of noise (libpng refuses iCCP chunks
// that compress below about 95 bytes).
inline Bytes icc_profile() {
    // 244 bytes are 128 of header, 4 of tag count, 12 for one tag entry and 100 of tag data, so
    // the data starts at 144. The size at byte 0 and the entry's offset and length have to change
    // with it.
    Bytes b(244, 0);
    auto set32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    auto tag = [&](std::size_t at, const char* t) { std::memcpy(&b[at], t, 4); };
    set32(0, 244);
    set32(8, 0x02100000);
    tag(12, "mntr");
    tag(16, "RGB ");
    tag(20, "XYZ ");
    tag(36, "acsp");
    set32(68, 0x0000F6D6); // D50
    set32(72, 0x00010000);
    set32(76, 0x0000D32D);
    set32(128, 1);
    tag(132, "cprt");
    set32(136, 144);
    set32(140, 100);
    // A fixed seed gives the same noise on every run, and noise hardly compresses, which keeps the
    // chunk above libpng's limit.
    std::uint32_t x = 12345;
    for (std::size_t i = 144; i < 244; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<std::uint8_t>(x >> 16);
    }
    return b;
}

// The length counts the data alone, while the CRC covers the type and the data, so `start` is
// taken after the length is written. Empty data, as for IEND, still gets a CRC over its four type
// bytes.
inline void png_chunk(Bytes& out, const char* type, const Bytes& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out,
             static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

struct PngSpec {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t depth = 8;
    std::uint8_t color = 2; // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
    // The row length is worked out as rows.size() / height, not from width, depth and colour, so
    // height must not be zero unless header_only is set.
    Bytes rows;             // unfiltered samples, big-endian for 16-bit
    std::optional<std::uint16_t> orientation;
    std::optional<Bytes> icc;
    Bytes plte, trns;
    bool header_only = false; // an IDAT that holds almost nothing: enough for header checks
    bool interlaced = false;  // Adam7; depths of 8 and 16 only
};

// The rows of `s` as PNG stores them, each with its filter byte (none): the picture, or its seven
// Adam7 passes one after another, an empty pass left out.
inline Bytes png_scanlines(const PngSpec& s) {
    Bytes raw;
    const std::size_t row = s.rows.size() / s.height;
    if (!s.interlaced) {
        for (std::uint32_t y = 0; y < s.height; ++y) {
            raw.push_back(0);
            raw.insert(raw.end(), s.rows.begin() + static_cast<std::ptrdiff_t>(y * row),
                       s.rows.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
        }
        return raw;
    }
    // Pixels are copied as whole bytes, so a pixel has to fill at least one: an RGB row of 30
    // bytes for 10 pixels gives 3.
    const std::size_t bpp = row / s.width;
    raw.reserve(s.rows.size() + 7 * s.height);
    static constexpr std::uint32_t kX0[7] = {0, 4, 0, 2, 0, 1, 0}, kDx[7] = {8, 8, 4, 4, 2, 2, 1};
    static constexpr std::uint32_t kY0[7] = {0, 0, 4, 0, 2, 0, 1}, kDy[7] = {8, 8, 8, 4, 4, 2, 2};
    for (int p = 0; p < 7; ++p) {
        // A narrow or low picture misses some passes, and PNG stores not even a filter byte for
        // those. In a 3 x 3 picture passes 2 and 3 start at column or row 4 and are skipped; the
        // other five hold 1, 1, 2, 2 and 3 pixels.
        if (kX0[p] >= s.width || kY0[p] >= s.height)
            continue;
        for (std::uint32_t y = kY0[p]; y < s.height; y += kDy[p]) {
            raw.push_back(0);
            for (std::uint32_t x = kX0[p]; x < s.width; x += kDx[p]) {
                const std::uint8_t* at = s.rows.data() + y * row + x * bpp;
                raw.insert(raw.end(), at, at + bpp);
            }
        }
    }
    return raw;
}

inline Bytes make_png(const PngSpec& s) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    put_be32(ihdr, s.width);
    put_be32(ihdr, s.height);
    ihdr.insert(ihdr.end(), {s.depth, s.color, 0, 0, static_cast<std::uint8_t>(s.interlaced ? 1 : 0)});
    png_chunk(out, "IHDR", ihdr);
    // The order of chunks matters to PNG readers: iCCP has to come before PLTE and IDAT, and tRNS
    // after PLTE but before IDAT.
    if (s.icc) {
        Bytes iccp = {'i', 'c', 'c', 0, 0};
        uLongf len = compressBound(static_cast<uLong>(s.icc->size()));
        Bytes z(len);
        compress(z.data(), &len, s.icc->data(), static_cast<uLong>(s.icc->size()));
        iccp.insert(iccp.end(), z.begin(), z.begin() + static_cast<std::ptrdiff_t>(len));
        png_chunk(out, "iCCP", iccp);
    }
    if (s.orientation)
        png_chunk(out, "eXIf", exif_block(*s.orientation));
    if (!s.plte.empty())
        png_chunk(out, "PLTE", s.plte);
    if (!s.trns.empty())
        png_chunk(out, "tRNS", s.trns);
    // Four zero bytes make a valid zlib stream with far too few samples, so a huge width and
    // height cost no memory here.
    const Bytes raw = s.header_only ? Bytes{0, 0, 0, 0} : png_scanlines(s);
    uLongf len = compressBound(static_cast<uLong>(raw.size()));
    Bytes z(len);
    compress(z.data(), &len, raw.data(), static_cast<uLong>(raw.size()));
    z.resize(len);
    png_chunk(out, "IDAT", z);
    png_chunk(out, "IEND", {});
    return out;
}

inline Bytes rgb_rows(const RgbaImage& img) {
    return rgb_of(img);
}

inline PngSpec rgb_png(const RgbaImage& img) {
    PngSpec s;
    s.width = img.width;
    s.height = img.height;
    s.color = 2;
    s.rows = rgb_of(img);
    return s;
}

inline PngSpec rgba_png(const RgbaImage& img) {
    PngSpec s;
    s.width = img.width;
    s.height = img.height;
    s.color = 6;
    s.rows = img.pixels;
    return s;
}

// An 8-bit RGB or RGBA TIFF (unassociated alpha), with an orientation tag and profile if given.
inline void write_tiff(const std::filesystem::path& p, const RgbaImage& img, bool alpha,
                       std::optional<std::uint16_t> orientation = {}, std::optional<Bytes> icc = {}) {
    // ASSERT_NE needs a function returning void and leaves only this one, so the calling test runs
    // on unless it checks for a fatal failure.
    TIFF* t = TIFFOpen(p.c_str(), "w");
    ASSERT_NE(t, nullptr);
    const std::uint16_t spp = alpha ? 4 : 3;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, img.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, img.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    if (alpha) {
        std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (orientation)
        TIFFSetField(t, TIFFTAG_ORIENTATION, *orientation);
    if (icc)
        TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc->size()), icc->data());
    Bytes row(std::size_t{img.width} * spp);
    for (std::uint32_t y = 0; y < img.height; ++y) {
        for (std::uint32_t x = 0; x < img.width; ++x)
            for (int c = 0; c < spp; ++c)
                row[x * spp + c] = img.pixels[(std::size_t{y} * img.width + x) * 4 + c];
        TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
}

// A lossy WebP at quality 80: quicker to make than the lossless one.
inline Bytes make_lossy_webp(const RgbaImage& img) {
    std::uint8_t* out = nullptr;
    const std::size_t n =
        WebPEncodeRGBA(img.pixels.data(), static_cast<int>(img.width), static_cast<int>(img.height),
                       static_cast<int>(img.row_bytes()), 80, &out);
    // The buffer belongs to libwebp, so it is copied before WebPFree gives it back.
    Bytes bytes(out, out + n);
    WebPFree(out);
    return bytes;
}

// A lossless WebP; with EXIF or ICCP the extended (VP8X) layout is built around libwebp's output.
inline Bytes make_webp(const RgbaImage& img, std::optional<std::uint16_t> orientation = {},
                       std::optional<Bytes> icc = {}) {
    std::uint8_t* out = nullptr;
    const std::size_t n =
        WebPEncodeLosslessRGBA(img.pixels.data(), static_cast<int>(img.width), static_cast<int>(img.height),
                               static_cast<int>(img.width * 4), &out);
    Bytes simple(out, out + n);
    WebPFree(out);
    if (!orientation && !icc)
        return simple;
    auto chunk = [](Bytes& b, const char* type, const Bytes& data) {
        b.insert(b.end(), type, type + 4);
        put_le32(b, static_cast<std::uint32_t>(data.size()));
        b.insert(b.end(), data.begin(), data.end());
        // RIFF chunks start on even offsets: an odd payload gets a zero byte that its size field
        // does not count.
        if (data.size() & 1)
            b.push_back(0);
    };
    Bytes body = {'W', 'E', 'B', 'P'};
    // 0x20 announces a profile, 0x08 EXIF and 0x10 alpha, which is set whatever the pixels hold.
    Bytes vp8x = {static_cast<std::uint8_t>((icc ? 0x20 : 0) | (orientation ? 0x08 : 0) | 0x10), 0, 0, 0};
    // The canvas sides are stored less one in 24 bits, little-endian: a width of 300 becomes 299,
    // or 2B 01 00.
    for (std::uint32_t v : {img.width - 1, img.height - 1})
        vp8x.insert(vp8x.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                 static_cast<std::uint8_t>(v >> 16)});
    chunk(body, "VP8X", vp8x);
    if (icc)
        chunk(body, "ICCP", *icc);
    // Twelve bytes skip the simple file's own RIFF tag, size and WEBP tag. The profile has to
    // stand before the image data and the EXIF after it.
    body.insert(body.end(), simple.begin() + 12, simple.end()); // the VP8L chunk
    if (orientation) {
        Bytes exif = exif_block(*orientation);
        chunk(body, "EXIF", exif);
    }
    Bytes file = {'R', 'I', 'F', 'F'};
    put_le32(file, static_cast<std::uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// A 24-bit bottom-up BMP.
inline Bytes make_bmp(const RgbaImage& img) {
    // Rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and are stored in 16.
    const std::uint32_t row = (img.width * 3 + 3) & ~3u;
    Bytes b = {'B', 'M'};
    put_le32(b, 54 + row * img.height);
    put_le32(b, 0);
    put_le32(b, 54);
    put_le32(b, 40);
    put_le32(b, img.width);
    put_le32(b, img.height);
    put_le16(b, 1);
    put_le16(b, 24);
    for (int i = 0; i < 6; ++i)
        put_le32(b, i == 1 ? row * img.height : 0);
    // A positive height means the bottom row comes first. Testing y before the decrement lets the
    // unsigned counter stop after row 0.
    for (std::uint32_t y = img.height; y-- > 0;) {
        const std::size_t start = b.size();
        for (std::uint32_t x = 0; x < img.width; ++x) {
            const std::uint8_t* p = &img.pixels[(std::size_t{y} * img.width + x) * 4];
            b.insert(b.end(), {p[2], p[1], p[0]});
        }
        b.resize(start + row, 0);
    }
    return b;
}

// A GIF whose frame (fw x fh at left, top) of palette indices sits on a screen of sw x sh;
// `transparent` is the transparent index or -1.
inline void write_gif(const std::filesystem::path& p, int sw, int sh, int left, int top, int fw, int fh,
                      const std::vector<GifColorType>& palette, const std::vector<std::uint8_t>& indices,
                      int transparent, bool interlace = false) {
    int err = 0;
    GifFileType* g = EGifOpenFileName(p.c_str(), false, &err);
    ASSERT_NE(g, nullptr);
    // Transparency needs GIF89a, and the version goes out with the screen descriptor, so it is
    // chosen first.
    EGifSetGifVersion(g, true);
    // giflib makes a map only for a power-of-two number of colours, so the palette must have 2, 4,
    // 8 and so on up to 256 entries.
    ColorMapObject* map = GifMakeMapObject(static_cast<int>(palette.size()), palette.data());
    EGifPutScreenDesc(g, sw, sh, 8, 0, map);
    if (transparent >= 0) {
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = transparent;
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    }
    EGifPutImageDesc(g, left, top, fw, fh, interlace, nullptr);
    std::vector<GifPixelType> line(static_cast<std::size_t>(fw));
    auto row = [&](int y) {
        for (int x = 0; x < fw; ++x)
            line[static_cast<std::size_t>(x)] = indices[static_cast<std::size_t>(y * fw + x)];
        EGifPutLine(g, line.data(), fw);
    };
    if (interlace) {
        // giflib writes lines in the order given, so interlacing is done here: 10 rows go out as
        // 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
        static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = kStart[pass]; y < fh; y += kStep[pass])
                row(y);
    } else {
        for (int y = 0; y < fh; ++y)
            row(y);
    }
    GifFreeMapObject(map);
    EGifCloseFile(g, &err);
}

inline RgbaImage opaque(RgbaImage img) {
    for (std::size_t i = 3; i < img.pixels.size(); i += 4)
        img.pixels[i] = 0xFF;
    return img;
}

// The pointer goes into the image's own buffer, so it must not outlive img, and x and y must lie
// inside the picture.
inline const std::uint8_t* px(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
    return &img.pixels[(std::size_t{y} * img.width + x) * 4];
}

} // namespace kesta::decode::testing
