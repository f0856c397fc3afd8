#pragma once
// The raster codec front end: finds the format of a file by its leading bytes (the name's
// extension when the bytes say nothing), reads the header under size and allocation limits, and
// decodes the first picture to 8-bit RGBA as stored (not yet turned upright). PNG on libpng, TIFF
// on libtiff, WebP on libwebp with its demuxer, GIF on giflib (first frame), BMP on stb_image, and
// JPEG on FFmpeg's JPEG decoder, which shares no code with libjpeg (the JPEG route's fallback).
// OpenEXR (OpenEXR's RGBA interface) and Radiance RGBE (stb_image) decode to 32-bit float samples.
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/image.hpp"
#include "kesta/decode/rows.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::decode::codec {

enum class Format { Png, Jpeg, Gif, Bmp, Tiff, Webp, Exr, Hdr };

const char* format_name(Format format);

struct Limits {
    std::uint32_t max_width = 100'000;
    std::uint32_t max_height = 100'000;
    std::uint64_t max_alloc = 536'870'912; // one allocation of a decoder
};

// The format named by a file's first bytes (16 are enough), or by its extension.
std::optional<Format> sniff(std::span<const std::uint8_t> head);
std::optional<Format> format_from_extension(std::string_view path);

struct Header {
    Format format = Format::Png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Bytes of the decoder's native output (its own sample layout and depth).
    std::uint64_t total_bytes = 0;
    bool has_alpha = false;
    // read_rgba() answers colours already multiplied by alpha (libtiff's RGBA interface).
    bool premultiplied = false;
    int orientation = 1; // EXIF 1 to 8; 1 when absent or unreadable
    std::optional<std::vector<std::uint8_t>> icc;
};

// Linear float samples, 3 (RGB) or 4 (RGBA) per pixel, rows from the top packed without gaps.
struct FloatImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned channels = 3;
    std::vector<float> samples;
};

// One opened file whose header has been read and checked against the limits.
class ImageDecoder {
public:
    virtual ~ImageDecoder() = default;
    const Header& header() const { return header_; }
    // The first picture as 8-bit RGBA (grey spread to three channels, deeper samples reduced,
    // alpha kept), rows as stored. Decode errors carry the codec's own text.
    virtual Result<RgbaImage, DecodeError> read_rgba() = 0;
    // The first picture as float samples. The float formats give their own samples (RGBA when the
    // file has alpha); every other format gives RGB, its 8-bit values divided by 255, no gamma.
    virtual Result<FloatImage, DecodeError> read_float();
    // The first picture in bands of rows, top first, as read_rgba() gives them (alpha kept). PNG
    // and TIFF hand over their rows as they decode them, holding a band at a time (an interlaced
    // PNG holds its even rows until its last pass brings the odd ones), WebP as its incremental
    // decoder gives them; the other formats decode whole and hand over what they hold.
    virtual Result<void, DecodeError> read_rows(const rows::Sink& sink);
    // The most read_rows() holds of the picture at once, besides the codec's own working memory;
    // saturating.
    virtual std::uint64_t rows_bytes() const;
    // The picture decoded straight at `width` x `height`, where the format can (WebP), else
    // nothing: a decoder that cannot is read whole.
    virtual std::optional<Result<RgbaImage, DecodeError>> read_scaled(std::uint32_t width,
                                                                      std::uint32_t height);

protected:
    Header header_;
};

// Io when the file cannot be opened or its first bytes read; Decode with the codec's text when
// no decoder takes the file, its header is damaged or a limit is exceeded.
Result<std::unique_ptr<ImageDecoder>, DecodeError> open(const std::string& path, const Limits& limits = {});

// The same over bytes in memory (copied; the caller may drop them), detected by their first bytes
// alone. Io only when the copy cannot be made.
Result<std::unique_ptr<ImageDecoder>, DecodeError> open_bytes(std::span<const std::uint8_t> bytes,
                                                              const Limits& limits = {});

// A picture read with its transparency, as stored (not turned upright).
struct AlphaPicture {
    RgbaImage picture;
    std::optional<std::vector<std::uint8_t>> icc;
    int orientation = 1; // EXIF 1 to 8
};

// open() and read_rgba() under the caller's limits, answering straight (not premultiplied)
// colour with its alpha, fully opaque when the file has none. Errors as open() and read_rgba().
Result<AlphaPicture, DecodeError> read_with_alpha(const std::string& path, const Limits& limits);
// The same from a decoder the caller opened (to look at its header first).
Result<AlphaPicture, DecodeError> read_with_alpha(ImageDecoder& decoder);

// The orientation (tag 274) of an EXIF block: TIFF data, optionally after "Exif\0\0". 1 when the
// block does not give a value from 1 to 8.
int exif_orientation(std::span<const std::uint8_t> exif);

} // namespace kesta::decode::codec
