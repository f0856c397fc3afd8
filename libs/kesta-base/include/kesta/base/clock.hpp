#pragma once
#include <chrono>
#include <cstdint>
#include <stop_token>

namespace kesta {

// Milliseconds since the Unix epoch; 0 when the clock reads earlier than the epoch.
std::int64_t now_ms();

// Sleeps `d`, or less when a stop is asked for meanwhile; false when it was.
bool sleep_unless_stopped(std::stop_token stop, std::chrono::nanoseconds d);

} // namespace kesta
