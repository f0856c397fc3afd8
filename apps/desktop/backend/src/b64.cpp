/*
 * Converts bytes to Base64 text and back. The encoder turns three bytes into four characters; the
 * decoder feeds six bits per character into an accumulator and takes a byte out as soon as eight
 * are there.
 */
#include "b64.hpp"

namespace kesta::app {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    // Also the answer for '=', which is how the decoder comes to refuse padding.
    return -1;
}
} // namespace

std::string b64_encode(std::span<const std::uint8_t> bytes, bool pad) {
    std::string out;
    // Rounds up to whole groups of three: 4 bytes reserve 8 characters, enough with or without
    // padding.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t v = bytes[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        if (pad)
            out += "==";
    } else if (rest == 2) {
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        if (pad)
            out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> b64_decode_unpadded(std::string_view text) {
    // A single leftover character carries six bits, too few for a byte.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = value_of(c);
        if (v < 0)
            return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            // Drops the bits just written, so acc holds at most 12 bits and ends as the spare bits
            // alone: "QR" gives 1041, hence byte 65 and remainder 1, which is refused.
            acc &= (1u << bits) - 1;
        }
    }
    if (acc != 0) // the spare low bits of the last character must be zero (canonical form)
        return std::nullopt;
    return out;
}

} // namespace kesta::app
