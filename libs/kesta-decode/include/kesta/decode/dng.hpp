#pragma once
// The DNG fast path: a plain 2x2 Bayer mosaic (16-bit uncompressed, or lossless JPEG tiles) is
// developed here, one RGBA pixel per 2x2 block, several times faster than a general raw engine.
// Anything it cannot develop exactly is refused, and callers fall back to the system decoder on
// every error but Io.
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/heavy.hpp"
#include "kesta/decode/image.hpp"
#include "kesta/decode/source.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace kesta::decode::dng {

// What development needs, gathered from the TIFF structure before any pixel is read.
struct DngJob {
    std::optional<std::array<double, 9>> color_matrix;          // XYZ to camera, row-major
    std::optional<std::array<double, 4>> crop;                  // origin x, origin y, width, height
    std::optional<std::array<double, 7>> vignette;              // k0..k4, cx, cy
    std::vector<std::pair<std::uint64_t, std::uint64_t>> tiles; // (offset, length), TIFF order
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t tile_width = 0;
    std::uint32_t tile_height = 0;
    std::array<float, 4> black{};               // per 2x2 position, row-major
    std::array<std::uint64_t, 4> active_area{}; // top, left, bottom, right
    std::uint32_t compression = 1;              // 1 uncompressed, 7 lossless JPEG
    std::array<std::uint8_t, 4> cfa_pattern{};  // 0 red, 1 green, 2 blue; row-major
    float white = 65535.0f;
    std::array<float, 3> neutral{1.0f, 1.0f, 1.0f};
    float baseline_exposure = 0.0f; // -4..4
    std::uint16_t orientation = 1;
    bool little_endian = true; // of the file: uncompressed samples follow it
};

// The file's qualification, in the documented order. Refusals are Unsupported "DNG fast path: ..",
// contradictions Corrupt "DNG: ..", and a failed read of the source Io.
Result<DngJob, DecodeError> qualify(const Source& source);

// The assembled mosaic, width x height samples, with the heavy-decode permit when one was needed:
// keep it until development is done.
struct Mosaic {
    std::vector<std::uint16_t> samples;
    std::optional<Permit> permit;
};

// Reads the file once and decodes every tile on up to 8 workers into a zero-filled mosaic.
Result<Mosaic, DecodeError> decode_tiles(const Source& source, const DngJob& job);

// Develops the mosaic into an upright RGBA picture, half the developed region in each direction.
Result<RgbaImage, DecodeError> develop(std::span<const std::uint16_t> mosaic, const DngJob& job);

// qualify, decode_tiles and develop.
Result<RgbaImage, DecodeError> try_fast_path(const Source& source);

} // namespace kesta::decode::dng
