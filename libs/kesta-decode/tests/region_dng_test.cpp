// Parts of DNGs against the same rectangles of the whole fast development, over the layouts the
// region reader opens (strips, tiles, lossless JPEG tiles, either byte order, crops and active
// areas with odd sides, orientations, vignettes), the stored blocks a part reads, what it
// declines, and the tile store's choice by the mosaic's samples.
#include "../src/region_internal.hpp"
#include "dng_writer.hpp"
#include "jpeg_support.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/codec.hpp"
#include "kesta/decode/dng.hpp"
#include "kesta/decode/meta.hpp"
#include "kesta/decode/region.hpp"
#include "kesta/decode/source.hpp"
#include "kesta/decode/tiles.hpp"
#include "region_support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kesta::decode::region_dng_test {
namespace {

using testing::crop;
using testing::png_pixels;
using testing::write_bytes;
namespace fs = std::filesystem;
using testing::DngOptions;
using testing::make_dng;

// Gives the reference that parts are compared with. A function returning a value cannot use
// ASSERT, so a failed development is reported here and an empty image is handed on, which the
// callers' size checks then catch.
RgbaImage whole_development(const std::vector<std::uint8_t>& bytes) {
    auto whole = dng::try_fast_path(Source::from_bytes(bytes));
    EXPECT_TRUE(whole) << whole.error().text();
    return whole.value_or(RgbaImage{});
}

// A colourful mosaic larger than one tile of the viewer's grid.
DngOptions base(std::uint32_t w = 1101, std::uint32_t h = 1203) {
    // Both default sides are odd, which leaves the 2 x 2 mosaic cells cut at the right and bottom
    // edges, and half of either is above 512, so the development spans two steps of the 512-pixel
    // grid each way.
    DngOptions o;
    o.width = w;
    o.height = h;
    o.black = {512, 520, 515, 530};
    // One black level for each place in the 2 x 2 repeat. The two fields go together, so a case
    // that clears one has to clear the other.
    o.black_repeat = std::array<std::uint16_t, 2>{2, 2};
    o.white = 60000;
    o.neutral = std::array<double, 3>{0.5, 1.0, 0.8};
    o.color_matrix1 = std::array<double, 9>{0.7, -0.1, -0.05, -0.4, 1.2, 0.2, -0.1, 0.2, 0.6};
    o.illuminant1 = 21;
    o.baseline_exposure = 0.25;
    return o;
}

TEST(RegionDng, PartsEqualTheWholeDevelopmentInEveryLayout) {
    TempDir dir("kesta-region-dng");
    struct Case {
        const char* name;
        std::function<void(DngOptions&)> set;
    };
    const std::vector<Case> cases = {{"strips of 16 rows", [](DngOptions& o) { o.rows_per_strip = 16; }},
                                     {"big-endian strips of 7 rows",
                                      [](DngOptions& o) {
                                          // An odd number of rows cuts the 2 x 2 mosaic cells
                                          // between strips, so a developed row may need samples
                                          // from two of them.
                                          o.rows_per_strip = 7;
                                          o.little_endian = false;
                                      }},
                                     {"tiles of 128 cut by both edges",
                                      [](DngOptions& o) {
                                          // 1101 = 8 x 128 + 77 and 1203 = 9 x 128 + 51, so the
                                          // last column and the last row of tiles are only partly
                                          // filled with picture.
                                          o.tile_width = 128;
                                          o.tile_height = 128;
                                      }},
                                     {"lossless JPEG tiles of 256x96",
                                      [](DngOptions& o) {
                                          o.compression = 7;
                                          o.tile_width = 256;
                                          o.tile_height = 96;
                                      }},
                                     {"lossless JPEG strips, 14 bits",
                                      [](DngOptions& o) {
                                          o.compression = 7;
                                          // Fourteen bits end at 16383, so the white level of
                                          // 60000 from base() does not fit; white, black levels
                                          // and mosaic are all replaced together.
                                          o.bits = 14;
                                          o.white = 16000;
                                          o.black = {};
                                          o.black_repeat.reset();
                                          o.rows_per_strip = 64;
                                          o.mosaic = testing::ramp_mosaic(o.width, o.height, 16383);
                                      }},
                                     {"odd active area and crop in tiles",
                                      [](DngOptions& o) {
                                          o.tile_width = 160;
                                          o.tile_height = 80;
                                          // The order is top, left, bottom, right: 1198 rows by
                                          // 1093 columns from an odd row and column. The crop's
                                          // origin, x first, counts from there, and 7 + 1051 and 9
                                          // + 1133 stay inside.
                                          o.active_area = std::array<std::uint32_t, 4>{3, 5, 1201, 1098};
                                          o.crop_origin = std::array<double, 2>{7, 9};
                                          o.crop_size = std::array<double, 2>{1051, 1133};
                                      }},
                                     {"vignette in strips",
                                      [](DngOptions& o) {
                                          o.rows_per_strip = 32;
                                          // The centre given by the last two numbers is off the
                                          // middle, and the gain depends on the distance from it,
                                          // so a part has to use positions in the whole picture,
                                          // not in itself.
                                          o.vignette =
                                              std::array<double, 7>{0.4, -0.2, 0.1, 0, 0, 0.45, 0.55};
                                      }},
                                     {"orientation 6 in tiles",
                                      [](DngOptions& o) {
                                          o.tile_width = 128;
                                          o.tile_height = 64;
                                          // Orientation 6 swaps the sides, so a rectangle asked
                                          // for in the upright picture has to be turned back
                                          // before the tiles under it are known.
                                          o.orientation = 6;
                                      }},
                                     {"orientation 3 in strips",
                                      [](DngOptions& o) {
                                          o.rows_per_strip = 50;
                                          o.orientation = 3;
                                      }},
                                     {"orientation 8 with a crop",
                                      [](DngOptions& o) {
                                          o.rows_per_strip = 40;
                                          o.orientation = 8;
                                          o.crop_origin = std::array<double, 2>{2, 4};
                                          o.crop_size = std::array<double, 2>{1033, 1101};
                                      }},
                                     {"CFA in a SubIFD behind a preview", [](DngOptions& o) {
                                          o.rows_per_strip = 24;
                                          o.cfa_subifd = 1;
                                      }}};
    for (const auto& c : cases) {
        DngOptions o = base();
        c.set(o);
        const auto bytes = make_dng(o);
        const fs::path file = dir / "shot.dng";
        write_bytes(file, bytes);
        const RgbaImage whole = whole_development(bytes);
        auto pic = region::open(file.string());
        ASSERT_TRUE(pic) << c.name << ": " << pic.error().text();
        ASSERT_EQ((*pic)->width(), whole.width) << c.name;
        ASSERT_EQ((*pic)->height(), whole.height) << c.name;
        // whole_pixels counts the samples of the stored mosaic, not the developed pixels, and
        // takes no notice of active area or crop.
        EXPECT_EQ((*pic)->whole_pixels(), std::uint64_t{o.width} * o.height) << c.name;
        const std::uint32_t w = whole.width, h = whole.height;
        std::vector<region::Rect> rects;
        for (std::uint32_t y = 0; y < h; y += 512)
            for (std::uint32_t x = 0; x < w; x += 512)
                rects.push_back({x, y, std::min(512u, w - x), std::min(512u, h - y)});
        // Beyond the grid come one pixel in two opposite corners, a narrow band down to the right
        // and bottom edges, a rectangle on odd coordinates that lines up with no tile, and the
        // whole picture in one read.
        rects.push_back({0, 0, 1, 1});
        rects.push_back({w - 1, h - 1, 1, 1});
        rects.push_back({w - 37, 3, 37, h - 3});
        rects.push_back({17, 131, 301, 277});
        rects.push_back({0, 0, w, h});
        for (const auto& r : rects) {
            auto part = (*pic)->read(r);
            ASSERT_TRUE(part) << c.name << ": " << part.error().text();
            // EXPECT_TRUE on a comparison, instead of EXPECT_EQ, keeps a mismatch from printing
            // whole images.
            EXPECT_TRUE(*part == crop(whole, r))
                << c.name << ": the part at " << r.x << "," << r.y << " " << r.width << "x" << r.height
                << " differs from the whole development";
        }
    }
}

TEST(RegionDng, APartReadsOnlyTheStoredBlocksUnderIt) {
    TempDir dir("kesta-region-dng");
    // 1024 x 768 samples make 8 x 6 tiles and develop to 512 x 384 pixels.
    DngOptions o = base(1024, 768);
    o.compression = 7;
    o.tile_width = 128;
    o.tile_height = 128;
    const fs::path file = dir / "tiled.dng";
    write_bytes(file, make_dng(o));
    auto pic = region::open(file.string());
    ASSERT_TRUE(pic) << pic.error().text();
    // A part and the number of tiles it may read. Pixels 60 to 69 cross the boundary at 64 both
    // ways and touch four tiles; rows 100 to 119 lie within the second row of tiles and span its
    // eight columns. A rectangle that fills one tile exactly must not read a neighbour.
    struct Ask {
        region::Rect r;
        std::uint64_t blocks;
    };
    // Developed pixels are half the mosaic's samples on each side: 64 pixels a tile.
    for (const Ask& a : {Ask{{0, 0, 64, 64}, 1}, Ask{{60, 60, 10, 10}, 4}, Ask{{448, 320, 64, 64}, 1},
                         Ask{{0, 100, 512, 20}, 8}}) {
        // The counter runs on from read to read, so what counts is the difference around this one.
        const std::uint64_t before = region::detail::dng_blocks_read();
        ASSERT_TRUE((*pic)->read(a.r));
        EXPECT_EQ(region::detail::dng_blocks_read() - before, a.blocks)
            << a.r.x << "," << a.r.y << " " << a.r.width << "x" << a.r.height;
    }

    // Strips: the rows under a part only.
    DngOptions s = base(1024, 768);
    s.rows_per_strip = 32;
    write_bytes(file, make_dng(s));
    pic = region::open(file.string());
    ASSERT_TRUE(pic) << pic.error().text();
    const std::uint64_t before = region::detail::dng_blocks_read();
    // A strip of 32 rows holds 16 developed ones. Rows 32 to 47 are mosaic rows 64 to 95, which is
    // the third strip alone.
    ASSERT_TRUE((*pic)->read({100, 32, 300, 16}));
    EXPECT_EQ(region::detail::dng_blocks_read() - before, 1u);
}

TEST(RegionDng, DeclinesWhatTheFastDevelopmentDeclinesAndFailsOnACutFile) {
    TempDir dir("kesta-region-dng");
    const fs::path file = dir / "shot.dng";
    DngOptions linear = base(256, 256);
    // The hook changes the CFA's IFD before the file is written: tag 50712 is a linearization
    // table, which region::open has to turn down.
    linear.edit = [](const testing::TiffWriter&, std::vector<testing::TiffEntry>& cfa,
                     std::vector<testing::TiffEntry>&) {
        testing::set_tag(cfa, testing::dng_detail::make(50712, 3, {0, 1, 2}, true));
    };
    write_bytes(file, make_dng(linear));
    auto pic = region::open(file.string());
    ASSERT_FALSE(pic);
    EXPECT_TRUE(pic.error().kind() == DecodeError::unsupported("").kind()) << pic.error().text();

    // A DNG in one strip is developed whole, never read for a part.
    DngOptions one = base(4200, 4100);
    // 4200 x 4100 is 17.2 million samples in a single block, which even the smallest part would
    // have to read.
    write_bytes(file, make_dng(one));
    pic = region::open(file.string());
    ASSERT_FALSE(pic);
    EXPECT_EQ(pic.error(), DecodeError::unsupported("region: DNG strips or tiles too large"));

    DngOptions tiled = base(512, 512);
    tiled.tile_width = 128;
    tiled.tile_height = 128;
    const auto bytes = make_dng(tiled);
    write_bytes(file, bytes);
    pic = region::open(file.string());
    ASSERT_TRUE(pic) << pic.error().text();
    // The file loses its pixel data after it was opened.
    fs::resize_file(file, 4096);
    // Opening has already read the tags, so only the read of pixels can notice the loss. The part
    // covers samples 400 to 499 each way, in the last of the 4 x 4 tiles, and the shortfall has to
    // come back as an I/O error, not as a picture with gaps.
    auto part = (*pic)->read({200, 200, 50, 50});
    ASSERT_FALSE(part);
    EXPECT_TRUE(part.error().is_io()) << part.error().text();
}

TEST(TileStore, ADngIsTiledByItsMosaicsSamplesInTilesOfItsDevelopment) {
    TempDir dir("kesta-tiles-dng");
    DngOptions o = base(1500, 1100);
    o.tile_width = 256;
    o.tile_height = 256;
    o.orientation = 6;
    const auto bytes = make_dng(o);
    const fs::path file = dir / "shot.dng";
    write_bytes(file, bytes);
    const RgbaImage whole = whole_development(bytes);
    ASSERT_EQ(whole.width, 550u);
    ASSERT_EQ(whole.height, 750u);

    // Between the developed picture's pixels and the mosaic's samples: the mosaic decides.
    TileStore::Limits limits;
    // The development has 412,500 pixels and the mosaic 1,650,000 samples, so a limit of a million
    // tiles the file only if the samples are counted.
    limits.tiled_pixels = 1'000'000;
    TileStore store(limits);
    for (std::uint32_t row = 0; row < 2; ++row)
        for (std::uint32_t col = 0; col < 2; ++col) {
            auto png = store.tile(file.string(), col, row);
            ASSERT_TRUE(png) << png.error().text();
            const region::Rect r{col * kTileSide, row * kTileSide,
                                 std::min(kTileSide, whole.width - col * kTileSide),
                                 std::min(kTileSide, whole.height - row * kTileSide)};
            EXPECT_TRUE(png_pixels(*png) == crop(whole, r)) << col << "," << row;
        }
    EXPECT_EQ(store.tile(file.string(), 2, 0).error(), DecodeError::decode("tiles: no such tile"));

    // A file needs more samples than tiled_pixels to be tiled: with the limit at exactly 1500 x
    // 1100 the store has to decline it.
    limits.tiled_pixels = std::uint64_t{o.width} * o.height;
    TileStore whole_store(limits);
    EXPECT_EQ(whole_store.tile(file.string(), 0, 0).error(), DecodeError::unsupported("tiles: not tiled"));
}

// The viewer asks for the tiles of the size the library stores for the file, halved: a DNG with an
// active area but no crop size stores its whole mosaic, which its development does not cover.
// Every tile of that grid is answered from the file, the development where it reaches and white
// past it, none falling back to the whole picture.
TEST(TileStore, ADngWithAnActiveAreaButNoCropAnswersEveryTileTheViewerAsksFor) {
    TempDir dir("kesta-tiles-dng");
    DngOptions o = base(1044, 1100);
    o.tile_width = 256;
    o.tile_height = 256;
    // Top 6, left 10, bottom 1094, right 1034 make 1024 x 1088 samples, developed to 512 x 544,
    // while the stored 1044 x 1100 halves to 522 x 550. Ten columns and six rows of the grid thus
    // lie past the development.
    o.active_area = std::array<std::uint32_t, 4>{6, 10, 1094, 1034};
    const auto bytes = make_dng(o);
    const fs::path file = dir / "shot.dng";
    write_bytes(file, bytes);
    const RgbaImage whole = whole_development(bytes);
    ASSERT_EQ(whole.width, 512u);
    ASSERT_EQ(whole.height, 544u);
    auto meta = read_meta(file.string());
    ASSERT_TRUE(meta) << meta.error().text();
    const std::uint32_t fw = meta->width / 2, fh = meta->height / 2;
    ASSERT_EQ(fw, 522u) << "the stored size is the mosaic's";

    TileStore::Limits limits;
    // Low enough that either count, developed pixels or samples, would tile the file, so the limit
    // does not decide anything here.
    limits.tiled_pixels = 100'000;
    TileStore store(limits);
    for (std::uint32_t row = 0; row < 2; ++row)
        for (std::uint32_t col = 0; col < 2; ++col) {
            SCOPED_TRACE(fmt::format("tile {}-{}", col, row));
            auto png = store.tile(file.string(), col, row);
            ASSERT_TRUE(png) << png.error().text();
            const RgbaImage got = png_pixels(*png);
            ASSERT_EQ(got.width, std::min(kTileSide, fw - col * kTileSide));
            ASSERT_EQ(got.height, std::min(kTileSide, fh - row * kTileSide));
            for (std::uint32_t y = 0; y < got.height; ++y)
                for (std::uint32_t x = 0; x < got.width; ++x) {
                    // The position in the whole grid tells whether the pixel lies on the
                    // development or in the white margin.
                    const std::uint32_t px = col * kTileSide + x, py = row * kTileSide + y;
                    const std::uint8_t* g = got.pixels.data() + (std::size_t{y} * got.width + x) * 4;
                    if (px < whole.width && py < whole.height) {
                        const std::uint8_t* w =
                            whole.pixels.data() + (std::size_t{py} * whole.width + px) * 4;
                        // Only the three colour bytes are compared and alpha is left out. ASSERT
                        // ends the test at the first wrong pixel instead of reporting thousands.
                        ASSERT_TRUE(std::memcmp(g, w, 3) == 0) << px << "," << py;
                    } else {
                        ASSERT_TRUE(g[0] == 255 && g[1] == 255 && g[2] == 255) << px << "," << py;
                    }
                }
        }
    EXPECT_EQ(store.tile(file.string(), 2, 0).error(), DecodeError::decode("tiles: no such tile"));
}

} // namespace
} // namespace kesta::decode::region_dng_test
