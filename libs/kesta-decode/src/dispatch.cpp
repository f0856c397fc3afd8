/*
 * Turns a path and a longest side into a preview. The file's kind picks a function from kRoutes,
 * that function decodes and shrinks the picture or passes the work to a specialised decoder, and
 * within() then brings pixel results under the asked side. The overload with a WholeDevelopment
 * handles raw and HEIF files itself, because those may answer with no preview, and sends other
 * kinds through the table. decode_rgb() builds on the pixel mode and drops alpha. Zero sides are
 * turned away at the entry points, and the routes rely on that.
 */
#include "kesta/decode/dispatch.hpp"

#include "kesta/decode/file_kind.hpp"
#include "kesta/decode/generic.hpp"
#include "kesta/decode/heavy.hpp"
#include "kesta/decode/heif.hpp"
#include "kesta/decode/jpeg_scan.hpp"
#include "kesta/decode/preview_jpegs.hpp"
#include "kesta/decode/raw.hpp"
#include "kesta/decode/raw_route.hpp"
#include "kesta/decode/region.hpp"
#include "kesta/decode/resize.hpp"
#include "kesta/decode/source.hpp"
#include "kesta/decode/tiles.hpp"
#include "thumb_routes.hpp"

#include <array>

namespace kesta::decode {
namespace {

using Route = Result<Preview, DecodeError> (*)(const std::string&, std::uint32_t, PreviewMode, FileKind,
                                               const DecodeBounds&);

// A picture reduced by a whole factor stands for one of `full_width` x `full_height`: it is
// resized to that picture's target, whose shape the reduction's cut edge blocks would change.
Result<RgbaImage, DecodeError> fit(RgbaImage image, std::uint32_t full_width, std::uint32_t full_height,
                                   std::uint32_t max_side) {
    // The target comes from the full size. If 1001 x 10 is reduced by 4 and the cut blocks are
    // kept, it becomes 251 x 3, a ratio of about 84 instead of 100, and a target taken from that
    // would be too tall.
    const jpeg::Size target = jpeg::resize_target(full_width, full_height, max_side);
    // An image that already has the target's size, or that was not reduced, has the right shape,
    // so the plain resize gives the same target.
    if (target == jpeg::Size{image.width, image.height} ||
        (full_width == image.width && full_height == image.height))
        return jpeg::resize(std::move(image), max_side);
    // Forces the exact target even where its ratio differs slightly from the reduced image's.
    return jpeg::resize_to(image, target);
}

// Decodes with the general decoder, which may return a reduced picture along with its full size;
// fit() needs both.
Result<Preview, DecodeError> route_generic(const std::string& path, std::uint32_t max_side, PreviewMode mode,
                                           FileKind, const DecodeBounds& bounds) {
    auto decoded = decode_generic_for(path, max_side, bounds);
    if (!decoded)
        return fail(decoded.error());
    auto resized = fit(std::move(decoded->image), decoded->full_width, decoded->full_height, max_side);
    if (!resized)
        return fail(resized.error());
    return thumb::finish(std::move(*resized), mode);
}

// A large TIFF asked for at half its size or less is read in bands and shrunk by a whole factor on
// the way, then resized: its preview never holds the picture at full size (a 100-MP 16-bit TIFF
// would take 400 MB of RGBA and its resizing as much again).
Result<Preview, DecodeError> route_tiff(const std::string& path, std::uint32_t max_side, PreviewMode mode,
                                        FileKind kind, const DecodeBounds& bounds) {
    auto pic = region::open(path);
    // The product is taken in 64 bits. The whole-number division means a side of 9000 qualifies
    // for a max_side of 4500 but not for 4501, which gives 1. A max_side of 0 would divide by zero
    // here, so callers must have excluded it.
    if (pic && std::uint64_t{(*pic)->width()} * (*pic)->height() > kTiledPixels &&
        std::max((*pic)->width(), (*pic)->height()) / max_side >= 2) {
        std::optional<Permit> permit;
        // A thread that already holds a permit works under that one and takes no second.
        if (Permit::held_by_this_thread() == 0)
            permit.emplace(Permit::acquire());
        auto small = region::reduced(**pic, max_side);
        // The permit covers only the reading in bands; the reduced picture is resized without it.
        permit.reset();
        if (!small)
            return fail(small.error());
        auto resized = fit(std::move(*small), (*pic)->width(), (*pic)->height(), max_side);
        if (!resized)
            return fail(resized.error());
        return thumb::finish(std::move(*resized), mode);
    }
    // A read error ends here. Another failure to open, or a picture that is small or hardly
    // reduced, goes on to the general decoder.
    if (!pic && pic.error().is_io())
        return fail(pic.error());
    return route_generic(path, max_side, mode, kind, bounds);
}

Result<Preview, DecodeError> route_jpeg(const std::string& path, std::uint32_t max_side, PreviewMode mode,
                                        FileKind kind, const DecodeBounds& bounds) {
    auto source = Source::open(path);
    if (!source)
        return fail(source.error());
    // The scan finds the JPEGs within the file and, where it can, the picture's size, which limits
    // the fallback below.
    auto scan = jpeg::scan_container(*source);
    if (!scan)
        return fail(scan.error());
    auto preview = thumb::preview_from_jpegs(path, *source, *scan, max_side, mode);
    // A read error would hit a second decoder just the same, so only decoding errors go further.
    if (preview || preview.error().is_io())
        return preview;
    // The fallback is skipped for a picture known to be too large for it; with no size found, it
    // is still tried.
    if (scan->size && std::uint64_t{scan->size->first} * scan->size->second > kJpegFallbackMaxPixels)
        return preview;
    // A second, independent decoder for JPEGs libjpeg gives up on; its own error is not the story.
    if (auto generic = route_generic(path, max_side, mode, kind, bounds))
        return generic;
    // Reached when both decoders failed, and reports the first one's error.
    return preview;
}

Result<Preview, DecodeError> route_raw(const std::string& path, std::uint32_t max_side, PreviewMode mode,
                                       FileKind, const DecodeBounds&) {
    // Raw files take no bounds: the side and the mode are passed on as they are.
    return thumb::raw_preview(path, max_side, mode);
}

Result<Preview, DecodeError> route_heif(const std::string& path, std::uint32_t max_side, PreviewMode mode,
                                        FileKind, const DecodeBounds&) {
    return heif::decode(path, max_side, mode);
}

// Fills the table's last slot, so a file of unknown kind gets a proper error from the same lookup.
Result<Preview, DecodeError> route_other(const std::string&, std::uint32_t, PreviewMode, FileKind,
                                         const DecodeBounds&) {
    return fail(DecodeError::unsupported("unknown file type"));
}

// The routes of thumb_routes.hpp, which need no bounds of their own.
template <Result<Preview, DecodeError> (*R)(const std::string&, std::uint32_t, PreviewMode, FileKind)>
Result<Preview, DecodeError> unbounded(const std::string& path, std::uint32_t max_side, PreviewMode mode,
                                       FileKind kind, const DecodeBounds&) {
    // R is a template argument, so each route gets its own plain function that fits the table's
    // pointer type.
    return R(path, max_side, mode, kind);
}

// Indexed by FileKind.
constexpr std::array<Route, kFileKindCount> kRoutes = {
    route_raw,                     // Raw
    route_jpeg,                    // Jpeg
    route_heif,                    // Heif
    route_generic,                 // Png
    route_tiff,                    // Tiff
    route_generic,                 // Webp
    route_generic,                 // Gif
    route_generic,                 // Bmp
    unbounded<thumb::route_psd>,   // Psd
    unbounded<thumb::route_hdr>,   // Exr
    unbounded<thumb::route_hdr>,   // Hdr
    unbounded<thumb::route_pdf>,   // Pdf
    unbounded<thumb::route_video>, // Video
    unbounded<thumb::route_audio>, // Audio
    unbounded<thumb::route_font>,  // Font
    route_other,                   // Other
};

} // namespace

// The short form: the same decode with default bounds.
Result<Preview, DecodeError> decode_preview(const std::string& path, std::uint32_t max_side,
                                            PreviewMode mode) {
    return decode_preview(path, max_side, mode, DecodeBounds{});
}

namespace {

// Pixel callers size their analysis on the bound; routes that stop at a decoder's scale (the JPEG
// path keeps its eighths scale) are brought within it here.
Result<Preview, DecodeError> within(Result<Preview, DecodeError> preview, std::uint32_t max_side,
                                    PreviewMode mode) {
    // Errors, other modes and previews without pixels pass through unchanged.
    if (!preview || mode != PreviewMode::Pixels || !preview->rgba)
        return preview;
    if (std::max(preview->rgba->width, preview->rgba->height) > max_side) {
        auto resized = jpeg::resize(std::move(*preview->rgba), max_side);
        if (!resized)
            return fail(resized.error());
        // The preview carries its own width and height, which must follow the new pixels; they are
        // copied before resized is moved from.
        preview->width = resized->width;
        preview->height = resized->height;
        preview->rgba = std::move(*resized);
    }
    return preview;
}

} // namespace

Result<Preview, DecodeError> decode_preview(const std::string& path, std::uint32_t max_side, PreviewMode mode,
                                            const DecodeBounds& bounds) {
    if (max_side == 0)
        return fail(DecodeError::decode("max_side must be > 0"));
    // The kind is used as an index without a range check, so kRoutes must keep the order of
    // FileKind when a kind is added.
    const FileKind kind = file_kind(path);
    return within(kRoutes[static_cast<std::size_t>(kind)](path, max_side, mode, kind, bounds), max_side,
                  mode);
}

Result<std::optional<Preview>, DecodeError> decode_preview(const std::string& path, std::uint32_t max_side,
                                                           PreviewMode mode, const DecodeBounds& bounds,
                                                           WholeDevelopment whole) {
    if (max_side == 0)
        return fail(DecodeError::decode("max_side must be > 0"));
    // Starts as a success without a preview; the two cases below replace it.
    Result<std::optional<Preview>, DecodeError> routed = std::optional<Preview>{};
    switch (file_kind(path)) {
    case FileKind::Raw:
        routed = thumb::raw_preview(path, max_side, mode, whole);
        break;
    case FileKind::Heif:
        routed = heif::decode(path, max_side, mode, whole);
        break;
    default:
        // Other kinds cannot end without an answer, so their result is only wrapped in an
        // optional.
        return answered(decode_preview(path, max_side, mode, bounds));
    }
    if (!routed)
        return fail(routed.error());
    // A success without a preview goes back as it is; there are no pixels to bring within the
    // side.
    if (!*routed)
        return routed;
    // The first star opens the Result and the second the optional; both were tested above.
    return answered(within(std::move(**routed), max_side, mode));
}

// Decodes in pixel mode and copies red, green and blue; alpha is dropped without blending, so
// transparent pixels keep their stored colour.
Result<RgbImage, DecodeError> decode_rgb(const std::string& path, std::uint32_t max_side) {
    auto preview = decode_preview(path, max_side, PreviewMode::Pixels);
    if (!preview)
        return fail(preview.error());
    if (!preview->rgba)
        return fail(DecodeError::decode("no pixels"));
    const RgbaImage& img = *preview->rgba;
    // Counted from the buffer and not from width and height, so the loop stays inside the pixels
    // that exist.
    const std::size_t n = img.pixels.size() / 4;
    RgbImage out;
    out.width = img.width;
    out.height = img.height;
    out.pixels.resize(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        out.pixels[i * 3] = img.pixels[i * 4];
        out.pixels[i * 3 + 1] = img.pixels[i * 4 + 1];
        out.pixels[i * 3 + 2] = img.pixels[i * 4 + 2];
    }
    // Two 32-bit sides times 3 can exceed 64 bits, so the product is taken in 128. For a 2 x 2
    // picture it is 12, which matches the 4 pixels copied.
    const unsigned __int128 need = static_cast<unsigned __int128>(img.width) * img.height * 3;
    if (need > SIZE_MAX || out.pixels.size() < static_cast<std::size_t>(need))
        return fail(DecodeError::decode("pixel buffer size"));
    // Cuts off surplus pixels, so the result has exactly width * height * 3 bytes.
    out.pixels.resize(static_cast<std::size_t>(need));
    return out;
}

} // namespace kesta::decode
