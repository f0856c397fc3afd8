// The preview scheme's tile addresses over real files: the tiles of a large picture, with the
// preview's checks in the preview's order.
#include "kesta/decode/codec.hpp"
#include "kesta/decode/jpeg.hpp"
#include "scheme_test_support.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace kesta::app;
using namespace kesta::app::testing;
namespace decode = kesta::decode;

namespace {

// A picture whose every pixel differs from its neighbours, as a baseline JPEG with a restart
// marker every MCU row, written as the item's file.
struct LargeShot {
    decode::RgbaImage pixels;
    std::vector<std::uint8_t> jpeg;
    LargeShot(std::uint32_t w, std::uint32_t h) {
        pixels.width = w;
        pixels.height = h;
        // The byte size follows from width and height, so both are set first.
        pixels.pixels.resize(pixels.byte_size());
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                // Four bytes per pixel, rows without gaps. The row is widened to `size_t` before
                // multiplying, so the offset is not computed in 32 bits.
                std::uint8_t* p = pixels.pixels.data() + (std::size_t{y} * w + x) * 4;
                // The cast keeps the low 8 bits: x = 40, y = 0 gives 280, stored as 24. One step
                // right changes red by 7 and one step down by 1, so a tile cut one pixel off does
                // not match.
                p[0] = static_cast<std::uint8_t>(x * 7 + y);
                p[1] = static_cast<std::uint8_t>(y * 5 + (x >> 3));
                p[2] = static_cast<std::uint8_t>((x ^ y) * 3);
                // JPEG has no alpha; this only fills the fourth byte of the pixel.
                p[3] = 255;
            }
        auto c = decode::jpeg::Compressor::make();
        c->set_quality(92);
        // A restart marker resets the entropy decoder, so decoding can begin at an MCU row without
        // reading all rows before it.
        c->set_restart_rows(1);
        jpeg = decode::jpeg::compress_rgbx(*c, pixels.pixels, w, h).value();
    }
};

// Decodes a tile's PNG back to pixels. GoogleTest's ASSERT macros need a void function, so a
// failure is recorded with EXPECT and an empty image returned; the caller's width check then ends
// the test.
decode::RgbaImage png_pixels(const std::vector<std::uint8_t>& png) {
    auto dec = decode::codec::open_bytes(png);
    EXPECT_TRUE(dec) << dec.error().text();
    if (!dec)
        return {};
    return (*dec)->read_rgba().value_or(decode::RgbaImage{});
}

// A world with one picture large enough for tiles. The constructor does not open the library, so a
// test can also ask before `open()`.
struct TileWorld : SchemeWorld {
    std::int64_t big = 0;
    std::vector<std::uint8_t> jpeg;
    TileWorld() {
        // Pictures over 200,000 pixels come in tiles here.
        decode::TileStore::Limits limits;
        // The big picture has 1700 x 1100 = 1,870,000 pixels and is tiled; the 300 x 200 one used
        // below has 60,000 and is not.
        limits.tiled_pixels = 200'000;
        tiles = std::make_shared<decode::TileStore>(limits);
        // With 512-pixel tiles this makes 4 columns and 3 rows: the last column is 1700 - 1536 =
        // 164 wide, the last row 1100 - 1024 = 76 high.
        LargeShot shot(1700, 1100);
        jpeg = shot.jpeg;
        // The length is passed along because JPEG data may hold zero bytes, at which a plain C
        // string would end.
        big = item("big.jpg", std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
    }
};

} // namespace

TEST(TileScheme, AnswersTilesOfTheWholeDecode) {
    TileWorld w;
    auto state = w.open();
    const std::string key = state->ctx()->key;
    auto whole =
        decode::jpeg::decode_scaled(w.jpeg, 0, decode::jpeg::Scale{1, 1}, false, false, false).value();
    // One full tile, one in the narrow last column and one in the low last row.
    for (auto [col, row] : {std::pair{0u, 0u}, {3u, 1u}, {1u, 2u}}) {
        SCOPED_TRACE(fmt::format("tile {}-{}", col, row));
        // The address names a preview size as well, yet the tile is compared with the full-size
        // decode: `t` decides and `s` does not scale it.
        Response r = get(w.router, "preview", "main",
                         fmt::format("preview://localhost/{}?s=2560&t={}-{}&v=7&l={}", w.big, col, row, key));
        ASSERT_EQ(r.status, 200) << r.text();
        EXPECT_EQ(r.headers, (Headers{{"Content-Type", "image/png"},
                                      {"X-Content-Type-Options", "nosniff"},
                                      {"Cache-Control", "public, max-age=31536000, immutable"}}));
        const decode::RgbaImage tile = png_pixels(std::get<std::vector<std::uint8_t>>(r.body));
        // Tile 3-1 starts at x 1536, y 512, so its first row is compared with the whole picture
        // from pixel 512 * 1700 + 1536 = 871936.
        const std::uint32_t x0 = col * 512, y0 = row * 512;
        ASSERT_EQ(tile.width, std::min(512u, 1700 - x0));
        ASSERT_EQ(tile.height, std::min(512u, 1100 - y0));
        // Tile rows are shorter than the picture's, so they are compared one by one. PNG is
        // lossless, which allows an exact match.
        for (std::uint32_t y = 0; y < tile.height; ++y)
            ASSERT_EQ(std::memcmp(tile.pixels.data() + std::size_t{y} * tile.row_bytes(),
                                  whole.pixels.data() + (std::size_t{y0 + y} * whole.width + x0) * 4,
                                  tile.row_bytes()),
                      0)
                << "row " << y;
    }
    EXPECT_TRUE(w.take_decodes().empty()) << "tiles never go through the preview cache";

    // In a folder with a password, open now, a tile is kept out of every cache as its preview is.
    w.lock_item(w.big);
    ASSERT_TRUE(w.lib->locks().set_vfolder_unlocked(50, true));
    // `v` stays in the address, so without the password this tile would be marked immutable as
    // above.
    Response r = get(w.router, "preview", "main", fmt::format("preview://localhost/{}?t=0-0&v=7", w.big));
    ASSERT_EQ(r.status, 200) << r.text();
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
}

