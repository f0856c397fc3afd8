// The tile store over real files, with the tiled size lowered so that small pictures are tiled:
// tiles are the whole decode's pixels, a row of four is decoded once however many ask, the
// bounds hold, and a rewritten file gets new tiles.
#include "../src/region_internal.hpp"
#include "jpeg_support.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/codec.hpp"
#include "kesta/decode/jpeg.hpp"
#include "kesta/decode/tiles.hpp"
#include "raster_support.hpp"
#include "region_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace kesta::decode::tiles_test {
namespace {

using testing::Bytes;
using testing::png_pixels;
namespace fs = std::filesystem;

TileStore::Limits small_limits() {
    TileStore::Limits l;
    l.tiled_pixels = 100'000;
    return l;
}

struct Shot {
    TempDir dir{"kesta-tiles"};
    fs::path file = dir / "shot.jpg";
    RgbaImage whole;

    explicit Shot(std::uint32_t w = 2300, std::uint32_t h = 1300, std::uint32_t seed = 3) {
        write(w, h, seed);
    }
    void write(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
        const Bytes jpeg = testing::make_jpeg(testing::test_image(w, h, seed), 90, 1);
        testing::write_bytes(file, jpeg);
        whole = jpeg::decode_scaled(jpeg, 0, jpeg::Scale{1, 1}, false, false, false).value();
    }
};

TEST(TileStore, TilesAreTheWholeDecodesPixelsAsPng) {
    Shot shot;
    TileStore store(small_limits());
    for (std::uint32_t row = 0; row < 3; ++row)
        for (std::uint32_t col = 0; col < 5; ++col) {
            auto png = store.tile(shot.file.string(), col, row);
            ASSERT_TRUE(png) << png.error().text();
            const RgbaImage got = png_pixels(*png);
            const std::uint32_t x0 = col * 512, y0 = row * 512;
            ASSERT_EQ(got.width, std::min(512u, 2300 - x0));
            ASSERT_EQ(got.height, std::min(512u, 1300 - y0));
            for (std::uint32_t y = 0; y < got.height; ++y)
                ASSERT_EQ(std::memcmp(got.pixels.data() + std::size_t{y} * got.row_bytes(),
                                      shot.whole.pixels.data() + (std::size_t{y0 + y} * 2300 + x0) * 4,
                                      got.row_bytes()),
                          0)
                    << "tile " << col << "," << row << " row " << y;
        }
    // Two rows of four across five columns: two decodes a row.
    EXPECT_EQ(store.stats().group_decodes, 6u);
    EXPECT_EQ(store.stats().opens, 1u);
}

TEST(TileStore, Refusals) {
    Shot shot(300, 200);
    TempDir dir("kesta-tiles");
    TileStore store(small_limits());
    // Under the limit: shown whole, and no tiles are made of it.
    EXPECT_EQ(store.tile(shot.file.string(), 0, 0).error(), DecodeError::unsupported("tiles: not tiled"));

    const fs::path png = dir / "flat.png";
    testing::write_bytes(png, testing::make_png(testing::rgb_png(testing::test_image(800, 600))));
    EXPECT_EQ(store.tile(png.string(), 0, 0).error(), DecodeError::unsupported("region: not a JPEG or TIFF"));

    EXPECT_TRUE(store.tile((dir / "gone.jpg").string(), 0, 0).error().is_io());

    shot.write(1200, 900, 4);
    ASSERT_TRUE(store.tile(shot.file.string(), 2, 1));
    EXPECT_EQ(store.tile(shot.file.string(), 3, 0).error(), DecodeError::decode("tiles: no such tile"));
    EXPECT_EQ(store.tile(shot.file.string(), 0, 2).error(), DecodeError::decode("tiles: no such tile"));
}

// Asked for when the preview is: a large JPEG without restart markers is opened and walked once,
// so its tiles afterwards neither open it again nor decode the rows above them; a picture shown
// whole is not opened at all.
TEST(TileStore, PrepareWalksALargePictureAheadOfItsTiles) {
    TempDir dir("kesta-tiles");
    const fs::path file = dir / "plain.jpg";
    const Bytes jpeg = testing::make_jpeg(testing::test_image(1500, 1700, 8), 90, 0);
    testing::write_bytes(file, jpeg);
    const RgbaImage whole = jpeg::decode_scaled(jpeg, 0, jpeg::Scale{1, 1}, false, false, false).value();

    TileStore::Limits limits = small_limits();
    limits.tiled_pixels = 1500 * 1700;
    TileStore shown_whole(limits);
    shown_whole.prepare(file.string());
    EXPECT_EQ(shown_whole.stats().opens, 0u);

    TileStore store(small_limits());
    store.prepare(file.string());
    EXPECT_EQ(store.stats().opens, 1u);
    const std::uint64_t before = region::detail::rows_passed_over();
    auto png = store.tile(file.string(), 1, 3);
    ASSERT_TRUE(png) << png.error().text();
    EXPECT_EQ(store.stats().opens, 1u);
    EXPECT_LE(region::detail::rows_passed_over() - before, 32u);
    const RgbaImage got = png_pixels(*png);
    ASSERT_EQ(got.width, 512u);
    ASSERT_EQ(got.height, 1700u - 1536u);
    for (std::uint32_t y = 0; y < got.height; ++y)
        ASSERT_EQ(std::memcmp(got.pixels.data() + std::size_t{y} * got.row_bytes(),
                              whole.pixels.data() + (std::size_t{1536 + y} * 1500 + 512) * 4,
                              got.row_bytes()),
                  0)
            << "row " << y;
}

// The preview's walk goes to the store's own thread: the caller does not wait for it, and of the
// pictures asked for while one is walked only the last is walked next.
TEST(TileStore, WalksLaterOnItsOwnThreadTheLastPictureAskedFor) {
    TempDir dir("kesta-tiles");
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i) {
        const fs::path file = dir / fmt::format("plain-{}.jpg", i);
        testing::write_bytes(file, testing::make_jpeg(testing::test_image(1500, 1700, 8 + i), 90, 0));
        files.push_back(file.string());
    }
    TileStore store(small_limits());
    for (const std::string& f : files)
        store.prepare_later(f);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (store.stats().walking && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(store.stats().walking);
    const TileStore::Stats after = store.stats();
    EXPECT_LE(after.prepared, 2u);
    EXPECT_LE(after.opens, 2u);
    // The last picture was walked: its tile neither opens it again nor decodes the rows above.
    const std::uint64_t before = region::detail::rows_passed_over();
    auto png = store.tile(files.back(), 1, 3);
    ASSERT_TRUE(png) << png.error().text();
    EXPECT_EQ(store.stats().opens, after.opens);
    EXPECT_LE(region::detail::rows_passed_over() - before, 32u);
}

TEST(TileStore, ARowOfFourIsDecodedOnceForEveryoneWhoAsks) {
    Shot shot(4096, 1024);
    TileStore store(small_limits());
    std::vector<std::jthread> askers;
    std::atomic<int> good = 0;
    for (int round = 0; round < 3; ++round)
        for (std::uint32_t col = 0; col < 4; ++col)
            askers.emplace_back([&, col] {
                if (store.tile(shot.file.string(), col, 1))
                    ++good;
            });
    askers.clear();
    EXPECT_EQ(good, 12);
    EXPECT_EQ(store.stats().group_decodes, 1u);
    EXPECT_EQ(store.stats().opens, 1u);
}

TEST(TileStore, HoldsNoMoreThanItsBoundsAndSeesARewrittenFile) {
    Shot shot(4096, 2048);
    TileStore::Limits limits = small_limits();
    limits.tile_bytes = 1u << 20;
    limits.group_bytes = 8u << 20; // one row of four (8 MiB of RGBA)
    TileStore store(limits);
    for (std::uint32_t row = 0; row < 4; ++row)
        for (std::uint32_t col = 0; col < 8; ++col)
            ASSERT_TRUE(store.tile(shot.file.string(), col, row));
    const auto held = store.stats();
    EXPECT_LE(held.tile_bytes, limits.tile_bytes);
    EXPECT_LE(held.group_bytes, limits.group_bytes);
    EXPECT_EQ(held.group_decodes, 8u);
    // An evicted row of four is decoded again when asked for.
    ASSERT_TRUE(store.tile(shot.file.string(), 0, 0));
    EXPECT_EQ(store.stats().group_decodes, 9u);

    // The same name, other pixels: the tiles follow the file.
    auto before = store.tile(shot.file.string(), 1, 1).value();
    const auto when = fs::last_write_time(shot.file);
    shot.write(4096, 2048, 99);
    fs::last_write_time(shot.file, when + std::chrono::seconds(1));
    auto after = store.tile(shot.file.string(), 1, 1).value();
    EXPECT_NE(before, after);
    const RgbaImage got = png_pixels(after);
    EXPECT_EQ(std::memcmp(got.pixels.data(), shot.whole.pixels.data() + (std::size_t{512} * 4096 + 512) * 4,
                          512 * 4),
              0);

    for (int i = 0; i < 6; ++i) {
        Shot other(600, 400, 10 + i);
        ASSERT_TRUE(store.tile(other.file.string(), 1, 0));
    }
    EXPECT_LE(store.stats().pictures, 4u);
}

// A large JPEG without restart markers, its whole decode, and a folder for kept walks.
struct Plain {
    TempDir dir{"kesta-tiles"};
    fs::path file = dir / "plain.jpg";
    fs::path walks = dir / "walks";
    RgbaImage whole;

