#pragma once
// Client-review renditions of one photo: resized, made sRGB, sharpened and watermarked pictures,
// each encoded as AVIF and/or JPEG under a byte budget of its kind, plus a ThumbHash of the grid
// picture. Errors discard everything; shortcuts are warnings.
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/export_options.hpp"
#include "kesta/decode/image.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesta::decode::web {

enum class VariantKind : std::uint8_t { grid = 0, view = 1, zoom = 2, dl1000 = 3 };
enum class WebFormat : std::uint8_t { avif = 0, jpeg = 1 };

std::string_view kind_name(VariantKind kind);
std::string_view format_name(WebFormat format);

// The longest side the source is decoded at for this kind.
std::uint32_t decode_hint(VariantKind kind);

// The start qualities by index: AVIF grid, JPEG grid, AVIF view, JPEG view, AVIF zoom, JPEG dl1000.
using StartQualities = std::array<std::uint8_t, 6>;
inline constexpr StartQualities kDefaultQualities{55, 78, 62, 82, 60, 88};

struct WebVariantOptions {
    std::vector<VariantKind> kinds; // any order, repeats allowed
    std::optional<Watermark> watermark;
    std::optional<std::uint8_t> speed; // AVIF speed for every job
    bool watermark_grid = false;
    bool avif = true;
    bool sharpen = true;
    std::optional<StartQualities> qualities;
};

struct Variant {
    std::vector<std::uint8_t> data;
    std::uint64_t bytes = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    WebFormat format = WebFormat::avif;
    VariantKind kind = VariantKind::grid;
    std::uint8_t quality = 0;
};

struct WebVariants {
    std::vector<Variant> variants; // by (kind, format)
    std::vector<std::string> warnings;
    std::optional<std::string> thumbhash;
    // Milliseconds, rounded to one decimal; 0 for a step that did not run.
    double decode_ms = 0;
    double color_ms = 0;
    double resize_ms = 0;
    double sharpen_ms = 0;
    double watermark_ms = 0;
    double avif_ms = 0;
    double jpeg_ms = 0;
    double thumbhash_ms = 0;
    double total_ms = 0;
    std::uint32_t source_width = 0;
    std::uint32_t source_height = 0;
};

struct VariantTarget {
    VariantKind kind = VariantKind::grid;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const VariantTarget&, const VariantTarget&) = default;
};

struct EncodeJob {
    std::uint64_t target = 0; // index into the targets and pictures
    VariantKind kind = VariantKind::grid;
    std::uint64_t budget = 0;
    std::uint8_t start_quality = 0;
    std::uint8_t floor_quality = 0;
    friend bool operator==(const EncodeJob&, const EncodeJob&) = default;
};

// The caller's stop flag: set, it stops the call at its next check (the caller may set it while
// the call runs).
using CancelFlag = std::atomic<bool>;

// The variants of the photo at `path`. Any exception escaping the pipeline becomes Decode
// "web variants: internal error (caught panic)".
Result<WebVariants, DecodeError> web_variants_cancellable(const std::string& path, const WebVariantOptions& options,
                                                          const CancelFlag& cancel);

// The pipeline itself; exceptions pass through.
Result<WebVariants, DecodeError> run(const std::string& path, const WebVariantOptions& options,
                                     const CancelFlag& cancel);

// The target size of a kind for a decoded w x h picture; never larger than the picture.
std::pair<std::uint32_t, std::uint32_t> variant_size(VariantKind kind, std::uint32_t width, std::uint32_t height);

// One job per target the format serves (zoom is AVIF only, dl1000 JPEG only), in target order.
std::vector<EncodeJob> plan_jobs(std::span<const VariantTarget> targets, WebFormat format,
                                 const StartQualities& qualities);

struct EncodedVariant {
    Variant variant;
    std::optional<std::string> warning; // over budget at the last quality tried
};

// The budget search of one job: at most three encodes, 6 quality steps apart, down to the floor.
Result<EncodedVariant, DecodeError> encode_job(const EncodeJob& job, std::span<const RgbaImage> pictures,
                                               const WebVariantOptions& options, WebFormat format,
                                               const CancelFlag& cancel);

// Progressive 4:2:0 JPEG with optimised Huffman tables; the fourth byte is ignored.
Result<std::vector<std::uint8_t>, DecodeError> encode_jpeg(const RgbaImage& picture, std::uint8_t quality);

// An 8-bit 4:4:4 full-range AVIF without alpha, tagged BT.709 / sRGB transfer / BT.709 matrix.
Result<std::vector<std::uint8_t>, DecodeError> encode_avif(const RgbaImage& picture, std::uint8_t quality,
                                                           std::uint8_t speed);

// Lanczos3 to exactly width x height, channels on their own; a copy when the size matches.
Result<RgbaImage, DecodeError> resize_rgba(const RgbaImage& picture, std::uint32_t width, std::uint32_t height);

// Converts the picture to sRGB in place from its profile (or Adobe RGB when only the flag says
// so); every shortcut leaves the pixels and adds a warning.
void to_srgb(RgbaImage& picture, std::optional<std::span<const std::uint8_t>> icc, bool adobe_rgb,
             std::vector<std::string>& warnings);

// Unsharp mask in place: a 5-tap integer Gaussian, threshold 2.
void sharpen(RgbaImage& picture, float sigma, float amount);

// The integer blur weights for d = -2..2 (summing to 256).
std::array<int, 5> sharpen_weights(float sigma);

// The ThumbHash of the picture reduced to at most 100 px with opaque alpha, as unpadded Base64.
std::optional<std::string> thumbhash_base64(const RgbaImage& picture);

// The ThumbHash bytes of an RGBA picture of at most 100 x 100 pixels.
std::vector<std::uint8_t> thumbhash(const RgbaImage& picture);

} // namespace kesta::decode::web
