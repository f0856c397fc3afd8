/*
 * Computes the wait before the next attempt: base doubled per attempt, capped at longest, plus
 * random jitter, and raised if retry_after asks for more.
 */
#include "kesta/base/retry.hpp"

#include "kesta/base/random.hpp"

#include <algorithm>
#include <array>

namespace kesta {

bool os_random(std::span<unsigned char> out) {
    return fill_random(out).has_value();
}

RetryDuration retry_delay(RetryDuration base, RetryDuration longest, std::uint32_t attempt,
                          std::optional<std::uint64_t> retry_after, const RandomBytes& random) {
    constexpr RetryDuration most = RetryDuration::max();
    base = std::max(base, RetryDuration::zero());
    // Limits factor to 65536 and keeps the shift in range for any attempt; base 100 ms and attempt
    // 3 give 800 ms. The next test divides, so it finds an overflow without causing one.
    const std::uint32_t shift = std::min<std::uint32_t>(attempt, 16);
    const RetryDuration::rep factor = RetryDuration::rep{1} << shift;
    RetryDuration exponential = base.count() > most.count() / factor ? most : base * factor;
    exponential = std::min(exponential, longest);

    RetryDuration jitter = RetryDuration::zero();
    std::array<unsigned char, 2> bytes{};
    if (random && random(bytes)) {
        const double r = static_cast<double>((static_cast<unsigned>(bytes[0]) << 8) | bytes[1]);
        // Scales the jitter from 0 to half of base. It is added after the cap, so the wait can
        // exceed longest by that much.
        const double seconds = std::chrono::duration<double>(base).count() / 2.0 * r / 65535.0;
        jitter = std::chrono::duration_cast<RetryDuration>(std::chrono::duration<double>(seconds));
    }
    RetryDuration wait = exponential.count() > most.count() - jitter.count() ? most : exponential + jitter;

    if (retry_after) {
        const auto longest_seconds =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(longest).count());
        const RetryDuration asked =
            *retry_after > longest_seconds
                ? longest
                : std::min<RetryDuration>(std::chrono::seconds(*retry_after), longest);
        // retry_after can lengthen the wait but not shorten it.
        wait = std::max(wait, asked);
    }
    return wait;
}

} // namespace kesta
