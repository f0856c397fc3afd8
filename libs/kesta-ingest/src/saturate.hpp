#pragma once
// Time arithmetic that clamps at the 64-bit limits instead of wrapping: a camera clock offset of
// any size must still give an ordered shot time.
#include <cstdint>

namespace kesta::ingest::detail {

inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return out;
}

inline std::int64_t seconds_to_ms(std::int64_t offset_s) {
    std::int64_t out = 0;
    if (__builtin_mul_overflow(offset_s, std::int64_t{1000}, &out))
        return offset_s > 0 ? INT64_MAX : INT64_MIN;
    return out;
}

} // namespace kesta::ingest::detail
