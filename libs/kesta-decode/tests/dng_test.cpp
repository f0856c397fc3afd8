/*
 * Tests the DNG fast path on files built in memory from DngOptions. Most development results are
 * held against the oracle, which works from the same options, while changes of storage layout have
 * to reproduce the fast path's own picture exactly. Refusals are compared by full error text,
 * because its prefix tells a file the path does not handle from one that is damaged. Nearly all
 * cases start from colour_options and alter little, so a change to those values shifts the sizes
 * and counts written into many tests.
 */
#include "kesta/decode/dng.hpp"

#include "dng_oracle.hpp"
#include "dng_writer.hpp"
#include "mem_reader.hpp"

#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/heavy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace kesta::decode {
namespace {

using testing::DngOptions;
using testing::make_dng;
using testing::oracle_develop;
using testing::TiffEntry;
using testing::TiffWriter;

Result<RgbaImage, DecodeError> fast(const DngOptions& o) {
    const Source src = Source::from_bytes(make_dng(o));
    return dng::try_fast_path(src);
}

// Largest channel difference, or -1 when the sizes differ.
int max_diff(const RgbaImage& a, const RgbaImage& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size())
        return -1;
    int worst = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return worst;
}

// A colourful file: per-position black levels, white below the ramp's top, a neutral, a matrix,
// exposure and an active area with odd edges.
DngOptions colour_options() {
    DngOptions o;
    o.width = 64;
    o.height = 48;
    // 48 rows make three strips of 16 x 64 samples, 2048 bytes each at 16 bits. Later tests that
    // replace the strip sizes or expect three offsets depend on these figures.
    o.rows_per_strip = 16;
    o.black = {512, 520, 515, 530};
    o.black_repeat = std::array<std::uint16_t, 2>{2, 2};
    o.white = 60000;
    o.neutral = std::array<double, 3>{0.5, 1.0, 0.8};
    o.color_matrix1 = std::array<double, 9>{0.7, -0.1, -0.05, -0.4, 1.2, 0.2, -0.1, 0.2, 0.6};
    o.illuminant1 = 21;
    o.baseline_exposure = 0.25;
    // Order is top, left, bottom, right: 58 columns by 44 rows, so the picture comes out 29 x 22.
    // The odd left edge shows whether the pattern is counted from the active area instead of the
    // image.
    o.active_area = std::array<std::uint32_t, 4>{2, 3, 46, 61};
    return o;
}

void expect_like_oracle(const DngOptions& o, const char* name) {
    auto got = fast(o);
    ASSERT_TRUE(got.has_value()) << name << ": " << got.error().text();
    const RgbaImage want = oracle_develop(o);
    EXPECT_EQ(got->width, want.width) << name;
    EXPECT_EQ(got->height, want.height) << name;
    const int d = max_diff(*got, want);
    // max_diff returns -1 for unequal sizes, which the upper limit alone would accept. The fatal
    // check above leaves only this helper, so the caller goes on to its next case.
    EXPECT_GE(d, 0) << name;
    EXPECT_LE(d, 1) << name;
}

TEST(DngFastPath, StripsDevelopToHalfTheActiveAreaLikeTheOracle) {
    for (bool le : {true, false}) {
        DngOptions o = colour_options();
        o.little_endian = le;
        auto got = fast(o);
        ASSERT_TRUE(got.has_value()) << got.error().text();
        EXPECT_EQ(got->width, 29u); // (61 - 3) / 2
        EXPECT_EQ(got->height, 22u);
        expect_like_oracle(o, le ? "II" : "MM");
        // Every fourth byte from 3 is alpha, which has to be opaque throughout.
        for (std::size_t i = 3; i < got->pixels.size(); i += 4)
            ASSERT_EQ(got->pixels[i], 255);
    }
}

