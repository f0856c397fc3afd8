#pragma once
// How fast the page may save: at most 40 saves in any 60 s, and none within 250 ms of the last.
// Refused saves are not counted.
#include <chrono>
#include <deque>
#include <mutex>

namespace kesta::app::pinterest {

class SaveRate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kWindow{60};
    static constexpr std::size_t kMaxInWindow = 40;
    static constexpr std::chrono::milliseconds kMinGap{250};

    // True when a save at `now` may go ahead; it is then counted.
    bool admit(Clock::time_point now);

private:
    std::mutex mu_;
    std::deque<Clock::time_point> recent_;
};

} // namespace kesta::app::pinterest
