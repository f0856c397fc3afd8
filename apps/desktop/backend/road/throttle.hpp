#pragma once
// The progress throttle that parallel workers share: the one "last sent" instant behind a lock
// that a worker only tries to take. A worker that finds it held sends nothing rather than wait
// behind a slow sink; the work's own final report covers whatever it missed.
#include "road/event_bus.hpp"

#include <cstdint>
#include <mutex>
#include <utility>

namespace kesta::app {

class Throttle {
public:
    // The interval counts from now.
    explicit Throttle(std::int64_t interval_ms, MonoClock clock = steady_ms)
        : interval_ms_(interval_ms), clock_(std::move(clock)), last_ms_(clock_()) {}
    // Open from the start: the first offer sends at once.
    struct Open {};
    Throttle(std::int64_t interval_ms, Open, MonoClock clock = steady_ms)
        : interval_ms_(interval_ms), clock_(std::move(clock)), last_ms_(clock_() - interval_ms) {}
    Throttle(const Throttle&) = delete;
    Throttle& operator=(const Throttle&) = delete;

    // Calls send() when the throttle is free and the interval has passed since the last send, or
    // `due` holds; the time is noted after the send. Answers whether send() ran.
    template <class Send>
    bool offer(bool due, Send&& send) {
        std::unique_lock lk(mu_, std::try_to_lock);
        if (!lk.owns_lock())
            return false;
        if (!due && clock_() - last_ms_ < interval_ms_)
            return false;
        std::forward<Send>(send)();
        last_ms_ = clock_();
        return true;
    }

    // A send that must go out (a phase's first report): sent at once, and when another thread
    // holds the throttle, sent all the same without touching the instant that thread keeps.
    template <class Send>
    void force(Send&& send) {
        std::unique_lock lk(mu_, std::try_to_lock);
        std::forward<Send>(send)();
        if (lk.owns_lock())
            last_ms_ = clock_();
    }

private:
    const std::int64_t interval_ms_;
    const MonoClock clock_;
    std::mutex mu_;
    std::int64_t last_ms_;
};

} // namespace kesta::app
