#include "kesta/decode/codec_as.hpp"

#include "codec_internal.hpp"

#include <fcntl.h>

namespace kesta::decode::codec {

Result<std::unique_ptr<ImageDecoder>, DecodeError> open_as(const std::string& path, Format format,
                                                           const Limits& limits) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return fail(DecodeError::io(last_os_error()));
    switch (format) {
    case Format::Png:
        return detail::open_png(std::move(fd), limits);
    case Format::Tiff:
        return detail::open_tiff(std::move(fd), path, limits);
    case Format::Webp:
        return detail::open_webp(std::move(fd), limits);
    case Format::Gif:
        return detail::open_gif(std::move(fd), limits);
    case Format::Bmp:
        return detail::open_bmp(std::move(fd), limits);
    case Format::Jpeg:
        return detail::open_jpeg(std::move(fd), limits);
    }
    return fail(DecodeError::decode("the image format could not be determined"));
}

} // namespace kesta::decode::codec
