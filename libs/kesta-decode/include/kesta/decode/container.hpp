#pragma once
// What a container scan finds without decoding pixels: the embedded JPEG and HEVC previews of a
// JPEG or raw file, the picture's size and orientation and its photo metadata. Offsets are
// absolute; a scan keeps no file bytes, callers read a chosen preview through the Source.
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/tiff_meta.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesta::decode {

struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// A range that holds a JPEG with a usable frame header; length ends at or before the file's end.
struct EmbeddedJpeg {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const EmbeddedJpeg&, const EmbeddedJpeg&) = default;
};

// An HEVC-coded preview of a CR3 file; box ranges include their headers.
struct HevcPreview {
    std::optional<ByteRange> colr;
    std::optional<ByteRange> pixi;
    ByteRange hvcc;
    ByteRange data; // the coded picture
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const HevcPreview&, const HevcPreview&) = default;
};

// The full-size HEVC picture of a CR3 file, stored as a grid of tiles in the first track's sample.
struct Cr3HevcGrid {
    std::optional<ByteRange> colr;
    std::optional<ByteRange> pixi;
    ByteRange hvcc;
    ByteRange data; // the first sample of the first track: all tiles
    std::uint32_t tile_width = 0;
    std::uint32_t tile_height = 0;
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Cr3HevcGrid&, const Cr3HevcGrid&) = default;
};

struct ContainerScan {
    // The photo metadata fields; candidates and the size fields of TiffMeta stay empty here.
    TiffMeta meta;
    std::optional<Cr3HevcGrid> cr3_grid;
    std::vector<EmbeddedJpeg> jpegs; // largest first
    std::vector<HevcPreview> hevc;   // largest first
    std::optional<Size2> size;
    std::uint16_t orientation = 1;
};

// The embedded JPEGs (largest first) of a Raw or Jpeg file; every other kind is Unsupported.
Result<std::vector<EmbeddedJpeg>, DecodeError> embedded_jpegs(const std::string& path);

} // namespace kesta::decode
