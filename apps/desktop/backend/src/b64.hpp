#pragma once
// Base64 with the standard alphabet: padded for data URLs, unpadded for PHC password strings.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {

std::string b64_encode(std::span<const std::uint8_t> bytes, bool pad);
// Refuses padding, characters outside the alphabet, a length of 1 mod 4 and non-zero spare bits.
std::optional<std::vector<std::uint8_t>> b64_decode_unpadded(std::string_view text);

} // namespace kesta::app
