#include "pinterest/rate_limit.hpp"

namespace kesta::app::pinterest {

bool SaveRate::admit(Clock::time_point now) {
    std::lock_guard lk(mu_);
    // A stamp later than now (a clock that went back) counts as young.
    while (!recent_.empty() && recent_.front() <= now && now - recent_.front() >= kWindow)
        recent_.pop_front();
    if (recent_.size() >= kMaxInWindow)
        return false;
    if (!recent_.empty() && (recent_.back() > now || now - recent_.back() < kMinGap))
        return false;
    recent_.push_back(now);
    return true;
}

} // namespace kesta::app::pinterest