    Plain() { write(8); }
    void write(std::uint32_t seed) {
        const Bytes jpeg = testing::make_jpeg(testing::test_image(1500, 1700, seed), 90, 0);
        testing::write_bytes(file, jpeg);
        whole = jpeg::decode_scaled(jpeg, 0, jpeg::Scale{1, 1}, false, false, false).value();
    }
    std::vector<fs::path> kept() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(walks))
            out.push_back(e.path());
        return out;
    }
    // Tile (1, 3) from `store` equals the whole decode's pixels; answers the rows passed over.
    std::uint64_t check_tile(TileStore& store) const {
        const std::uint64_t before = region::detail::rows_passed_over();
        auto png = store.tile(file.string(), 1, 3);
        EXPECT_TRUE(png) << png.error().text();
        const std::uint64_t passed = region::detail::rows_passed_over() - before;
        const RgbaImage got = png_pixels(png.value_or(std::vector<std::uint8_t>{}));
        EXPECT_EQ(got.height, 1700u - 1536u);
        for (std::uint32_t y = 0; y < got.height; ++y)
            EXPECT_EQ(std::memcmp(got.pixels.data() + std::size_t{y} * got.row_bytes(),
                                  whole.pixels.data() + (std::size_t{1536 + y} * 1500 + 512) * 4,
                                  got.row_bytes()),
                      0)
                << "row " << y;
        return passed;
    }
};

