/*
 * Delivers a whole picture to a sink as bands of rows, choosing the decoder by file kind.
 * picture_rows makes sure the thread holds a permit and then dispatches to a streaming codec, the
 * JPEG or PSD decoder, or an engine that holds the picture in memory. The caller's begin receives
 * the size and orientation ahead of the rows, and an error from begin or the sink ends the work
 * and is passed back.
 */
#include "kesta/decode/picture_rows.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/decode/codec.hpp"
#include "kesta/decode/file_kind.hpp"
#include "kesta/decode/heavy.hpp"
#include "kesta/decode/imageio.hpp"
#include "kesta/decode/jpeg.hpp"
#include "kesta/decode/jpeg_scan.hpp"
#include "kesta/decode/psd.hpp"
#include "kesta/decode/source.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

namespace kesta::decode {
namespace {

// Rows of a held picture handed over at once: colour conversion is set up once per band.
constexpr std::uint32_t kHeldBandRows = 256;

// Both size checks come before begin, so a caller never prepares for a picture that is then
// refused for its size.
Result<void, DecodeError> codec_rows(const std::string& path, const DecodeBounds& bounds,
                                     const RowsBegin& begin, const rows::Sink& sink) {
    codec::Limits limits;
    limits.max_alloc = bounds.max_alloc;
    auto opened = codec::open(path, limits);
    if (!opened)
        return fail(opened.error());
    codec::ImageDecoder& dec = **opened;
    const codec::Header& h = dec.header();
    // Widened before multiplying, as 70000x70000 would already overflow 32 bits.
    if (std::uint64_t{h.width} * h.height > kGenericMaxPixels)
        return fail(DecodeError::decode(
            fmt::format("image: {}x{} is larger than {} pixels", h.width, h.height, kGenericMaxPixels)));
    // A format read whole holds what its whole decode holds.
    if (dec.rows_bytes() > bounds.max_estimate)
        return fail(DecodeError::decode(fmt::format("image: {}x{} needs ~{} MB to decode", h.width, h.height,
                                                    dec.rows_bytes() / 1048576)));
    if (auto r = begin({h.width, h.height, h.orientation}); !r)
        return r;
    // Transparent pictures are laid over white in the band itself before the sink sees it. The
    // header is referenced from the decoder, which `opened` keeps alive throughout.
    return dec.read_rows([&](const rows::Band& band) {
        if (h.has_alpha)
            rows::over_white(band, h.width, h.premultiplied);
        return sink(band);
    });
}

// The frame header is looked up first because begin needs the size before any row is decoded.
Result<void, DecodeError> jpeg_rows(const std::string& path, const RowsBegin& begin, const rows::Sink& sink) {
    auto source = Source::open(path);
    if (!source)
        return fail(source.error());
    const auto markers = jpeg::walk_markers(*source, 0, UINT64_MAX);
    if (!markers.sof)
        return fail(DecodeError::decode("jpeg: no frame header"));
    // Stays 1, meaning upright, when the container scan yields nothing; that is not treated as an
    // error.
    int orientation = 1;
    if (auto scan = jpeg::scan_container(*source))
        orientation = scan->orientation;
    // The whole compressed file is held in memory until the last row has been decoded.
    auto bytes = source->read_embedded(0, source->file_len());
    if (!bytes)
        return fail(bytes.error());
    if (auto r = begin({markers.sof->width, markers.sof->height, orientation}); !r)
        return r;
    return jpeg::decode_rows(*bytes, sink);
}

Result<void, DecodeError> psd_rows(const std::string& path, const RowsBegin& begin, const rows::Sink& sink) {
    return psd::decode_rows(path, [&](std::uint32_t w, std::uint32_t h) { return begin({w, h, 1}); }, sink);
}

// A picture its engine holds whole, in bands of RGBA, turned to sRGB band by band.
Result<void, DecodeError> held_rows(const std::string& path, bool half, const RowsBegin& begin,
                                    const rows::Sink& sink) {
    auto held = imageio::whole_picture(path, half);
    if (!held)
        return fail(held.error());
    const platform::image_system::HeldPicture& p = *held;
    if (auto r = begin({p.width, p.height, 1}); !r)
        return r;
    // A picture of 600 rows goes out as 256, 256 and 88. With height 0 the loops below do not run.
    const std::uint32_t n = std::min(kHeldBandRows, p.height);
    // Opaque RGB that needs no conversion is handed over as the engine holds it.
    if (p.channels == 3 && !p.colour.present()) {
        for (std::uint32_t y = 0; y < p.height; y += n) {
            // The sink gets the engine's own memory without a copy, so the rows last only as long
            // as `held`, and writing to them would change the held picture.
            const rows::Band band{y, std::min(n, p.height - y),
                                  const_cast<std::uint8_t*>(p.rows) + std::size_t{y} * p.stride, p.stride, 3};
            if (auto r = sink(band); !r)
                return r;
        }
        return {};
    }
    std::vector<std::uint8_t> band;
    // The width comes from the file, so a failed allocation is turned into an ordinary error
    // instead of an exception.
    try {
        band.resize(std::size_t{p.width} * 4 * n);
    } catch (const std::bad_alloc&) {
        return fail(DecodeError::decode("rows: out of memory"));
    }
    auto& engines = imageio::Context{}.engines();
    for (std::uint32_t y = 0; y < p.height; y += n) {
        const std::uint32_t count = std::min(n, p.height - y);
        std::uint8_t* out = band.data();
        for (std::uint32_t j = 0; j < count; ++j) {
            const std::uint8_t* in = p.rows + std::size_t{y + j} * p.stride;
            for (std::uint32_t x = 0; x < p.width; ++x, out += 4, in += p.channels) {
                // A single grey channel is repeated, so 90 becomes 90, 90, 90. Alpha is set to
                // opaque, and a fourth source channel is not carried over.
                out[0] = in[0];
                out[1] = in[p.channels > 1 ? 1 : 0];
                out[2] = in[p.channels > 2 ? 2 : 0];
                out[3] = 255;
            }
        }
        // The span covers just `count` rows, because a short last band leaves rows of the band
        // before it in the buffer.
        if (p.colour.present()) {
            try {
                (void)engines.to_srgb(std::span(band.data(), std::size_t{p.width} * 4 * count), p.width,
                                      count, p.colour);
            } catch (...) {
                // a profile that cannot be used: the pixels are taken as sRGB, as for previews
            }
        }
        // The buffer is filled again for the next band, so a sink that needs the rows later has to
        // copy them.
        if (auto r = sink({y, count, band.data(), std::size_t{p.width} * 4}); !r)
            return r;
    }
    return {};
}

// Judged by the file name alone, not the content.
bool is_dng(const std::string& path) {
    return ascii_lower(std::filesystem::path(path).extension().string()) == ".dng";
}

} // namespace

// Has to list the same kinds as the switch in picture_rows, or callers would be promised rows that
// end in an unsupported error.
bool reads_rows(const std::string& path) {
    switch (file_kind(path)) {
    case FileKind::Raw:
    case FileKind::Jpeg:
    case FileKind::Heif:
    case FileKind::Png:
    case FileKind::Tiff:
    case FileKind::Webp:
    case FileKind::Gif:
    case FileKind::Bmp:
    case FileKind::Psd:
        return true;
    default:
        return false;
    }
}

Result<void, DecodeError> picture_rows(const std::string& path, const DecodeBounds& bounds,
                                       const RowsBegin& begin, const rows::Sink& sink) {
    // A thread that already holds a permit does not ask for another, so a nested call cannot wait
    // on itself. A permit taken here is kept until the function returns, sink calls included.
    std::optional<Permit> permit;
    if (Permit::held_by_this_thread() == 0)
        permit.emplace(Permit::acquire());
    switch (file_kind(path)) {
    case FileKind::Png:
    case FileKind::Tiff:
    case FileKind::Webp:
    case FileKind::Gif:
    case FileKind::Bmp:
        return codec_rows(path, bounds, begin, sink);
    case FileKind::Jpeg:
        return jpeg_rows(path, begin, sink);
    case FileKind::Psd:
        return psd_rows(path, begin, sink);
    case FileKind::Heif:
        return held_rows(path, false, begin, sink);
    case FileKind::Raw:
        // Only DNG files ask the engine for the half variant; HEIF and other raw files pass false.
        return held_rows(path, is_dng(path), begin, sink);
    default:
        return fail(
            DecodeError::unsupported(fmt::format("{} is not decoded whole", kind_name(file_kind(path)))));
    }
}

} // namespace kesta::decode
