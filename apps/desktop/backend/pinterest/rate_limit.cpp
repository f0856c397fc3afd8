#include "pinterest/rate_limit.hpp"

#include <mutex>

namespace kesta::app::pinterest {

bool admit_save(std::deque<SaveClock::time_point>& recent, SaveClock::time_point now) {
    // A stamp later than now (a clock that went back) counts as young.
    while (!recent.empty() && recent.front() <= now && now - recent.front() >= kRateWindow)
        recent.pop_front();
    if (recent.size() >= kMaxSavesInWindow)
        return false;
    if (!recent.empty() && (recent.back() > now || now - recent.back() < kMinSaveGap))
        return false;
    recent.push_back(now);
    return true;
}

bool admit_save(Pinterest& state, SaveClock::time_point now) {
    std::lock_guard lk(state.recent_mu);
    return admit_save(state.recent, now);
}

} // namespace kesta::app::pinterest
