#pragma once
// Scene-referred pictures (Radiance RGBE, OpenEXR) to ordinary 8-bit sRGB: decoded to linear float
// through the codec front end and tone-mapped with the extended Reinhard operator, its key and white
// point estimated from the picture itself. The result is full size and opaque.
#include "kesta/base/result.hpp"
#include "kesta/decode/codec.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/image.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace kesta::decode::hdr {

inline constexpr std::uint64_t kMaxPixels = 200'000'000;
inline constexpr std::uint64_t kMaxNeed = 1'073'741'824;
inline constexpr std::uint64_t kPermitBytes = 16'777'216;

// What the codec may do for this caller: 100,000 pixels per side, 1 GiB of decoder memory.
codec::Limits decoder_limits();

// Working memory of a decode: twice the decoder's output plus the 8-bit result; saturating.
std::uint64_t need_estimate(std::uint64_t decoder_bytes, std::uint32_t width, std::uint32_t height);

// Io when the file cannot be opened or read; Decode with the decoder's text, "HDR: bad image size
// {w}x{h}" or "HDR: {w}x{h} needs ~{MB} MB to decode" (checked on the header, before any pixel).
// Holds a heavy-decode permit above 16 MiB of working memory.
Result<RgbaImage, DecodeError> decode(const std::string& path);

// The statistics tone_map works from: every step-th pixel sampled, the exposure key and the white
// point. Exposed for tests.
struct ToneStats {
    std::uint64_t step = 1;
    std::uint64_t samples = 0;
    float key = 1.0f;
    float white = 1.0f;
};
ToneStats tone_stats(std::span<const float> samples, unsigned channels, std::uint32_t width,
                     std::uint32_t height);

// Linear float RGB (3 channels) or RGBA (4, composited over white) to sRGB RGBA, the fourth byte 255.
// `samples` holds width x height x channels values. Up to 8 threads on bands of rows.
RgbaImage tone_map(std::span<const float> samples, unsigned channels, std::uint32_t width,
                   std::uint32_t height);

} // namespace kesta::decode::hdr
