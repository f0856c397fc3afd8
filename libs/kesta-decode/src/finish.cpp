/*
 * Wraps a finished picture as a Preview, moving its raw pixels over in Pixels mode and otherwise
 * encoding it as JPEG, with separate settings for thumbnails and larger previews.
 */
#include "kesta/decode/jpeg.hpp"
#include "kesta/decode/thumb.hpp"

namespace kesta::decode::thumb {

Result<Preview, DecodeError> finish(RgbaImage image, PreviewMode mode) {
    Preview p;
    // Taken before the pixels are moved out of image.
    p.width = image.width;
    p.height = image.height;
    if (mode == PreviewMode::Pixels) {
        p.rgba = std::move(image);
        return p;
    }
    auto bytes = mode == PreviewMode::Thumbnail ? jpeg::encode(image, 80) : jpeg::encode_parallel(image, 85);
    if (!bytes)
        return fail(bytes.error());
    p.jpeg = std::move(*bytes);
    return p;
}

} // namespace kesta::decode::thumb
