#include "kesta/base/sha256.hpp"

#include "kesta/base/ascii.hpp"

#include <openssl/evp.h>

#include <array>

namespace kesta {

std::string sha256_hex(std::span<const std::byte> bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    // One-shot EVP digest; it fails only when the library cannot allocate, which leaves no digest.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1)
        return {};
    return to_hex(std::span<const unsigned char>(digest.data(), size));
}

std::string sha256_hex(std::string_view bytes) {
    return sha256_hex(std::as_bytes(std::span(bytes)));
}

} // namespace kesta
