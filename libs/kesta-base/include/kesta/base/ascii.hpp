#pragma once
// ASCII-only text helpers for names that are ASCII by contract (extensions, header names, folder
// names, tokens) and for hex digits. Bytes outside A to Z are never changed.
#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kesta {

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline void ascii_lower_in_place(std::string& s) {
    for (char& c : s)
        c = ascii_lower(c);
}

inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    ascii_lower_in_place(out);
    return out;
}

// ASCII case folding only: other bytes must match exactly.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}

constexpr bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

// Without the ASCII white space (space, tab, CR, LF, FF, VT) at either end.
constexpr std::string_view ascii_trim(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n\f\v";
    const auto first = s.find_first_not_of(ws);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

// The value of 1 to `max_digits` ASCII decimal digits and nothing else (no sign, no space), or
// none. `max_digits` is the caller's bound that keeps every value inside T.
template <std::integral T>
constexpr std::optional<T> ascii_decimal(std::string_view s, std::size_t max_digits) {
    if (s.empty() || s.size() > max_digits)
        return std::nullopt;
    T v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = static_cast<T>(v * 10 + static_cast<T>(c - '0'));
    }
    return v;
}

inline constexpr char kHexDigits[] = "0123456789abcdef";

// The value of one hex digit of either case, or -1.
constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Two lower-case hex digits per byte.
inline std::string to_hex(std::span<const unsigned char> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(kHexDigits[b >> 4]);
        out.push_back(kHexDigits[b & 0xF]);
    }
    return out;
}

} // namespace kesta
