/*
 * Opens a file as the format the caller names, through the same open_format() step as open(), but
 * without consulting its bytes or extension.
 */
#include "kesta/decode/codec_as.hpp"

#include "codec_internal.hpp"

#include <fcntl.h>

namespace kesta::decode::codec {

Result<std::unique_ptr<ImageDecoder>, DecodeError> open_as(const std::string& path, Format format,
                                                           const Limits& limits) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return fail(DecodeError::io(last_os_error()));
    return detail::open_format(format, std::move(fd), path, limits);
}

} // namespace kesta::decode::codec
