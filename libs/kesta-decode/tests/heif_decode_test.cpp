/*
 * Checks which decoder serves a HEIF or raw file, what picture comes out and what happens when the
 * first choice fails. Fixtures are generated into a temporary directory, sometimes damaged byte by
 * byte, and then decoded. A hook records the roads a HEIF decode takes in order, while captured
 * debug messages show why a route was given up. Pictures are compared with heif-convert or with a
 * second route through the same library. Where the system decoder may or may not cope with a
 * damaged file, the tests accept both outcomes and check only the kind of error. The tests with a
 * tile store count the packs made, to tell a development of the whole picture from a cheaper
 * answer.
 */
#include "dng_writer.hpp"
#include "heif_support.hpp"
#include "kesta/decode/dispatch.hpp"
#include "kesta/decode/heavy.hpp"
#include "kesta/decode/heif.hpp"
#include "kesta/decode/orient.hpp"
#include "kesta/decode/preview_jpegs.hpp"
#include "kesta/decode/raw.hpp"
#include "kesta/decode/raw_route.hpp"
#include "kesta/decode/tiles.hpp"
#include "tiff_builder.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <fstream>

namespace kesta::decode {
namespace {

using testing::Bytes;

constexpr double kTolerance = 4.0; // mean absolute difference against heif-convert, 0..255

// The result of one decode and the roads it reported, in the order they were tried. The preview
// starts as an error, so a run that was never filled in cannot pass for a success.
struct HeifRun {
    Result<Preview, DecodeError> preview = fail(DecodeError::no_preview());
    std::vector<heif::Road> roads;
};

HeifRun heif_run(const std::filesystem::path& p, std::uint32_t max_side, PreviewMode mode,
                 unsigned threads = 0) {
    HeifRun run;
    heif::DecodeHooks hooks;
    // The hook writes into run by reference, which is fine because decode is called while run is
    // still in scope.
    hooks.on_road = [&](heif::Road r) { run.roads.push_back(r); };
    hooks.threads = threads;
    run.preview = heif::decode(p.string(), max_side, mode, hooks);
    // Checked after failures as well as successes. The count covers the whole process, so a caller
    // must not hold a permit of its own around this call.
    EXPECT_EQ(Permit::stats().outstanding, 0u) << "the permit is released on every path";
    return run;
}

class HeifDecode : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so each test starts with its own
    // directory and file names can repeat between tests.
    kesta::TempDir dir{"kesta-heif-decode"};

