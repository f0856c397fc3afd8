#pragma once
// Comparison of secrets (tokens, password hashes) in time that does not depend on where they
// differ: every byte is compared and the outcome combined without an early exit. Only the length
// may show.
#include <cstdint>
#include <span>
#include <string_view>

namespace kesta {

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
bool constant_time_equal(std::string_view a, std::string_view b);

} // namespace kesta
