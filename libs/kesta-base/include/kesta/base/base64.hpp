#pragma once
// Base64 with the standard alphabet: padded for data URLs and nonces, unpadded for PHC password
// strings.
#include "kesta/base/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta {

std::string base64_encode(std::span<const std::uint8_t> bytes, bool pad = true);
// The URL-safe alphabet of RFC 4648 section 5 ("-" and "_"), unpadded: ids and tokens that travel in
// addresses and headers.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
// "data:image/jpeg;base64," and the padded encoding of the bytes.
std::string data_url_jpeg(std::span<const std::uint8_t> jpeg);
// Refuses padding, characters outside the alphabet, a length of 1 mod 4 and non-zero spare bits,
// so every byte string has exactly one accepted text.
std::optional<std::vector<std::uint8_t>> base64_decode_unpadded(std::string_view text);
// The same rules over the URL-safe alphabet.
std::optional<std::vector<std::uint8_t>> base64url_decode_unpadded(std::string_view text);
// Strict padded decoding: the standard alphabet only, no white space, "=" exactly where the length
// needs it and zero spare bits in the last symbol. A fault is described (the first symbol that is
// not in the alphabet with its byte value and offset, a bad length, a bad last symbol, a misplaced
// "="), never repaired.
Result<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

} // namespace kesta
