/*
 * Tests how view_image and reencode turn library items and raw bytes into JPEGs of limited size.
 * Synthetic pictures are encoded, sent through those functions, and the result is checked by its
 * dimensions, its error text or its marker segments. The reencode tests work on bytes in memory,
 * while the Pictures fixture builds a real data folder with one item for each outcome and hands
 * out a Kesta that reads it.
 */
#include "state_support.hpp"

#include "kesta/core/new_library.hpp"
#include "kesta/decode/jpeg.hpp"
#include "kesta/decode/png_encode.hpp"
#include "kesta/mcp/read_tools.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace kesta;
using namespace kesta::mcp;
using namespace kesta::mcp::testing;

decode::RgbaImage picture(std::uint32_t w, std::uint32_t h, std::uint8_t alpha = 255) {
    decode::RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &img.pixels[(std::size_t{y} * w + x) * 4];
            // A ramp from 0 to 255 across the width, and likewise down the height; for 300 columns
            // the last gives 299 * 255 / 299 = 255. The max keeps a side of one pixel from
            // dividing by zero.
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(w - 1, 1u));
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max(h - 1, 1u));
            p[2] = 128;
            p[3] = alpha;
        }
    return img;
}

std::vector<std::uint8_t> jpeg_of(std::uint32_t w, std::uint32_t h) {
    auto bytes = decode::jpeg::encode(picture(w, h), 90);
    EXPECT_TRUE(bytes);
    return bytes ? *bytes : std::vector<std::uint8_t>{};
}

// A JPEG carrying an EXIF block with a GPS pointer and an ICC profile segment, as cameras write them.
std::vector<std::uint8_t> jpeg_with_metadata(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> jpeg = jpeg_of(w, h);
    auto segment = [](std::uint8_t code, std::string_view body) {
        // A JPEG segment length is big-endian and counts its own two bytes but not the marker: the
        // 32-byte ICC body below gets 34, written as 0x00 0x22.
        std::vector<std::uint8_t> s{0xFF, code, static_cast<std::uint8_t>((body.size() + 2) >> 8),
                                    static_cast<std::uint8_t>(body.size() + 2)};
        s.insert(s.end(), body.begin(), body.end());
        return s;
    };
    using namespace std::string_view_literals;
    // Little-endian TIFF with one entry: GPSInfo (0x8825) pointing nowhere in particular.
    auto exif = segment(0xE1, "Exif\0\0II*\0\x08\0\0\0\x01\0\x25\x88\x04\0\x01\0\0\0\x1a\0\0\0\0\0\0\0"sv);
    auto icc = segment(0xE2, "ICC_PROFILE\0\x01\x01not a real profile"sv);
    jpeg.insert(jpeg.begin() + 2, icc.begin(), icc.end());
    // Both inserts go right after the two SOI bytes, so the one made last comes first: SOI, EXIF,
    // ICC, then the rest of the picture.
    jpeg.insert(jpeg.begin() + 2, exif.begin(), exif.end());
    return jpeg;
}

// One marker segment; the body leaves out the marker and the length bytes.
struct Segment {
    std::uint8_t code;
    std::vector<std::uint8_t> body;
};

// The marker segments from SOI to SOS.
std::vector<Segment> segments(const std::vector<std::uint8_t>& jpeg) {
    std::vector<Segment> out;
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return out;
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const std::uint8_t code = jpeg[pos + 1];
        const std::size_t len = std::size_t{jpeg[pos + 2]} << 8 | jpeg[pos + 3];
        // A segment that claims more bytes than are left ends the walk, and those found before it
        // are still returned.
        if (pos + 2 + len > jpeg.size())
            break;
        out.push_back(
            {code, std::vector<std::uint8_t>(jpeg.begin() + pos + 4, jpeg.begin() + pos + 2 + len)});
        // Compressed scan data follows SOS without length fields, so the walk cannot go on from
        // here.
        if (code == 0xDA)
            break;
        pos += 2 + len;
    }
    return out;
}

// The data folder does not exist, so an attempt to open the library first would show up as a
// different error from the refusal.
TEST(McpViewImage, PicturesOffRefusesBeforeAnythingIsOpened) {
    KestaOptions o;
    o.data_dir = "/nonexistent/kesta-view";
    Kesta k(std::move(o));
    auto r = view_image(k, 1, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ToolError::Refused);
    EXPECT_EQ(r.error().message(), kPicturesOff);
    EXPECT_EQ(r.error().message().size(), 161u);
}

TEST(McpViewImage, PicturesAreFittedIntoTheSide) {
    struct Case {
        std::uint32_t w, h, side, want_w, want_h;
    };
    // The longer side shrinks to the limit and the other follows, rounded: 3 * 1024 / 1025 = 2.997
    // gives 3. The 5000x1 case would round to 0 and must stay at 1, and 800x600 must not be
    // enlarged.
    const Case cases[] = {
        {4000, 3000, 1024, 1024, 768}, {3000, 4000, 1024, 768, 1024}, {1025, 3, 1024, 1024, 3},
        {5000, 1, 1024, 1024, 1},      {800, 600, 1024, 800, 600},
    };
    for (const auto& c : cases) {
        const auto source = jpeg_of(c.w, c.h);
        auto r = reencode(source, c.side);
        ASSERT_TRUE(r) << c.w << "x" << c.h << ": " << r.error().message();
        EXPECT_EQ(r->width, c.want_w) << c.w << "x" << c.h;
        EXPECT_EQ(r->height, c.want_h) << c.w << "x" << c.h;
        EXPECT_NE(r->jpeg, source) << "always written again";
    }
}

