// The export encoders and the JPEG metadata segments, checked with libpng, libwebp's muxer,
// tiffinfo and our own readers.
#include "imageio_support.hpp"

#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/codec.hpp"
#include "kesta/decode/export.hpp"
#include "kesta/decode/png_encode.hpp"

#include <lcms2.h>
#include <png.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace kesta::decode {
namespace {

using namespace testing;
using testing::Bytes;

// An sRGB profile made by lcms2, padded by a private tag to about `extra` more bytes.
Bytes lcms_profile(std::size_t extra = 0) {
    // The raw tag goes in without lcms2 interpreting it, so a test can grow the profile to a
    // chosen size. With `extra` at 0 no tag is added.
    cmsHPROFILE prof = cmsCreate_sRGBProfile();
    Bytes pad(extra, 0x5A);
    if (extra)
        cmsWriteRawTag(prof, static_cast<cmsTagSignature>(0x7a6b7374), pad.data(), static_cast<cmsUInt32Number>(extra));
    return saved_profile(prof);
}

// The APP segments right after SOI: (marker, payload) until the first non-APP marker.
std::vector<std::pair<std::uint8_t, Bytes>> app_segments(const Bytes& jpeg) {
    std::vector<std::pair<std::uint8_t, Bytes>> out;
    // Offset 2 steps over the two SOI bytes. The loop then needs four readable bytes, marker and
    // length, before it looks at a segment.
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] >= 0xE0 && jpeg[at + 1] <= 0xEF) {
        // The big-endian length counts its own two bytes but not the two marker bytes. A length of
        // 16 therefore means 14 payload bytes starting at `at + 4`, and the next segment starts 18
        // bytes on.
        const std::size_t len = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        out.emplace_back(jpeg[at + 1], Bytes(jpeg.begin() + at + 4, jpeg.begin() + at + 2 + len));
        at += 2 + len;
    }
    return out;
}

bool starts_with(const Bytes& b, std::string_view s) {
    // The size test comes first because `std::equal` walks the whole of `s` and would run past the
    // end of a shorter `b`.
    return b.size() >= s.size() && std::equal(s.begin(), s.end(), b.begin());
}

