#pragma once
// Calls that may pass on a later try: the waits between tries grow exponentially with a random
// share, a server's own Retry-After is honoured, and the count, the waiting and the cancel are the
// caller's, given once as a policy.
#include "kesta/base/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <variant>

namespace kesta {

using RetryDuration = std::chrono::nanoseconds;

// Fills the bytes, or answers false.
using RandomBytes = std::function<bool(std::span<unsigned char>)>;
// The kernel's random source.
bool os_random(std::span<unsigned char> out);

// base × 2^min(attempt, 16), saturating, at most `longest`; plus (base / 2) × r / 65535 for a random
// 16-bit r (0 when the source fails or there is none); with a Retry-After of s seconds, at least
// min(s, longest).
RetryDuration retry_delay(RetryDuration base, RetryDuration longest, std::uint32_t attempt,
                          std::optional<std::uint64_t> retry_after, const RandomBytes& random = os_random);

// A try that failed in a way the next one may pass.
template <class E>
struct TryAgain {
    E error;
    // The seconds the other side asked to wait, if it did.
    std::optional<std::uint64_t> retry_after{};
    // The try moved the work forward (an upload's offset): the count of failures starts over.
    bool progressed = false;
};

// What one try answers: the final result, or TryAgain.
template <class T, class E>
class Attempt {
public:
    Attempt(Result<T, E> result) : outcome_(std::move(result)) {}
    template <class G>
    Attempt(std::unexpected<G> error) : outcome_(Result<T, E>(std::move(error))) {}
    Attempt(TryAgain<E> again) : outcome_(std::move(again)) {}
    template <class U>
    requires std::is_constructible_v<T, U&&> &&(!std::is_same_v<std::decay_t<U>, Attempt>)Attempt(U&& value)
        : outcome_(Result<T, E>(std::forward<U>(value))) {}

    Result<T, E>* result() { return std::get_if<Result<T, E>>(&outcome_); }
    TryAgain<E>* again() { return std::get_if<TryAgain<E>>(&outcome_); }

private:
    std::variant<Result<T, E>, TryAgain<E>> outcome_;
};

template <class E>
struct RetryPolicy {
    // Tries after the first.
    std::uint32_t retries = 0;
    RetryDuration base{};
    RetryDuration longest{};
    // Empty: no random share, the waits are exact.
    RandomBytes random = os_random;
    // Waits the delay; false when the caller cancelled meanwhile. Empty: no wait at all.
    std::function<bool(RetryDuration)> wait;
    // The failure a cancelled wait ends with.
    std::function<E()> cancelled;
    // Told before each wait, with the count of failures so far (from 0) and the failure.
    std::function<void(std::uint32_t failures, const E&)> on_retry;
};

// Calls `fn(attempt)` (attempt 0, 1, ...) until it answers a result, or a TryAgain once the
// policy's retries are spent, whose error is then the answer.
template <class T, class E, class Fn>
Result<T, E> with_retries(const RetryPolicy<E>& policy, Fn&& fn) {
    std::uint32_t failures = 0;
    for (std::uint32_t attempt = 0;; ++attempt) {
        Attempt<T, E> got = fn(attempt);
        if (Result<T, E>* done = got.result())
            return std::move(*done);
        TryAgain<E>& again = *got.again();
        if (again.progressed)
            failures = 0;
        if (failures >= policy.retries)
            return fail(std::move(again.error));
        if (policy.on_retry)
            policy.on_retry(failures, again.error);
        const RetryDuration delay =
            retry_delay(policy.base, policy.longest, failures, again.retry_after, policy.random);
        ++failures;
        if (policy.wait && !policy.wait(delay))
            return fail(policy.cancelled());
    }
}

} // namespace kesta
