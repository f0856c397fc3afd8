// The resizer's vector kernels, compiled for every instruction set Highway targets and chosen
// at run time. They compute exactly the integers of the scalar kernels.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "resize_hwy.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "resize_internal.hpp"

HWY_BEFORE_NAMESPACE();
namespace kesta::decode::jpeg::detail {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// One output pixel's four channels in one vector (a channel at a time where vectors have one lane).
void Horizontal(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst, std::size_t dst_stride,
                std::uint32_t rows, const Taps& taps) {
    const hn::CappedTag<std::int32_t, 4> d32;
    const hn::Rebind<std::uint8_t, decltype(d32)> d8;
    const std::size_t n = hn::Lanes(d32);
    const auto half = hn::Set(d32, 1 << (kPrecisionBits - 1));
    const std::size_t out_w = taps.first.size();
    for (std::uint32_t y = 0; y < rows; ++y) {
        const std::uint8_t* s = src + y * src_stride;
        std::uint8_t* d = dst + y * dst_stride;
        for (std::size_t x = 0; x < out_w; ++x) {
            const std::int32_t* k = &taps.k[x * taps.ksize];
            for (std::size_t c = 0; c < 4; c += n) {
                const std::uint8_t* p = s + std::size_t{taps.first[x]} * 4 + c;
                auto acc = half;
                for (std::uint32_t i = 0; i < taps.count[x]; ++i, p += 4)
                    acc = hn::Add(acc, hn::Mul(hn::PromoteTo(d32, hn::LoadU(d8, p)), hn::Set(d32, k[i])));
                hn::StoreU(hn::DemoteTo(d8, hn::ShiftRight<kPrecisionBits>(acc)), d8, d + x * 4 + c);
            }
        }
    }
}

// Three-byte pixels: four bytes are loaded and stored, the fourth belonging to the next pixel,
// which is written after. The last output pixel of a row, and any whose taps reach the row's last
// source pixel, go through the scalar sum so nothing outside the rows is touched.
void HorizontalRgb(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst, std::size_t dst_stride,
                   std::uint32_t rows, const Taps& taps) {
    const hn::CappedTag<std::int32_t, 4> d32;
    if (hn::Lanes(d32) < 4) {
        horizontal_scalar(src, src_stride, dst, dst_stride, rows, taps, 3);
        return;
    }
    const hn::Rebind<std::uint8_t, decltype(d32)> d8;
    const auto half = hn::Set(d32, 1 << (kPrecisionBits - 1));
    const std::size_t out_w = taps.first.size();
    const std::size_t in_w = src_stride / 3;
    for (std::uint32_t y = 0; y < rows; ++y) {
        const std::uint8_t* s = src + y * src_stride;
        std::uint8_t* d = dst + y * dst_stride;
        for (std::size_t x = 0; x < out_w; ++x) {
            const std::int32_t* k = &taps.k[x * taps.ksize];
            const std::uint8_t* p = s + std::size_t{taps.first[x]} * 3;
            if (x + 1 < out_w && std::size_t{taps.first[x]} + taps.count[x] < in_w) {
                auto acc = half;
                for (std::uint32_t i = 0; i < taps.count[x]; ++i, p += 3)
                    acc = hn::Add(acc, hn::Mul(hn::PromoteTo(d32, hn::LoadU(d8, p)), hn::Set(d32, k[i])));
                hn::StoreU(hn::DemoteTo(d8, hn::ShiftRight<kPrecisionBits>(acc)), d8, d + x * 3);
                continue;
            }
            std::int32_t a[3] = {1 << (kPrecisionBits - 1), 1 << (kPrecisionBits - 1),
                                 1 << (kPrecisionBits - 1)};
            for (std::uint32_t i = 0; i < taps.count[x]; ++i, p += 3)
                for (int c = 0; c < 3; ++c)
                    a[c] += p[c] * k[i];
            for (int c = 0; c < 3; ++c) {
                const std::int32_t v = a[c] >> kPrecisionBits;
                d[x * 3 + c] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
}

// A vector of bytes across the row at a time, the same weight for every lane.
void Vertical(const std::uint8_t* src, std::size_t src_stride, std::uint32_t src_row0, std::uint8_t* dst,
              std::size_t dst_stride, std::size_t row_bytes, const Taps& taps) {
    const hn::ScalableTag<std::int32_t> d32;
    const hn::Rebind<std::uint8_t, decltype(d32)> d8;
    const std::size_t n = hn::Lanes(d32);
    const auto half = hn::Set(d32, 1 << (kPrecisionBits - 1));
    const std::size_t out_h = taps.first.size();
    for (std::size_t y = 0; y < out_h; ++y) {
        const std::int32_t* k = &taps.k[y * taps.ksize];
        const std::uint32_t count = taps.count[y];
        const std::uint8_t* base = src + (taps.first[y] - src_row0) * src_stride;
        std::uint8_t* d = dst + y * dst_stride;
        std::size_t i = 0;
        for (; i + n <= row_bytes; i += n) {
            auto acc = half;
            const std::uint8_t* p = base + i;
            for (std::uint32_t j = 0; j < count; ++j, p += src_stride)
                acc = hn::Add(acc, hn::Mul(hn::PromoteTo(d32, hn::LoadU(d8, p)), hn::Set(d32, k[j])));
            hn::StoreU(hn::DemoteTo(d8, hn::ShiftRight<kPrecisionBits>(acc)), d8, d + i);
        }
        for (; i < row_bytes; ++i) {
            std::int32_t acc = 1 << (kPrecisionBits - 1);
            const std::uint8_t* p = base + i;
            for (std::uint32_t j = 0; j < count; ++j, p += src_stride)
                acc += *p * k[j];
            acc >>= kPrecisionBits;
            d[i] = static_cast<std::uint8_t>(acc < 0 ? 0 : acc > 255 ? 255 : acc);
        }
    }
}

} // namespace HWY_NAMESPACE
} // namespace kesta::decode::jpeg::detail
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kesta::decode::jpeg::detail {

HWY_EXPORT(Horizontal);
HWY_EXPORT(HorizontalRgb);
HWY_EXPORT(Vertical);

void horizontal_simd(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                     std::size_t dst_stride, std::uint32_t rows, const Taps& taps, unsigned channels) {
    if (channels == 3) {
        HWY_DYNAMIC_DISPATCH(HorizontalRgb)(src, src_stride, dst, dst_stride, rows, taps);
        return;
    }
    HWY_DYNAMIC_DISPATCH(Horizontal)(src, src_stride, dst, dst_stride, rows, taps);
}

void vertical_simd(const std::uint8_t* src, std::size_t src_stride, std::uint32_t src_row0, std::uint8_t* dst,
                   std::size_t dst_stride, std::size_t row_bytes, const Taps& taps) {
    HWY_DYNAMIC_DISPATCH(Vertical)(src, src_stride, src_row0, dst, dst_stride, row_bytes, taps);
}

} // namespace kesta::decode::jpeg::detail
#endif
