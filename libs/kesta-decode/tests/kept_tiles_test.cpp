// Pictures the region readers cannot read in parts, tiled after one decode: their tiles are the
// whole decode's pixels in every kind and orientation, the pack is kept for a later store until
// the file changes, the folder keeps its bounds, a damaged pack or a failed decode leaves nothing
// behind, and tiles asked for while the pack is being made wait for it.
#include "dng_writer.hpp"
#include "hdr_support.hpp"
#include "imageio_support.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/dispatch.hpp"
#include "kesta/decode/generic.hpp"
#include "kesta/decode/imageio.hpp"
#include "kesta/decode/jpeg.hpp"
#include "kesta/decode/orient.hpp"
#include "kesta/decode/tiles.hpp"
#include "region_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include <atomic>
#include <thread>

namespace kesta::decode::kept_tiles_test {
namespace {

using testing::Bytes;
using testing::png_pixels;
using testing::write_bytes;
namespace fs = std::filesystem;

TileStore::Limits small_limits() {
    TileStore::Limits l;
    l.tiled_pixels = 100'000;
    return l;
}

// An opaque RGB PNG of the test picture `seed`.
void write_png(const fs::path& file, std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    write_bytes(
        file, testing::make_png(testing::rgb_png(testing::opaque(testing::test_image(width, height, seed)))));
}

// Every tile of the picture's grid equals the same square of `whole`.
void expect_tiles(TileStore& store, const fs::path& file, const RgbaImage& whole) {
    const std::uint32_t cols = (whole.width + 511) / 512, rows = (whole.height + 511) / 512;
    for (std::uint32_t row = 0; row < rows; ++row)
        for (std::uint32_t col = 0; col < cols; ++col) {
            SCOPED_TRACE(fmt::format("tile {}-{}", col, row));
            auto png = store.tile(file.string(), col, row);
            ASSERT_TRUE(png) << png.error().text();
            const RgbaImage got = png_pixels(*png);
            const std::uint32_t x0 = col * 512, y0 = row * 512;
            ASSERT_EQ(got.width, std::min(512u, whole.width - x0));
            ASSERT_EQ(got.height, std::min(512u, whole.height - y0));
            for (std::uint32_t y = 0; y < got.height; ++y)
                for (std::uint32_t x = 0; x < got.width; ++x)
                    ASSERT_EQ(std::memcmp(
                                  got.pixels.data() + (std::size_t{y} * got.width + x) * 4,
                                  whole.pixels.data() + (std::size_t{y0 + y} * whole.width + x0 + x) * 4, 3),
                              0)
                        << x << "," << y;
        }
    EXPECT_EQ(store.tile(file.string(), cols, 0).error(), DecodeError::decode("tiles: no such tile"));
}

// A DNG only libraw develops: its linearization table (the identity) turns the DNG fast path away.
Bytes libraw_dng(std::uint32_t w, std::uint32_t h) {
    testing::DngOptions o;
    o.width = w;
    o.height = h;
    o.rows_per_strip = 64;
    o.black = {512};
    o.white = 60000;
    o.neutral = std::array<double, 3>{0.5, 1.0, 0.8};
    o.color_matrix1 = std::array<double, 9>{0.7, -0.1, -0.05, -0.4, 1.2, 0.2, -0.1, 0.2, 0.6};
    o.illuminant1 = 21;
    o.edit = [](const testing::TiffWriter&, std::vector<testing::TiffEntry>& cfa,
                std::vector<testing::TiffEntry>&) {
        std::vector<std::uint64_t> identity(60001);
        for (std::size_t i = 0; i < identity.size(); ++i)
            identity[i] = i;
        testing::set_tag(cfa, testing::dng_detail::make(50712, 3, identity, true));
    };
    return testing::make_dng(o);
}

RgbaImage turned_png_with_alpha(const fs::path& file, bool interlaced = false) {
    RgbaImage img = testing::test_image(1100, 700, 4);
    for (std::size_t i = 3; i < img.pixels.size(); i += 4)
        img.pixels[i] = static_cast<std::uint8_t>(i / 4 % 1100 < 900 ? 255 : 90);
    testing::PngSpec spec = testing::rgba_png(img);
    spec.orientation = 6;
    spec.interlaced = interlaced;
    write_bytes(file, testing::make_png(spec));
    return decode_generic(file.string()).value().image;
}

// Whole decodes to compare with, each made as the previews' own routes make them.
TEST(KeptTiles, PicturesDecodedWholeAreTiledInTheirOwnPixelsInEveryKind) {
    TempDir dir("kesta-kept");
    struct Case {
        std::string name;
        RgbaImage whole;
        DecodeBounds bounds{};
    };
    std::vector<Case> cases;
    {
        // Beyond the bounds for a whole decode (its RGBA alone is 3 MB): its rows come as decoded.
        const auto f = dir / "turned.png";
        cases.push_back({f.filename(), turned_png_with_alpha(f), DecodeBounds{1u << 20, 2u << 20}});
        // Interlaced: its passes come whole only at the end, and its RGBA does not fit either.
        const auto g = dir / "interlaced.png";
        cases.push_back({g.filename(), turned_png_with_alpha(g, true), DecodeBounds{2u << 20, 4u << 20}});
    }
    {
        const RgbaImage img = testing::opaque(testing::test_image(1300, 650, 5));
        auto c = jpeg::Compressor::make();
        c->set_quality(90);
        c->set_progressive(true);
        const Bytes plain = jpeg::compress_rgbx(*c, img.pixels, img.width, img.height).value();
        write_bytes(dir / "progressive.jpg", testing::with_segments(plain, {testing::exif_segment(3)}));
        const RgbaImage decoded =
            jpeg::decode_scaled(plain, 0, jpeg::Scale{1, 1}, false, false, false).value();
        cases.push_back({"progressive.jpg", jpeg::apply_orientation(decoded, 3)});
    }
    {
        write_bytes(dir / "lossy.webp",
                    testing::make_lossy_webp(testing::opaque(testing::test_image(1200, 600, 6))));
        cases.push_back({"lossy.webp", decode_generic((dir / "lossy.webp").string()).value().image});
        // Held as RGB and turned.
        write_bytes(dir / "turned.webp",
                    testing::make_webp(testing::opaque(testing::test_image(600, 520, 10)), 8));
        cases.push_back({"turned.webp", decode_generic((dir / "turned.webp").string()).value().image});
        // With transparency, beyond the bounds for its whole RGBA.
        RgbaImage clear = testing::test_image(1200, 600, 11);
        for (std::size_t i = 3; i < clear.pixels.size(); i += 4)
            clear.pixels[i] = static_cast<std::uint8_t>(i / 4 % 1200 < 1000 ? 255 : 60);
        write_bytes(dir / "clear.webp", testing::make_lossy_webp(clear));
        cases.push_back({"clear.webp",
                         decode_generic((dir / "clear.webp").string()).value().image,
                         {2u << 20, 4u << 20}});
    }
    {
        testing::make_psd(dir / "layers.psd", 1030, 700, {"--rle"});
        cases.push_back({"layers.psd", testing::psd_expected(1030, 700, 1, 3)});
    }
    {
        write_bytes(dir / "photo.heic", testing::heif_enc(dir, testing::smooth_image(1024, 640, 7)));
        cases.push_back({"photo.heic", imageio::decode_file((dir / "photo.heic").string(), 0, true).value()});
    }
    {
        // Its development is half the mosaic each way, as a DNG's tiles always are.
        write_bytes(dir / "back.dng", libraw_dng(2200, 1300));
        cases.push_back({"back.dng", imageio::decode_file((dir / "back.dng").string(), 1100, true).value()});
        ASSERT_EQ(cases.back().whole.width, 1100u);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TileStore::Limits limits = small_limits();
        limits.bounds = c.bounds;
        TileStore store(limits, {}, dir / "packs");
        expect_tiles(store, dir / c.name, c.whole);
        EXPECT_EQ(store.stats().packs_made, 1u);
        EXPECT_EQ(store.stats().opens, 1u);
    }
}

TEST(KeptTiles, APackServesTheNextRunUntilTheFileChanges) {
    TempDir dir("kesta-kept");
    const fs::path file = dir / "shot.png";
    const RgbaImage whole = turned_png_with_alpha(file);
    const fs::path packs = dir / "packs";
    {
        TileStore first(small_limits(), {}, packs);
        first.keep_tiles(file.string());
        EXPECT_EQ(first.stats().packs_made, 1u);
        first.keep_tiles(file.string());
        EXPECT_EQ(first.stats().packs_made, 1u) << "kept once";
    }
    struct stat st{};
    ASSERT_EQ(::stat(packs.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(packs))
        kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u) << "no temporary is left";
    ASSERT_EQ(::stat(kept[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TileStore next(small_limits(), {}, packs);
    expect_tiles(next, file, whole);
    EXPECT_EQ(next.stats().packs_read, 1u);
    EXPECT_EQ(next.stats().packs_made, 0u);

    // Rewritten: the old pack is another file's, and a new one is made.
    const RgbaImage other = testing::opaque(testing::test_image(800, 600, 9));
    write_bytes(file, testing::make_png(testing::rgb_png(other)));
    TileStore after(small_limits(), {}, packs);
    expect_tiles(after, file, other);
    EXPECT_EQ(after.stats().packs_made, 1u);
    EXPECT_EQ(after.stats().packs_read, 0u);
}

TEST(KeptTiles, TheFolderKeepsItsBoundsAndNothingDamaged) {
    TempDir dir("kesta-kept");
    const fs::path packs = dir / "packs";
    TileStore::Limits limits = small_limits();
    limits.kept_packs = 2;
    std::vector<fs::path> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back(dir / fmt::format("p{}.png", i));
        write_png(files.back(), 700, 500, i);
        TileStore(limits, {}, packs).prepare(files.back().string());
    }
    auto count = [&] { return std::distance(fs::directory_iterator(packs), fs::directory_iterator()); };
    EXPECT_EQ(count(), 2) << "the oldest goes";
    {
        TileStore store(limits, {}, packs);
        ASSERT_TRUE(store.tile(files[0].string(), 0, 0));
        EXPECT_EQ(store.stats().packs_made, 1u) << "the oldest was made again";
    }
    // The background pass fills the folder but pushes no pack out.
    {
        TileStore pass(limits, {}, packs);
        pass.keep_tiles(files[1].string());
        EXPECT_EQ(pass.stats().packs_made, 0u);
        EXPECT_EQ(count(), 2);
    }
    // By bytes too: one pack of 700 x 500 is about 1 MB.
    limits.kept_packs = 64;
    limits.kept_bytes = 1'500'000;
    TileStore(limits, {}, packs).prepare(files[1].string());
    EXPECT_EQ(count(), 1);

    // A pack cut short, or a stale temporary, is not served and does not stay.
    fs::path pack = fs::directory_iterator(packs)->path();
    fs::resize_file(pack, fs::file_size(pack) - 7);
    const fs::path stale = packs / ".tiles-abcdef";
    write_bytes(stale, Bytes(100, 1));
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(2));
    {
        TileStore again(limits, {}, packs);
        ASSERT_TRUE(again.tile(files[1].string(), 1, 0));
        EXPECT_EQ(again.stats().packs_read, 0u);
    } // its pack is made before it goes
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(count(), 1);
    TileStore last(limits, {}, packs);
    ASSERT_TRUE(last.tile(files[1].string(), 1, 0));
    EXPECT_EQ(last.stats().packs_read, 1u) << "made again whole";
}

TEST(KeptTiles, TilesAskedWhileThePackIsMadeWaitForItAndAFailureLeavesNothing) {
    TempDir dir("kesta-kept");
    const fs::path file = dir / "shot.png";
    const RgbaImage whole = testing::opaque(testing::test_image(1100, 600, 8));
    write_bytes(file, testing::make_png(testing::rgb_png(whole)));
    TileStore store(small_limits(), {}, dir / "packs");
    std::vector<std::thread> askers;
    std::vector<RgbaImage> got(6);
    for (std::uint32_t i = 0; i < 6; ++i)
        askers.emplace_back([&, i] {
            auto png = store.tile(file.string(), i % 3, i / 3);
            if (png)
                got[i] = png_pixels(*png);
        });
    for (auto& t : askers)
        t.join();
    for (std::uint32_t i = 0; i < 6; ++i) {
        const region::Rect r{i % 3 * 512, i / 3 * 512, std::min(512u, 1100 - i % 3 * 512),
                             std::min(512u, 600 - i / 3 * 512)};
        EXPECT_TRUE(got[i] == testing::crop(whole, r)) << i;
    }
    EXPECT_EQ(store.stats().packs_made, 1u) << "one decode for all";

    // A PNG whose data is cut off: its tiles answer the decoder's failure, and nothing is kept.
    const fs::path cut = dir / "cut.png";
    Bytes png = testing::make_png(testing::rgb_png(whole));
    png.resize(png.size() / 2);
    write_bytes(cut, png);
    auto tile = store.tile(cut.string(), 0, 0);
    ASSERT_FALSE(tile);
    EXPECT_EQ(tile.error().kind(), DecodeErrorKind::Decode) << tile.error().text();
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "packs"), fs::directory_iterator()), 1);
}

