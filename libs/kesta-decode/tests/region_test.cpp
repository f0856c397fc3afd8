// Parts of pictures against the same rectangles of the whole decode: JPEGs with and without
// restart markers, in the chroma layouts cameras write, in all eight orientations; TIFFs of every
// layout the reader opens, in strips and tiles.
#include "../src/region_internal.hpp"
#include "jpeg_support.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/dispatch.hpp"
#include "kesta/decode/generic.hpp"
#include "kesta/decode/jpeg.hpp"
#include "kesta/decode/orient.hpp"
#include "kesta/decode/region.hpp"
#include "kesta/decode/resize.hpp"
#include "raster_support.hpp"
#include "region_support.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace kesta::decode::region_test {
namespace {

using testing::Bytes;
using testing::crop;
namespace fs = std::filesystem;

// The 512-pixel grid over the picture, edge tiles included, and a few rectangles that start and
// end off every block boundary.
std::vector<region::Rect> rects_of(std::uint32_t w, std::uint32_t h) {
    std::vector<region::Rect> out;
    for (std::uint32_t y = 0; y < h; y += 512)
        for (std::uint32_t x = 0; x < w; x += 512)
            out.push_back({x, y, std::min(512u, w - x), std::min(512u, h - y)});
    out.push_back({0, 0, 1, 1});
    out.push_back({w - 1, h - 1, 1, 1});
    out.push_back({17, 131, 301, 277});
    out.push_back({w / 2 - 7, h / 2 - 9, 33, 150});
    out.push_back({0, 0, w, h});
    return out;
}

void expect_parts_equal(const region::Picture& pic, const RgbaImage& whole, const std::string& what) {
    ASSERT_EQ(pic.width(), whole.width) << what;
    ASSERT_EQ(pic.height(), whole.height) << what;
    for (const auto& r : rects_of(whole.width, whole.height)) {
        auto part = pic.read(r);
        ASSERT_TRUE(part) << what << " " << r.x << "," << r.y << " " << r.width << "x" << r.height << ": "
                          << part.error().text();
        EXPECT_TRUE(*part == crop(whole, r))
            << what << ": the part at " << r.x << "," << r.y << " " << r.width << "x" << r.height
            << " differs from the whole decode";
    }
}

// libjpeg's accurate whole decode, turned upright.
RgbaImage whole_jpeg(const Bytes& jpeg, int orientation) {
    auto img = jpeg::decode_scaled(jpeg, 0, jpeg::Scale{1, 1}, false, false, false);
    EXPECT_TRUE(img) << img.error().text();
    return jpeg::apply_orientation(img.value_or(RgbaImage{}), orientation);
}

Bytes with_orientation(const Bytes& jpeg, std::uint16_t orientation) {
    Bytes exif = testing::exif_block(orientation);
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), exif.begin(), exif.end());
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    const std::size_t len = payload.size() + 2;
    out.insert(out.end(), {0xFF, 0xE1, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)});
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// cjpeg over a PPM of `img`, with its own arguments.
Bytes cjpeg(const RgbaImage& img, std::vector<std::string> args, const fs::path& dir) {
    const fs::path ppm = dir / "in.ppm", out = dir / "out.jpg";
    testing::write_ppm(ppm, img);
    args.insert(args.begin(), "cjpeg");
    args.insert(args.end(), {"-outfile", out.string(), ppm.string()});
    auto run = testing::run_tool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return testing::read_bytes(out);
}

struct JpegCase {
    const char* name;
    std::vector<std::string> cjpeg_args;
};

TEST(RegionJpeg, PartsEqualTheWholeDecodeInEveryLayout) {
    TempDir dir("kesta-region");
    // Sides off the 16-pixel blocks, three 512-pixel tiles across, several restart groups down.
    const RgbaImage img = testing::test_image(1310, 1107, 5);
    const std::vector<JpegCase> cases = {
        {"4:2:0 without restart markers", {"-quality", "90"}},
        {"4:2:0 with a marker every MCU row", {"-quality", "90", "-restart", "1"}},
        {"4:2:0 with a marker every 7 MCUs", {"-quality", "90", "-restart", "7B"}},
        {"4:2:2 with a marker every MCU row", {"-quality", "88", "-sample", "2x1", "-restart", "1"}},
        {"4:4:4 with a marker every 3 MCU rows", {"-quality", "95", "-sample", "1x1", "-restart", "3"}},
        {"4:4:0, optimised tables, no markers", {"-sample", "1x2", "-optimize"}},
        {"grey with a marker every MCU row", {"-grayscale", "-restart", "1"}},
    };
    for (const auto& c : cases) {
        const Bytes jpeg = cjpeg(img, c.cjpeg_args, dir.path());
        const fs::path file = dir / "pic.jpg";
        testing::write_bytes(file, jpeg);
        auto pic = region::open(file.string());
        ASSERT_TRUE(pic) << c.name << ": " << pic.error().text();
        expect_parts_equal(**pic, whole_jpeg(jpeg, 1), c.name);
    }
}

