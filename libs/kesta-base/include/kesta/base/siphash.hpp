#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds) with a 128-bit key.
#include <cstdint>
#include <string_view>

namespace kesta {

std::uint64_t siphash13(std::string_view message, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

} // namespace kesta