TEST(DngFastPath, OtherLayoutsGiveTheSamePicture) {
    const DngOptions base = colour_options();
    auto want = fast(base);
    ASSERT_TRUE(want.has_value()) << want.error().text();
    struct Case {
        const char* name;
        std::function<void(DngOptions&)> set;
    };
    // These options change only how the samples are stored, so the comparison below is exact,
    // without the oracle's allowance of 1. cfa_subifd counts from 0: 15 is the 16th SubIFD and the
    // last one accepted, as 16 is refused in the test of refusals.
    const Case cases[] = {
        {"lossless tiles, two components",
         [](DngOptions& o) {
             o.compression = 7;
             o.tile_width = 32;
             o.tile_height = 16;
         }},
        {"lossless tiles cut at both edges, predictor 6",
         [](DngOptions& o) {
             o.compression = 7;
             // Tiles of 48 x 32 over 64 x 48 samples form a 2 x 2 grid. The right column holds 16
             // real columns and the bottom row 16 real rows; the padding must not reach the
             // picture.
             o.tile_width = 48;
             o.tile_height = 32;
             o.ljpeg_predictor = 6;
         }},
        {"lossless strips, one component, restarts",
         [](DngOptions& o) {
             o.compression = 7;
             o.ljpeg_components = 1;
             // 48 rows in strips of 20 leave a last strip of 8.
             o.rows_per_strip = 20;
             o.ljpeg_predictor = 4;
             o.ljpeg_restart_rows = 3;
         }},
        {"uncompressed tiles, big-endian",
         [](DngOptions& o) {
             o.tile_width = 16;
             o.tile_height = 16;
             o.little_endian = false;
         }},
        {"one strip", [](DngOptions& o) { o.rows_per_strip = 0; }},
        {"CFA image in a SubIFD behind a preview", [](DngOptions& o) { o.cfa_subifd = 0; }},
        {"CFA image in the 16th SubIFD", [](DngOptions& o) { o.cfa_subifd = 15; }},
    };
    for (const auto& c : cases) {
        DngOptions o = base;
        c.set(o);
        auto got = fast(o);
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
        EXPECT_EQ(*got, *want) << c.name;
    }
}

TEST(DngFastPath, DevelopmentCasesAgainstTheOracle) {
    struct Case {
        const char* name;
        std::function<void(DngOptions&)> set;
    };
    const auto matrix2 = std::array<double, 9>{0.9, -0.3, -0.1, -0.5, 1.4, 0.1, -0.05, 0.1, 0.7};
    const Case cases[] = {
        {"as written", [](DngOptions&) {}},
        {"BGGR",
         [](DngOptions& o) {
             o.cfa = {2, 1, 1, 0};
         }},
        {"GRBG",
         [](DngOptions& o) {
             o.cfa = {1, 0, 2, 1};
         }},
        {"GBRG, no repeat dim",
         [](DngOptions& o) {
             o.cfa = {1, 2, 0, 1};
             o.cfa_repeat_dim = false;
         }},
        {"no neutral, no matrices, no exposure: unit balance, identity",
         [](DngOptions& o) {
             // With no tags to go by, the gains are all 1 and the matrix is the identity, while
             // the fixed 0.75 of exposure still applies.
             o.neutral.reset();
             o.color_matrix1.reset();
             o.illuminant1.reset();
             o.baseline_exposure.reset();
         }},
        {"illuminant 17 picks ColorMatrix2",
         [&](DngOptions& o) {
             o.illuminant1 = 17;
             o.color_matrix2 = matrix2;
         }},
        {"illuminant 21 picks ColorMatrix1", [&](DngOptions& o) { o.color_matrix2 = matrix2; }},
        {"one black level for all",
         [](DngOptions& o) {
             o.black = {700};
             o.black_repeat.reset();
         }},
        {"odd crop origin",
         [](DngOptions& o) {
             // The origin is evened to (2, 4), so the 40 x 30 crop fits in the 58 x 44 active area
             // and gives 20 x 15 pixels.
             o.crop_origin = std::array<double, 2>{3, 5};
             o.crop_size = std::array<double, 2>{40, 30};
         }},
        {"crop narrower than 16 is ignored",
         [](DngOptions& o) {
             o.crop_origin = std::array<double, 2>{2, 2};
             o.crop_size = std::array<double, 2>{15, 30};
         }},
        {"crop outside the active area is ignored",
         [](DngOptions& o) {
             // 20 + 40 = 60 passes the active area's 58 columns, so the whole area is developed.
             o.crop_origin = std::array<double, 2>{20, 2};
             o.crop_size = std::array<double, 2>{40, 30};
         }},
        {"odd active area",
         [](DngOptions& o) {
             // 49 columns by 39 rows: the odd last column and row are dropped, which leaves 24 x
             // 19 pixels.
             o.active_area = std::array<std::uint32_t, 4>{1, 1, 40, 50};
         }},
        {"active area past the image is ignored",
         [](DngOptions& o) {
             // The bottom edge of 49 exceeds the 48 rows, so the whole image counts as active and
             // the result is 32 x 24.
             o.active_area = std::array<std::uint32_t, 4>{0, 0, 49, 64};
         }},
        {"BaselineExposure -6 clamps to -4", [](DngOptions& o) { o.baseline_exposure = -6; }},
        {"mild vignette",
         [](DngOptions& o) { o.vignette = std::array<double, 7>{0.4, 0.3, 0.1, 0, 0, 0.4, 0.6}; }},
        {"vignette gain clamped to 8 and 0.25",
         [](DngOptions& o) { o.vignette = std::array<double, 7>{40, -60, 0, 0, 0, 0.5, 0.5}; }},
        {"12-bit lossless without WhiteLevel",
         [](DngOptions& o) {
             o.bits = 12;
             o.compression = 7;
             o.tile_width = 32;
             o.tile_height = 32;
             // The usual ramp rises above 60000 and would not fit in 12 bits, so it is rebuilt to
             // end at 4095, which is also the white level assumed when the tag is absent.
             o.mosaic = testing::ramp_mosaic(o.width, o.height, 4095);
             o.black = {200};
             o.black_repeat.reset();
             o.white.reset();
         }},
        {"14-bit lossless without WhiteLevel",
         [](DngOptions& o) {
             o.bits = 14;
             o.compression = 7;
             o.mosaic = testing::ramp_mosaic(o.width, o.height, 16383);
             o.white.reset();
         }},
    };
    for (const auto& c : cases) {
        DngOptions o = colour_options();
        c.set(o);
        expect_like_oracle(o, c.name);
    }
}