// The library's pass keeps the walk; a store of the next run takes it for the first tile without
// walking, and a file changed since has its kept walk ignored.
TEST(TileStore, AKeptWalkServesTheNextRunUntilTheFileChanges) {
    Plain plain;
    {
        TileStore pass(small_limits(), plain.walks);
        pass.keep_walk(plain.file.string());
        pass.keep_walk(plain.file.string());
        // Restart markers lead into its rows: nothing to walk or keep.
        Shot marked;
        pass.keep_walk(marked.file.string());
        EXPECT_EQ(pass.stats().walks, 1u);
        EXPECT_EQ(pass.stats().opens, 0u);
    }
    ASSERT_EQ(plain.kept().size(), 1u);
    EXPECT_EQ(fs::status(plain.walks).permissions() & fs::perms::all, fs::perms::owner_all);

    TileStore next(small_limits(), plain.walks);
    EXPECT_LE(plain.check_tile(next), 32u);
    next.prepare(plain.file.string());
    EXPECT_EQ(next.stats().walks_read, 1u);
    EXPECT_EQ(next.stats().walks, 0u);

    const auto when = fs::last_write_time(plain.file);
    plain.write(21);
    fs::last_write_time(plain.file, when + std::chrono::seconds(1));
    TileStore changed(small_limits(), plain.walks);
    EXPECT_GT(plain.check_tile(changed), 32u);
    EXPECT_EQ(changed.stats().walks_read, 0u);
    // The viewer's walk is kept too, so the run after this one does not walk it.
    changed.prepare(plain.file.string());
    EXPECT_EQ(changed.stats().walks, 1u);
    TileStore after(small_limits(), plain.walks);
    EXPECT_LE(plain.check_tile(after), 32u);
    EXPECT_EQ(after.stats().walks_read, 1u);
}

