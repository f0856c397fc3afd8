#include "resize_internal.hpp"

namespace kesta::decode::jpeg::detail {

void horizontal_simd(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                     std::size_t dst_stride, std::uint32_t rows, const Taps& taps) {
    horizontal_scalar(src, src_stride, dst, dst_stride, rows, taps);
}

void vertical_simd(const std::uint8_t* src, std::size_t src_stride, std::uint32_t src_row0, std::uint8_t* dst,
                   std::size_t dst_stride, std::size_t row_bytes, const Taps& taps) {
    vertical_scalar(src, src_stride, src_row0, dst, dst_stride, row_bytes, taps);
}

} // namespace kesta::decode::jpeg::detail
