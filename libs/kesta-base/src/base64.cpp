/*
 * Converts bytes to Base64 text and back, in the standard and the URL-safe alphabet. The encoders
 * share one loop, and the URL-safe form swaps two characters afterwards. Decoding comes in two
 * kinds: the unpadded decoders refuse "=" and answer nothing on bad input, while base64_decode
 * demands full padding and says what is wrong and where. Both refuse set spare bits in the last
 * character, so two different texts of one form cannot decode to the same bytes.
 */
#include "kesta/base/base64.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace kesta {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of a character, or -1 outside the chosen alphabet; the alphabets differ only in
// the characters for 62 and 63.
constexpr int value_of(char c, bool url_safe = false) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == (url_safe ? '-' : '+'))
        return 62;
    if (c == (url_safe ? '_' : '/'))
        return 63;
    return -1;
}

// -1 for every byte outside the alphabet, "=" included.
constexpr std::array<std::int8_t, 256> kValues = [] {
    std::array<std::int8_t, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(value_of(static_cast<char>(c)));
    return t;
}();

std::optional<std::vector<std::uint8_t>> decode_unpadded(std::string_view text, bool url_safe) {
    // A single leftover character carries 6 bits, too few for a byte; two leftover characters make
    // one byte and three make two.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = value_of(c, url_safe);
        if (v < 0)
            return std::nullopt;
        // acc holds only the bits not yet written out. For "TWE" (19, 22, 4), the second character
        // makes 1238 with 12 bits: 77 goes out and 6 stays in 4 bits. The third makes 388 with 10
        // bits: 97 goes out and 0 stays.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    if (acc != 0) // the spare low bits of the last character must be zero (canonical form)
        return std::nullopt;
    return out;
}

} // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        // A short last group leaves its missing bytes zero, so the spare bits come out zero as the
        // decoders require. The single byte 0x4D gives the values 19 and 16, then padding: "TQ==".
        std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
        if (n > 1)
            v |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        if (n > 2)
            v |= bytes[i + 2];
        // n bytes make n + 1 characters; the rest of the group is padding.
        for (std::size_t k = 0; k < 4; ++k) {
            if (k <= n)
                out += kAlphabet[(v >> (18 - 6 * k)) & 63];
            else if (pad)
                out += '=';
        }
    }
    return out;
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    auto out = base64_encode(bytes, false);
    std::ranges::replace(out, '+', '-');
    std::ranges::replace(out, '/', '_');
    return out;
}

std::string data_url_jpeg(std::span<const std::uint8_t> jpeg) {
    return "data:image/jpeg;base64," + base64_encode(jpeg);
}

std::optional<std::vector<std::uint8_t>> base64_decode_unpadded(std::string_view text) {
    return decode_unpadded(text, false);
}

std::optional<std::vector<std::uint8_t>> base64url_decode_unpadded(std::string_view text) {
    return decode_unpadded(text, true);
}

Result<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
    const std::size_t n = text.size();
    // Unsigned bytes keep the table index within 0 to 255; a signed char above 0x7F would index
    // below the table.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    // Everything before the first "=" must be in the alphabet, and nothing but "=" may follow it.
    std::size_t pad = n;
    // pad stays n until the first "=" is met. In "TQ=a" the "a" is a good symbol after the fill,
    // so the error names offset 2, where the "=" stands.
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] == '=') {
            if (pad == n)
                pad = i;
            continue;
        }
        if (kValues[p[i]] < 0)
            return fail(fmt::format("invalid symbol 0x{:02X} at offset {}", p[i], i));
        if (pad != n)
            return fail(fmt::format("misplaced \"=\" at offset {}", pad));
    }
    if (n % 4 != 0)
        return fail(fmt::format("invalid length {} (not a multiple of 4)", n));
    // With the length a multiple of 4, one or two "=" close the last group; more cannot.
    if (n - pad > 2)
        return fail(fmt::format("misplaced \"=\" at offset {}", pad));

    std::vector<std::uint8_t> out;
    // Each "=" stands for one byte less: "TQ==" has n = 4 and pad = 2, so 3 - 2 = 1 byte. Empty
    // text gives an empty result.
    out.resize(n / 4 * 3 - (n - pad));
    const std::size_t whole = pad / 4 * 4;
    std::size_t o = 0;
    for (std::size_t i = 0; i < whole; i += 4) {
        const std::uint32_t v = static_cast<std::uint32_t>(kValues[p[i]]) << 18 |
                                static_cast<std::uint32_t>(kValues[p[i + 1]]) << 12 |
                                static_cast<std::uint32_t>(kValues[p[i + 2]]) << 6 |
                                static_cast<std::uint32_t>(kValues[p[i + 3]]);
        out[o++] = static_cast<std::uint8_t>(v >> 16);
        out[o++] = static_cast<std::uint8_t>(v >> 8);
        out[o++] = static_cast<std::uint8_t>(v);
    }
    // rest is 2 or 3 here, since the length is a multiple of 4 and at most two "=" were let
    // through.
    if (const std::size_t rest = pad - whole; rest > 0) {
        // Two symbols carry one byte and four spare bits, three carry two bytes and two spare bits.
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < rest; ++k)
            v = v << 6 | static_cast<std::uint32_t>(kValues[p[whole + k]]);
        const unsigned spare = rest == 2 ? 4 : 2;
        // "TQ==" gives v = 1232, whose low four bits are zero, and 1232 >> 4 is 77. "TR==" gives
        // 1233 and is refused at offset 1.
        if ((v & ((1u << spare) - 1)) != 0)
            return fail(fmt::format("invalid last symbol at offset {} (unused bits set)", pad - 1));
        v >>= spare;
        if (rest == 3)
            out[o++] = static_cast<std::uint8_t>(v >> 8);
        out[o++] = static_cast<std::uint8_t>(v);
    }
    return out;
}

} // namespace kesta
