#pragma once
// The last step of every preview route: an RGBA picture becomes a Preview for the requested mode.
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/image.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kesta::decode {

enum class PreviewMode : std::uint8_t {
    Thumbnail = 0, // JPEG at quality 80, single stream
    Large = 1,     // JPEG at quality 85, strip-parallel
    Pixels = 2,    // the RGBA pixels themselves
};

// What a route does where only a system decoder's development of the whole picture would answer
// (a camera raw whose embedded previews do not serve, a HEIF not decoded here as a grid): develops
// it, or answers nothing, for a caller that has the picture developed once into its kept tiles.
enum class WholeDevelopment : std::uint8_t { Develop, Decline };

struct Preview {
    std::vector<std::uint8_t> jpeg; // empty in Pixels mode
    std::optional<RgbaImage> rgba;  // only in Pixels mode
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool passthrough = false; // the source file's own bytes, untouched
};

// A preview, or nothing where a route declined the whole development, as the routes answer.
inline Result<std::optional<Preview>, DecodeError> answered(Result<Preview, DecodeError> preview) {
    if (!preview)
        return fail(preview.error());
    return std::optional<Preview>(std::move(*preview));
}

// The preview of a route told to develop the whole picture where it must: it never answers nothing.
inline Result<Preview, DecodeError> developed(Result<std::optional<Preview>, DecodeError> preview) {
    if (!preview)
        return fail(preview.error());
    return std::move(preview->value());
}

namespace thumb {

// Encodes (Thumbnail, Large) or hands over (Pixels) the picture; an encoder failure is returned.
Result<Preview, DecodeError> finish(RgbaImage image, PreviewMode mode);

} // namespace thumb
} // namespace kesta::decode
