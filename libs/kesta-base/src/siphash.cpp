/*
 * Computes the keyed 64-bit hash SipHash-1-3: one round for each eight-byte block and three at the
 * end. siphash13() mixes the key into the state, then feeds it the whole blocks and a last one
 * made of the leftover bytes and the length.
 */
#include "kesta/base/siphash.hpp"

#include <bit>
#include <cstring>

namespace kesta {

namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    void compress(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

// Assembling byte by byte makes the value independent of alignment and machine byte order; n is at
// most 8.
std::uint64_t sip_load_le(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

} // namespace

std::uint64_t siphash13(std::string_view message, std::uint64_t k0, std::uint64_t k1) {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    const auto* p = reinterpret_cast<const unsigned char*>(message.data());
    std::size_t n = message.size();
    std::size_t whole = n - n % 8;
    for (std::size_t i = 0; i < whole; i += 8)
        s.compress(sip_load_le(p + i, 8));
    // For 11 bytes, the 3 left over fill the low 24 bits and 11 goes into the top byte. This block
    // is fed even when no bytes are left over.
    std::uint64_t last = (static_cast<std::uint64_t>(n & 0xff) << 56) | sip_load_le(p + whole, n - whole);
    s.compress(last);
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

} // namespace kesta
