// The raster read that keeps transparency (watermark pictures, conversions).
#include "kesta/decode/codec.hpp"

#include <algorithm>

namespace kesta::decode::codec {

Result<AlphaPicture, DecodeError> read_with_alpha(const std::string& path, const Limits& limits) {
    auto decoder = open(path, limits);
    if (!decoder)
        return fail(decoder.error());
    return read_with_alpha(**decoder);
}

Result<AlphaPicture, DecodeError> read_with_alpha(ImageDecoder& decoder) {
    auto rgba = decoder.read_rgba();
    if (!rgba)
        return fail(rgba.error());
    // The colour profile and orientation travel with the pixels; the orientation is reported, not
    // applied.
    const Header& header = decoder.header();
    AlphaPicture out{std::move(*rgba), header.icc, header.orientation};
    std::vector<std::uint8_t>& px = out.picture.pixels;
    if (!header.has_alpha) {
        // Without alpha in the file, the fourth byte is forced to opaque whatever the decoder left
        // there.
        for (std::size_t i = 3; i < px.size(); i += 4)
            px[i] = 255;
    } else if (header.premultiplied) {
        // Divides the alpha back out, rounding to nearest: colour 64 at alpha 128 gives (16320 +
        // 64) / 128 = 128. Zero alpha cannot be divided by and yields black; colour above its
        // alpha is capped at 255.
        for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
            const unsigned a = px[i + 3];
            for (int c = 0; c < 3; ++c)
                px[i + c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (px[i + c] * 255u + a / 2) / a));
        }
    }
    return out;
}

} // namespace kesta::decode::codec
