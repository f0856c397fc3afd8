// The picture half of a conversion: decode, size, metadata, encode.
#include "kesta/decode/codec.hpp"
#include "kesta/decode/export.hpp"
#include "kesta/decode/file_kind.hpp"
#include "kesta/decode/heavy.hpp"
#include "kesta/decode/jpeg.hpp"
#include "kesta/decode/orient.hpp"
#include "kesta/decode/png_encode.hpp"
#include "kesta/decode/resize.hpp"
#include "kesta/decode/transcode.hpp"

#include <webp/encode.h>

#include <fmt/format.h>

#include <algorithm>

namespace kesta::decode::transcode {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Span = std::optional<std::span<const std::uint8_t>>;

// The side limit alone would let through 30,000 x 30,000, which is 900 million pixels, so
// decode_raster also checks the pixel count. A picture of 20,000 x 10,000 is exactly at that limit
// and still passes.
constexpr std::uint32_t kSideLimit = 30'000;
constexpr std::uint64_t kAllocLimit = 2'147'483'648ULL;
constexpr std::uint64_t kPixelLimit = 200'000'000;
// A 1920 x 1080 picture has 2,073,600 pixels and decodes without a permit; 2048 x 1025 has
// 2,099,200 and needs one.
constexpr std::uint64_t kPermitPixels = 2'097'152;
// This bound is exclusive: WebP allows at most 16,383 pixels on a side, so both checks refuse a
// side equal to it.
constexpr std::uint32_t kWebpSides = 16'384;

// The JPEG bytes are set only by decode_other, which uses them for the completeness check and
// leaves them for the EXIF step. Alpha is true only for a raster source whose header announces it.
struct Decoded {
    RgbaImage picture;
    std::optional<Bytes> icc;
    std::optional<Bytes> jpeg;
    bool alpha = false;
};

// I/O errors pass through untouched so the caller still sees the system error; only decode
// messages gain the prefix.
DecodeError prefixed(const DecodeError& e, std::string_view prefix) {
    return e.is_io() ? e : DecodeError::decode(fmt::format("{}{}", prefix, e.detail()));
}

// The span borrows the vector's memory, so the optional must outlive it and must not be changed
// while the span is in use.
Span view(const std::optional<Bytes>& bytes) {
    return bytes ? Span(std::span<const std::uint8_t>(*bytes)) : std::nullopt;
}

// `edge` is the long edge to fit, 0 for the picture's own size.
// PNG, TIFF and WebP keep their transparency. A large picture holds a heavy-decode permit until
// it is resized, so the resize calls the filter itself: resize_picture may ask for a second
// permit, and permits do not nest.
Result<Decoded, DecodeError> decode_raster(const std::string& source, std::uint32_t edge) {
    auto opened = codec::open(source, codec::Limits{kSideLimit, kSideLimit, kAllocLimit});
    if (!opened)
        return fail(prefixed(opened.error(), "convert: "));
    codec::ImageDecoder& decoder = **opened;
    const codec::Header& header = decoder.header();
    const std::uint64_t pixels = std::uint64_t{header.width} * header.height;
    if (pixels > kPixelLimit)
        return fail(DecodeError::decode(fmt::format("convert: {}x{} is too large", header.width, header.height)));
    std::optional<Permit> permit;
    if (pixels > kPermitPixels)
        permit.emplace(Permit::acquire());
    auto read = codec::read_with_alpha(decoder);
    if (!read)
        return fail(prefixed(read.error(), "convert: "));
    // Orientation is applied before any size is worked out, so the long edge and the sides used
    // later are those of the upright picture.
    Decoded out{jpeg::apply_orientation(std::move(read->picture), read->orientation), std::move(read->icc),
                std::nullopt, header.has_alpha};
    if (edge != 0) {
        const auto [tw, th] = target_size(out.picture.width, out.picture.height, edge, SizeMode::MaxLongEdge);
        // A picture already at its target size skips the filter and keeps its exact pixels.
        if (tw != out.picture.width || th != out.picture.height) {
            auto resized = jpeg::resize_filtered(out.picture, {tw, th}, jpeg::Filter::Lanczos3, out.alpha);
            if (!resized) // already "resize: …"
                return fail(resized.error());
            out.picture = std::move(*resized);
        }
    }
    return out;
}

// Here the decoder itself is told the wanted edge, or no size mode at all when the edge is 0. The
// picture it returns may still differ from the target, so the exact size is made afterwards.
Result<Decoded, DecodeError> decode_other(const std::string& source, FileKind kind, std::uint32_t edge) {
    auto decoded = edge != 0 ? decode_source(source, kind, edge, SizeMode::MaxLongEdge)
                             : decode_source(source, kind, 0, std::nullopt);
    if (!decoded)
        return fail(decoded.error());
    // A source that fails this check is refused before time goes into resizing and encoding it.
    if (auto whole = check_complete(source, kind, view(decoded->jpeg)); !whole)
        return fail(whole.error());
    Decoded out{std::move(decoded->picture), std::move(decoded->icc), std::move(decoded->jpeg), false};
    if (edge != 0) {
        const auto [tw, th] = target_size(out.picture.width, out.picture.height, edge, SizeMode::MaxLongEdge);
        auto resized = resize_picture(std::move(out.picture), tw, th);
        if (!resized) // already "resize: …"
            return fail(resized.error());
        out.picture = std::move(*resized);
    }
    return out;
}

// Colour over white, alpha made opaque, rounding to nearest.
void over_white(RgbaImage& picture) {
    std::uint8_t* p = picture.pixels.data();
    const std::size_t n = std::size_t{picture.width} * picture.height;
    for (std::size_t i = 0; i < n; ++i, p += 4) {
        const unsigned a = p[3];
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<std::uint8_t>((p[c] * a + 255 * (255 - a) + 127) / 255);
        p[3] = 255;
    }
}

Result<Bytes, DecodeError> encode_webp_lossy(const RgbaImage& picture, bool alpha, int quality) {
    const std::uint32_t w = picture.width, h = picture.height;
    const unsigned channels = alpha ? 4 : 3;
    Bytes rgb;
    // A picture with too few bytes is not handed to drop_alpha. The buffer then stays empty and
    // the size check below turns it into an error.
    if (!alpha && picture.holds_pixels())
        rgb = drop_alpha(picture);
    const Bytes& px = alpha ? picture.pixels : rgb;
    if (w < 1 || h < 1 || w >= kWebpSides || h >= kWebpSides ||
        px.size() != std::size_t{w} * h * channels)
        return fail(DecodeError::decode(fmt::format("webp: {}x{} cannot be encoded", w, h)));
    std::uint8_t* output = nullptr;
    const int stride = static_cast<int>(w * channels);
    // On failure the encoder returns 0 and leaves the pointer null, so the copy is empty and is
    // reported as an error below.
    const std::size_t size =
        alpha ? WebPEncodeRGBA(px.data(), static_cast<int>(w), static_cast<int>(h), stride,
                               static_cast<float>(quality), &output)
              : WebPEncodeRGB(px.data(), static_cast<int>(w), static_cast<int>(h), stride,
                              static_cast<float>(quality), &output);
    Bytes out(output, output + size);
    // The buffer was allocated by libwebp and must go back through its own free function, which
    // accepts null.
    WebPFree(output);
    if (out.empty())
        return fail(DecodeError::decode("webp: encoding failed"));
    return out;
}

// Lowest byte first, as RIFF wants it: 0x0102 is written as 02 01 00 00.
void put32le(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The size field holds the true length without the padding byte. Five bytes of data get a size of
// 5 and take six bytes, so the next chunk starts at an even offset.
void put_chunk(Bytes& out, std::string_view fourcc, std::span<const std::uint8_t> data) {
    out.insert(out.end(), fourcc.begin(), fourcc.end());
    put32le(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2)
        out.push_back(0);
}

} // namespace

// Rebuilds the container around image data that is already encoded: a new VP8X header, then the
// profile, the image chunks and the EXIF block, the order the WebP container asks for. With
// neither profile nor EXIF, or with fewer than 20 bytes (the file header plus one chunk header),
// the input comes back unchanged.
Bytes webp_with_chunks(Bytes webp, std::uint32_t width, std::uint32_t height, bool alpha, Span icc, Span exif) {
    if ((!icc && !exif) || webp.size() < 20)
        return webp;
    const bool extended = std::string_view(reinterpret_cast<const char*>(webp.data()) + 12, 4) == "VP8X";
    // A plain file is copied from byte 12, after RIFF, size and WEBP. An extended one also loses
    // its old VP8X chunk, 8 + 10 bytes, so copying starts at 30 and the new file has just one such
    // header.
    const std::size_t from = std::min(webp.size(), std::size_t{extended ? 30u : 12u});
    Bytes body{'W', 'E', 'B', 'P'};
    std::uint8_t flags = 0;
    if (icc)
        flags |= 0x20;
    if (alpha)
        flags |= 0x10;
    if (exif)
        flags |= 0x08;
    Bytes vp8x{flags, 0, 0, 0};
    // Each side is stored minus one in three bytes, lowest first: 4000 becomes 3999, or 9F 0F 00.
    // A side of 0 would wrap around, so both must be at least 1.
    for (std::uint32_t v : {width - 1, height - 1})
        for (int i = 0; i < 3; ++i)
            vp8x.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    put_chunk(body, "VP8X", vp8x);
    if (icc)
        put_chunk(body, "ICCP", *icc);
    body.insert(body.end(), webp.begin() + static_cast<std::ptrdiff_t>(from), webp.end());
    if (exif)
        put_chunk(body, "EXIF", *exif);
    Bytes out{'R', 'I', 'F', 'F'};
    // The RIFF size counts from the WEBP tag onward, which is the whole file less its first eight
    // bytes.
    put32le(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Decodes by one of two routes, then encodes by the asked kind. The profile is carried over
// whether or not metadata is kept; only the EXIF block depends on that option. The spans point
// into the decoded data and the EXIF block, so both stay alive until the encoder returns.
Result<Bytes, DecodeError> convert_image(const std::string& source, const ConvertOptions& options) {
    const FileKind kind = file_kind(source);
    // No limit and a limit of 0 both keep the size; a plain value also spares g++ 12 a disengaged
    // optional it took for read.
    const std::uint32_t edge = options.max_edge.value_or(0);
    const bool raster = kind == FileKind::Png || kind == FileKind::Tiff || kind == FileKind::Webp;
    auto decoded = raster ? decode_raster(source, edge) : decode_other(source, kind, edge);
    if (!decoded)
        return fail(decoded.error());
    RgbaImage& picture = decoded->picture;
    const Span icc = view(decoded->icc);
    std::optional<Bytes> exif_block;
    // The EXIF block is rewritten with the final width and height, which is why this waits until
    // the picture has been resized.
    if (options.keep_metadata)
        exif_block = rewrite_exif(source, kind, view(decoded->jpeg), options.strip_gps, picture.width, picture.height);
    const Span exif = view(exif_block);
    const int quality = std::clamp<int>(options.quality, 1, 100);
    const bool alpha = decoded->alpha;

    switch (options.kind) {
    case ConvertKind::ToPng: {
        auto png = alpha ? png::encode_rgba(picture, {icc, exif})
                         : png::encode_rgb(drop_alpha(picture), picture.width, picture.height, {icc, exif});
        if (!png)
            return fail(prefixed(png.error(), "convert: "));
        return png;
    }
    case ConvertKind::ToWebp: {
        if (options.lossless) {
            if (picture.width >= kWebpSides || picture.height >= kWebpSides)
                return fail(DecodeError::decode(
                    fmt::format("webp: {}x{} is larger than WebP allows", picture.width, picture.height)));
            // This encoder takes the profile and EXIF itself, while the lossy route has to add
            // them afterwards through webp_with_chunks.
            auto webp = encode_webp_lossless(picture, alpha, icc, exif);
            if (!webp)
                return fail(prefixed(webp.error(), "convert: "));
            return webp;
        }
        auto webp = encode_webp_lossy(picture, alpha, quality);
        if (!webp)
            return fail(webp.error());
        return webp_with_chunks(std::move(*webp), picture.width, picture.height, alpha, icc, exif);
    }
    default: {
        // JPEG has no transparency, so the picture is flattened first; otherwise whatever colour
        // lies under transparent pixels would show.
        if (alpha)
            over_white(picture);
        auto jpeg = jpeg::encode_parallel(picture, quality);
        if (!jpeg)
            return fail(jpeg.error());
        return insert_jpeg_segments(std::move(*jpeg), icc, exif);
    }
    }
}

} // namespace kesta::decode::transcode