TEST(McpViewImage, TheJpegCarriesNoMetadataAndFullChroma) {
    // 640x480 already fits into 1024, so this covers the case without scaling, where passing the
    // source through would keep its EXIF and ICC segments.
    auto r = reencode(jpeg_with_metadata(640, 480), 1024);
    ASSERT_TRUE(r) << r.error().message();
    std::vector<std::uint8_t> codes;
    for (const auto& s : segments(r->jpeg))
        codes.push_back(s.code);
    // APP0, the two quantisation tables, the frame, the four Huffman tables, the scan.
    EXPECT_EQ(codes, (std::vector<std::uint8_t>{0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));
    const auto all = segments(r->jpeg);
    const auto& app0 = all.front().body;
    // "JFIF\0", version 1.02, density unit 0, 1:1, no thumbnail.
    EXPECT_EQ(app0, (std::vector<std::uint8_t>{'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0}));
    for (const auto& s : all)
        if (s.code == 0xC0) {
            // The frame body is one byte of precision, two of height, two of width and the
            // component count, then three bytes per component: 6 + 3 * 3 = 15. The middle byte of
            // each three holds the sampling factors, and 0x11 on all of them means chroma is kept
            // at full resolution.
            ASSERT_EQ(s.body.size(), 15u);
            EXPECT_EQ(s.body[5], 3); // components
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(s.body[6 + 3 * c + 1], 0x11) << "component " << c;
        }
    // The end marker is checked by hand because segments() stops at the scan.
    EXPECT_EQ(r->jpeg[r->jpeg.size() - 2], 0xFF);
    EXPECT_EQ(r->jpeg.back(), 0xD9);
}

TEST(McpViewImage, TransparencyIsDroppedAndUnreadableBytesFail) {
    auto png = decode::png::encode_rgba(picture(300, 200, 40));
    ASSERT_TRUE(png);
    auto r = reencode(*png, 256);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->width, 256u);
    // 200 * 256 / 300 = 170.67, rounded up to 171.
    EXPECT_EQ(r->height, 171u);
    const std::vector<std::uint8_t> junk{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'};
    auto bad = reencode(junk, 256);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("decode failed: ")) << bad.error().message();
}

// Items with files of their own: 1 a 2000x1500 JPEG, 2 marked missing, 3 bytes no decoder takes,
// 4 a picture inside a locked folder.
struct Pictures {
    DataDir data;
    // Initialised from data, so it must stay declared after it.
    std::filesystem::path dir = data / "pics";

    Pictures() {
        std::filesystem::create_directory(dir);
        auto big = jpeg_of(2000, 1500);
        std::ofstream(dir / "big.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(big.data()), big.size());
        std::ofstream(dir / "bad.jpg", std::ios::binary) << "this is no picture at all";
        // The same good bytes as item 1, so a failure on item 4 comes from the lock and not from
        // decoding.
        std::filesystem::copy_file(dir / "big.jpg", dir / "private.jpg");
        auto lib = kesta::core::testing::open_new_library(data / "library.sqlite");
        EXPECT_TRUE(lib.has_value());
        auto w = core::LibraryTesting::writer(**lib);
        // The size and time columns are fillers that do not match the files on disk. gone.jpg is
        // never written, in line with its missing flag.
        EXPECT_TRUE(w->execute_batch(
            "INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, '" + dir.string() +
            "', 'pics', 0);"
            "INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms) "
            "VALUES(1, 1, 'big.jpg', 'big.jpg', 'jpg', 1, 0, 0),"
            "(2, 1, 'gone.jpg', 'gone.jpg', 'jpg', 1, 0, 0),"
            "(3, 1, 'bad.jpg', 'bad.jpg', 'jpg', 1, 0, 0),"
            "(4, 1, 'private.jpg', 'private.jpg', 'jpg', 1, 0, 0);"
            "UPDATE items SET missing = 1 WHERE id = 2;"
            "INSERT INTO vfolders(id, name, created_ms) VALUES(1, 'Private', 0);"
            "INSERT INTO vfolder_items(vfolder_id, item_id) VALUES(1, 4);"
            "INSERT INTO vfolder_locks(vfolder_id, hash) VALUES(1, 'h');"));
    }

    // Pictures are off unless allow_images is set, so it is switched on here.
    Kesta kesta() const {
        KestaOptions o;
        o.data_dir = data.path();
        o.allow_images = true;
        return Kesta(std::move(o));
    }
};

TEST(McpViewImage, ItemsOfTheLibrary) {
    Pictures p;
    Kesta k = p.kesta();
    // On failure the error text stands in for the size, so a failed comparison prints the reason.
    auto size = [&](std::optional<std::uint32_t> side) {
        auto r = view_image(k, 1, side);
        return r ? std::to_string(r->width) + "x" + std::to_string(r->height) : r.error().message();
    };
    EXPECT_EQ(size(std::nullopt), "1024x768");
    // Sides outside the range are clamped, not refused: 100 becomes 256, giving 1500 * 256 / 2000
    // = 192, and 2000 becomes 1568, giving 1176.
    EXPECT_EQ(size(100), "256x192");
    EXPECT_EQ(size(2000), "1568x1176");
    EXPECT_EQ(size(1568), "1568x1176");
    EXPECT_EQ(view_image(k, 2, std::nullopt).error().message(),
              "the original file is offline (drive or NAS not connected)");
    const std::string unreadable = view_image(k, 3, std::nullopt).error().message();
    EXPECT_TRUE(unreadable.starts_with("cannot read this file: ")) << unreadable;
    // A locked item must answer just like the id 99 that does not exist, so the reply does not
    // give away that it is there.
    EXPECT_EQ(view_image(k, 4, std::nullopt).error().message(), "no item 4");
    EXPECT_EQ(view_image(k, 99, std::nullopt).error().message(), "no item 99");
}

} // namespace
