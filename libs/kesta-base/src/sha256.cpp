/*
 * Hashes bytes with SHA-256 through OpenSSL and returns the digest as hex or base64. The public
 * functions lend digest_of() a buffer and encode the part it fills; an empty string means that no
 * digest could be made.
 */
#include "kesta/base/sha256.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/base64.hpp"

#include <openssl/evp.h>

#include <array>

namespace kesta {

namespace {

// One-shot EVP digest; it fails only when the library cannot allocate, which leaves no digest.
std::span<const unsigned char> digest_of(std::span<const std::byte> bytes,
                                         std::array<unsigned char, EVP_MAX_MD_SIZE>& out) {
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, EVP_sha256(), nullptr) != 1)
        return {};
    // The span points into the caller's array and is good only while that array lives.
    return std::span<const unsigned char>(out.data(), size);
}

} // namespace

std::string sha256_hex(std::span<const std::byte> bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    auto made = digest_of(bytes, digest);
    return made.empty() ? std::string() : to_hex(made);
}

std::string sha256_hex(std::string_view bytes) {
    return sha256_hex(std::as_bytes(std::span(bytes)));
}

std::string sha256_base64(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    auto made = digest_of(std::as_bytes(std::span(bytes)), digest);
    return made.empty() ? std::string() : base64_encode(made);
}

} // namespace kesta
