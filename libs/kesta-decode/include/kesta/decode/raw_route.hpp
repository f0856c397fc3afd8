#pragma once
// The preview route of camera raw files: embedded JPEGs first, then a CR3's HEVC previews or its
// full-size HEVC tile grid, then the DNG fast path, and the system RAW engine last.
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/thumb.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kesta::decode::raw {

// The tiles of a CR3 grid sample: each a 4-byte big-endian length and that many bytes, exactly
// `count` of them filling the sample. "CR3 tile grid does not add up" (Corrupt) otherwise.
Result<std::vector<std::span<const std::uint8_t>>, DecodeError>
split_cr3_tiles(std::span<const std::uint8_t> sample, std::uint64_t count);

} // namespace kesta::decode::raw

namespace kesta::decode::thumb {

// A file that fails every route gives NoPreview; Io failures are returned at once.
Result<Preview, DecodeError> raw_preview(const std::string& path, std::uint32_t max_side, PreviewMode mode);

// The same, answering nothing with `Decline` where the system RAW engine's development would come:
// the file has no embedded JPEG, its HEVC previews fall short of a preview asked for (or fail) with
// no grid to decode instead, and the DNG fast path does not take it.
Result<std::optional<Preview>, DecodeError> raw_preview(const std::string& path, std::uint32_t max_side,
                                                        PreviewMode mode, WholeDevelopment whole);

} // namespace kesta::decode::thumb
