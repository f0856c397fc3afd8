#pragma once
// The decoder behind jpeg::decode_scaled with the output buffer left to the caller, so that the
// strip decoder can have strips written straight into their rows of the whole picture.
#include "kesta/decode/jpeg.hpp"

#include <functional>

namespace kesta::decode::jpeg::detail {

// Given the output size, the first byte of at least width x 4 x height writable bytes (rows
// packed), or nullptr to stop with "jpeg: out of memory".
using Destination = std::function<std::uint8_t*(std::uint32_t width, std::uint32_t height)>;

// decode_scaled with every check, limit, log line and error of its own, writing to `dst`.
Result<void, DecodeError> decode_into(std::span<const std::uint8_t> jpeg, std::uint32_t max_side,
                                      std::optional<Scale> scale, bool eighths, bool fast_upsample,
                                      bool fast_dct, const Destination& dst);

} // namespace kesta::decode::jpeg::detail
