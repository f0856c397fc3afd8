#include "background/scan_elements.hpp"

#include "road/emitters.hpp"

#include "kesta/base/diag.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

namespace kesta::app {

void warm_thumbnail(WarmContext& warm, const core::Item& item) {
    if (!is_current(warm.app, warm.ctx))
        return;
    if (warm.thumbs) {
        // Only the entry matters here; a file the decoders cannot read gets no thumbnail and the
        // gallery shows its own placeholder.
        try {
            (void)warm.thumbs->get_or_make(item.path, static_cast<std::uint64_t>(std::max<std::int64_t>(item.size, 0)),
                                           static_cast<std::uint64_t>(std::max<std::int64_t>(item.mtime_ms, 0)),
                                           kWarmThumbSide, kWarmThumbMode, false);
        } catch (const std::exception& e) {
            diag("warm", "{}: {}", item.path, e.what());
        } catch (...) {
            diag("warm", "{}: decoder failed", item.path);
        }
    }
    const std::uint64_t done = warm.done.fetch_add(1) + 1;
    warm.progress.offer(done == warm.total,
                        [&] { emit_warm_progress_if_current(warm.app, warm.ctx, warm.folder_id, done, warm.total); });
}

Result<decode::Meta, decode::DecodeError> read_meta_guarded(const std::string& path, const MetaReader& reader) {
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