    std::filesystem::path write(const std::string& name, const Bytes& bytes) {
        testing::write_bytes(dir / name, bytes);
        return dir / name;
    }
};

TEST_F(HeifDecode, CameraGridAtTheTargetSizeLikeHeifConvert) {
    const auto fixture = testing::camera_grid();
    HeifRun run = heif_run(fixture.heic, 1024, PreviewMode::Pixels, 8);
    ASSERT_TRUE(run.preview) << run.preview.error().text();
    EXPECT_EQ(run.roads, std::vector<heif::Road>{heif::Road::Grid});
    ASSERT_TRUE(run.preview->rgba);
    EXPECT_EQ(run.preview->rgba->width, 1024u);
    EXPECT_EQ(run.preview->rgba->height, 768u);
    EXPECT_LT(testing::mean_diff(*run.preview->rgba, testing::heif_convert(dir, fixture.heic, 1024)),
              kTolerance);
}

// The 6 rows of 8 tiles cover 4096 x 3072 and are cropped to 4000 x 3000, so the last column is
// 416 wide and the last row 440 high. At a quarter of the size these are 104 and 110 pixels beside
// full tiles of 128, which makes the right and bottom edges the likeliest place for a gap.
TEST_F(HeifDecode, CroppedGridPiecesMeet) {
    const auto fixture = testing::grid_fixture({"--grid", "6x8", "--tile", "512", "--output", "4000x3000"});
    const RgbaImage want = testing::heif_convert(dir, fixture.heic, 1000);
    // The picture must not depend on how many threads share the tiles, so both counts are held to
    // the same reference.
    for (unsigned threads : {3u, 8u}) {
        HeifRun run = heif_run(fixture.heic, 1000, PreviewMode::Pixels, threads);
        ASSERT_TRUE(run.preview) << run.preview.error().text();
        EXPECT_EQ(run.roads, std::vector<heif::Road>{heif::Road::Grid});
        ASSERT_EQ(run.preview->rgba->width, 1000u);
        ASSERT_EQ(run.preview->rgba->height, 750u);
        EXPECT_LT(testing::mean_diff(*run.preview->rgba, want), kTolerance) << threads;
        // No zero (unpasted) row or column anywhere.
        const RgbaImage& got = *run.preview->rgba;
        // Walking down the last column meets every row, and walking along the last row below meets
        // every column. An alpha of 0 there means that nothing was pasted at that spot.
        for (std::uint32_t y = 0; y < got.height; y += 1)
            ASSERT_NE(testing::px(got, got.width - 1, y)[3], 0) << "row " << y;
        for (std::uint32_t x = 0; x < got.width; x += 1)
            ASSERT_NE(testing::px(got, x, got.height - 1)[3], 0) << "column " << x;
    }
}

// The 2 rows of 3 tiles cover 192 x 128 and are cropped to 170 x 100. The quarter turn swaps the
// sides to 100 x 170, and a limit of 4096 must leave that size alone.
TEST_F(HeifDecode, OrientationCodesInOrderAndNoEnlarging) {
    const auto fixture = testing::grid_fixture(
        {"--grid", "2x3", "--tile", "64", "--output", "170x100", "--prop", "irot:1", "--prop", "imir:0"});
    HeifRun run = heif_run(fixture.heic, 4096, PreviewMode::Pixels);
    ASSERT_TRUE(run.preview) << run.preview.error().text();
    EXPECT_EQ(run.roads, std::vector<heif::Road>{heif::Road::Grid});
    ASSERT_EQ(run.preview->rgba->width, 100u);
    ASSERT_EQ(run.preview->rgba->height, 170u);
    // The same tiles without the two properties, turned by codes 8 and then 2 (axis 0 mirrors
    // left to right; libheif 1.15 mirrors that axis top to bottom, so heif-convert is no oracle).
    const auto plain = testing::grid_fixture({"--grid", "2x3", "--tile", "64", "--output", "170x100"});
    HeifRun upright = heif_run(plain.heic, 4096, PreviewMode::Pixels);
    ASSERT_TRUE(upright.preview);
    EXPECT_LT(testing::mean_diff(*upright.preview->rgba, testing::heif_convert(dir, plain.heic, 4096)),
              kTolerance);
    // The order matters: mirroring first and turning afterwards gives a different picture.
    const RgbaImage want = jpeg::apply_orientation(jpeg::apply_orientation(*upright.preview->rgba, 8), 2);
    // Exact equality is possible because both sides decode the same tiles at full size, and
    // orientation only moves pixels.
    EXPECT_EQ(*run.preview->rgba, want);
}

// The switch is read once per process and another test may have read it as "0" already, so the
// cases run in a child that turns it on before its first use.
TEST_F(HeifDecode, ThumbnailItemDecidesInThumbnailMode) {
    // The file holds a 1001 x 751 picture and a thumbnail item with a longest side of 320. The
    // sizes asked for below, 256 and 512, lie on either side of that.
    const auto file = write("thumbed.heic", testing::heif_enc(dir, testing::smooth_image(1001, 751),
                                                              {"-t", "320", "--no-alpha"}));
    struct Case {
        std::uint32_t max_side;
        PreviewMode mode;
        heif::Road road;
    };
    // In thumbnail mode the 320 item is enough for 256 but too small for 512, so the second case
    // goes to the grid. The other two modes use the grid at 256 as well, although the item would
    // be large enough.
    const Case cases[] = {
        {256, PreviewMode::Thumbnail, heif::Road::FromMemory},
        {512, PreviewMode::Thumbnail, heif::Road::Grid},
        {256, PreviewMode::Large, heif::Road::Grid},
        {512, PreviewMode::Large, heif::Road::Grid},
        {256, PreviewMode::Pixels, heif::Road::Grid},
        {512, PreviewMode::Pixels, heif::Road::Grid},
    };
    // The threadsafe style runs the test binary again for the child instead of only forking. The
    // child therefore starts without a switch value that an earlier test in this process caused to
    // be read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [&] {
        ::setenv("ZELVIK_HEIC_GRID_THUMBS", "1", 1);
        // Collected over all cases instead of stopping at the first mismatch, so one failing run
        // prints each case that went wrong.
        bool ok = true;
        for (const Case& c : cases) {
            HeifRun run = heif_run(file, c.max_side, c.mode);
            const bool fits = run.preview && std::max(run.preview->width, run.preview->height) <= c.max_side;
            // The whole list of roads is compared, so a case that reaches the right road only
            // after trying another one also fails.
            if (!fits || run.roads != std::vector<heif::Road>{c.road}) {
                std::fprintf(stderr, "side %u mode %d: %s, %zu roads, first %d\n", c.max_side,
                             static_cast<int>(c.mode),
                             run.preview ? "decoded" : run.preview.error().text().c_str(), run.roads.size(),
                             run.roads.empty() ? -1 : static_cast<int>(run.roads[0]));
                ok = false;
            }
        }
        // The child is a separate process, so its verdict travels back as the exit code, and
        // exiting here keeps it from running on into the rest of the test.
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// The switch is read once per process, so "0" runs in a child that reads it first.
TEST_F(HeifDecode, ThumbnailItemWithTheSwitchOff) {
    const auto file = write("thumbed.heic", testing::heif_enc(dir, testing::smooth_image(1001, 751),
                                                              {"-t", "320", "--no-alpha"}));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [&] {
        ::setenv("ZELVIK_HEIC_GRID_THUMBS", "0", 1);
        bool ok = true;
        // The size of 512 is the telling one: with the switch on, the same request goes to the
        // grid, because the 320 item is too small for it.
        for (std::uint32_t side : {256u, 512u}) {
            HeifRun run = heif_run(file, side, PreviewMode::Thumbnail);
            // Once ok is false the comparison is skipped but the decodes still run, so a later
            // success cannot hide an earlier failure.
            ok = ok && run.preview && run.roads == std::vector<heif::Road>{heif::Road::FromMemory};
        }
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(HeifDecode, DeclinedGridsGoToTheSystemDecoder) {
    RgbaImage rgba = testing::smooth_image(301, 201);
    // Every fourth byte from index 3 is an alpha value. Setting them to 200 makes the picture
    // partly transparent, so the encoder has real alpha to store.
    for (std::size_t i = 3; i < rgba.pixels.size(); i += 4)
        rgba.pixels[i] = 200;
    struct Case {
        const char* name;
        std::filesystem::path file;
    };
    // The order of the entries matters. The last one reads one.png, which the encoder call for the
    // single picture leaves in the directory, and a braced list is evaluated from first to last.
    // The first grid has 25 x 41 = 1,025 tiles, and the last entry is a PNG under a HEIC name.
    const Case cases[] = {
        {"1,025 tiles", testing::grid_fixture({"--grid", "25x41", "--tile", "64", "--same-tile"}).heic},
        {"differing tile properties",
         testing::grid_fixture({"--grid", "2x2", "--tile", "64", "--differ"}).heic},
        {"alpha", write("alpha.heic", testing::heif_enc(dir, rgba, {}, "alpha"))},
        {"single picture",
         write("single.heic", testing::heif_enc(dir, testing::smooth_image(320, 240), {}, "one"))},
        {"not ISO-BMFF", write("plain.heic", testing::read_bytes(dir / "one.png"))},
    };
    for (const Case& c : cases) {
        HeifRun run = heif_run(c.file, 256, PreviewMode::Large);
        ASSERT_TRUE(run.preview) << c.name << ": " << run.preview.error().text();
        // A declined grid is never reported as a road, so only the system decoder appears. A grid
        // that is started and then fails is listed first, as the broken grid test shows.
        EXPECT_EQ(run.roads, std::vector<heif::Road>{heif::Road::FromMemory}) << c.name;
        EXPECT_LE(std::max(run.preview->width, run.preview->height), 256u) << c.name;
        EXPECT_FALSE(run.preview->jpeg.empty()) << c.name;
    }
    // A 4-byte tile cannot be decoded by the system either; the point is the road, without a crash.
    // (The declared 20,000 x 10,000 grid is read by HeifTileGrid.Declines only: libheif would
    // allocate over a gigabyte for it.)
    HeifRun short_tile =
        heif_run(testing::grid_fixture({"--grid", "2x2", "--tile", "64", "--short-tile"}).heic, 256,
                 PreviewMode::Thumbnail);
    EXPECT_EQ(short_tile.roads, std::vector<heif::Road>{heif::Road::FromMemory});
    // Either outcome is accepted, but a failure must not be reported as an I/O error, since the
    // file itself can be read.
    if (!short_tile.preview) {
        EXPECT_FALSE(short_tile.preview.error().is_io());
    }
}

// A grid of sane sizes whose every tile's first NAL length is impossible: it cannot be decoded.
Bytes broken_grid(const testing::GridFixture& fixture) {
    Bytes file = testing::read_bytes(fixture.heic);
    auto meta = heif::parse_meta(file);
    // An ASSERT needs a function that returns void, so these are EXPECT checks, and the
    // conditional expressions below keep a failed parse from being dereferenced.
    EXPECT_TRUE(meta);
    auto grid = meta ? heif::tile_grid(file, *meta) : std::nullopt;
    EXPECT_TRUE(grid);
    for (const auto& tile : grid ? grid->tiles : std::vector<std::span<const std::uint8_t>>{}) {
        // The tile spans point into file itself, so the distance between the two pointers is the
        // offset of the tile. The buffer must not be resized while the spans are in use.
        const auto at = static_cast<std::size_t>(tile.data() - file.data());
        // Four bytes of 0xFF read as a length of 4,294,967,295, far beyond the tile. Overwriting
        // in place keeps every box size and offset valid, so the grid still parses and fails only
        // when its tiles are decoded.
        std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(at), 4, 0xFF);
    }
    return file;
}

TEST_F(HeifDecode, FailedGridFallsBackWithADebugEvent) {
    const auto path =
        write("broken.heic", broken_grid(testing::grid_fixture({"--grid", "1x2", "--tile", "64"})));
    // Must exist before the decode, or the message about the fallback would be missed.
    kesta::log::testing::LogCapture logs;
    HeifRun run = heif_run(path, 256, PreviewMode::Large);
    EXPECT_EQ(run.roads, (std::vector<heif::Road>{heif::Road::Grid, heif::Road::FromMemory}));
    const auto lines = logs.messages(log::Level::Debug, "kesta_decode::thumb");
    ASSERT_EQ(lines.size(), 1u);
    // Only the start is compared, so the wording of the underlying error can change without
    // breaking the test.
    EXPECT_TRUE(lines[0].starts_with("HEIF tile grid failed, using ImageIO path=" + path.string() + " e="))
        << lines[0];
}

// Above the tiling size, the system decoder's development that a grid which fails falls back to is
// its pack's, as for a HEIF the route leaves to that decoder from the start; a grid decoded here
// is not developed whole. (The system decoder cannot read the broken grid either: the pack fails,
// and the answer is the route's.)
TEST_F(HeifDecode, AFailedGridsFallbackIsMadeFromTheKeptTiles) {
    const auto fixture = testing::grid_fixture({"--grid", "1x2", "--tile", "64"});
    const auto sound = fixture.heic;
    const auto broken = write("broken.heic", broken_grid(fixture));
    TileStore::Limits limits;
    // The grid has 128 x 64 = 8,192 pixels, which puts it above this limit and makes it a
    // candidate for the tile store.
    limits.tiled_pixels = 4'000; // the grid is 128 x 64
    for (const auto& [path, developed] : {std::pair{sound, false}, std::pair{broken, true}}) {
        SCOPED_TRACE(path.filename().string());
        for (PreviewMode mode : {PreviewMode::Large, PreviewMode::Thumbnail}) {
            // Each case gets a new store in a directory of its own. A pack left by the previous
            // mode could otherwise answer the request, and the count of packs made would no longer
            // be 0 or 1.
            TileStore store(limits, {}, dir / fmt::format("packs-{}-{}", developed, int(mode)));
            // The store may decline by returning nothing, and the caller then decodes in the
            // ordinary way. Both steps together give the answer that is compared below.
            auto kept = store.kept_preview(path.string(), 64, mode);
            auto got = kept ? std::move(*kept) : decode_preview(path.string(), 64, mode);
            EXPECT_EQ(store.stats().packs_made, developed ? 1u : 0u);
            auto own = heif::decode(path.string(), 64, mode);
            // Going through the store must not change the outcome, so success or failure and the
            // size have to match a direct decode.
            ASSERT_EQ(got.has_value(), own.has_value());
            if (own) {
                EXPECT_EQ(got->width, own->width);
                EXPECT_EQ(got->height, own->height);
            }
            EXPECT_EQ(Permit::stats().outstanding, 0u);
        }
    }
}

TEST_F(HeifDecode, FilesAndSizes) {
    HeifRun empty = heif_run(write("empty.heic", {}), 256, PreviewMode::Thumbnail);
    ASSERT_FALSE(empty.preview);
    // A file that exists but holds nothing counts as corrupt, while the missing file below is an
    // I/O error.
    EXPECT_EQ(empty.preview.error(), DecodeError::corrupt("empty file"));
    HeifRun missing = heif_run(dir / "missing.heic", 256, PreviewMode::Thumbnail);
    ASSERT_FALSE(missing.preview);
    EXPECT_TRUE(missing.preview.error().is_io());

    // A truncated file: its mdat claims more than there is.
    Bytes cut = testing::read_bytes(testing::grid_fixture({"--grid", "2x3", "--tile", "64"}).heic);
    // The tile data now ends 200 bytes early while the boxes still describe the full length. The
    // grid is turned down before it is started, so its road is not listed.
    cut.resize(cut.size() - 200);
    HeifRun truncated = heif_run(write("cut.heic", cut), 256, PreviewMode::Large);
    EXPECT_EQ(truncated.roads, std::vector<heif::Road>{heif::Road::FromMemory});
    if (!truncated.preview) {
        EXPECT_FALSE(truncated.preview.error().is_io());
    }

    // Over 64 MiB: a valid file and a large free box, handed to the system decoder by path.
    testing::heif_enc(dir, testing::smooth_image(1001, 751), {}, "big"); // writes big.heic
    // 64 MiB is 67,108,864 bytes, so this padding alone takes the file over the limit whatever the
    // size of the picture.
    const std::uint64_t pad = 70'000'000;
    {
        // Appending keeps the picture at the front intact. The enclosing block closes the stream,
        // so all bytes are written out before the file is decoded.
        std::ofstream out(dir / "big.heic", std::ios::binary | std::ios::app);
        // A box starts with its size as four bytes, highest first, and then its type. Here
        // 70,000,000 becomes 04 2C 1D 80.
        const Bytes header = {static_cast<std::uint8_t>(pad >> 24),
                              static_cast<std::uint8_t>(pad >> 16),
                              static_cast<std::uint8_t>(pad >> 8),
                              static_cast<std::uint8_t>(pad),
                              'f',
                              'r',
                              'e',
                              'e'};
        out.write(reinterpret_cast<const char*>(header.data()), 8);
        const std::vector<char> zeros(1 << 20, 0);
        // The size of a box includes its 8 header bytes, so 69,999,992 zeros follow. They go out
        // as 66 blocks of 1 MiB and a last one of 793,976 bytes.
        for (std::uint64_t left = pad - 8; left > 0;) {
            const auto n = std::min<std::uint64_t>(left, zeros.size());
            out.write(zeros.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
    }
    HeifRun large = heif_run(dir / "big.heic", 512, PreviewMode::Large);
    ASSERT_TRUE(large.preview) << large.preview.error().text();
    EXPECT_EQ(large.roads, std::vector<heif::Road>{heif::Road::ByPath});
    EXPECT_EQ(large.preview->width, 512u);
}

// A Canon-shaped raw file from make_cr3.py with the metadata boxes (orientation 6) and the
// parts given.
class RawRoute : public ::testing::Test {
protected:
    kesta::TempDir dir{"kesta-raw-route"};

    std::string heic(const std::string& name, std::uint32_t w, std::uint32_t h) {
        // The encoder gets a different base name, so its working files do not collide with the
        // finished file.
        testing::write_bytes(dir / name,
                             testing::heif_enc(dir, testing::smooth_image(w, h), {}, name + "-src"));
        return (dir / name).string();
    }
    // `size`: the picture's own, in its Exif block.
    std::string cr3(const std::string& name, std::vector<std::string> args, std::uint16_t orientation = 6,
                    std::optional<std::pair<std::uint32_t, std::uint32_t>> size = std::nullopt) {
        testing::TiffWriter ifd0;
        ifd0.add_ifd({ifd0.text(271, "Canon"), ifd0.shorts(274, {orientation})}, true);
        // The names of the two metadata files are fixed, so each call overwrites those of the call
        // before.
        testing::write_bytes(dir / "cmt1.tif", ifd0.bytes());
        testing::TiffWriter exif;
        if (size)
            exif.add_ifd({exif.shorts(34855, {100}), exif.longs(40962, {size->first}),
                          exif.longs(40963, {size->second})},
                         true);
        else
            exif.add_ifd({exif.shorts(34855, {100})}, true);
        testing::write_bytes(dir / "cmt2.tif", exif.bytes());
        const auto out = (dir / name).string();
        // The output path has to come first as the positional argument, followed by the metadata
        // options and then the parts the test asked for.
        args.insert(args.begin(),
                    {out, "--cmt1", (dir / "cmt1.tif").string(), "--cmt2", (dir / "cmt2.tif").string()});
        testing::run_script("make_cr3.py", args);
        return out;
    }
    // HEVC previews of 320 x 240 and 160 x 120 and the grid of 3 x 2 tiles of 256 (700 x 500).
    std::vector<std::string> previews_and_grid(const std::string& sample = {}) {
        // Three tiles of 256 across and two down cover 768 x 512, enough for the 700 x 500
        // picture. A test can pass its own sample file to replace the tile data and keep the same
        // description.
        const auto grid = testing::grid_fixture({"--grid", "2x3", "--tile", "256", "--output", "700x500"});
        return {"--prvw-hevc",   heic("p1.heic", 320, 240) + ":320x240",
                "--thmb-hevc",   heic("p2.heic", 160, 120) + ":160x120",
                "--grid",        grid.tile_heic.string() + ":2:3:256:256:700:500",
                "--grid-sample", sample.empty() ? grid.cr3_sample.string() : sample};
    }
    // A failed preview gives 0 x 0, so a comparison fails with readable numbers instead of
    // dereferencing an error.
    static std::pair<std::uint32_t, std::uint32_t> size_of(const Result<Preview, DecodeError>& p) {
        return p ? std::pair{p->width, p->height} : std::pair{0u, 0u};
    }
};

TEST_F(RawRoute, HevcPreviewsAndTheGridByMode) {
    const auto path = cr3("both.cr3", previews_and_grid());
    // Large above the largest preview: the grid, turned by the scan's orientation 6.
    auto large = thumb::raw_preview(path, 600, PreviewMode::Large);
    ASSERT_TRUE(large) << large.error().text();
    // Orientation 6 turns 700 x 500 into 500 x 700. Fitted to 600 that is 500 * 600 / 700 = 428.6,
    // rounded to 429.
    EXPECT_EQ(size_of(large), (std::pair{429u, 600u}));
    // Thumbnail: the largest preview although it is smaller than asked.
    auto small = thumb::raw_preview(path, 600, PreviewMode::Thumbnail);
    ASSERT_TRUE(small) << small.error().text();
    // The 320 x 240 preview is turned but not enlarged to the 600 asked for.
    EXPECT_EQ(size_of(small), (std::pair{240u, 320u}));
    // The smallest preview that covers the request.
    EXPECT_EQ(size_of(thumb::raw_preview(path, 150, PreviewMode::Thumbnail)), (std::pair{113u, 150u}));
    // The 160 preview is too small for 300, so the 320 one is scaled down: turned to 240 x 320, it
    // becomes 225 x 300.
    EXPECT_EQ(size_of(thumb::raw_preview(path, 300, PreviewMode::Large)), (std::pair{225u, 300u}));
    // Through the dispatcher at a thumbnail size: a JPEG no larger than asked.
    auto routed = decode_preview(path, 256, PreviewMode::Thumbnail);
    ASSERT_TRUE(routed) << routed.error().text();
    EXPECT_FALSE(routed->jpeg.empty());
    EXPECT_LE(std::max(routed->width, routed->height), 256u);
    EXPECT_EQ(Permit::stats().outstanding, 0u);
}

TEST_F(RawRoute, GridThatFailsEndsInTheSystemRoute) {
    const auto grid = testing::grid_fixture({"--grid", "2x3", "--tile", "256", "--output", "700x500"});
    Bytes sample = testing::read_bytes(grid.cr3_sample);
    // Three extra bytes are left over after the six tiles, too few even for another length prefix
    // of four.
    sample.insert(sample.end(), {0, 0, 0});
    testing::write_bytes(dir / "long.sample", sample);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string error;
    };
    // The second case declares a width of 900, but three tiles of 256 reach only 768.
    const Case cases[] = {
        {"tiles that do not add up",
         {"--grid", grid.tile_heic.string() + ":2:3:256:256:700:500", "--grid-sample",
          (dir / "long.sample").string()},
         "corrupt: CR3 tile grid does not add up"},
        {"tiles that do not cover",
         {"--grid", grid.tile_heic.string() + ":2:3:256:256:900:500", "--grid-sample",
          grid.cr3_sample.string()},
         "corrupt: CR3 tile grid: sizes out of range"},
    };
    for (const Case& c : cases) {
        const auto path = cr3("bad.cr3", c.args);
        // Created anew for each case, so the exact comparison below sees the messages of this file
        // alone.
        kesta::log::testing::LogCapture logs;
        auto r = thumb::raw_preview(path, 600, PreviewMode::Large);
        ASSERT_FALSE(r) << c.name;
        // The caller gets the general error of the last route tried. The real reason for giving up
        // the grid appears only in the debug message checked below.
        EXPECT_EQ(r.error(), DecodeError::no_preview()) << c.name;
        EXPECT_EQ(r.error().text(), "no embedded preview");
        EXPECT_EQ(logs.messages(log::Level::Debug, "kesta_decode::thumb"),
                  std::vector<std::string>{"HEVC preview failed, using the OS RAW engine path=" + path +
                                           " e=" + c.error})
            << c.name;
        EXPECT_EQ(Permit::stats().outstanding, 0u);
    }
}

TEST_F(RawRoute, EmbeddedJpegsComeFirst) {
    const Bytes jpeg = testing::jpeg_of(640, 480, 3);
    testing::write_bytes(dir / "p.jpg", jpeg);
    auto args = previews_and_grid();
    args.insert(args.end(), {"--prvw-jpeg", (dir / "p.jpg").string() + ":640x480"});
    // Orientation 1 leaves the picture unturned, so the expected size stays 640 x 480.
    const auto path = cr3("jpeg.cr3", args, 1);
    auto source = Source::open(path);
    ASSERT_TRUE(source);
    auto scan = raw::scan_container(*source);
    ASSERT_TRUE(scan);
    // Makes sure the file really offers HEVC previews, since otherwise the JPEG would win for lack
    // of a rival.
    ASSERT_FALSE(scan->hevc.empty());
    for (PreviewMode mode : {PreviewMode::Thumbnail, PreviewMode::Large}) {
        auto want = thumb::preview_from_jpegs(path, *source, *scan, 1000, mode);
        auto got = thumb::raw_preview(path, 1000, mode);
        ASSERT_TRUE(got && want);
        // Equal bytes show that the route returned the result of the JPEG path itself. At 1000 the
        // 700 x 500 grid would be the larger picture, and the JPEG still comes first in both
        // modes.
        EXPECT_EQ(got->jpeg, want->jpeg);
        EXPECT_EQ(size_of(got), (std::pair{640u, 480u})) << "not the 700 x 500 grid";
    }
}

TEST_F(RawRoute, DngFastPathAndTheLastResort) {
    testing::DngOptions ok;
    testing::write_bytes(dir / "ok.dng", testing::make_dng(ok));
    auto developed = thumb::raw_preview((dir / "ok.dng").string(), 256, PreviewMode::Pixels);
    ASSERT_TRUE(developed) << developed.error().text();
    // The picture is smaller than the 256 asked for and keeps its own size.
    EXPECT_EQ(size_of(developed), (std::pair{32u, 24u}));

    testing::DngOptions refused;
    refused.width = 15;
    testing::write_bytes(dir / "refused.dng", testing::make_dng(refused));
    kesta::log::testing::LogCapture logs;
    auto r = thumb::raw_preview((dir / "refused.dng").string(), 256, PreviewMode::Large);
    const auto lines = logs.messages(log::Level::Debug, "kesta_decode::thumb");
    ASSERT_FALSE(lines.empty());
    // Only the first message is fixed. What follows depends on whether the system can develop the
    // file, so further messages are allowed, and the result may be a picture or the general error.
    EXPECT_EQ(lines[0],
              "DNG fast path declined path=" + (dir / "refused.dng").string() + " e=corrupt: DNG: bad size");
    if (!r) {
        EXPECT_EQ(r.error(), DecodeError::no_preview());
    }

    // Nothing usable anywhere: "no embedded preview".
    auto none = thumb::raw_preview(cr3("empty.cr3", {}), 256, PreviewMode::Thumbnail);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "no embedded preview");
}

// A CR3 whose HEVC previews fall short of the preview asked for, with no grid to decode instead, is
// left to the RAW engine's development of the whole picture. Above the tiling size that
// development is its pack's, made once for its previews and tiles alike; a preview its own HEVC
// serves is not developed for. (The RAW engine cannot develop these files: the pack fails, and the
// answer is the route's.)
TEST_F(RawRoute, APreviewOnlyTheWholeDevelopmentAnswersIsMadeFromTheKeptTiles) {
    const auto path = cr3("short.cr3",
                          {"--prvw-hevc", heic("p1.heic", 320, 240) + ":320x240", "--thmb-hevc",
                           heic("p2.heic", 160, 120) + ":160x120"},
                          1, std::pair{2400u, 1600u});
    TileStore::Limits limits;
    // The Exif block gives 2400 x 1600 = 3,840,000 pixels, well above this limit, although the
    // embedded previews are small.
    limits.tiled_pixels = 1'000'000;
    struct Case {
        const char* name;
        std::uint32_t side;
        PreviewMode mode;
        bool developed;
    };
    // The largest preview has a side of 320. Requests for 600 in the two larger modes exceed it
    // and need the whole picture, while a thumbnail settles for it and a request for 300 is
    // covered.
    const Case cases[] = {
        {"a preview larger than the previews", 600, PreviewMode::Large, true},
        {"pixels larger than the previews", 600, PreviewMode::Pixels, true},
        {"a thumbnail takes the largest preview", 600, PreviewMode::Thumbnail, false},
        {"a preview the previews cover", 300, PreviewMode::Large, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the store, so the store is destroyed first and its directory is removed
        // afterwards. A new directory per case also keeps an earlier pack from being found again.
        kesta::TempDir packs("kesta-raw-packs");
        TileStore store(limits, {}, packs.path());
        auto kept = store.kept_preview(path, c.side, c.mode);
        auto got = kept ? std::move(*kept) : decode_preview(path, c.side, c.mode);
        // The attempt is counted even though the development fails for these files, so the count
        // shows which route was chosen and not whether it worked.
        EXPECT_EQ(store.stats().packs_made, c.developed ? 1u : 0u);
        auto own = thumb::raw_preview(path, c.side, c.mode);
        ASSERT_EQ(got.has_value(), own.has_value());
        if (own)
            EXPECT_EQ(size_of(got), size_of(own));
        else
            EXPECT_EQ(got.error(), own.error());
        EXPECT_EQ(Permit::stats().outstanding, 0u);
    }
}

TEST(RawRouteTiles, SplitsLengthPrefixedTiles) {
    // Each tile follows a four-byte length, highest byte first: 2 with "ab", then 1 with "c", 11
    // bytes in all.
    const Bytes two = {0, 0, 0, 2, 'a', 'b', 0, 0, 0, 1, 'c'};
    auto tiles = raw::split_cr3_tiles(two, 2);
    ASSERT_TRUE(tiles);
    ASSERT_EQ(tiles->size(), 2u);
    EXPECT_EQ((*tiles)[1].size(), 1u);
    EXPECT_EQ((*tiles)[1][0], 'c');
    struct Case {
        const char* name;
        Bytes sample;
        std::uint64_t count;
    };
    // The count must match and the bytes must be used up exactly. With a count of 1, the first
    // tile ends after 6 bytes and leaves 5 over. In the fourth case only 2 bytes remain where a
    // prefix of 4 is due.
    const Case cases[] = {
        {"fewer tiles", two, 3},
        {"more tiles", two, 1},
        {"a tile past the end", {0, 0, 0, 9, 'a'}, 1},
        {"a length prefix past the end", {0, 0, 0, 1, 'a', 0, 0}, 2},
        {"nothing", {}, 1},
    };
    for (const Case& c : cases) {
        auto r = raw::split_cr3_tiles(c.sample, c.count);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), DecodeError::corrupt("CR3 tile grid does not add up")) << c.name;
    }
}

TEST(HeifDispatch, HeicThumbnailThroughTheDispatcher) {
    kesta::TempDir dir("kesta-heif-dispatch");
    testing::write_bytes(dir / "a.heic",
                         testing::heif_enc(dir, testing::smooth_image(1001, 751), {"--no-alpha"}));
    auto r = decode_preview((dir / "a.heic").string(), 256, PreviewMode::Thumbnail);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(r->jpeg.empty());
    // The source is larger than the request, so the longer side must come out at exactly 256 and
    // not merely below it.
    EXPECT_EQ(std::max(r->width, r->height), 256u);
}

} // namespace
} // namespace kesta::decode
