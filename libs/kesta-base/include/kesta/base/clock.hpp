#pragma once
#include <cstdint>

namespace kesta {

// Milliseconds since the Unix epoch; 0 when the clock reads earlier than the epoch.
std::int64_t now_ms();

} // namespace kesta