// Without restart markers a decoder is kept where a part ended and the next part of the same
// columns below goes on from it: parts read down with gaps, back up, and from several threads at
// once over the same columns (so decoders are taken, parked and passed by) are still the whole
// decode's pixels.
TEST(RegionJpeg, PartsReadOnwardFromAStoppedDecoderEqualTheWholeDecode) {
    TempDir dir("kesta-region");
    const RgbaImage img = testing::test_image(1310, 1107, 7);
    const std::vector<JpegCase> cases = {
        {"4:2:0 without restart markers", {"-quality", "90"}},
        {"4:2:2 without restart markers", {"-quality", "88", "-sample", "2x1"}},
        {"4:4:0, optimised tables, no markers", {"-sample", "1x2", "-optimize"}},
    };
    for (const auto& c : cases) {
        const Bytes jpeg = cjpeg(img, c.cjpeg_args, dir.path());
        const fs::path file = dir / "pic.jpg";
        testing::write_bytes(file, jpeg);
        auto pic = region::open(file.string());
        ASSERT_TRUE(pic) << c.name << ": " << pic.error().text();
        const RgbaImage whole = whole_jpeg(jpeg, 1);
        // Per column of tiles: down with a gap, rows off the blocks, back up to the top, onward.
        auto sequence = [&](std::uint32_t x) {
            const std::uint32_t w = std::min(512u, whole.width - x);
            return std::vector<region::Rect>{{x, 0, w, 512},   {x, 1024, w, 83}, {x, 3, w, 40},
                                             {x, 517, w, 61},  {x, 600, w, 424}, {x, 1020, w, 4},
                                             {x, 512, w, 512}, {x, 1100, w, 7},  {x + 1, 200, w - 1, 9}};
        };
        std::vector<std::string> wrong[6];
        std::vector<std::thread> readers;
        for (std::size_t t = 0; t < 6; ++t)
            readers.emplace_back([&, t] {
                for (const auto& r : sequence(static_cast<std::uint32_t>(t % 3) * 512)) {
                    auto part = (*pic)->read(r);
                    if (!part || !(*part == crop(whole, r)))
                        wrong[t].push_back(fmt::format("{},{} {}x{}{}", r.x, r.y, r.width, r.height,
                                                       part ? "" : ": " + part.error().text()));
                }
            });
        for (auto& th : readers)
            th.join();
        for (const auto& w : wrong)
            EXPECT_TRUE(w.empty()) << c.name << ": parts unlike the whole decode: "
                                   << fmt::format("{}", fmt::join(w, "; "));
    }
}

// A smooth picture with a few flat squares: optimised tables of it hold only the few DC
// categories it uses, so the predictors' values cannot all be reached in one step.
RgbaImage smooth_image(std::uint32_t w, std::uint32_t h) {
    RgbaImage img;
    img.width = w;
    img.height = h;
    img.pixels.resize(img.byte_size());
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.pixels.data() + (std::size_t{y} * w + x) * 4;
            const bool square = (x / 160 + y / 160) % 5 == 0;
            p[0] = square ? 250 : static_cast<std::uint8_t>(40 + x * 150 / w);
            p[1] = square ? 20 : static_cast<std::uint8_t>(60 + y * 120 / h);
            p[2] = static_cast<std::uint8_t>(90 + (x + y) * 60 / (w + h));
            p[3] = 255;
        }
    return img;
}