TEST(DngFastPath, ClampsAndGuards) {
    const DngOptions base = colour_options();
    // Checks with EXPECT because a fatal assertion cannot be used in a function that returns a
    // value. After a refusal it returns an empty picture; two of those would compare equal, but
    // the failure has already been recorded.
    auto with = [&](std::function<void(DngOptions&)> set) {
        DngOptions o = base;
        set(o);
        auto r = fast(o);
        EXPECT_TRUE(r.has_value()) << r.error().text();
        return r.value_or(RgbaImage{});
    };
    EXPECT_EQ(with([](DngOptions& o) { o.baseline_exposure = 6; }),
              with([](DngOptions& o) { o.baseline_exposure = 4; }));
    // A vignette value that is not finite means no correction.
    EXPECT_EQ(with([](DngOptions& o) { o.vignette = std::array<double, 7>{1, 0, 0, 0, 0, NAN, 0.5}; }),
              with([](DngOptions&) {}));
    // A matrix whose rows sum to nothing falls back to the identity.
    EXPECT_EQ(with([](DngOptions& o) { o.color_matrix1 = std::array<double, 9>{0, 0, 0, 0, 1, 0, 0, 0, 1}; }),
              with([](DngOptions& o) { o.color_matrix1.reset(); }));
}

TEST(DngFastPath, SaturatedWhiteStaysWhite) {
    DngOptions o = colour_options();
    // The options leave the mosaic empty for the writer to fill, so it has to be created before
    // single samples can be set. The patch value 65535 lies above the white level of 60000: each
    // channel clips at 1 after white balance, and since the matrix keeps white as white and the
    // exposure gain is 2, the result is 255 in every channel.
    o.mosaic = testing::ramp_mosaic(o.width, o.height);
    for (std::uint32_t y = 10; y < 30; ++y)
        for (std::uint32_t x = 10; x < 30; ++x)
            o.mosaic[y * o.width + x] = 65535;
    auto got = fast(o);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    // Output pixels whose blocks lie wholly in the patch: rows/columns 10..29 minus the active
    // area's offset (2, 3), so blocks from 5 to 12 across and 4 to 12 down.
    for (std::uint32_t r = 5; r < 13; ++r)
        for (std::uint32_t c = 5; c < 13; ++c) {
            // Block 5 covers rows 12 and 13 and columns 13 and 14; block 12 covers rows 26 and 27
            // and columns 27 and 28. Both lie inside the patch.
            const std::uint8_t* p = got->pixels.data() + (r * got->width + c) * 4;
            EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), (std::array<int, 4>{255, 255, 255, 255}))
                << r << "," << c;
        }
}