// A kept walk that does not add up is never trusted: the tiles take the slow way, and are right.
TEST(TileStore, ADamagedKeptWalkIsIgnored) {
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
    };
    const std::vector<Case> cases = {
        {"a point's byte flipped", [](std::string& b) { b[b.size() / 2] ^= 0x10; }},
        {"cut short", [](std::string& b) { b.resize(b.size() - 30); }},
        {"empty", [](std::string& b) { b.clear(); }},
        {"another file's key", [](std::string& b) { b[4 + 1] ^= 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plain plain;
        TileStore(small_limits(), plain.walks).keep_walk(plain.file.string());
        ASSERT_EQ(plain.kept().size(), 1u);
        const fs::path kept = plain.kept().front();
        std::string bytes = read_file_text(kept).value();
        c.damage(bytes);
        testing::write_bytes(kept, Bytes(bytes.begin(), bytes.end()));
        TileStore next(small_limits(), plain.walks);
        EXPECT_GT(plain.check_tile(next), 32u);
        EXPECT_EQ(next.stats().walks_read, 0u);
    }
}

// A record whose hash is right but whose points are not a walk's is refused all the same.
TEST(TileStore, ARecordOfPointsOutOfPlaceIsRefused) {
    Plain plain;
    const Bytes jpeg = testing::read_bytes(plain.file);
    const region::detail::ReadFn read = [&](std::uint8_t* out, std::size_t n,
                                            std::uint64_t at) -> Result<std::size_t, DecodeError> {
        const std::size_t got = at >= jpeg.size() ? 0 : std::min<std::size_t>(n, jpeg.size() - at);
        std::copy_n(jpeg.begin() + static_cast<std::ptrdiff_t>(at), got, out);
        return got;
    };
    const auto layout = region::detail::read_jpeg_layout(read).value();
    const auto coder = region::detail::EntropyCoder::of(layout).value();
    const auto points = coder.walk(read, layout.scan_start, jpeg.size()).value().value();
    using Points = std::vector<region::detail::EntropyPoint>;
    const std::vector<std::pair<const char*, std::function<void(Points&)>>> cases = {
        {"rows out of order", [](Points& p) { std::swap(p[3], p[4]); }},
        {"first row not at the start", [](Points& p) { p[0].bit = 1; }},
        {"a bit past the byte", [](Points& p) { p[5].bit = 8; }},
        {"past the file", [&](Points& p) { p.back().at = jpeg.size(); }},
        {"a predictor no walk has", [](Points& p) { p[2].dc[1] = 1 << 20; }},
        {"a row missing", [](Points& p) { p.pop_back(); }},
    };
    EXPECT_EQ(region::detail::read_entropy_record(region::detail::entropy_record(layout, jpeg.size(), points),
                                                  layout, jpeg.size(), coder.rows()),
              points);
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        Points bad = points;
        change(bad);
        EXPECT_FALSE(region::detail::read_entropy_record(
            region::detail::entropy_record(layout, jpeg.size(), bad), layout, jpeg.size(), coder.rows()));
    }
    // Another file's size or header.
    const auto record = region::detail::entropy_record(layout, jpeg.size(), points);
    EXPECT_FALSE(region::detail::read_entropy_record(record, layout, jpeg.size() + 1, coder.rows()));
    auto other = layout;
    other.header.back() ^= 1;
    EXPECT_FALSE(region::detail::read_entropy_record(record, other, jpeg.size(), coder.rows()));
}

TEST(TileStore, KeepsNoMoreWalksThanItsBound) {
    TempDir dir("kesta-tiles");
    TileStore::Limits limits = small_limits();
    limits.kept_walks = 3;
    TileStore store(limits, dir / "walks");
    // What writes cut short left: an old one goes, one that may still be written stays.
    fs::create_directory(dir / "walks");
    testing::write_bytes(dir / "walks" / ".walk-OldOne", Bytes{1});
    fs::last_write_time(dir / "walks" / ".walk-OldOne",
                        fs::file_time_type::clock::now() - std::chrono::hours(2));
    testing::write_bytes(dir / "walks" / ".walk-NewOne", Bytes{1});
    for (int i = 0; i < 6; ++i) {
        const fs::path file = dir / fmt::format("plain-{}.jpg", i);
        testing::write_bytes(file, testing::make_jpeg(testing::test_image(1500, 1700, 30 + i), 90, 0));
        store.keep_walk(file.string());
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(dir / "walks"))
            n += e.path().extension() == ".walk";
        EXPECT_LE(n, 3u);
        EXPECT_GE(n, 1u);
    }
    EXPECT_EQ(store.stats().walks, 6u);
    EXPECT_FALSE(fs::exists(dir / "walks" / ".walk-OldOne"));
    EXPECT_TRUE(fs::exists(dir / "walks" / ".walk-NewOne"));
}

} // namespace
} // namespace kesta::decode::tiles_test