// Without restart markers a part is entered at the entropy coder's recorded state at the iMCU row
// above it, so the rows above are never entropy decoded, in every layout; the pixels stay the
// whole decode's.
TEST(RegionJpeg, PartsWithoutMarkersAreEnteredAtTheirRowInEveryLayout) {
    TempDir dir("kesta-region");
    struct Case {
        const char* name;
        RgbaImage img;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"4:4:4", testing::test_image(1310, 1107, 11), {"-quality", "95", "-sample", "1x1"}},
        {"4:2:0", testing::test_image(1310, 1107, 12), {"-quality", "90"}},
        {"4:2:2", testing::test_image(1310, 1107, 13), {"-quality", "88", "-sample", "2x1"}},
        {"grey", testing::test_image(1310, 1107, 14), {"-grayscale"}},
        {"4:2:0 sides off the MCU", testing::test_image(1003, 1041, 15), {"-quality", "92"}},
        {"4:4:0 optimised", testing::test_image(1031, 1100, 16), {"-sample", "1x2", "-optimize"}},
        {"4:2:0 optimised, few DC categories", smooth_image(1310, 1107), {"-quality", "75", "-optimize"}},
    };
    for (const auto& c : cases) {
        const Bytes jpeg = cjpeg(c.img, c.args, dir.path());
        const fs::path file = dir / "pic.jpg";
        testing::write_bytes(file, jpeg);
        const RgbaImage whole = whole_jpeg(jpeg, 1);
        {
            auto pic = region::open(file.string());
            ASSERT_TRUE(pic) << c.name << ": " << pic.error().text();
            (*pic)->prepare();
            expect_parts_equal(**pic, whole, c.name);
        }
        // A fresh picture's part at the bottom right passes over at most the row of MCUs the
        // entry starts with and the margin above the part, never the rows above.
        auto pic = region::open(file.string());
        ASSERT_TRUE(pic) << c.name << ": " << pic.error().text();
        (*pic)->prepare();
        const region::Rect r{whole.width - 300, whole.height - 200, 300, 200};
        const std::uint64_t before = region::detail::rows_passed_over();
        auto part = (*pic)->read(r);
        ASSERT_TRUE(part) << c.name << ": " << part.error().text();
        EXPECT_TRUE(*part == crop(whole, r)) << c.name;
        EXPECT_LE(region::detail::rows_passed_over() - before, 32u) << c.name << ": rows above were decoded";
    }
}

// The restart index found in parts at once equals the one found in one pass, wherever the parts
// cut the data (through a marker's fill bytes, between FF and its code, inside stuffed bytes);
// markers out of order, or missing, give no index.
TEST(RegionJpeg, RestartIndexInPartsIsTheWholeScans) {
    Bytes jpeg = testing::make_jpeg(testing::test_image(700, 500, 6), 95, 1);
    // Long runs of fill bytes before every marker (any count may precede one), so that the cuts
    // below fall inside markers too.
    for (std::size_t at = jpeg.size() - 3; at > 700; --at)
        if (jpeg[at] == 0xFF && jpeg[at + 1] >= 0xD0 && jpeg[at + 1] <= 0xD7)
            jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), 600, 0xFF);
    auto read = [&jpeg](const Bytes& b) -> region::detail::ReadFn {
        return [&b](std::uint8_t* out, std::size_t n, std::uint64_t at) -> Result<std::size_t, DecodeError> {
            const std::size_t got = at >= b.size() ? 0 : std::min<std::size_t>(n, b.size() - at);
            std::memcpy(out, b.data() + at, got);
            return got;
        };
    };
    auto layout = region::detail::read_jpeg_layout(read(jpeg));
    ASSERT_TRUE(layout) << layout.error().text();
    auto whole = region::detail::index_restarts(read(jpeg), *layout, jpeg.size(), UINT64_MAX).value();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->after.size(), 500u / 16);
    // Two to eight parts; at least one of the cuts falls inside a marker.
    const std::uint64_t rest = jpeg.size() - layout->scan_start;
    int inside = 0;
    for (std::uint64_t n = 2; n <= 8; ++n) {
        for (std::uint64_t k = 1; k < n; ++k) {
            const std::uint64_t cut = layout->scan_start + rest * k / n;
            for (std::size_t m = 0; m < whole->ff.size(); ++m)
                inside += cut > whole->ff[m] && cut < whole->after[m];
        }
        auto parts = region::detail::index_restarts(read(jpeg), *layout, jpeg.size(), rest / n).value();
        ASSERT_TRUE(parts) << n;
        EXPECT_EQ(parts->after, whole->after) << n;
        EXPECT_EQ(parts->ff, whole->ff) << n;
        EXPECT_EQ(parts->eoi, whole->eoi) << n;
    }
    EXPECT_GT(inside, 0) << "no cut fell inside a marker: the fixture no longer tests that";
    Bytes swapped = jpeg;
    // The codes of the fourth and fifth markers, each the byte before its interval.
    std::swap(swapped[whole->after[3] - 1], swapped[whole->after[4] - 1]);
    EXPECT_FALSE(region::detail::index_restarts(read(swapped), *layout, swapped.size(), rest / 5).value());
    Bytes cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(whole->ff[10]));
    EXPECT_FALSE(region::detail::index_restarts(read(cut), *layout, cut.size(), rest / 5).value());
}

