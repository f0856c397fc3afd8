#pragma once
// The seven environment switches of the decoding library. Each is read from the environment once
// per process, on first use: exactly "0" turns it off, exactly "1" on, anything else or absence
// keeps the default, which is on for all seven.
#include <optional>
#include <string_view>

namespace kesta::decode {

enum class Switch {
    JpegEighths,    // ZELVIK_JPEG_EIGHTHS: the scales 3/8, 5/8, 6/8, 7/8
    ResizeSimd,     // ZELVIK_RESIZE_SIMD: the resizer's vector code
    ResizeBands,    // ZELVIK_RESIZE_BANDS: band-parallel resize and rotation
    JpegStrips,     // ZELVIK_JPEG_STRIPS: the restart-strip decoder
    JpegParEncode,  // ZELVIK_JPEG_PAR_ENCODE: the strip-parallel encoder
    HeicGridThumbs, // ZELVIK_HEIC_GRID_THUMBS: grid thumbnails of HEIF files
    CacheShare,     // ZELVIK_CACHE_SHARE: single flight in the thumbnail cache
};

inline constexpr int kSwitchCount = 7;

// The state of a switch; thread-safe, the environment is read once per switch and process.
bool switch_on(Switch s);

// The environment variable's name, e.g. "ZELVIK_JPEG_STRIPS".
std::string_view switch_name(Switch s);

// The rule every switch follows, for one environment value (nullopt when unset).
bool parse_switch(std::optional<std::string_view> value, bool fallback = true);

} // namespace kesta::decode
