#pragma once
// The per-item work a folder scan hands to its data-parallel pool: one item's thumbnail made ahead
// of the gallery, and one item's pixel size read from its file. Each looks at whether the scan's
// library is still the current one before it does anything, so that after a library switch the
// remaining items cost nothing and tell the pages nothing.
#include "road/event_bus.hpp"
#include "road/throttle.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/records.hpp"
#include "kesta/decode/cache.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/meta.hpp"
#include "kesta/decode/tiles.hpp"
#include "library/state.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kesta::app {

// The cache entry the "thumb" scheme serves for its 512-pixel size: warming and hashing use it so
// the gallery finds it made.
inline constexpr std::uint32_t kWarmThumbSide = 512;
inline constexpr std::uint8_t kWarmThumbMode = 1;
inline constexpr std::int64_t kWarmProgressMs = 250;

// What the workers warming one folder's thumbnails share.
struct WarmContext {
    WarmContext(const App& app, std::shared_ptr<LibCtx> ctx, std::shared_ptr<decode::ThumbCache> thumbs,
                std::int64_t folder_id, std::uint64_t total, MonoClock clock = steady_ms)
        : app(app), ctx(std::move(ctx)), thumbs(std::move(thumbs)), folder_id(folder_id), total(total),
          progress(kWarmProgressMs, std::move(clock)) {}

    const App& app;
    const std::shared_ptr<LibCtx> ctx;
    const std::shared_ptr<decode::ThumbCache> thumbs; // null: items are only counted
    std::shared_ptr<decode::TileStore> tiles{};       // null: no walks are kept
    const std::int64_t folder_id;
    const std::uint64_t total;
    std::atomic<std::uint64_t> done{0};
    Throttle progress;
};

// Makes the item's cached thumbnail when it is missing (any failure ignored), counts the item and
// sends a throttled "warm-progress" {folderId, done, total}; the last item's report goes whenever
// the throttle is free. Nothing at all once the context is no longer current.
void warm_thumbnail(WarmContext& warm, const core::Item& item);

using MetaReader = std::function<Result<decode::Meta, decode::DecodeError>(const std::string& path)>;

// read_meta (or `reader`), with an exception from inside a decoder turned into its DecodeError.
Result<decode::Meta, decode::DecodeError> read_meta_guarded(const std::string& path,
                                                            const MetaReader& reader = {});

struct DimensionsContext {
    const App& app;
    std::shared_ptr<LibCtx> ctx;
    MetaReader read_meta = {}; // empty: the decoding library's
};

struct PictureSize {
    std::int64_t id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// The item's size from its file's metadata, when the file gives both sides above 0; nothing when
// it does not, when reading fails, or once the context is no longer current.
std::optional<PictureSize> read_dimensions(const DimensionsContext& dims, const core::Item& item);

} // namespace kesta::app