TEST(RegionJpeg, PartsAreUprightInEveryOrientation) {
    TempDir dir("kesta-region");
    const Bytes plain = testing::make_jpeg(testing::test_image(1100, 700, 9), 90, 1);
    for (std::uint16_t o = 1; o <= 8; ++o) {
        const Bytes jpeg = with_orientation(plain, o);
        const fs::path file = dir / "turned.jpg";
        testing::write_bytes(file, jpeg);
        auto pic = region::open(file.string());
        ASSERT_TRUE(pic) << pic.error().text();
        EXPECT_EQ((*pic)->orientation(), o);
        expect_parts_equal(**pic, whole_jpeg(jpeg, o), "orientation " + std::to_string(o));
    }
}

TEST(RegionJpeg, RefusesWhatItCannotEnterAndFailsOnAFileCutShort) {
    TempDir dir("kesta-region");
    const RgbaImage img = testing::test_image(600, 400, 3);
    const fs::path file = dir / "p.jpg";

    testing::write_bytes(file, cjpeg(img, {"-progressive"}, dir.path()));
    auto progressive = region::open(file.string());
    ASSERT_FALSE(progressive);
    EXPECT_EQ(progressive.error(), DecodeError::unsupported("region: progressive JPEG"));

    testing::write_bytes(file, Bytes{0xFF, 0xD8, 0xFF, 0xDA, 0x00});
    auto broken = region::open(file.string());
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().kind(), DecodeErrorKind::Io);

    EXPECT_EQ(region::open((dir / "missing.jpg").string()).error().kind(), DecodeErrorKind::Io);

    // Indexed whole, then cut short under the open picture: the bottom rows' read is an I/O error.
    const Bytes jpeg = testing::make_jpeg(testing::test_image(1200, 1200, 4), 90, 1);
    testing::write_bytes(file, jpeg);
    auto pic = region::open(file.string());
    ASSERT_TRUE(pic) << pic.error().text();
    fs::resize_file(file, jpeg.size() / 2);
    auto part = (*pic)->read({0, 1100, 100, 100});
    ASSERT_FALSE(part);
    EXPECT_TRUE(part.error().is_io()) << part.error().text();

    // The same without restart markers, walked first: the rows entered from the walk's points.
    const Bytes plain = testing::make_jpeg(testing::test_image(1200, 1200, 4), 90, 0);
    const fs::path plain_file = dir / "plain.jpg";
    testing::write_bytes(plain_file, plain);
    auto walked = region::open(plain_file.string());
    ASSERT_TRUE(walked) << walked.error().text();
    (*walked)->prepare();
    fs::resize_file(plain_file, plain.size() / 2);
    auto cut_part = (*walked)->read({0, 1100, 100, 100});
    ASSERT_FALSE(cut_part);
    EXPECT_TRUE(cut_part.error().is_io()) << cut_part.error().text();

    EXPECT_EQ((*pic)->read({1100, 0, 101, 10}).error(), DecodeError::decode("region: outside the picture"));
    EXPECT_EQ((*pic)->read({0, 0, 0, 10}).error(), DecodeError::decode("region: outside the picture"));
}

// A TIFF of `spp` samples of `bps` bits from the image's channels (16-bit samples spread over the
// whole range so that both of their bytes vary), in strips of `rows` or tiles of `tile`.
struct TiffSpec {
    const char* name;
    std::uint16_t bps = 8;
    std::uint16_t spp = 3;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::optional<std::uint16_t> extra = std::nullopt;
    std::uint32_t rows = 16;
    std::uint32_t tile = 0;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t orientation = 1;
};

