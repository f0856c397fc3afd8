#include "kesta/base/base64.hpp"

#include <algorithm>

namespace kesta {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(char c, bool url_safe) {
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

std::optional<std::vector<std::uint8_t>> decode_unpadded(std::string_view text, bool url_safe) {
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

} // namespace kesta
