#pragma once
// Secrets, tokens and nonces: bytes from the kernel's random source, never a seeded generator.
#include "kesta/base/result.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <system_error>

namespace kesta {

// Fills `out` completely; fails only when the kernel refuses.
Result<void, std::error_code> fill_random(std::span<unsigned char> out);

// `bytes` random bytes as lower-case hex (twice as many characters).
Result<std::string, std::error_code> random_hex(std::size_t bytes);

} // namespace kesta
