#pragma once
// Shared pieces of the codec front end's format decoders.
#include "kesta/base/handles.hpp"
#include "kesta/decode/codec.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace kesta::decode::codec::detail {

// Each takes the open file (at offset 0) and reads the header.
Result<std::unique_ptr<ImageDecoder>, DecodeError> open_png(UniqueFd fd, const Limits& limits);
Result<std::unique_ptr<ImageDecoder>, DecodeError> open_tiff(UniqueFd fd, const std::string& path,
                                                             const Limits& limits);
Result<std::unique_ptr<ImageDecoder>, DecodeError> open_webp(UniqueFd fd, const Limits& limits);
Result<std::unique_ptr<ImageDecoder>, DecodeError> open_gif(UniqueFd fd, const Limits& limits);
Result<std::unique_ptr<ImageDecoder>, DecodeError> open_bmp(UniqueFd fd, const Limits& limits);
Result<std::unique_ptr<ImageDecoder>, DecodeError> open_jpeg(UniqueFd fd, const Limits& limits);
Result<std::unique_ptr<ImageDecoder>, DecodeError> open_exr(UniqueFd fd, const Limits& limits);
Result<std::unique_ptr<ImageDecoder>, DecodeError> open_hdr(UniqueFd fd, const Limits& limits);
// The decoder of `format` over the open file.
Result<std::unique_ptr<ImageDecoder>, DecodeError> open_format(Format format, UniqueFd fd,
                                                               const std::string& path, const Limits& limits);

inline bool dims_ok(std::uint64_t w, std::uint64_t h, const Limits& l) {
    return w <= l.max_width && h <= l.max_height;
}

inline DecodeError dims_error(std::uint64_t w, std::uint64_t h, const Limits& l) {
    return DecodeError::decode(
        fmt::format("image size {}x{} exceeds the limit of {}x{} pixels", w, h, l.max_width, l.max_height));
}

inline DecodeError alloc_error(std::uint64_t need, const Limits& l) {
    return DecodeError::decode(
        fmt::format("memory limit exceeded: {} bytes needed, at most {} allowed", need, l.max_alloc));
}

// Bytes of a width x height picture with `channels` samples of `bytes` each, saturating.
inline std::uint64_t plane_bytes(std::uint64_t w, std::uint64_t h, std::uint64_t channels,
                                 std::uint64_t bytes) {
    const unsigned __int128 n = static_cast<unsigned __int128>(w) * h * channels * bytes;
    return n > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(n);
}

// Rows of a band handed to a row sink: about 1 MiB of RGBA, at least one row.
inline std::uint32_t band_rows(std::uint32_t width) {
    return static_cast<std::uint32_t>(
        std::max<std::uint64_t>(1, (1u << 20) / (std::uint64_t{width} * 4 + 1)));
}

// The RGBA buffer of a picture that passed the limits, or the allocation error.
Result<RgbaImage, DecodeError> rgba_buffer(std::uint32_t w, std::uint32_t h, const Limits& l);

// A float picture as 8-bit RGBA for read_rgba() of the float formats: tone-mapped, opaque.
Result<RgbaImage, DecodeError> float_to_rgba(Result<FloatImage, DecodeError> decoded);

// The whole file in memory, refusing files over the allocation limit.
Result<std::vector<std::uint8_t>, DecodeError> read_whole(int fd, const Limits& l);

} // namespace kesta::decode::codec::detail
