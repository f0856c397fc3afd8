/*
 * Turns a camera RAW file into a small upright preview by trying cheaper sources before the system
 * decoder. raw_preview scans the container once, and what the scan found decides which routes
 * apply: embedded JPEGs, an HEVC picture, a CR3 tile grid, or the DNG fast path. An I/O error in
 * one of the last three ends the request, while a failure to decode there is logged and control
 * moves on. The HEVC and grid routes share the same steps: read the boxes and coded bytes, decode
 * to max_side, then turn and finish.
 */
#include "kesta/decode/raw_route.hpp"

#include "kesta/base/log.hpp"
#include "kesta/base/try.hpp"
#include "kesta/decode/dng.hpp"
#include "kesta/decode/heavy.hpp"
#include "kesta/decode/hevc.hpp"
#include "kesta/decode/imageio.hpp"
#include "kesta/decode/orient.hpp"
#include "kesta/decode/preview_jpegs.hpp"
#include "kesta/decode/raw.hpp"
#include "kesta/decode/resize.hpp"
#include "kesta/decode/source.hpp"

#include <algorithm>

namespace kesta::decode {

namespace raw {

// The sample is a run of records, a four-byte big-endian length and then that many bytes, with
// nothing between or after them. For example 00 00 00 02 AA BB 00 00 00 01 CC with count 2 gives
// {AA BB} and {CC}. The spans point into sample, so its buffer must outlive them.
Result<std::vector<std::span<const std::uint8_t>>, DecodeError>
split_cr3_tiles(std::span<const std::uint8_t> sample, std::uint64_t count) {
    const auto bad = [] { return fail(DecodeError::corrupt("CR3 tile grid does not add up")); };
    std::vector<std::span<const std::uint8_t>> tiles;
    std::size_t pos = 0;
    while (pos < sample.size()) {
        // pos stays at or below the size, so the subtraction cannot wrap. Testing count before
        // reading a length keeps the vector from growing past it, however many records the data
        // holds.
        if (sample.size() - pos < 4 || tiles.size() >= count)
            return bad();
        const std::size_t n = std::size_t{sample[pos]} << 24 | std::size_t{sample[pos + 1]} << 16 |
                              std::size_t{sample[pos + 2]} << 8 | sample[pos + 3];
        pos += 4;
        // Compared with what is left rather than as pos + n, so that a huge length cannot overflow
        // the sum.
        if (n > sample.size() - pos)
            return bad();
        tiles.push_back(sample.subspan(pos, n));
        pos += n;
    }
    if (tiles.size() != count)
        return bad();
    return tiles;
}

} // namespace raw

namespace thumb {
namespace {

constexpr std::string_view kRawRouteTarget = "kesta_decode::thumb";
constexpr std::string_view kHevcFailed = "HEVC preview failed, using the OS RAW engine";

using RangeBytes = std::optional<std::vector<std::uint8_t>>;

// No range is a success that holds nothing, which keeps a box the file lacks apart from one that
// could not be read.
Result<RangeBytes, DecodeError> read_optional(const Source& source, const std::optional<ByteRange>& r) {
    if (!r)
        return RangeBytes{};
    auto bytes = source.read_embedded(r->offset, r->length);
    if (!bytes)
        return fail(bytes.error());
    return RangeBytes{std::move(*bytes)};
}

// The configuration boxes and the coded bytes of an HEVC picture or grid, read from the file.
struct HevcParts {
    std::vector<std::uint8_t> hvcc;
    RangeBytes colr;
    RangeBytes pixi;
    std::vector<std::uint8_t> data;
};

Result<HevcParts, DecodeError> read_hevc_parts(const Source& source, const ByteRange& hvcc,
                                               const std::optional<ByteRange>& colr,
                                               const std::optional<ByteRange>& pixi, const ByteRange& data) {
    KESTA_TRY(h, source.read_embedded(hvcc.offset, hvcc.length));
    KESTA_TRY(c, read_optional(source, colr));
    KESTA_TRY(p, read_optional(source, pixi));
    KESTA_TRY(d, source.read_embedded(data.offset, data.length));
    return HevcParts{std::move(h), std::move(c), std::move(p), std::move(d)};
}

// The view borrows the bytes held by b, which must stay alive and unchanged while the view is
// used.
hevc::BoxBytes view_of(const RangeBytes& b) {
    return b ? hevc::BoxBytes{std::span<const std::uint8_t>(*b)} : std::nullopt;
}

// Takes the decode's Result whole, so a failed decode passes straight through. The turn comes
// after the size is reduced, so fewer pixels are moved, and a quarter turn leaves the longer side
// as it was.
Result<Preview, DecodeError> turn_and_finish(Result<RgbaImage, DecodeError> image, std::uint16_t orientation,
                                             PreviewMode mode) {
    if (!image)
        return fail(image.error());
    return finish(jpeg::apply_orientation(std::move(*image), orientation), mode);
}

Result<Preview, DecodeError> hevc_preview_route(const Source& source, const HevcPreview& p,
                                                std::uint16_t orientation, std::uint32_t max_side,
                                                PreviewMode mode) {
    auto parts = read_hevc_parts(source, p.hvcc, p.colr, p.pixi, p.data);
    if (!parts)
        return fail(parts.error());
    auto heic = hevc::wrap_heic(parts->hvcc, view_of(parts->colr), view_of(parts->pixi), parts->data, p.width,
                                p.height);
    parts->data = {};
    KESTA_TRY(image_source, imageio::source_from_bytes(std::move(heic)));
    KESTA_TRY(image, imageio::thumbnail_rgba(image_source, max_side, true));
    return turn_and_finish(jpeg::resize(std::move(image), max_side), orientation, mode);
}

// The tiles must cover the picture with no spare row or column. With 512-wide tiles and a
// 1620-wide picture, 4 columns pass (2048 >= 1620 and 1536 < 1620) but 5 fail, since the fifth
// would start at 2048. The order of the tests matters: count >= 1 comes before rows - 1 and
// columns - 1, which would wrap at zero.
bool cr3_grid_in_range(const Cr3HevcGrid& g) {
    const std::uint64_t tile = std::uint64_t{g.tile_width} * g.tile_height;
    const std::uint64_t count = std::uint64_t{g.rows} * g.columns;
    return g.tile_width != 0 && g.tile_height != 0 && tile <= hevc::kMaxTilePixels && count >= 1 &&
           count <= hevc::kMaxTiles && std::uint64_t{g.tile_width} * g.columns >= g.width &&
           std::uint64_t{g.tile_height} * g.rows >= g.height && g.width != 0 && g.height != 0 &&
           std::uint64_t{g.width} * g.height <= hevc::kMaxGridPixels &&
           tile * count <= hevc::kMaxGridPixels && std::uint64_t{g.rows - 1} * g.tile_height < g.height &&
           std::uint64_t{g.columns - 1} * g.tile_width < g.width;
}

Result<Preview, DecodeError> cr3_grid_route(const Source& source, const Cr3HevcGrid& g,
                                            std::uint16_t orientation, std::uint32_t max_side,
                                            PreviewMode mode) {
    if (!cr3_grid_in_range(g))
        return fail(DecodeError::corrupt("CR3 tile grid: sizes out of range"));
    // Lives until the return, so it spans the read as well as the decode. Sizes out of range are
    // refused before it is taken.
    const Permit permit = Permit::acquire();
    auto parts = read_hevc_parts(source, g.hvcc, g.colr, g.pixi, g.data);
    if (!parts)
        return fail(parts.error());
    auto tiles = raw::split_cr3_tiles(parts->data, std::uint64_t{g.rows} * g.columns);
    if (!tiles)
        return fail(tiles.error());
    // The tiles and the colr and pixi views point into parts, which therefore has to stay in place
    // until the decode has returned.
    TileGrid grid;
    grid.tiles = std::move(*tiles);
    grid.hvcc = parts->hvcc;
    grid.colr = view_of(parts->colr);
    grid.pixi = view_of(parts->pixi);
    grid.tile_width = g.tile_width;
    grid.tile_height = g.tile_height;
    grid.rows = g.rows;
    grid.columns = g.columns;
    grid.width = g.width;
    grid.height = g.height;
    return turn_and_finish(hevc::decode_grid_with(grid, max_side), orientation, mode);
}

// The HEVC preview to use: the smallest that covers max_side, else the largest.
const HevcPreview& choose_hevc(const std::vector<HevcPreview>& largest_first, std::uint32_t max_side) {
    // Relies on the list running from largest to smallest and holding at least one entry. With
    // longer sides 6000, 1620 and 160, a max_side of 1000 picks 1620, and 8000 falls back to 6000.
    for (auto it = largest_first.rbegin(); it != largest_first.rend(); ++it)
        if (std::max(it->width, it->height) >= max_side)
            return *it;
    return largest_first.front();
}

} // namespace

// With Develop the branch that returns an empty optional is not taken, so this overload can offer
// a plain Preview.
Result<Preview, DecodeError> raw_preview(const std::string& path, std::uint32_t max_side, PreviewMode mode) {
    return developed(raw_preview(path, max_side, mode, WholeDevelopment::Develop));
}

// An empty optional is a success: no cheaper route answered and the caller declined the whole
// development.
Result<std::optional<Preview>, DecodeError> raw_preview(const std::string& path, std::uint32_t max_side,
                                                        PreviewMode mode, WholeDevelopment whole) {
    auto source = Source::open(path);
    if (!source)
        return fail(source.error());
    auto scan = raw::scan_container(*source);
    if (!scan)
        return fail(scan.error());
    // Once there are JPEGs their result is final, errors included; no later route is tried.
    if (!scan->jpegs.empty())
        return answered(preview_from_jpegs(path, *source, *scan, max_side, mode));

    // Set when an HEVC preview was tried and failed to decode, to skip the grid as well. The DNG
    // step needs no such test, as it runs only when no HEVC preview was listed.
    bool to_system = false;
    if (!scan->hevc.empty()) {
        const HevcPreview& chosen = choose_hevc(scan->hevc, max_side);
        // A thumbnail may come from a preview smaller than asked, other modes may not. If the
        // largest is 1620 and max_side is 2048, a thumbnail still uses it, while another mode
        // moves on to the grid or the whole development.
        if (mode == PreviewMode::Thumbnail || std::max(chosen.width, chosen.height) >= max_side) {
            auto preview = hevc_preview_route(*source, chosen, scan->orientation, max_side, mode);
            if (preview || preview.error().is_io())
                return answered(std::move(preview));
            log::debug(kRawRouteTarget, "{} path={} e={}", kHevcFailed, path, preview.error().text());
            to_system = true;
        }
    }
    if (!to_system && scan->cr3_grid && mode != PreviewMode::Thumbnail) {
        auto preview = cr3_grid_route(*source, *scan->cr3_grid, scan->orientation, max_side, mode);
        if (preview || preview.error().is_io())
            return answered(std::move(preview));
        log::debug(kRawRouteTarget, "{} path={} e={}", kHevcFailed, path, preview.error().text());
    }
    // A container with an HEVC preview or a grid skips this even when neither was used.
    if (scan->hevc.empty() && !scan->cr3_grid) {
        auto developed = dng::try_fast_path(*source);
        if (developed) {
            auto resized = jpeg::resize(std::move(*developed), max_side);
            // A failure after the fast path has produced pixels is final, unlike the fast path
            // declining, which goes on to the system decoder.
            if (!resized)
                return fail(resized.error());
            return answered(finish(std::move(*resized), mode));
        }
        if (developed.error().is_io())
            return fail(developed.error());
        log::debug(kRawRouteTarget, "DNG fast path declined path={} e={}", path, developed.error().text());
    }

    if (whole == WholeDevelopment::Decline)
        return std::optional<Preview>{};
    auto decoded = imageio::decode_file(path, max_side, mode != PreviewMode::Thumbnail);
    // From here on a failure is reported as no_preview, whatever its cause, since no route is left
    // to try.
    if (!decoded)
        return fail(DecodeError::no_preview());
    auto resized = jpeg::resize(std::move(*decoded), max_side);
    if (!resized)
        return fail(DecodeError::no_preview());
    auto done = finish(std::move(*resized), mode);
    if (!done)
        return fail(DecodeError::no_preview());
    return answered(std::move(done));
}

} // namespace thumb
} // namespace kesta::decode