TEST(DngFastPath, ColoursFollowThePattern) {
    // Bright red sites, dim others: every layout must come out red.
    for (auto cfa : {std::array<std::uint8_t, 4>{0, 1, 1, 2}, {2, 1, 1, 0}, {1, 0, 2, 1}, {1, 2, 0, 1}}) {
        DngOptions o;
        o.cfa = cfa;
        o.mosaic.resize(std::size_t{o.width} * o.height);
        // The brightness follows the site's colour, not its place: for {2, 1, 1, 0} the bright
        // samples sit on odd rows and odd columns. A decoder that ignored the pattern would turn
        // that file blue.
        for (std::uint32_t y = 0; y < o.height; ++y)
            for (std::uint32_t x = 0; x < o.width; ++x)
                o.mosaic[y * o.width + x] = cfa[(y % 2) * 2 + x % 2] == 0 ? 30000 : 1500;
        auto got = fast(o);
        ASSERT_TRUE(got.has_value()) << got.error().text();
        const std::uint8_t* p = got->pixels.data();
        EXPECT_GT(p[0], 200) << int(cfa[0]) << int(cfa[1]);
        EXPECT_LT(p[1], 120);
        EXPECT_LT(p[2], 120);
    }
}

TEST(DngFastPath, OrientationSixTurnsAQuarterClockwise) {
    DngOptions o = colour_options();
    auto upright = fast(o);
    o.orientation = 6;
    auto turned = fast(o);
    ASSERT_TRUE(upright.has_value() && turned.has_value());
    ASSERT_EQ(turned->width, upright->height);
    ASSERT_EQ(turned->height, upright->width);
    // Clockwise: the top row becomes the right column.
    for (std::uint32_t y = 0; y < turned->height; ++y)
        for (std::uint32_t x = 0; x < turned->width; ++x) {
            // Column x of the turned picture comes from row height - 1 - x of the upright one.
            // With 22 upright rows, the rightmost column, x = 21, reads row 0.
            const std::uint32_t sx = y, sy = upright->height - 1 - x;
            for (int ch = 0; ch < 4; ++ch)
                ASSERT_EQ(turned->pixels[(y * turned->width + x) * 4 + ch],
                          upright->pixels[(sy * upright->width + sx) * 4 + ch]);
        }
}

// Rewrites the value of one entry in the given list.
std::function<void(const TiffWriter&, std::vector<TiffEntry>&, std::vector<TiffEntry>&)>
replace(std::function<TiffEntry(const TiffWriter&)> make) {
    // Only the entries of the CFA image are edited; the second list is left alone. make is copied
    // into the closure because the edit runs later, when the file is written.
    return [make](const TiffWriter& w, std::vector<TiffEntry>& cfa, std::vector<TiffEntry>&) {
        testing::set_tag(cfa, make(w));
    };
}

std::function<void(const TiffWriter&, std::vector<TiffEntry>&, std::vector<TiffEntry>&)>
drop(std::uint16_t tag) {
    // Removes the entry altogether, for the cases where a missing tag must be told from a bad
    // value.
    return [tag](const TiffWriter&, std::vector<TiffEntry>& cfa, std::vector<TiffEntry>&) {
        testing::drop_tag(cfa, tag);
    };
}

