#pragma once
// Export rendering: options, target names and the full-resolution source decoding behind them.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kesta::decode {

// The ICC profile embedded in a JPEG stream: every APP2 "ICC_PROFILE" chunk of the header, sorted
// by sequence number (file order among equal numbers) and joined. Nothing without a chunk, and
// nothing at all when a header segment's length is below 2 or runs past the data.
std::optional<std::vector<std::uint8_t>> icc_of_jpeg(std::span<const std::uint8_t> jpeg);

} // namespace kesta::decode