// Once its pack is kept, a picture's thumbnail and preview come from the pack's rows, as its own
// shrunk decode would make them; without a pack, nothing.
TEST(KeptTiles, AKeptPackMakesThePicturesPreviewsWithoutDecodingItAgain) {
    TempDir dir("kesta-kept");
    const fs::path file = dir / "shot.png";
    (void)turned_png_with_alpha(file);
    TileStore store(small_limits(), {}, dir / "packs");
    EXPECT_FALSE(store.kept_preview(file.string(), 200, PreviewMode::Pixels));
    store.keep_tiles(file.string());
    auto kept = store.kept_preview(file.string(), 200, PreviewMode::Pixels);
    ASSERT_TRUE(kept && *kept) << (kept ? kept->error().text() : "no pack");
    auto decoded = decode_preview(file.string(), 200, PreviewMode::Pixels);
    ASSERT_TRUE(decoded) << decoded.error().text();
    ASSERT_EQ((*kept)->rgba->width, decoded->rgba->width);
    ASSERT_EQ((*kept)->rgba->height, decoded->rgba->height);
    double sum = 0;
    for (std::size_t i = 0; i < decoded->rgba->pixels.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            sum += std::abs(int{(*kept)->rgba->pixels[i + c]} - int{decoded->rgba->pixels[i + c]});
    EXPECT_LT(sum / (decoded->rgba->pixels.size() / 4 * 3), 1.5);
    auto thumb =
        TileStore(small_limits(), {}, dir / "packs").kept_preview(file.string(), 256, PreviewMode::Thumbnail);
    ASSERT_TRUE(thumb && *thumb);
    EXPECT_EQ((*thumb)->width, 163u);
    EXPECT_EQ((*thumb)->height, 256u);
    EXPECT_FALSE((*thumb)->jpeg.empty());
    EXPECT_FALSE(store.kept_preview(file.string(), 700, PreviewMode::Large)) << "not read whole";
}

// A camera raw without a preview of its own and a HEIF its route leaves to the system decoder are
// developed whole for a thumbnail or a preview, as they are for their tiles: their first thumbnail
// or preview makes the pack (or waits for the one a tile started), and every later one, and the
// tiles, come from it. A HEIF whose own thumbnail serves the thumbnail is not developed for it:
// that thumbnail is the answer.
TEST(KeptTiles, PicturesDevelopedWholeForTheirPreviewsAreDevelopedOnceForTheirPack) {
    TempDir dir("kesta-kept");
    write_bytes(dir / "back.dng", libraw_dng(2200, 1300));
    write_bytes(dir / "photo.heic", testing::heif_enc(dir, testing::smooth_image(1024, 640, 7)));
    for (const char* name : {"back.dng", "photo.heic"}) {
        SCOPED_TRACE(name);
        const std::string file = (dir / name).string();
        TileStore store(small_limits(), {}, dir / fmt::format("packs-{}", name));
        Result<std::vector<std::uint8_t>, DecodeError> tile = fail(DecodeError::cancelled());
        std::thread viewer([&] { tile = store.tile(file, 1, 0); });
        auto thumb = store.kept_preview(file, 256, PreviewMode::Thumbnail);
        viewer.join();
        ASSERT_TRUE(thumb && *thumb) << (thumb ? thumb->error().text() : "no pack");
        ASSERT_TRUE(tile) << tile.error().text();
        auto own = decode_preview(file, 256, PreviewMode::Thumbnail);
        ASSERT_TRUE(own) << own.error().text();
        EXPECT_EQ((*thumb)->width, own->width);
        EXPECT_EQ((*thumb)->height, own->height);
        auto large = store.kept_preview(file, 400, PreviewMode::Pixels);
        ASSERT_TRUE(large && *large);
        auto own_large = decode_preview(file, 400, PreviewMode::Pixels);
        ASSERT_TRUE(own_large) << own_large.error().text();
        EXPECT_LT(testing::mean_diff(*(*large)->rgba, *own_large->rgba), 2.0) << "the same development";
        EXPECT_EQ(store.stats().packs_made, 1u) << "developed once";
        EXPECT_EQ(store.stats().kept_previews, 2u);
    }
    write_bytes(dir / "thumbed.heic",
                testing::heif_enc(dir, testing::smooth_image(1024, 640, 8), {"-t", "320"}, "thumbed"));
    TileStore store(small_limits(), {}, dir / "packs-thumbed");
    const std::string file = (dir / "thumbed.heic").string();
    auto own = store.kept_preview(file, 256, PreviewMode::Thumbnail);
    ASSERT_TRUE(own && *own) << "its own thumbnail answers";
    EXPECT_EQ((*own)->width, 256u);
    EXPECT_EQ(store.stats().packs_made, 0u);
    EXPECT_EQ(store.stats().kept_previews, 0u);
    EXPECT_TRUE(store.kept_preview(file, 400, PreviewMode::Large));
    EXPECT_EQ(store.stats().packs_made, 1u);
}

// The background pass fills the folder up to its bounds and pushes nothing out, its thumbnails
// included: with room for two, a pass over three pictures keeps the first two packs and makes no
// third, whose thumbnail is then developed as it would be without a pack. A picture the user
// looks at still has its pack made, the one shown longest ago going.
TEST(KeptTiles, ThePassFillsTheFolderAndOnlyAViewPushesAPackOut) {
    TempDir dir("kesta-kept");
    const fs::path packs = dir / "packs";
    TileStore::Limits limits = small_limits();
    limits.kept_packs = 2;
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back((dir / fmt::format("back{}.dng", i)).string());
        write_bytes(files.back(), libraw_dng(1200, 800));
    }
    auto count = [&] { return std::distance(fs::directory_iterator(packs), fs::directory_iterator()); };
    TileStore pass(limits, {}, packs);
    for (const auto& f : files) {
        SCOPED_TRACE(f);
        pass.keep_tiles(f);
        // What the pass's thumbnail cache does with its answer.
        auto thumb = pass.kept_preview(f, 256, PreviewMode::Thumbnail);
        auto made = thumb ? std::move(*thumb) : decode_preview(f, 256, PreviewMode::Thumbnail);
        ASSERT_TRUE(made) << made.error().text();
        EXPECT_EQ(std::max(made->width, made->height), 256u);
    }
    EXPECT_EQ(pass.stats().packs_made, 2u) << "no third pack";
    EXPECT_EQ(count(), 2);

    // The viewer's preview of the third, before its 100 %.
    TileStore viewer(limits, {}, packs);
    auto shown = viewer.kept_preview(files[2], 300, PreviewMode::Large);
    ASSERT_TRUE(shown && *shown);
    EXPECT_EQ(viewer.stats().packs_made, 1u);
    EXPECT_EQ(viewer.stats().kept_previews, 1u);
    EXPECT_EQ(count(), 2);
    TileStore next(limits, {}, packs);
    for (int i : {1, 2})
        ASSERT_TRUE(next.tile(files[i], 0, 0));
    EXPECT_EQ(next.stats().packs_read, 2u) << "the two last shown are kept";
    EXPECT_EQ(next.stats().packs_made, 0u);
}

