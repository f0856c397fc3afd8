#pragma once
// Seams of the web variants pipeline that tests replace: the clock, the encoder and a hook run
// right before every cancel check.
#include "kesta/decode/web.hpp"

#include <functional>
#include <string_view>

namespace kesta::decode::web::detail {

// Rows per parallel band of the per-pixel passes (colour conversion, sharpening).
inline constexpr std::uint32_t kBandRows = 32;

using Encoder = std::function<Result<std::vector<std::uint8_t>, DecodeError>(
    const RgbaImage& picture, WebFormat format, std::uint8_t quality, std::uint8_t speed)>;

struct Seams {
    std::function<double()> now_ms;                      // monotonic milliseconds
    Encoder encoder;                                     // encode_jpeg / encode_avif when empty
    std::function<void(std::string_view point)> at_check; // before each cancel check
};

// The production encoder for a format.
Result<std::vector<std::uint8_t>, DecodeError> encode(const RgbaImage& picture, WebFormat format,
                                                      std::uint8_t quality, std::uint8_t speed);

Result<WebVariants, DecodeError> run(const std::string& path, const WebVariantOptions& options,
                                     const CancelFlag& cancel, const Seams& seams);

Result<WebVariants, DecodeError> guarded_run(const std::string& path, const WebVariantOptions& options,
                                             const CancelFlag& cancel, const Seams& seams);

Result<EncodedVariant, DecodeError> encode_job(const EncodeJob& job, std::span<const RgbaImage> pictures,
                                               const WebVariantOptions& options, WebFormat format,
                                               const CancelFlag& cancel, const Seams& seams);

// One row of RGBA bytes as 4:4:4 BT.709 full-range planes (alpha ignored).
void yuv444_row(const std::uint8_t* rgba, std::uint32_t width, std::uint8_t* y, std::uint8_t* u,
                std::uint8_t* v);

// value x 10 rounded half away from zero, then / 10.
double round_tenth(double ms);

// The same as thumbhash_base64 without the size reduction: the picture must be at most 100 px.
std::optional<std::string> thumbhash_text(RgbaImage picture);

} // namespace kesta::decode::web::detail
