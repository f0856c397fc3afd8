#pragma once
// SHA-256 digests written as text, for tokens and file digests compared as text.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kesta {

// 64 lower-case hex digits; empty only when the digest could not be made (no memory).
std::string sha256_hex(std::span<const std::byte> bytes);
std::string sha256_hex(std::string_view bytes);
// The digest in standard Base64 with its "=" fill, as a Content-Security-Policy hash source writes
// it; empty as above.
std::string sha256_base64(std::string_view bytes);

} // namespace kesta