void write_tiff(const fs::path& p, const RgbaImage& img, const TiffSpec& s) {
    TIFF* t = TIFFOpen(p.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, img.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, img.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bps);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(t, TIFFTAG_ORIENTATION, s.orientation);
    if (s.extra)
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &*s.extra);
    const std::size_t bytes = s.bps / 8;
    auto sample = [&](std::uint32_t x, std::uint32_t y, int c, std::uint8_t* out) {
        const std::uint8_t* p = img.pixels.data() + (std::size_t{y} * img.width + x) * 4;
        const std::uint8_t v = p[c];
        if (bytes == 1) {
            *out = v;
        } else {
            const auto wide = static_cast<std::uint16_t>(v << 8 | ((x * 37 + y * 11 + c * 5) & 0xFF));
            std::memcpy(out, &wide, 2);
        }
    };
    if (s.tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, s.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, s.tile);
        std::vector<std::uint8_t> buf(std::size_t{s.tile} * s.tile * s.spp * bytes);
        for (std::uint32_t ty = 0; ty < img.height; ty += s.tile)
            for (std::uint32_t tx = 0; tx < img.width; tx += s.tile) {
                std::fill(buf.begin(), buf.end(), 0);
                for (std::uint32_t y = ty; y < std::min(img.height, ty + s.tile); ++y)
                    for (std::uint32_t x = tx; x < std::min(img.width, tx + s.tile); ++x)
                        for (int c = 0; c < s.spp; ++c)
                            sample(x, y, c,
                                   buf.data() +
                                       ((std::size_t{y - ty} * s.tile + (x - tx)) * s.spp + c) * bytes);
                ASSERT_GE(TIFFWriteTile(t, buf.data(), tx, ty, 0, 0), 0);
            }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.rows);
        std::vector<std::uint8_t> row(std::size_t{img.width} * s.spp * bytes);
        for (std::uint32_t y = 0; y < img.height; ++y) {
            for (std::uint32_t x = 0; x < img.width; ++x)
                for (int c = 0; c < s.spp; ++c)
                    sample(x, y, c, row.data() + (std::size_t{x} * s.spp + c) * bytes);
            ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
        }
    }
    TIFFClose(t);
}

TEST(RegionTiff, PartsEqualTheWholeDecodeInEveryLayoutOpened) {
    TempDir dir("kesta-region");
    RgbaImage img = testing::test_image(1100, 913, 7);
    // Transparent, half-transparent and opaque pixels, so alpha's arithmetic shows.
    for (std::size_t i = 3; i < img.pixels.size(); i += 4 * 7)
        img.pixels[i] = static_cast<std::uint8_t>((i / 4) % 3 == 0 ? 0 : (i / 4) % 3 == 1 ? 128 : 255);
    const std::vector<TiffSpec> cases = {
        {.name = "8-bit RGB in strips"},
        {.name = "16-bit RGB in LZW strips", .bps = 16, .rows = 7, .compression = COMPRESSION_LZW},
        {.name = "16-bit RGB in Deflate tiles",
         .bps = 16,
         .tile = 256,
         .compression = COMPRESSION_ADOBE_DEFLATE},
        {.name = "16-bit RGB in one uncompressed strip", .bps = 16, .rows = 913},
        {.name = "8-bit RGB, unassociated alpha", .spp = 4, .extra = EXTRASAMPLE_UNASSALPHA, .tile = 128},
        {.name = "16-bit RGB, unassociated alpha", .bps = 16, .spp = 4, .extra = EXTRASAMPLE_UNASSALPHA},
        {.name = "16-bit RGB, associated alpha",
         .bps = 16,
         .spp = 4,
         .extra = EXTRASAMPLE_ASSOCALPHA,
         .rows = 3},
        {.name = "8-bit RGB and a sample of no meaning", .spp = 4, .extra = EXTRASAMPLE_UNSPECIFIED},
        {.name = "8-bit grey", .spp = 1, .photometric = PHOTOMETRIC_MINISBLACK, .rows = 5},
        {.name = "16-bit grey in strips",
         .bps = 16,
         .spp = 1,
         .photometric = PHOTOMETRIC_MINISBLACK,
         .rows = 64},
        {.name = "16-bit RGB turned a quarter", .bps = 16, .rows = 32, .orientation = 6},
        {.name = "8-bit RGB mirrored and turned", .tile = 256, .orientation = 7},
    };
    for (const auto& c : cases) {
        const fs::path file = dir / "pic.tif";
        write_tiff(file, img, c);
        auto whole = decode_generic(file.string());
        ASSERT_TRUE(whole) << c.name << ": " << whole.error().text();
        auto pic = region::open(file.string());
        ASSERT_TRUE(pic) << c.name << ": " << pic.error().text();
        expect_parts_equal(**pic, whole->image, c.name);
    }
}

