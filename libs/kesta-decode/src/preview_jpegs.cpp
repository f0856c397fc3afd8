/*
 * Turns the JPEGs found inside a picture file into one preview, trying them in an order that
 * depends on the mode until one succeeds. A JPEG that already fits, needs no turning and is not
 * arithmetic-coded is handed out as its stored bytes, except in Pixels mode; any other is decoded
 * and then scaled, turned and encoded as the mode demands. A candidate that fails leaves its error
 * behind and the next one is tried, but an I/O error while reading ends the search at once.
 */
#include "kesta/decode/preview_jpegs.hpp"

#include "kesta/base/log.hpp"
#include "kesta/decode/jpeg.hpp"
#include "kesta/decode/jpeg_scan.hpp"
#include "kesta/decode/orient.hpp"
#include "kesta/decode/resize.hpp"
#include "kesta/decode/strips.hpp"
#include "kesta/decode/switches.hpp"
#include "workers.hpp"

#include <algorithm>

namespace kesta::decode::thumb {
namespace {

constexpr std::string_view kPreviewJpegsLog = "kesta_decode::thumb";
constexpr std::uint64_t kBandPixels = 1'500'000;
constexpr int kLargeQuality = 92;

std::uint32_t longer_side(const EmbeddedJpeg& j) {
    return std::max(j.width, j.height);
}

// Large previews want the biggest picture; the other modes the smallest one that is big enough,
// then the rest from the largest down.
std::vector<const EmbeddedJpeg*> order(const std::vector<EmbeddedJpeg>& jpegs, std::uint32_t max_side,
                                       PreviewMode mode) {
    std::vector<const EmbeddedJpeg*> out;
    if (mode == PreviewMode::Large) {
        for (const auto& j : jpegs)
            out.push_back(&j);
        return out;
    }
    // Walking backwards finds the smallest first only if the list comes in largest first, the
    // order raw::validate gives it. With longer sides 6000, 1600 and 160 and max_side 1024 the
    // result is 1600, 6000, 160.
    for (auto it = jpegs.rbegin(); it != jpegs.rend(); ++it)
        if (longer_side(*it) >= max_side)
            out.push_back(&*it);
    for (const auto& j : jpegs)
        if (longer_side(j) < max_side)
            out.push_back(&j);
    return out;
}

// Arithmetic-coded JPEGs are served re-encoded: not every web view decodes them.
bool arithmetic(std::span<const std::uint8_t> bytes) {
    // 0xC9 and 0xCA are the sequential and progressive arithmetic frame markers. Without a frame
    // header the answer is false.
    auto m = jpeg::walk_markers(bytes);
    return m.sof && (m.sof->marker == 0xC9 || m.sof->marker == 0xCA);
}

Result<Preview, DecodeError> large(std::vector<std::uint8_t> bytes, const EmbeddedJpeg& c,
                                   std::uint32_t max_side, int orientation) {
    auto img = strips::decode_parallel_with(bytes, max_side, false, true);
    if (!img)
        return fail(std::move(img.error()));
    bytes = {}; // the pixels are what counts from here on
    // An unknown processor count becomes 1, which turns off both parallel paths below.
    const unsigned processors = par::online_processors().value_or(1);
    const bool bands = switch_on(Switch::ResizeBands);
    const jpeg::Size target = jpeg::resize_target(img->width, img->height, max_side);
    if (target != jpeg::Size{img->width, img->height}) {
        bool in_bands = false;
        // Counted in target pixels: 2048x1365 is 2,795,520 and qualifies, 1024x768 is 786,432 and
        // does not. The 64-bit product keeps large sides from wrapping.
        if (bands && std::uint64_t{target.width} * target.height >= kBandPixels) {
            log::debug("viewer", "resize {}x{} -> {}x{} in bands", img->width, img->height, target.width,
                       target.height);
            // Needs at least two target rows for each worker, so that no worker gets a sliver.
            in_bands = processors >= 2 && target.height >= 2 * std::min(processors, par::kMaxWorkers);
        }
        auto resized =
            in_bands ? jpeg::resize_bands(std::move(*img), target) : jpeg::resize(std::move(*img), max_side);
        if (!resized)
            return fail(std::move(resized.error()));
        img = std::move(resized);
    }
    RgbaImage upright;
    // Orientations 5 to 8 exchange width and height. The parallel turn is kept for those, and only
    // from kBandPixels upwards.
    if (orientation >= 5 && orientation <= 8 && bands && processors >= 2 &&
        std::uint64_t{img->width} * img->height >= kBandPixels)
        upright = jpeg::orient_par(std::move(*img), orientation);
    else
        upright = jpeg::apply_orientation(std::move(*img), orientation);
    // Compares the stored size, not the scaled one. With max_side 2048 a 6000x4000 JPEG leaves
    // through finish, while a 1600x1200 one that needed turning is encoded below.
    if (longer_side(c) > max_side)
        return finish(std::move(upright), PreviewMode::Large);
    // A fitting picture that had to be turned (or was too big to serve as it is) keeps more quality.
    auto encoded = jpeg::encode_parallel(upright, kLargeQuality);
    if (!encoded)
        return fail(std::move(encoded.error()));
    Preview p;
    p.jpeg = std::move(*encoded);
    // Taken from the turned picture, because the candidate's own width and height may be swapped
    // by now.
    p.width = upright.width;
    p.height = upright.height;
    return p;
}

Result<Preview, DecodeError> decode_and_finish(std::vector<std::uint8_t> bytes, const EmbeddedJpeg& c,
                                               std::uint32_t max_side, PreviewMode mode, int orientation) {
    switch (mode) {
    case PreviewMode::Thumbnail: {
        auto img = strips::decode_parallel_with(bytes, max_side, true, true);
        if (!img)
            return fail(std::move(img.error()));
        // Scaling comes before turning, so the turn has only the scaled pixels to move.
        auto resized = jpeg::resize(std::move(*img), max_side);
        if (!resized)
            return fail(std::move(resized.error()));
        return finish(jpeg::apply_orientation(std::move(*resized), orientation), mode);
    }
    case PreviewMode::Pixels: {
        auto img = strips::decode_parallel_with(bytes, max_side, false, false);
        if (!img)
            return fail(std::move(img.error()));
        return finish(jpeg::apply_orientation(std::move(*img), orientation), mode);
    }
    case PreviewMode::Large:
        return large(std::move(bytes), c, max_side, orientation);
    }
    // Reached only by a mode value outside the three cases.
    return fail(DecodeError::no_preview());
}

} // namespace

Result<Preview, DecodeError> preview_from_jpegs(std::string_view path, const Source& source,
                                                const ContainerScan& scan, std::uint32_t max_side,
                                                PreviewMode mode) {
    const auto candidates = order(scan.jpegs, max_side, mode);
    if (candidates.empty())
        return fail(DecodeError::no_preview());
    const int orientation = scan.orientation;
    // If every candidate fails, the caller gets the error of the last one tried.
    std::optional<DecodeError> last;
    for (const EmbeddedJpeg* c : candidates) {
        auto bytes = source.read_embedded(c->offset, c->length);
        if (!bytes) {
            // The other candidates come from the same source, so an I/O error is not worth another
            // try; other read errors are.
            if (bytes.error().is_io())
                return fail(std::move(bytes.error()));
            last = std::move(bytes.error());
            continue;
        }
        // Stored bytes cannot be turned, hence the orientation test. The marker walk stands last,
        // so it runs only when the cheaper tests have passed.
        if (orientation <= 1 && longer_side(*c) <= max_side && c->length <= kPassThroughLimit &&
            mode != PreviewMode::Pixels && !arithmetic(*bytes)) {
            if (mode == PreviewMode::Large)
                log::debug("viewer", "preview pass-through {}x{} bytes={}", c->width, c->height, c->length);
            Preview p;
            p.jpeg = std::move(*bytes);
            p.width = c->width;
            p.height = c->height;
            // True only when the JPEG is the whole file. One embedded at offset 4096 is also
            // served unchanged but leaves this false.
            p.passthrough = c->offset == 0 && c->length == source.file_len();
            return p;
        }
        auto done = decode_and_finish(std::move(*bytes), *c, max_side, mode, orientation);
        if (done)
            return done;
        log::debug(kPreviewJpegsLog, "embedded jpeg failed, trying next path={} offset={} err={}", path,
                   c->offset, done.error().text());
        last = std::move(done.error());
    }
    return fail(last.value_or(DecodeError::no_preview()));
}

} // namespace kesta::decode::thumb