TEST(DngFastPath, EveryRefusalAndCorruption) {
    struct Case {
        const char* name;
        std::function<void(DngOptions&)> set;
        std::string text;
    };
    // The starting options are accepted elsewhere in these tests, so each refusal comes from the
    // change made here. set alters what is written, whereas edit alters a tag after the writer has
    // laid out the data, making the two disagree. With 8 rows per strip, for example, 48 rows need
    // 6 strips, but the file still lists 3 offsets.
    const Case cases[] = {
        {"no CFA image", [](DngOptions& o) { o.edit = replace([](auto& w) { return w.shorts(262, {2}); }); },
         "unsupported: DNG fast path: no CFA image"},
        {"CFA image in the 17th SubIFD", [](DngOptions& o) { o.cfa_subifd = 16; },
         "unsupported: DNG fast path: no CFA image"},
        {"reduced-resolution CFA",
         [](DngOptions& o) { o.edit = replace([](auto& w) { return w.longs(254, {1}); }); },
         "unsupported: DNG fast path: no CFA image"},
        {"no width", [](DngOptions& o) { o.edit = drop(256); }, "corrupt: DNG: no width"},
        {"no height", [](DngOptions& o) { o.edit = drop(257); }, "corrupt: DNG: no height"},
        {"15 wide", [](DngOptions& o) { o.width = 15; }, "corrupt: DNG: bad size"},
        {"over 200,000,000 samples",
         [](DngOptions& o) {
             // Only the tags grow: 20000 x 10001 = 200,020,000 samples, just over the limit. The
             // file itself stays small, so the size has to be refused from the tags before any
             // samples are looked for.
             o.edit = [](const TiffWriter& w, auto& cfa, auto&) {
                 testing::set_tag(cfa, w.longs(256, {20000}));
                 testing::set_tag(cfa, w.longs(257, {10001}));
             };
         },
         "corrupt: DNG: bad size"},
        {"uncompressed 12-bit",
         [](DngOptions& o) { o.edit = replace([](auto& w) { return w.shorts(258, {12}); }); },
         "unsupported: DNG fast path: compression / bit depth"},
        {"lossy JPEG", [](DngOptions& o) { o.edit = replace([](auto& w) { return w.shorts(259, {6}); }); },
         "unsupported: DNG fast path: compression / bit depth"},
        {"lossless 17-bit",
         [](DngOptions& o) {
             o.compression = 7;
             o.edit = replace([](auto& w) { return w.shorts(258, {17}); });
         },
         "unsupported: DNG fast path: compression / bit depth"},
        {"three samples per pixel",
         [](DngOptions& o) { o.edit = replace([](auto& w) { return w.shorts(277, {3}); }); },
         "unsupported: DNG fast path: samples per pixel"},
        {"linearization table",
         [](DngOptions& o) { o.edit = replace([](auto& w) {
                                 return w.shorts(50712, {0, 1, 2});
                             }); },
         "unsupported: DNG fast path: linearization table"},
        {"3 x 3 pattern",
         [](DngOptions& o) { o.edit = replace([](auto& w) {
                                 return w.shorts(33421, {3, 3});
                             }); },
         "unsupported: DNG fast path: CFA pattern size"},
        {"no pattern", [](DngOptions& o) { o.edit = drop(33422); },
         "unsupported: DNG fast path: no CFA pattern"},
        {"pattern of three values",
         [](DngOptions& o) {
             // The length 3 is given explicitly because the first byte is zero, and a string built
             // from the literal alone would be empty.
             o.edit = replace([](auto& w) { return w.raw(33422, 1, 3, std::string("\0\1\1", 3)); });
         },
         "corrupt: DNG: CFA pattern"},
        {"colour index 3",
         [](DngOptions& o) {
             o.cfa = {0, 1, 3, 2};
         },
         "unsupported: DNG fast path: CFA colours"},
        {"two reds",
         [](DngOptions& o) {
             o.cfa = {0, 1, 0, 2};
         },
         "unsupported: DNG fast path: CFA not RGGB-like"},
        {"tile wider than the image",
         [](DngOptions& o) {
             // The data is written in 32 x 16 tiles first, and only the width tag is then raised
             // to 80, beyond the image's 64 columns.
             o.tile_width = 32;
             o.tile_height = 16;
             o.edit = replace([](auto& w) { return w.longs(322, {80}); });
         },
         "corrupt: DNG: tile size"},
        {"tile height 0",
         [](DngOptions& o) {
             o.tile_width = 32;
             o.tile_height = 16;
             o.edit = replace([](auto& w) { return w.longs(323, {0}); });
         },
         "corrupt: DNG: tile size"},
        {"no offsets", [](DngOptions& o) { o.edit = drop(273); }, "corrupt: DNG: no tile offsets"},
        {"no sizes", [](DngOptions& o) { o.edit = drop(279); }, "corrupt: DNG: no tile sizes"},
        {"grid of 6, 3 offsets",
         [](DngOptions& o) { o.edit = replace([](auto& w) { return w.longs(278, {8}); }); },
         "corrupt: DNG: tile count"},
        {"unreadable offsets",
         [](DngOptions& o) { o.edit = replace([](auto& w) { return w.pointing(273, 4, 3, 0x00FFFF00); }); },
         "corrupt: DNG: tile offset"},
        {"unreadable sizes",
         [](DngOptions& o) { o.edit = replace([](auto& w) { return w.pointing(279, 4, 3, 0x00FFFF00); }); },
         "corrupt: DNG: tile size"},
        {"tile past the end",
         [](DngOptions& o) { o.edit = replace([](auto& w) {
                                 // The first two sizes are right, so the refusal can only come
                                 // from the third strip running past the end of the file.
                                 return w.longs(279, {2048, 2048, 1000000});
                             }); },
         "corrupt: DNG: tile past end of file"},
        {"2 x 2 black with three values",
         [](DngOptions& o) {
             // The 2 x 2 repeat of the starting options stays in place, so four values are called
             // for and three are found.
             o.black = {1, 2, 3};
         },
         "unsupported: DNG fast path: black level layout"},
        {"2 x 1 black",
         [](DngOptions& o) {
             o.black = {1, 2};
             o.black_repeat = std::array<std::uint16_t, 2>{2, 1};
         },
         "unsupported: DNG fast path: black level layout"},
        {"white below black",
         [](DngOptions& o) {
             // Equal levels are refused too, although the text says below: scaling divides by
             // white minus black, which would be zero.
             o.black = {5000};
             o.black_repeat.reset();
             o.white = 5000;
         },
         "corrupt: DNG: white level below black level"},
        {"one-row active area",
         [](DngOptions& o) {
             // The area is valid, so it is used and not ignored, but one row holds no complete 2 x
             // 2 cell and the output height would be 1 / 2 = 0.
             o.active_area = std::array<std::uint32_t, 4>{10, 0, 11, 64};
         },
         "corrupt: DNG: empty crop"},
        {"broken lossless tile",
         [](DngOptions& o) {
             o.compression = 7;
             o.tile_width = 32;
             o.tile_height = 16;
             // 64 x 48 samples in 32 x 16 tiles make a 2 x 3 grid, hence six sizes. The entry is
             // built from raw bytes, each 40, 0, 0, 0 being 40 in little-endian order.
             o.edit = [](const TiffWriter&, auto& cfa, auto&) {
                 // Each tile's stream shortened to its first 40 bytes: inside the scan header.
                 testing::set_tag(cfa, TiffEntry{325,
                                                 4,
                                                 6,
                                                 {40, 0, 0, 0, 40, 0, 0, 0, 40, 0, 0, 0,
                                                  40, 0, 0, 0, 40, 0, 0, 0, 40, 0, 0, 0},
                                                 {}});
             };
         },
         "corrupt: lossless JPEG: segment past end"},
    };
    for (const auto& c : cases) {
        DngOptions o = colour_options();
        c.set(o);
        auto r = fast(o);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().text(), c.text) << c.name;
    }

    // These inputs stop at the header. In the last one the offset bytes 0, 1, 0, 0 read as 256 in
    // little-endian order, far past the end of a 10-byte file.
    const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> raw = {
        {{}, "unsupported: DNG fast path: file size"},
        {{'n', 'o', 't', ' ', 'a', ' ', 'T', 'I', 'F', 'F'}, "unsupported: DNG fast path: not a TIFF"},
        {{'I', 'I', 42, 0, 0, 1, 0, 0, 0, 0}, "corrupt: DNG: no IFD0"},
    };
    for (const auto& [bytes, text] : raw) {
        auto r = dng::try_fast_path(Source::from_bytes(bytes));
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error().text(), text);
    }
}

