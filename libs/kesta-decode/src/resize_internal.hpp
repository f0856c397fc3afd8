#pragma once
// The resizer behind jpeg::resize and resize_area: fixed-point convolution in two passes,
// horizontal first over only the source rows the requested output rows need, then vertical.
// Scalar and vector kernels compute the same integers, so their results are identical.
#include "kesta/decode/image.hpp"
#include "kesta/decode/resize.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kesta::decode::jpeg::detail {

// 32 bits less 8 for the sample and 2 for the filter's overshoot.
inline constexpr int kPrecisionBits = 22;

// Filter taps for a run of output positions: position i reads `count[i]` inputs from
// `first[i]` with the weights k[i * ksize ...].
struct Taps {
    std::uint32_t ksize = 0;
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<std::int32_t> k;
};

// Taps of output positions [out_begin, out_end) when in_size samples become out_size.
void compute_taps(std::uint32_t in_size, std::uint32_t out_size, std::uint32_t out_begin,
                  std::uint32_t out_end, Taps& taps, Filter filter = Filter::Hamming);
// The same for the samples [in_begin, in_begin + in_length) of in_size; taps stay inside
// [0, in_size).
void compute_taps(std::uint32_t in_size, double in_begin, double in_length, std::uint32_t out_size,
                  std::uint32_t out_begin, std::uint32_t out_end, Taps& taps, Filter filter);

// Horizontal pass: `rows` rows of src (stride src_stride) into dst (stride dst_stride), one
// output pixel of `channels` (3 or 4) bytes per tap position.
void horizontal_scalar(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                       std::size_t dst_stride, std::uint32_t rows, const Taps& taps, unsigned channels = 4);
void horizontal_simd(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                     std::size_t dst_stride, std::uint32_t rows, const Taps& taps, unsigned channels = 4);

// Vertical pass: output row i (of taps.first.size()) from rows first[i] - src_row0 ... of src.
void vertical_scalar(const std::uint8_t* src, std::size_t src_stride, std::uint32_t src_row0,
                     std::uint8_t* dst, std::size_t dst_stride, std::size_t row_bytes, const Taps& taps);
void vertical_simd(const std::uint8_t* src, std::size_t src_stride, std::uint32_t src_row0, std::uint8_t* dst,
                   std::size_t dst_stride, std::size_t row_bytes, const Taps& taps);

// The scratch a thread's resizer keeps between calls; a larger one is let go after use.
inline constexpr std::size_t kKeptScratch = 4u << 20;

class Resizer {
public:
    explicit Resizer(bool simd) : simd_(simd) {}
    bool simd() const { return simd_; }

    // Output rows [row_begin, row_end) of the whole-image resize of src to `target`, written
    // to out (target.width x 4 bytes per row). src must hold its pixels.
    void resize_rows(const RgbaImage& src, Size target, std::uint32_t row_begin, std::uint32_t row_end,
                     std::uint8_t* out, Filter filter = Filter::Hamming);
    // Output rows [row_begin, row_end) of `area` of src resized to `target`, written to out
    // (target.width x channels bytes per row). The area lies inside src and src holds its pixels.
    void resize_area_rows(const PixelView& src, const SourceArea& area, Size target, std::uint32_t row_begin,
                          std::uint32_t row_end, std::uint8_t* out, Filter filter);

private:
    // What the row taps were computed for.
    struct TapsKey {
        std::uint32_t in_size = 0;
        double in_begin = -1, in_length = 0;
        std::uint32_t out_size = 0;
        Filter filter = Filter::Hamming;
        bool operator==(const TapsKey&) const = default;
    };

    bool simd_;
    TapsKey htaps_key_;
    Taps htaps_;
    Taps vtaps_;
    std::vector<std::uint8_t> tmp_;
};

// This thread's resizer, made on first use with the switch's setting at that moment.
Resizer& thread_resizer();

} // namespace kesta::decode::jpeg::detail
