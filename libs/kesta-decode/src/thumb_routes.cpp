/*
 * Turns one file into a finished preview by running its decoder and handing the Result, picture or
 * failure, to a shared tail. Pictures that may still be larger than max_side are resized before
 * finish, while those rendered at their target size go straight to it. Only the PSD route has a
 * second decoder to try. The routes share one signature, so the file kind is accepted but unused.
 */
#include "thumb_routes.hpp"

#include "kesta/base/log.hpp"
#include "kesta/decode/hdr.hpp"
#include "kesta/decode/imageio.hpp"
#include "kesta/decode/media.hpp"
#include "kesta/decode/pdf.hpp"
#include "kesta/decode/psd.hpp"
#include "kesta/decode/resize.hpp"

namespace kesta::decode::thumb {
namespace {

// Takes the whole Result so that a route can pass its decoder's answer straight in; a failure
// comes out unchanged, without a resize or a finish.
Result<Preview, DecodeError> routes_resize_finish(Result<RgbaImage, DecodeError> image,
                                                  std::uint32_t max_side, PreviewMode mode) {
    if (!image)
        return fail(std::move(image).error());
    auto resized = jpeg::resize(std::move(*image), max_side);
    if (!resized)
        return fail(std::move(resized).error());
    return finish(std::move(*resized), mode);
}

// Pictures drawn at their final size.
Result<Preview, DecodeError> finish_drawn(Result<RgbaImage, DecodeError> image, PreviewMode mode) {
    if (!image)
        return fail(std::move(image).error());
    return finish(std::move(*image), mode);
}

} // namespace

Result<Preview, DecodeError> route_psd(const std::string& path, std::uint32_t max_side, PreviewMode mode,
                                       FileKind) {
    auto own = psd::decode(path, max_side);
    // Success and an Io failure share this exit because the helper passes a failure through
    // untouched.
    if (own || own.error().is_io())
        return routes_resize_finish(std::move(own), max_side, mode);
    log::debug("kesta_decode::thumb", "PSD composite reader declined, using the OS decoder path={} e={}",
               path, own.error().text());
    auto system = imageio::decode_file(path, max_side, mode != PreviewMode::Thumbnail);
    // The first error was only read for the log, so it is still whole and can be moved out here.
    // Other failures of the system decoder fall through and are returned by the helper.
    if (!system && system.error().kind() == DecodeErrorKind::Unsupported)
        return fail(std::move(own).error());
    return routes_resize_finish(std::move(system), max_side, mode);
}

Result<Preview, DecodeError> route_hdr(const std::string& path, std::uint32_t max_side, PreviewMode mode,
                                       FileKind) {
    // The decoder is not given max_side, so the resize alone bounds the picture.
    return routes_resize_finish(hdr::decode(path), max_side, mode);
}

Result<Preview, DecodeError> route_pdf(const std::string& path, std::uint32_t max_side, PreviewMode mode,
                                       FileKind) {
    auto page = pdf::render_page(path, max_side);
    if (!page)
        return fail(std::move(page).error());
    return finish(RgbaImage{page->width, page->height, std::move(page->rgba)}, mode);
}

Result<Preview, DecodeError> route_video(const std::string& path, std::uint32_t max_side, PreviewMode mode,
                                         FileKind) {
    return routes_resize_finish(media::video_frame(path, max_side), max_side, mode);
}

Result<Preview, DecodeError> route_audio(const std::string& path, std::uint32_t max_side, PreviewMode mode,
                                         FileKind) {
    return finish_drawn(media::waveform(path, max_side), mode);
}

Result<Preview, DecodeError> route_font(const std::string& path, std::uint32_t max_side, PreviewMode mode,
                                        FileKind) {
    return finish_drawn(media::font_card(path, max_side), mode);
}

} // namespace kesta::decode::thumb
