#pragma once
// The parts of a loopback request the servers read before anything else: the Host header and the
// request target's token prefix. Free of the rest of the application, so they can be fuzzed alone.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kesta::app {

// Host header checks: "127.0.0.1:<port>", "localhost:<port>", or "<name>.localhost:<port>" with a
// name of letters, digits and "-" (ASCII case ignored). Anything else answers 421.
enum class HostKind { Invalid, Loopback, PluginHost };
struct HostCheck {
    HostKind kind = HostKind::Invalid;
    std::string host; // lower-cased, without the port
};
HostCheck check_host(std::string_view host_header, std::uint16_t port);

// A request target "<prefix><token>[/<rest>][?<query>]" taken apart, for the two listeners whose
// paths begin with a token ("/s/" serve mode, "/m/" the window's media); none without the prefix.
struct TokenTarget {
    std::string_view token;
    std::optional<std::string_view> rest; // none when not even a "/" follows the token
    std::string_view query;
};
std::optional<TokenTarget> split_token_target(std::string_view target, std::string_view prefix);

// A POST may carry no Origin (not a browser) or exactly the origin of the host it was sent to.
bool origin_allowed(std::optional<std::string_view> origin, std::string_view host_header);

} // namespace kesta::app
