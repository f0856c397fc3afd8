// The folder scan's per-item elements on their own: thumbnail warming across a library switch and
// its throttled "warm-progress", and the size triples read from metadata.
#include "background/scan_elements.hpp"

#include "library_commands_support.hpp"
#include "picture_scenes.hpp"

#include "kesta/decode/dispatch.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <stdexcept>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::Road;

namespace {

// Writes n real 32x32 JPEGs with ids from 1. Width and height are left unset, as for items whose
// pixel size the library does not know yet.
std::vector<core::Item> picture_items(const std::filesystem::path& dir, int n) {
    std::vector<core::Item> items;
    for (int i = 0; i < n; ++i) {
        core::Item item;
        item.id = i + 1;
        item.path = (dir / fmt::format("p{}.jpg", i)).string();
        app::testing::write_scene_jpeg(item.path, static_cast<unsigned>(i), 32, 32);
        // Read back from the written file, so the row agrees with the disk; a test that rewrites a
        // picture has to refresh it.
        item.size = static_cast<std::int64_t>(std::filesystem::file_size(item.path));
        item.mtime_ms = 1000;
        items.push_back(item);
    }
    return items;
}

std::shared_ptr<decode::ThumbCache> thumb_cache(Road& road) {
    return decode::ThumbCache::open(road.library.core_lib.dir / "thumbs").value();
}

// Picks one kind of event out of everything the sink received and keeps the order of sending,
// which the tests rely on when they compare counters.
std::vector<json::Value> warm_events(Road& road) {
    std::vector<json::Value> out;
    for (const auto& e : road.sink->events())
        if (e.name == "warm-progress")
            out.push_back(e.payload);
    return out;
}

} // namespace

TEST(WarmThumbnail, ALibrarySwitchLeavesTheRemainingItemsWithoutThumbnailsOrProgress) {
    Road road;
    auto cache = thumb_cache(road);
    std::atomic<int> made{0};
    // Counts the calls and then decodes for real, so the count shows how many items got as far as
    // decoding.
    cache->set_decoder([&](const std::string& path, std::uint32_t side, decode::PreviewMode mode) {
        ++made;
        return decode::decode_preview(path, side, mode);
    });
    auto items = picture_items(road.library.core_lib.dir / "pics", 6);
    // Every clock reading a second on: each item reports while its library is current.
    WarmContext warm(road.app, road.ctx, cache, 42, items.size(),
                     [t = std::make_shared<std::int64_t>(0)] { return *t += 1000; });
    for (int i = 0; i < 3; ++i)
        warm_thumbnail(warm, items[i]);
    // The warm context was built with the context that was current before this call, and from here
    // on that one is no longer the current one.
    road.state->replace_ctx(
        new_ctx(road.library.core_lib.lib, "Other", road.library.core_lib.dir / "other.sqlite"));
    for (int i = 3; i < 6; ++i)
        warm_thumbnail(warm, items[i]);

    // Items 3 to 5 are neither decoded nor counted as done, so the counter stops at 3 of 6 and no
    // further event goes out.
    EXPECT_EQ(made.load(), 3);
    EXPECT_EQ(warm.done.load(), 3u);
    auto events = warm_events(road);
    ASSERT_EQ(events.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(json::to_json(events[i]).value(),
                  Road::J(fmt::format(R"({{"folderId":42,"done":{},"total":6}})", i + 1)));
}

// With the clock fixed at 0 no interval ever passes, so the throttle holds back items 1 to 3 and
// only the one completing the total is sent.
TEST(WarmThumbnail, WithTimeStandingStillOnlyTheLastItemReportsAndFailuresAreIgnored) {
    Road road;
    auto cache = thumb_cache(road);
    // One item throws and one reports an error, to show that both ways of failing still advance
    // the counter: the single event says 4 of 4.
    cache->set_decoder([](const std::string& path, std::uint32_t side,
                          decode::PreviewMode mode) -> Result<decode::Preview, decode::DecodeError> {
        if (path.ends_with("p1.jpg"))
            throw std::runtime_error("decoder blew up");
        if (path.ends_with("p2.jpg"))
            return fail(decode::DecodeError::corrupt("test"));
        return decode::decode_preview(path, side, mode);
    });
    auto items = picture_items(road.library.core_lib.dir / "pics", 4);
    WarmContext warm(road.app, road.ctx, cache, 7, items.size(), [] { return std::int64_t{0}; });
    for (const auto& item : items)
        warm_thumbnail(warm, item);
    auto events = warm_events(road);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(json::to_json(events[0]).value(), Road::J(R"({"folderId":7,"done":4,"total":4})"));
    EXPECT_TRUE(cache
                    ->get_or_make(items[0].path, static_cast<std::uint64_t>(items[0].size), 1000,
                                  kWarmThumbSide, kWarmThumbMode, false)
                    .has_value());
}

// The pass keeps the walk of a JPEG the viewer shows in tiles, once per file; a picture the
// library knows to be small is not looked at.
TEST(WarmThumbnail, KeepsTheWalkOfAJpegShownInTiles) {
    Road road;
    const auto dir = road.library.core_lib.dir / "pics";
    decode::TileStore::Limits limits;
    // The 600x400 pictures have 240,000 pixels and lie above this limit; a recorded 300x200 is
    // 60,000 and a 32x32 picture 1,024, both below it.
    limits.tiled_pixels = 100'000;
    auto tiles = std::make_shared<decode::TileStore>(limits, road.library.core_lib.dir / "walks");
    auto items = picture_items(dir, 3);
    // Overwrites two of the small files with large ones, which is why the sizes are read again in
    // the loop below.
    app::testing::write_scene_jpeg(items[0].path, 5, 600, 400);
    app::testing::write_scene_jpeg(items[1].path, 6, 600, 400);
    for (auto& item : items)
        item.size = static_cast<std::int64_t>(std::filesystem::file_size(item.path));
    // Known small, whatever its file says now.
    items[1].width = 300;
    items[1].height = 200;
    // There is no thumbnail cache here, so what the pass does for tiles is seen on its own, and
    // the items still count as done.
    WarmContext warm(road.app, road.ctx, nullptr, 1, items.size(), [] { return std::int64_t{0}; });
    warm.tiles = tiles;
    for (const auto& item : items)
        warm_thumbnail(warm, item);
    // Only item 0 is walked: item 1 is held to its recorded 60,000 pixels although its file is
    // larger, and item 2 really is small.
    EXPECT_EQ(tiles->stats().walks, 1u);
    EXPECT_EQ(warm.done.load(), 3u);

    // A rescan, the size now known: kept already.
    items[0].width = 600;
    // The recorded 240,000 pixels are above the limit, so the size does not rule the picture out;
    // the count stays at 1 because its walk is already kept.
    items[0].height = 400;
    warm_thumbnail(warm, items[0]);
    EXPECT_EQ(tiles->stats().walks, 1u);

    // The viewer of the next run enters the picture at its rows without walking it.
    decode::TileStore next(limits, road.library.core_lib.dir / "walks");
    ASSERT_TRUE(next.tile(items[0].path, 0, 0));
    next.prepare(items[0].path);
    // This store counts from zero on the same folder, so one walk read and none made proves that
    // the walk came from disk.
    EXPECT_EQ(next.stats().walks_read, 1u);
    EXPECT_EQ(next.stats().walks, 0u);
}

// A picture shown in tiles that the region readers cannot read is decoded into its pack by the
// pass, so that its first 100 % is already tiled: the viewer of the next run reads the pack.
TEST(WarmThumbnail, KeepsThePackOfAPictureDecodedWholeForItsTiles) {
    Road road;
    const auto dir = road.library.core_lib.dir / "pics";
    decode::TileStore::Limits limits;
    limits.tiled_pixels = 100'000;
    const auto packs = road.library.core_lib.dir / "tiles";
    // The packs folder is the third argument; the second, which held the walks in the test above,
    // is a default path here.
    auto tiles = std::make_shared<decode::TileStore>(limits, std::filesystem::path{}, packs);
    std::filesystem::create_directories(dir);
    std::vector<core::Item> items(2);
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i].path = (dir / fmt::format("large-{}.png", i)).string();
        // Each file has 350,000 pixels, well over the limit of 100,000.
        app::testing::write_scene_png(items[i].path, static_cast<unsigned>(i), 700, 500);
        items[i].size = static_cast<std::int64_t>(std::filesystem::file_size(items[i].path));
    }
    // The recorded 60,000 pixels win over the 350,000 in the file, so this picture gets no pack
    // and the count below is 1, not 2.
    items[1].width = 300; // known small
    items[1].height = 200;
    WarmContext warm(road.app, road.ctx, nullptr, 1, items.size(), [] { return std::int64_t{0}; });
    warm.tiles = tiles;
    for (const auto& item : items)
        warm_thumbnail(warm, item);
    EXPECT_EQ(tiles->stats().packs_made, 1u);

    decode::TileStore next(limits, std::filesystem::path{}, packs);
    ASSERT_TRUE(next.tile(items[0].path, 1, 0));
    // A new store on the same folder finds the pack made by the pass and does not decode the
    // picture again.
    EXPECT_EQ(next.stats().packs_read, 1u);
    EXPECT_EQ(next.stats().packs_made, 0u);
}