TEST(DngFastPath, LosslessTileTextsPassThrough) {
    DngOptions o = colour_options();
    o.compression = 7;
    o.tile_width = 32;
    o.tile_height = 16;
    std::vector<std::uint8_t> bytes = make_dng(o);
    // The second tile's frame header turned into a baseline one.
    int seen = 0;
    // FF C3 marks a lossless frame and FF C0 a baseline one. seen is raised only on a match, and
    // the loop runs on after the second one, so the count of 6 below confirms one frame header per
    // tile and no chance match elsewhere in the file.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC3 && ++seen == 2)
            bytes[i + 1] = 0xC0;
    ASSERT_EQ(seen, 6);
    auto r = dng::try_fast_path(Source::from_bytes(bytes));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "unsupported: not a lossless JPEG");
}

TEST(DngFastPath, ShortTileFillsOnlyWhatItHas) {
    DngOptions o = colour_options();
    // Only the size of the middle strip shrinks. Its data remains in the file, so samples beyond
    // the stated size would look right if the decoder read too far.
    o.edit = replace([](auto& w) { return w.longs(279, {2048, 1001, 2048}); });
    const Source src = Source::from_bytes(make_dng(o));
    // The two stages are called directly, since the finished picture would not show which samples
    // were left at zero.
    auto job = dng::qualify(src);
    ASSERT_TRUE(job.has_value()) << job.error().text();
    auto m = dng::decode_tiles(src, *job);
    ASSERT_TRUE(m.has_value()) << m.error().text();
    const auto want = testing::ramp_mosaic(o.width, o.height);
    // 1001 bytes: 500 samples, seven rows and 52 samples of the eighth.
    for (std::size_t i = 0; i < want.size(); ++i) {
        // Before the second strip this subtraction wraps to a huge unsigned value, which does no
        // harm because missing also requires i to lie inside that strip. The odd last byte of the
        // 1001 is half a sample and is not used.
        const std::size_t in_strip = i - 16 * 64;
        const bool missing = i >= 16 * 64 && i < 32 * 64 && in_strip >= 500;
        ASSERT_EQ(m->samples[i], missing ? 0 : want[i]) << i;
    }
    EXPECT_FALSE(m->permit.has_value());
}

