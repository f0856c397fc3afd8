/*
 * Percent-encodes text byte by byte and checks method names against a fixed list of prefixes; both
 * work on their argument alone and keep no state.
 */
#include "plugins/labels.hpp"

#include <array>

namespace kesta::app::plugins {

namespace {

bool kept(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
}

} // namespace

std::string encode_component(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Made unsigned first: as a negative char, a byte from 0x80 up would index outside `hex`.
        const auto c = static_cast<unsigned char>(ch);
        if (kept(c)) {
            out += ch;
            continue;
        }
        out += '%';
        // The byte 0xC3 gives "%C3", so "é" in UTF-8 (C3 A9) becomes "%C3%A9".
        out += hex[c >> 4];
        out += hex[c & 0x0f];
    }
    return out;
}

bool inspector_may_call(std::string_view method) {
    // The dot belongs to the prefix: "items.get" passes, "itemsget" does not.
    static constexpr std::array<std::string_view, 8> open{"app.",  "items.", "comments.", "folders.",
                                                          "tags.", "files.", "ui.",       "storage."};
    for (auto prefix : open)
        if (method.starts_with(prefix))
            return true;
    return false;
}

} // namespace kesta::app::plugins