TEST(ReadDimensions, ATripleOnlyForBothSidesAboveZeroWhileTheLibraryIsCurrent) {
    Road road;
    std::map<std::string, int> reads;
    // Stands in for the metadata reader and goes by the path alone, so no files are needed.
    // "neither" matches no branch and returns metadata with no side set.
    auto reader = [&](const std::string& path) -> Result<decode::Meta, decode::DecodeError> {
        ++reads[path];
        decode::Meta m;
        if (path == "both") {
            m.width = 640;
            m.height = 480;
        } else if (path == "width-only") {
            m.width = 640;
        } else if (path == "height-only") {
            m.height = 480;
        } else if (path == "unreadable") {
            return fail(decode::DecodeError::corrupt("test"));
        } else if (path == "throws") {
            throw std::runtime_error("decoder blew up");
        }
        return m;
    };
    const DimensionsContext dims{road.app, road.ctx, reader};
    const struct {
        std::string path;
        std::optional<PictureSize> want;
    } cases[] = {
        {"both", PictureSize{9, 640, 480}}, {"width-only", std::nullopt}, {"height-only", std::nullopt},
        {"neither", std::nullopt},          {"unreadable", std::nullopt}, {"throws", std::nullopt},
    };
    for (const auto& c : cases) {
        core::Item item;
        item.id = 9;
        item.path = c.path;
        EXPECT_EQ(read_dimensions(dims, item), c.want) << c.path;
    }

    // The context in dims is now the replaced one, so even "both", which gave a triple in the
    // loop, must yield nothing.
    road.state->replace_ctx(
        new_ctx(road.library.core_lib.lib, "Other", road.library.core_lib.dir / "other.sqlite"));
    core::Item item;
    item.id = 9;
    item.path = "both";
    EXPECT_EQ(read_dimensions(dims, item), std::nullopt);
    EXPECT_EQ(reads["both"], 1) << "a switched-away library's file is not read";
}
