/*
 * Converts SHA-256 digests between raw bytes and hex text and computes them through OpenSSL. The
 * JSON codec reads by way of parse_sha256, so text in a document meets the same length and digit
 * checks as a direct call.
 */
#include "kesta/cull/manifest_records.hpp"

#include "kesta/base/ascii.hpp"

#include <openssl/evp.h>

namespace kesta::cull::ml::manifest {

Result<Sha256, std::string> parse_sha256(std::string_view text) {
    Sha256 out;
    // hex_value refuses every byte outside ASCII, so a multi-byte character fails here too.
    bool ok = text.size() == 2 * out.bytes.size();
    // Two characters make one byte: "a3" gives hi 10 and lo 3, so 10 << 4 | 3 = 163. Testing ok
    // first keeps a text of the wrong length from being indexed.
    for (std::size_t i = 0; ok && i < out.bytes.size(); ++i) {
        const int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
        ok = hi >= 0 && lo >= 0;
        if (ok)
            out.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    if (!ok)
        return fail("bad sha256 " + std::string(text));
    return out;
}

Sha256 sha256_of(std::span<const std::uint8_t> bytes) {
    Sha256 out;
    unsigned int length = 0;
    // There is no error return: a failed digest comes back with every byte 0xff.
    if (EVP_Digest(bytes.data(), bytes.size(), out.bytes.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != out.bytes.size())
        out.bytes.fill(0xff);
    return out;
}

} // namespace kesta::cull::ml::manifest

namespace kesta::json {

void Codec<cull::ml::manifest::Sha256>::read(Source& s, cull::ml::manifest::Sha256& out) {
    std::string text;
    Codec<std::string>::read(s, text);
    auto digest = cull::ml::manifest::parse_sha256(text);
    if (!digest)
        s.fail(std::move(digest.error()));
    out = *digest;
}

void Codec<cull::ml::manifest::Sha256>::write(Sink& s, const cull::ml::manifest::Sha256& v) {
    s.string(to_hex(v.bytes));
}

} // namespace kesta::json
