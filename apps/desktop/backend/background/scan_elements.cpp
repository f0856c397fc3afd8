#include "background/scan_elements.hpp"

#include "road/emitters.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/diag.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <filesystem>

namespace kesta::app {
namespace {

// A picture the viewer may show in tiles. The size the library knows spares a rescan the header
// read of every other picture.
bool may_be_tiled(const core::Item& item, std::uint64_t tiled_pixels) {
    if (item.width && item.height)
        return *item.width > 0 && *item.height > 0 &&
               static_cast<std::uint64_t>(*item.width) * static_cast<std::uint64_t>(*item.height) >
                   tiled_pixels;
    return true;
}

bool is_jpeg(const core::Item& item) {
    const std::string ext = ascii_lower(std::filesystem::path(item.path).extension().string());
    return ext == ".jpg" || ext == ".jpeg" || ext == ".jpe";
}

} // namespace

void warm_thumbnail(WarmContext& warm, const core::Item& item) {
    if (!is_current(warm.app, warm.ctx))
        return;
    // Its 100 % view would otherwise walk the file's data when it is opened (a second or so at
    // 150 MP), or decode a picture the region readers cannot read whole (seconds, and hundreds of
    // MB); here it costs the pass, once per file. First: the thumbnail is then made from the kept
    // tiles, not from a second decode.
    if (warm.tiles && may_be_tiled(item, warm.tiles->limits().tiled_pixels)) {
        try {
            if (is_jpeg(item))
                warm.tiles->keep_walk(item.path);
            warm.tiles->keep_tiles(item.path);
        } catch (const std::exception& e) {
            diag("warm", "{}: {}", item.path, e.what());
        }
    }
    if (warm.thumbs) {
        // Only the entry matters here; a file the decoders cannot read gets no thumbnail and the
        // gallery shows its own placeholder.
        try {
            (void)warm.thumbs->get_or_make(
                item.path, static_cast<std::uint64_t>(std::max<std::int64_t>(item.size, 0)),
                static_cast<std::uint64_t>(std::max<std::int64_t>(item.mtime_ms, 0)), kWarmThumbSide,
                kWarmThumbMode, false);
        } catch (const std::exception& e) {
            diag("warm", "{}: {}", item.path, e.what());
        } catch (...) {
            diag("warm", "{}: decoder failed", item.path);
        }
    }
    const std::uint64_t done = warm.done.fetch_add(1) + 1;
    warm.progress.offer(done == warm.total, [&] {
        emit_warm_progress_if_current(warm.app, warm.ctx, warm.folder_id, done, warm.total);
    });
}

Result<decode::Meta, decode::DecodeError> read_meta_guarded(const std::string& path,
                                                            const MetaReader& reader) {
    // Our own parsers are bounds-checked; an exception can still escape a third-party decoder, and
    // it must cost this file only.
    try {
        return reader ? reader(path) : decode::read_meta(path);
    } catch (const std::exception& e) {
        return fail(decode::DecodeError::decode(fmt::format("metadata reader panicked: {}", e.what())));
    } catch (...) {
        return fail(decode::DecodeError::decode("metadata reader panicked"));
    }
}

std::optional<PictureSize> read_dimensions(const DimensionsContext& dims, const core::Item& item) {
    if (!is_current(dims.app, dims.ctx))
        return std::nullopt;
    auto meta = read_meta_guarded(item.path, dims.read_meta);
    // A header without a size keeps the size absent rather than storing 0 by 0.
    if (!meta || meta->width == 0 || meta->height == 0)
        return std::nullopt;
    return PictureSize{item.id, meta->width, meta->height};
}

} // namespace kesta::app