TEST(InsertJpegSegments, ExifFirstThenNumberedIccChunks) {
    const Bytes stream = make_jpeg(smooth_image(16, 16));
    const Bytes icc = lcms_profile(200'000);
    // A chunk holds 65,535 - 2 length bytes - 14 header bytes = 65,519 profile bytes. The two
    // asserts pin the profile between 196,557 and 262,076 bytes, so it needs exactly four chunks,
    // the number the loop below relies on.
    ASSERT_GT(icc.size(), 3u * 65'519);
    ASSERT_LE(icc.size(), 4u * 65'519);
    const Bytes exif = exif_block(1);
    const Bytes out = insert_jpeg_segments(stream, icc, exif);
    const auto segs = app_segments(out);
    // One Exif segment and four ICC chunks make five. More are accepted, because APP segments
    // written by the encoder itself can follow the inserted ones.
    ASSERT_GE(segs.size(), 5u);
    EXPECT_EQ(segs[0].first, 0xE1);
    // In APP1 the TIFF-structured block is preceded by the six-byte identifier "Exif" and two
    // NULs, so the expected payload is built the same way.
    Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), exif.begin(), exif.end());
    EXPECT_EQ(segs[0].second, app1);
    Bytes joined;
    for (int k = 1; k <= 4; ++k) {
        // Index 0 is the Exif segment, so `k` serves both as the index of the ICC segment and as
        // its expected chunk number, which counts from 1.
        const auto& [marker, payload] = segs[k];
        EXPECT_EQ(marker, 0xE2);
        // The explicit length 12 keeps the terminating NUL in the comparison. Built from the bare
        // literal, the view would end before it and match only 11 characters.
        ASSERT_TRUE(starts_with(payload, std::string_view("ICC_PROFILE\0", 12)));
        EXPECT_EQ(payload[12], k);
        EXPECT_EQ(payload[13], 4);
        // Profile data begins after 14 bytes: the 12-byte identifier, the chunk number and the
        // chunk count. Joining the pieces in file order must give back the profile.
        joined.insert(joined.end(), payload.begin() + 14, payload.end());
    }
    EXPECT_EQ(joined, icc);
    EXPECT_EQ(icc_of_jpeg(out), icc);
    // The encoder's own stream follows unchanged.
    EXPECT_TRUE(std::equal(stream.begin() + 2, stream.end(), out.end() - static_cast<std::ptrdiff_t>(stream.size() - 2)));
}

TEST(InsertJpegSegments, OversizedBlocksAndNothingToAdd) {
    const Bytes stream = make_jpeg(smooth_image(8, 8));
    // EXIF: 65,527 bytes fit (length 65,535), 65,528 do not.
    const auto fits = app_segments(insert_jpeg_segments(stream, std::nullopt, Bytes(65'527, 1)));
    // The limit comes from the 16-bit segment length: 2 length bytes + 6 identifier bytes + 65,527
    // = 65,535.
    ASSERT_FALSE(fits.empty());
    EXPECT_EQ(fits[0].first, 0xE1);
    // One byte more would need a length of 65,536, which two bytes cannot express. The block is
    // left out whole instead of being shortened, so the stream comes back byte for byte.
    EXPECT_EQ(insert_jpeg_segments(stream, std::nullopt, Bytes(65'528, 1)), stream);
    // A profile needing 256 chunks is dropped; 255 are written.
    EXPECT_EQ(insert_jpeg_segments(stream, Bytes(255 * 65'519 + 1, 2), std::nullopt), stream);
    // The chunk number and count are one byte each, so 255 is the highest count. 255 * 65,519 =
    // 16,707,345 bytes fill all the chunks completely, which makes this the largest profile that
    // fits.
    const auto most = app_segments(insert_jpeg_segments(stream, Bytes(255 * 65'519, 2), std::nullopt));
    ASSERT_GE(most.size(), 255u);
    // No EXIF was passed, so the ICC chunks start at index 0 and the last one, number 255 of 255,
    // sits at index 254.
    EXPECT_EQ(most[254].second[12], 255);
    EXPECT_EQ(most[254].second[13], 255);
    // Empty blocks and streams too short to hold an SOI come back as they were.
    EXPECT_EQ(insert_jpeg_segments(stream, Bytes{}, Bytes{}), stream);
    EXPECT_EQ(insert_jpeg_segments(Bytes{0xFF}, Bytes(10, 1), Bytes(10, 1)), Bytes{0xFF});
}

TEST(EncodePicture, JpegQualityIsClamped) {
    const RgbaImage img = test_image(64, 48);
    auto q0 = encode_picture(img, ExportFormat::Jpeg, 0, std::nullopt, std::nullopt);
    auto q1 = encode_picture(img, ExportFormat::Jpeg, 1, std::nullopt, std::nullopt);
    auto q100 = encode_picture(img, ExportFormat::Jpeg, 100, std::nullopt, std::nullopt);
    auto q255 = encode_picture(img, ExportFormat::Jpeg, 255, std::nullopt, std::nullopt);
    ASSERT_TRUE(q0 && q1 && q100 && q255);
    // Quality 0 must act as 1 and 255 as 100, down to identical bytes, so the encoder has to be
    // deterministic for this comparison to hold.
    EXPECT_EQ(*q0, *q1);
    EXPECT_EQ(*q255, *q100);
    // Without this check an encoder that ignored the quality altogether would pass the two
    // equalities above.
    EXPECT_NE(*q1, *q100);
}

// PNG, WebP and TIFF: the RGB samples come back exactly, alpha dropped, quality ignored.
TEST(EncodePicture, LosslessFormatsKeepRgbAndDropAlpha) {
    kesta::TempDir dir("kesta-encode");
    const RgbaImage img = test_image(97, 61, 3, 80); // the fourth byte varies
    // The expected picture has the same RGB samples with every fourth byte set to 255, since the
    // files carry no alpha and read back as opaque.
    RgbaImage want = img;
    for (std::size_t i = 3; i < want.pixels.size(); i += 4)
        want.pixels[i] = 255;
    for (auto [format, name] : {std::pair{ExportFormat::Png, "a.png"}, {ExportFormat::Webp, "a.webp"},
                                {ExportFormat::Tiff, "a.tif"}}) {
        // The same picture is encoded at both ends of the quality range. Equal bytes show that the
        // setting has no influence on these formats.
        auto low = encode_picture(img, format, 1, std::nullopt, std::nullopt);
        auto high = encode_picture(img, format, 100, std::nullopt, std::nullopt);
        ASSERT_TRUE(low && high) << name;
        EXPECT_EQ(*low, *high) << name;
        write_bytes(dir / name, *low);
        auto dec = codec::open((dir / name).string());
        ASSERT_TRUE(dec) << name << ": " << dec.error().text();
        auto back = (*dec)->read_rgba();
        ASSERT_TRUE(back) << name;
        EXPECT_TRUE(opaque(*back) == want) << name;
    }
    // The header still claims 97 x 61 pixels, 23,668 bytes, but the buffer is one pixel short. The
    // encoders must notice the mismatch and report a Decode error instead of reading beyond the
    // buffer.
    RgbaImage cut = img;
    cut.pixels.resize(cut.pixels.size() - 4);
    for (auto format : {ExportFormat::Png, ExportFormat::Webp, ExportFormat::Tiff}) {
        auto bad = encode_picture(cut, format, 90, std::nullopt, std::nullopt);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().kind(), DecodeErrorKind::Decode);
        EXPECT_TRUE(bad.error().detail().starts_with("encode: ")) << bad.error().text();
    }
}

TEST(EncodePicture, PngCarriesIccpAndExif) {
    const Bytes icc = lcms_profile();
    const Bytes exif = exif_block(1);
    auto bytes = encode_picture(test_image(20, 10), ExportFormat::Png, 90, icc, exif);
    ASSERT_TRUE(bytes) << bytes.error().text();

    {
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        struct Reader {
            const Bytes* b;
            std::size_t at = 0;
        } reader{&*bytes};
        // libpng takes a plain function pointer, so the lambda captures nothing and finds its
        // state through the io pointer. Each call must advance `at`, or the next one would read
        // the same bytes again.
        png_set_read_fn(png, &reader, [](png_structp p, png_bytep out, png_size_t n) {
            auto* r = static_cast<Reader*>(png_get_io_ptr(p));
            std::memcpy(out, r->b->data() + r->at, n);
            r->at += n;
        });
        // This reads the chunks up to the first IDAT and stops there, so the profile and the EXIF
        // block are found below only if they were written ahead of the pixels.
        png_read_info(png, info);
        EXPECT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_RGB);
        EXPECT_EQ(png_get_bit_depth(png, info), 8);
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 profile_len = 0;
        ASSERT_TRUE(png_get_iCCP(png, info, &name, &compression, &profile, &profile_len));
        EXPECT_STREQ(name, "ICC Profile");
        // `profile`, like `exif_data` below, points into memory owned by the info struct. The
        // bytes are copied and compared before `png_destroy_read_struct` frees them.
        EXPECT_EQ(Bytes(profile, profile + profile_len), icc);
        png_uint_32 exif_len = 0;
        png_bytep exif_data = nullptr;
        ASSERT_TRUE(png_get_eXIf_1(png, info, &exif_len, &exif_data));
        EXPECT_EQ(Bytes(exif_data, exif_data + exif_len), exif);
        png_destroy_read_struct(&png, &info, nullptr);
    }

    // Neither chunk without its block.
    auto plain = encode_picture(test_image(20, 10), ExportFormat::Png, 90, std::nullopt, std::nullopt);
    ASSERT_TRUE(plain);
    const std::string text(plain->begin(), plain->end());
    EXPECT_EQ(text.find("iCCP"), std::string::npos);
    EXPECT_EQ(text.find("eXIf"), std::string::npos);
}

// The chunk types of a PNG stream in file order.
std::vector<std::string> png_chunk_types(const Bytes& png) {
    std::vector<std::string> out;
    // Chunks start after the 8-byte signature. Each has 12 bytes around its data: length, type and
    // CRC, four bytes apiece.
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        // The length is big-endian and covers the data alone. The 13-byte IHDR at offset 8 thus
        // puts the next chunk at 8 + 12 + 13 = 33.
        const std::size_t len = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                                std::size_t{png[at + 2]} << 8 | png[at + 3];
        out.emplace_back(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                         png.begin() + static_cast<std::ptrdiff_t>(at + 8));
        at += 12 + len;
    }
    return out;
}

// libpng's end-of-image call repeats the info's chunks after the image data when it is handed the
// info again; every PNG writer must leave one EXIF block, ahead of the pixels.
TEST(EncodePicture, PngHoldsOneExifChunkBeforeTheImageData) {
    kesta::TempDir dir("kesta-encode");
    const Bytes icc = lcms_profile();
    const Bytes exif = exif_block(1);
    const RgbaImage img = test_image(20, 10);
    // Both PNG writers get the same picture and blocks, so the loop can hold them to the same
    // chunk rules. The name tells them apart in messages and file names.
    const std::pair<const char*, Result<Bytes, DecodeError>> outputs[] = {
        {"export", encode_picture(img, ExportFormat::Png, 90, icc, exif)},
        {"rgba",
         png::encode_rgba(img, {std::span<const std::uint8_t>(icc), std::span<const std::uint8_t>(exif)})},
    };
    for (const auto& [name, bytes] : outputs) {
        ASSERT_TRUE(bytes) << name << ": " << bytes.error().text();
        const auto types = png_chunk_types(*bytes);
        ASSERT_FALSE(types.empty()) << name;
        EXPECT_EQ(types.back(), "IEND") << name;
        EXPECT_EQ(std::count(types.begin(), types.end(), "eXIf"), 1) << name;
        EXPECT_EQ(std::count(types.begin(), types.end(), "iCCP"), 1) << name;
        // `find` gives the first match, so the EXIF chunk is compared with the first IDAT even if
        // the image data is split. A missing eXIf yields `end()` and fails the comparison.
        const auto exif_at = std::find(types.begin(), types.end(), "eXIf");
        const auto idat_at = std::find(types.begin(), types.end(), "IDAT");
        EXPECT_LT(exif_at, idat_at) << name;

        const auto file = dir / (std::string(name) + ".png");
        write_bytes(file, *bytes);
        // The chunk walk sees only types and order, so exiftool also judges the content. `-a`
        // keeps repeated tags in its output, where a second warning would otherwise be hidden.
        const ToolRun run = run_tool({"exiftool", "-validate", "-warning", "-a", file.string()});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.find("Warning"), std::string::npos) << name << ": " << run.out;
    }
}

TEST(EncodePicture, WebpIsLosslessWithIccpAndExifChunks) {
    kesta::TempDir dir("kesta-encode");
    const Bytes icc = lcms_profile();
    auto bytes = encode_picture(test_image(40, 30), ExportFormat::Webp, 90, icc, exif_block(1));
    ASSERT_TRUE(bytes) << bytes.error().text();
    write_bytes(dir / "a.webp", *bytes);
    auto info = run_tool({"webpmux", "-info", (dir / "a.webp").string()});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("ICC profile"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("EXIF metadata"), std::string::npos) << info.out;
    auto dec = codec::open((dir / "a.webp").string());
    ASSERT_TRUE(dec);
    EXPECT_EQ((*dec)->header().icc, icc);
    // The image chunk is lossless VP8L.
    EXPECT_NE(std::string(bytes->begin(), bytes->end()).find("VP8L"), std::string::npos);
    // A WebP file with ICC or EXIF chunks must use the extended layout, which opens with a VP8X
    // chunk.
    EXPECT_NE(std::string(bytes->begin(), bytes->end()).find("VP8X"), std::string::npos);
}

TEST(EncodePicture, TiffHasExactlyTheBaselineTags) {
    kesta::TempDir dir("kesta-encode");
    const Bytes icc = lcms_profile();
    // A row takes 1000 * 3 = 3000 bytes, and the 334 rows per strip expected below make 1,002,000
    // bytes. The 700 rows need three strips, the last with 32 rows, so the multi-strip path is
    // exercised.
    auto bytes = encode_picture(test_image(1000, 700, 1, 0), ExportFormat::Tiff, 90, icc, exif_block(1));
    ASSERT_TRUE(bytes) << bytes.error().text();
    write_bytes(dir / "a.tif", *bytes);
    auto info = run_tool({"tiffinfo", (dir / "a.tif").string()});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Compression Scheme: None"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Rows/Strip: 334"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(fmt::format("ICC Profile: <present>, {} bytes", icc.size())), std::string::npos)
        << info.out;
    // libtiff only knows Predictor (317) alongside a compression that uses it, and says so.
    EXPECT_EQ(info.err.find("Error"), std::string::npos) << info.err;

    // Our own walk of the one directory: little-endian, the listed tags in order and nothing else.
    const Bytes& b = *bytes;
    ASSERT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{'I', 'I', 42, 0}));
    // Bytes 4 to 7 hold the offset of the directory, low byte first. The directory is a 16-bit
    // count followed by 12-byte entries, so entry `i` starts at `ifd + 2 + i * 12` with its tag in
    // the first two bytes.
    const std::size_t ifd = b[4] | b[5] << 8 | b[6] << 16 | std::size_t{b[7]} << 24;
    const std::size_t n = b[ifd] | b[ifd + 1] << 8;
    std::vector<int> tags;
    for (std::size_t i = 0; i < n; ++i)
        tags.push_back(b[ifd + 2 + i * 12] | b[ifd + 3 + i * 12] << 8);
    // Comparing whole vectors catches a missing, extra, repeated or misplaced tag. The EXIF block
    // was passed in, yet the list has no Exif pointer (34665): TIFF exports carry the profile but
    // not the EXIF.
    EXPECT_EQ(tags, (std::vector<int>{256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 296, 317, 34675}));
    auto dec = codec::open((dir / "a.tif").string());
    ASSERT_TRUE(dec);
    EXPECT_EQ((*dec)->header().icc, icc);
}

} // namespace
} // namespace kesta::decode