// Threads of the pass making packs at once share the folder's places: one that finds the last
// place taken by a pack still being made leaves it, rather than both being made and one pushed out.
TEST(KeptTiles, TwoPassThreadsNeverTakeTheLastPlaceTwice) {
    TempDir dir("kesta-kept");
    const fs::path packs = dir / "packs";
    TileStore::Limits limits = small_limits();
    limits.kept_packs = 1;
    const fs::path first = dir / "first.png", second = dir / "second.png";
    write_png(first, 1400, 1000, 1);
    write_png(second, 700, 500, 2);
    TileStore pass(limits, {}, packs);
    std::atomic<bool> first_done{false};
    std::jthread other([&] {
        pass.keep_tiles(first.string());
        first_done = true;
    });
    // The second picture comes once the first one's pack is being written (or, on a quick machine,
    // is written).
    const auto writing = [&] {
        std::error_code ec;
        for (auto it = fs::directory_iterator(packs, ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            if (it->path().filename().string().starts_with(".tiles-"))
                return true;
        return false;
    };
    while (!first_done && !writing())
        std::this_thread::yield();
    pass.keep_tiles(second.string());
    other.join();
    EXPECT_EQ(pass.stats().packs_made, 1u);
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(packs))
        kept.push_back(e.path().filename().string());
    ASSERT_EQ(kept.size(), 1u);
    TileStore next(limits, {}, packs);
    ASSERT_TRUE(next.tile(first.string(), 0, 0));
    EXPECT_EQ(next.stats().packs_read, 1u) << "the first picture's pack is the one kept";
}

} // namespace
} // namespace kesta::decode::kept_tiles_test