TEST(RegionTiff, RefusesLayoutsItDoesNotConvert) {
    TempDir dir("kesta-region");
    const RgbaImage img = testing::test_image(64, 48, 2);
    const std::vector<TiffSpec> cases = {
        {.name = "grey with alpha",
         .spp = 2,
         .photometric = PHOTOMETRIC_MINISBLACK,
         .extra = EXTRASAMPLE_ASSOCALPHA},
        {.name = "white is zero", .spp = 1, .photometric = PHOTOMETRIC_MINISWHITE},
        {.name = "16-bit grey in tiles",
         .bps = 16,
         .spp = 1,
         .photometric = PHOTOMETRIC_MINISBLACK,
         .tile = 64},
    };
    for (const auto& c : cases) {
        const fs::path file = dir / "pic.tif";
        write_tiff(file, img, c);
        auto pic = region::open(file.string());
        ASSERT_FALSE(pic) << c.name;
        EXPECT_EQ(pic.error().kind(), DecodeErrorKind::Unsupported) << c.name << ": " << pic.error().text();
    }
    const fs::path png = dir / "pic.png";
    testing::write_bytes(png, testing::make_png(testing::rgb_png(img)));
    EXPECT_EQ(region::open(png.string()).error(), DecodeError::unsupported("region: not a JPEG or TIFF"));
}

TEST(RegionReduced, IsTheMeanOfEachSquareReadBandByBand) {
    TempDir dir("kesta-region");
    const RgbaImage img = testing::test_image(1000, 701, 11);
    const fs::path file = dir / "pic.tif";
    write_tiff(file, img, {.name = "8-bit RGB", .rows = 9, .orientation = 8});
    auto pic = region::open(file.string());
    ASSERT_TRUE(pic);
    auto whole = decode_generic(file.string());
    ASSERT_TRUE(whole);
    // Upright 701 x 1000: a factor of 3 keeps the long side at 333 or more.
    auto small = region::reduced(**pic, 333);
    ASSERT_TRUE(small) << small.error().text();
    ASSERT_EQ(small->width, 234u);
    ASSERT_EQ(small->height, 334u);
    const RgbaImage& w = whole->image;
    for (std::uint32_t oy = 0; oy < small->height; ++oy)
        for (std::uint32_t ox = 0; ox < small->width; ++ox)
            for (int c = 0; c < 3; ++c) {
                std::uint32_t sum = 0, n = 0;
                for (std::uint32_t y = oy * 3; y < std::min(w.height, oy * 3 + 3); ++y)
                    for (std::uint32_t x = ox * 3; x < std::min(w.width, ox * 3 + 3); ++x, ++n)
                        sum += w.pixels[(std::size_t{y} * w.width + x) * 4 + c];
                ASSERT_EQ(small->pixels[(std::size_t{oy} * small->width + ox) * 4 + c], (sum + n / 2) / n)
                    << ox << "," << oy << " channel " << c;
            }
    auto same = region::reduced(**pic, 1000);
    ASSERT_TRUE(same);
    EXPECT_TRUE(*same == whole->image);
}

// Past 40 MP a TIFF's preview is read in bands and shrunk on the way: the same picture as the
// whole decode resized, to within the two filters' difference, upright.
TEST(RegionReduced, LargeTiffPreviewsAreTheWholePictureResized) {
    TempDir dir("kesta-region");
    const RgbaImage img = testing::test_image(6400, 6300, 13, 0);
    const fs::path file = dir / "large.tif";
    write_tiff(
        file, img,
        {.name = "40-MP grey", .spp = 1, .photometric = PHOTOMETRIC_MINISBLACK, .rows = 8, .orientation = 6});
    auto preview = decode_preview(file.string(), 1000, PreviewMode::Pixels);
    ASSERT_TRUE(preview) << preview.error().text();
    auto whole = decode_generic(file.string());
    ASSERT_TRUE(whole);
    auto resized = jpeg::resize(std::move(whole->image), 1000);
    ASSERT_TRUE(resized);
    ASSERT_EQ(preview->rgba->width, resized->width);
    ASSERT_EQ(preview->rgba->height, resized->height);
    EXPECT_EQ(preview->rgba->height, 1000u);
    std::uint64_t diff = 0;
    for (std::size_t i = 0; i < resized->pixels.size(); i += 4)
        diff += static_cast<std::uint64_t>(std::abs(preview->rgba->pixels[i] - resized->pixels[i]));
    EXPECT_LT(static_cast<double>(diff) / (resized->width * resized->height), 1.5);
}

} // namespace
} // namespace kesta::decode::region_test
