#pragma once
// The marker walk over JPEG headers, and the container scan of JPEG files (the file itself and
// the pictures its multi-picture index lists).
#include "kesta/base/result.hpp"
#include "kesta/decode/container.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/source.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace kesta::decode::jpeg {

struct FrameHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t components = 0;
    std::uint8_t marker = 0; // 0xC0 to 0xCF
    friend bool operator==(const FrameHeader&, const FrameHeader&) = default;
};

struct MarkerSummary {
    std::optional<ByteRange> exif;    // the TIFF data inside the first APP1 "Exif" segment
    std::optional<std::uint64_t> mpf; // the TIFF header inside the first APP2 "MPF" segment
    std::optional<FrameHeader> sof;   // the first frame header, when its precision is 8
};

inline constexpr int kMaxMarkers = 4096;

// Walks the header segments of the JPEG that starts at `start`, up to SOS, EOI or a frame header,
// never past `end` (lowered to the file's length) and over at most 4096 markers. Never fails: a
// failed read ends the walk.
MarkerSummary walk_markers(const Source& source, std::uint64_t start, std::uint64_t end);

// The same walk over bytes in memory.
MarkerSummary walk_markers(std::span<const std::uint8_t> bytes);

// Frame types a preview may use: baseline, extended and progressive Huffman, sequential and
// progressive arithmetic; with 1 or 3 components and a non-empty size.
bool usable_frame(const FrameHeader& sof);

// "not a JPEG / no SOF" without a usable frame header; a latched read error wins as Io.
Result<ContainerScan, DecodeError> scan_container(const Source& source);

} // namespace kesta::decode::jpeg
