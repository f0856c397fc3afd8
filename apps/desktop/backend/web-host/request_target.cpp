/*
 * Takes apart, by string inspection alone, the pieces of a request that decide whether and where
 * it is served: target, Host and Origin. The views in a TokenTarget point into the caller's target
 * text, which must outlive them, while HostCheck owns a lower-cased copy. The functions share no
 * state and call one another nowhere.
 */
#include "web-host/request_target.hpp"

#include "kesta/base/ascii.hpp"

#include <charconv>

namespace kesta::app {

std::optional<TokenTarget> split_token_target(std::string_view target, std::string_view prefix) {
    TokenTarget out;
    if (auto q = target.find('?'); q != std::string_view::npos) {
        out.query = target.substr(q + 1);
        target = target.substr(0, q);
    }
    if (!target.starts_with(prefix))
        return std::nullopt;
    std::string_view after = target.substr(prefix.size());
    std::size_t slash = after.find('/');
    // With no slash this takes everything left: "/m/abc?x=1" gives token "abc" and no rest,
    // "/m/abc/" an empty rest.
    out.token = after.substr(0, slash);
    if (slash != std::string_view::npos)
        out.rest = after.substr(slash + 1);
    return out;
}

HostCheck check_host(std::string_view header, std::uint16_t port) {
    std::size_t colon = header.rfind(':');
    if (colon == std::string_view::npos)
        return {};
    std::string_view port_text = header.substr(colon + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // An empty port already fails in from_chars, so port_text[0] is not read then; the last test
    // refuses "080" for port 80.
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value != port ||
        port_text[0] == '0')
        return {};
    const std::string host = ascii_lower(header.substr(0, colon));
    if (host == "127.0.0.1" || host == "localhost")
        return {HostKind::Loopback, host};
    constexpr std::string_view suffix = ".localhost";
    if (host.size() > suffix.size() && host.ends_with(suffix)) {
        std::string_view name = std::string_view(host).substr(0, host.size() - suffix.size());
        for (char c : name)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
                return {};
        return {HostKind::PluginHost, host};
    }
    return {};
}

bool origin_allowed(std::optional<std::string_view> origin, std::string_view host_header) {
    if (!origin)
        return true;
    return ascii_lower(*origin) == "http://" + ascii_lower(host_header);
}

} // namespace kesta::app
