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
#include <cstddef>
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

// What develop computes once for a job, so that any rectangle of the picture can be developed on
// its own: each pixel needs only its own 2x2 block, and a rectangle developed here equals the same
// rectangle of develop's picture before it is turned upright.
class Development {
public:
    // Corrupt when the developed region is empty.
    static Result<Development, DecodeError> of(const DngJob& job);

    // The picture as stored, before the job's orientation.
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    // The mosaic sample of the top left of pixel (0, 0)'s block.
    std::uint64_t origin_x() const { return origin_x_; }
    std::uint64_t origin_y() const { return origin_y_; }

    // Pixels x0..x0+w of rows y0..y0+h into `out` (RGBA rows `out_stride` bytes apart), from
    // `blocks`: the sample at the top left of pixel (x0, y0)'s block, rows `stride` samples apart.
    void develop_rect(const std::uint16_t* blocks, std::size_t stride, std::uint32_t x0, std::uint32_t y0,
                      std::uint32_t w, std::uint32_t h, std::uint8_t* out, std::size_t out_stride) const;

private:
    std::array<float, 9> m_{};
    std::array<float, 3> wb_{};
    std::array<float, 4> black_{}, scale_{};
    std::array<std::uint8_t, 4> cfa_{};
    std::optional<std::array<double, 7>> vignette_;
    std::array<std::uint8_t, 4096> tone_{};
    float gain_ = 1.0f;
    double vx_ = 0, vy_ = 0, radius2_ = 1;
    std::uint32_t width_ = 0, height_ = 0;
    std::uint64_t origin_x_ = 0, origin_y_ = 0;
};

// One stored tile or strip's samples, as decode_tiles places them: rows of tile-width samples,
// as many as the tile holds. `little_endian` is the file's byte order.
Result<void, DecodeError> decode_tile(std::span<const std::uint8_t> tile, const DngJob& job,
                                      bool little_endian, std::vector<std::uint16_t>& samples);

// qualify, decode_tiles and develop.
Result<RgbaImage, DecodeError> try_fast_path(const Source& source);

} // namespace kesta::decode::dng