// Every refusal of a tile address is the preview's, from the same place; what only tiles can get
// wrong answers 400 or 415 from the job.
TEST(TileScheme, RefusesAsThePreviewDoes) {
    TileWorld w;
    EXPECT_EQ(get(w.router, "preview", "main", fmt::format("preview://localhost/{}?t=0-0", w.big)).text(),
              "library not open");
    auto state = w.open();
    install_plugin(w.dir.path(), "reader.app", {Permission::ItemsRead});
    install_plugin(w.dir.path(), "blind.app");
    w.plugins = open_plugins(w.dir.path(), {"reader.app", "blind.app"});
    const LargeShot tiny(300, 200);
    std::int64_t small = w.item(
        "small.jpg", std::string_view(reinterpret_cast<const char*>(tiny.jpeg.data()), tiny.jpeg.size()));
    // The content does not matter, as the folder lock answers before any decode.
    std::int64_t locked = w.item("locked.jpg", "x");
    w.lock_item(locked);
    std::int64_t flat = w.item("flat.png", "not a picture at all");
    std::int64_t gone = w.item("gone.jpg", "soon gone");
    // The file goes but the library keeps the item, so the request passes every check and fails on
    // reading.
    std::filesystem::remove(w.photos / "gone.jpg");

    // Gate refusals come first, with the preview's statuses. A tile address that cannot be read is
    // 400; the numbers take no sign, unlike ids and sizes. A readable one that the picture cannot
    // answer is 415: columns run from 0 to 3, so 4-0 does not exist.
    struct Case {
        const char* label;
        std::string uri;
        int status;
        std::string body;
    } cases[] = {
        {"pin-1", fmt::format("preview://localhost/{}?t=0-0", w.big), 403, "pin"},
        {"pinterest", fmt::format("preview://localhost/{}?t=0-0", w.big), 403, "pinterest"},
        {"plugin:blind_app", fmt::format("preview://localhost/{}?t=0-0", w.big), 403, "plugin"},
        {"plugin:reader_app", fmt::format("preview://localhost/{}?t=0-0", locked), 404, "unknown id"},
        {"main", fmt::format("preview://localhost/{}?t=0-0", locked), 403, "folder locked"},
        {"main", fmt::format("preview://localhost/{}?t=0-0&l=other", w.big), 409, "library switched"},
        {"main", "preview://localhost/999?t=0-0", 404, "unknown id"},
        {"main", fmt::format("preview://localhost/{}?t=1", w.big), 400, "bad tile"},
        {"main", fmt::format("preview://localhost/{}?t=grid", w.big), 400, "bad tile"},
        {"main", fmt::format("preview://localhost/{}?t=+1-0", w.big), 400, "bad tile"},
        {"main", fmt::format("preview://localhost/{}?t=-1-0", w.big), 400, "bad tile"},
        {"main", fmt::format("preview://localhost/{}?t=4-0", w.big), 415, "decode: tiles: no such tile"},
        {"main", fmt::format("preview://localhost/{}?t=0-0", small), 415, "unsupported: tiles: not tiled"},
        {"main", fmt::format("preview://localhost/{}?t=0-0", flat), 415,
         "unsupported: region: not a JPEG or TIFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.label, c.uri));
        Response r = get(w.router, "preview", c.label, c.uri);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.text(), c.body);
    }
    // Kept out of the table because only the start of the message is fixed; the rest is the
    // system's error.
    Response missing = get(w.router, "preview", "main", fmt::format("preview://localhost/{}?t=0-0", gone));
    EXPECT_EQ(missing.status, 415);
    EXPECT_TRUE(missing.text().starts_with("io: ")) << missing.text();
    // A plug-in page that may read items gets the tiles the main window gets.
    EXPECT_EQ(
        get(w.router, "preview", "plugin:reader_app", fmt::format("preview://localhost/{}?t=1-1", w.big))
            .status,
        200);

    auto lock = AppLock::load(w.dir / "app-lock.json");
    w.app.manage(lock);
    lock->set_locked(true);
    // This label alone gives 403, so 423 shows that the application lock is asked before the
    // window gate, for tiles too.
    Response r = get(w.router, "preview", "pin-1", fmt::format("preview://localhost/{}?t=0-0", w.big));
    EXPECT_EQ(r.status, 423);
    EXPECT_EQ(r.text(), "locked");
}

TEST(TileScheme, LogsOnlySlowOrFailedTiles) {
    TileWorld w;
    w.open();
    LogCapture logs;
    ASSERT_EQ(get(w.router, "preview", "main", fmt::format("preview://localhost/{}?t=0-0", w.big)).status,
              200);
    EXPECT_TRUE(logs.take().empty()) << "a quick tile is not logged";
    // Tile 9-9 lies outside the 4 by 3 grid, so the job fails after passing the gates.
    ASSERT_EQ(get(w.router, "preview", "main", fmt::format("preview://localhost/{}?t=9-9", w.big)).status,
              415);
    auto lines = logs.take();
    ASSERT_EQ(lines.size(), 1u);
    // Tiles are logged under their own word, with s=0 because the address gives no size.
    EXPECT_TRUE(lines[0].starts_with(fmt::format("WARN viewer: tile id={} s=0 status=415 wait=", w.big)))
        << lines[0];
}
