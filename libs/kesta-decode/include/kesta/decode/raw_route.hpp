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

// Whether raw_preview leaves the file to the system RAW engine's development: it carries no JPEG
// or HEVC preview (a DNG the fast path declines, or any other raw file). An unreadable file does not.
bool raw_develops_whole(const std::string& path);

} // namespace kesta::decode::thumb
