#pragma once
// How fast the page may save: at most 40 saves in any 60 s, and none within 250 ms of the last.
// Refused saves are not counted.
#include "pinterest/state.hpp"

#include <chrono>
#include <deque>

namespace kesta::app::pinterest {

using SaveClock = std::chrono::steady_clock;
inline constexpr std::chrono::seconds kRateWindow{60};
inline constexpr std::size_t kMaxSavesInWindow = 40;
inline constexpr std::chrono::milliseconds kMinSaveGap{250};

// True when a save at `now` may go ahead; it is then counted in `recent`.
bool admit_save(std::deque<SaveClock::time_point>& recent, SaveClock::time_point now);
// The same under the state's mutex, held for the check and the append only.
bool admit_save(Pinterest& state, SaveClock::time_point now);

} // namespace kesta::app::pinterest
