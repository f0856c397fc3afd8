#include "kesta/core/library.hpp"
#include "kesta/decode/codec.hpp"
#include "kesta/decode/dispatch.hpp"
#include "kesta/decode/jpeg.hpp"
#include "kesta/decode/resize.hpp"
#include "kesta/mcp/read_tools.hpp"

#include <algorithm>

namespace kesta::mcp {

namespace {

ToolError failed(std::string_view what, const decode::DecodeError& e) {
    return ToolError(ToolError::Failed, std::string(what) + e.text());
}

} // namespace

Result<Picture, ToolError> view_image(const Kesta& kesta, std::int64_t id,
                                      std::optional<std::uint32_t> max_side) {
    if (!kesta.allow_images)
        return fail(ToolError(ToolError::Refused, std::string(kPicturesOff)));
    const std::uint32_t side = max_side ? std::clamp<std::uint32_t>(*max_side, 256, 1568) : 1024;
    auto opened = kesta.open_library();
    if (!opened)
        return fail(std::move(opened).error());
    auto detail = visible_item_detail(*opened->second, id);
    if (!detail)
        return fail(std::move(detail).error());
    if (detail->item.missing)
        return fail(
            ToolError(ToolError::Failed, "the original file is offline (drive or NAS not connected)"));
    auto preview = decode::decode_preview(detail->item.path, side, decode::PreviewMode::Large);
    if (!preview)
        return fail(failed("cannot read this file: ", preview.error()));
    return reencode(preview->jpeg, side);
}

Result<Picture, ToolError> reencode(std::span<const std::uint8_t> bytes, std::uint32_t max_side) {
    // The preview may be the file's own bytes, metadata and all: only its pixels go on.
    // The header is checked against the codecs' limits (512 MiB a picture) before any pixel.
    auto decoder = decode::codec::open_bytes(bytes);
    if (!decoder)
        return fail(failed("decode failed: ", decoder.error()));
    decode::RgbaImage picture;
    if ((*decoder)->header().format == decode::codec::Format::Jpeg) {
        // libjpeg at full scale: the codecs' own JPEG reader is the fallback of files libjpeg refuses.
        auto full =
            decode::jpeg::decode_scaled(bytes, max_side, decode::jpeg::Scale{1, 1}, false, false, false);
        if (!full)
            return fail(failed("decode failed: ", full.error()));
        picture = std::move(*full);
    } else {
        auto read = decode::codec::read_with_alpha(**decoder);
        if (!read)
            return fail(failed("decode failed: ", read.error()));
        picture = std::move(read->picture);
    }
    const std::uint32_t w = picture.width, h = picture.height;
    if (std::max(w, h) > max_side) {
        const double f = std::min(static_cast<double>(max_side) / w, static_cast<double>(max_side) / h);
        const decode::jpeg::Size target{decode::round_side(w * f), decode::round_side(h * f)};
        auto resized = decode::jpeg::resize_filtered(picture, target, decode::jpeg::Filter::Bilinear, false);
        if (!resized)
            return fail(failed("decode failed: ", resized.error()));
        picture = std::move(*resized);
    }
    auto compressor = decode::jpeg::Compressor::make();
    if (!compressor)
        return fail(ToolError(ToolError::Failed, "encode failed: jpeg: encoder unavailable"));
    compressor->set_quality(80);
    compressor->set_full_chroma(true);
    compressor->set_jfif_minor(2);
    // One eighth of the RGB picture; the buffer grows when the JPEG needs more.
    compressor->set_initial_capacity(std::size_t{picture.width} * picture.height * 3 / 8);
    // The encoder reads RGBX: the alpha byte of each pixel is skipped, not blended.
    auto jpeg = decode::jpeg::compress_rgbx(*compressor, picture.pixels, picture.width, picture.height);
    if (!jpeg)
        return fail(ToolError(ToolError::Failed, "encode failed: jpeg: encode failed"));
    return Picture{std::move(*jpeg), picture.width, picture.height};
}

} // namespace kesta::mcp
