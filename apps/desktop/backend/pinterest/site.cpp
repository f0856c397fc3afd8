/*
 * Turns the build's text settings into one Site: the comma list becomes domains, the hexadecimal
 * text becomes store identifier bytes. It is made on the first call and shared by later ones.
 */
#include "pinterest/site.hpp"

#include <string_view>

namespace kesta::app::pinterest {

namespace {

std::vector<std::string> split_domains(std::string_view list) {
    std::vector<std::string> out;
    while (!list.empty()) {
        const auto cut = list.find(',');
        const std::string_view one = list.substr(0, cut);
        if (!one.empty())
            out.emplace_back(one);
        // Without this stop, npos + 1 wraps to 0, nothing is removed and the loop never ends.
        if (cut == std::string_view::npos)
            break;
        list.remove_prefix(cut + 1);
    }
    return out;
}

// 32 hexadecimal digits; a malformed setting leaves zero bytes.
std::array<std::uint8_t, 16> store_id_of(std::string_view hex) {
    std::array<std::uint8_t, 16> out{};
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    if (hex.size() != 32)
        return out;
    for (std::size_t i = 0; i < 16; ++i) {
        const int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
        // One bad digit discards the bytes already read, so the result is whole or all zero.
        if (hi < 0 || lo < 0)
            return {};
        // "a5" gives 10 * 16 + 5 = 165.
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return out;
}

} // namespace

const Site& built_site() {
    static const Site site{KESTA_PINTEREST_HOME, KESTA_PINTEREST_IMAGE_HOST, KESTA_PINTEREST_BRIDGE_HOST,
                           store_id_of(KESTA_PINTEREST_STORE_ID), split_domains(KESTA_PINTEREST_DOMAINS)};
    return site;
}

} // namespace kesta::app::pinterest