TEST(DngFastPath, HeavyPermitOnlyAboveSixteenMebibytes) {
    auto run = [](std::uint32_t height) {
        DngOptions o;
        o.width = 4096;
        o.height = height;
        o.compression = 7;
        o.tile_width = 512;
        o.tile_height = 512;
        o.mosaic.assign(std::size_t{o.width} * o.height, 3000);
        const Source src = Source::from_bytes(make_dng(o));
        // The counter only gives a running total, so the file's share is the difference. Nothing
        // may be outstanding afterwards, which shows that the permit was returned together with
        // the result.
        const auto before = Permit::acquisitions();
        auto r = dng::try_fast_path(src);
        EXPECT_TRUE(r.has_value()) << r.error().text();
        EXPECT_EQ(Permit::stats().outstanding, 0u);
        return Permit::acquisitions() - before;
    };
    EXPECT_EQ(run(2048), 0u); // 2 x 4096 x 2048 is exactly 16 MiB
    // Two more rows make 2 x 4096 x 2050 = 16,793,600 bytes, above the 16,777,216 that still pass
    // without a permit.
    EXPECT_EQ(run(2050), 1u);
}

TEST(DngFastPath, FailedReadIsIo) {
    auto file = std::make_shared<testing::MemFile>();
    file->data = make_dng(colour_options());
    // Set before the source is made, because building it already reads the head as the first call.
    // The error has to stay an I/O error: taken for damaged content, it would blame the file for a
    // failed read.
    file->fail_on_call = 2; // the head is read, the first read past it fails
    auto src = Source::from_reader(std::make_unique<testing::MemReader>(file), file->data.size(), 64, 64);
    ASSERT_TRUE(src.has_value());
    auto r = dng::try_fast_path(*src);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_io()) << r.error().text();
    // The latch is handed out once; the next call learns that an earlier read failed.
    auto again = dng::try_fast_path(*src);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().text(), "io: an earlier read from this file failed");
}

TEST(DngFastPath, FileSizeLimit) {
    TempDir dir;
    // 268435456 bytes is exactly 256 MiB and is still accepted as a size, so that file fails one
    // check later, on its content of one x followed by zeros. A single byte more is refused for
    // its size.
    for (auto [size, text] :
         {std::pair<std::uint64_t, const char*>{268435457, "unsupported: DNG fast path: file size"},
          {268435456, "unsupported: DNG fast path: not a TIFF"}}) {
        const auto path = dir / "big.dng";
        { std::ofstream(path).put('x'); }
        // resize_file needs an existing file, hence the one-byte write before it, which also cuts
        // the file of the previous round back to that byte.
        std::filesystem::resize_file(path, size); // sparse
        auto src = Source::open(path.string());
        ASSERT_TRUE(src.has_value());
        auto r = dng::try_fast_path(*src);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text(), text);
    }
}

} // namespace
} // namespace kesta::decode
