#pragma once
// The address rule and the resolver behind every outbound fetch of a user-given address: no
// connection may reach this machine, a local or private network, or a translator into one.
#include "kesta/base/result.hpp"
#include "kesta/platform/resolver.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <curl/curl.h>

namespace kesta::collect {

using Ipv4 = std::array<std::uint8_t, 4>;
using Ipv6 = std::array<std::uint8_t, 16>;
using IpAddress = std::variant<Ipv4, Ipv6>;

// An IPv4 dotted quad or an IPv6 address (no brackets, no zone); none for anything else.
std::optional<IpAddress> parse_ip(std::string_view text);

bool is_blocked_v4(const Ipv4& a);
bool is_blocked_ip(const IpAddress& a);
// A socket address of any family other than IPv4 and IPv6 is blocked.
bool is_blocked_ip(const sockaddr* sa);

inline constexpr std::string_view kBlockedText = "blocked: local/private network address";

struct ResolveError {
    enum class Kind : std::uint8_t { Lookup, Blocked };
    Kind kind = Kind::Lookup;
    // getaddrinfo's code for a lookup failure; EACCES when every address was blocked.
    int code = 0;
    std::string message;
};

// What a transfer's socket hook saw: set when it refused an address, so the caller can report the
// blocked text instead of the connect failure that follows.
struct SocketGuard {
    bool blocked = false;
};

class GuardedResolver {
public:
    using Lookup = std::function<Result<std::vector<platform::SocketAddress>, platform::LookupError>(
        std::string_view host, std::uint16_t port)>;

    // The system's lookup.
    GuardedResolver();
    // Another lookup, for tests.
    explicit GuardedResolver(Lookup lookup);

    // "host:port" ("[v6]:port" for an IPv6 literal) to the addresses that are not blocked, in the
    // lookup's order. A lookup failure keeps its own text; nothing left is the blocked error.
    Result<std::vector<platform::SocketAddress>, ResolveError> resolve(std::string_view host_port) const;
    Result<std::vector<platform::SocketAddress>, ResolveError> resolve(std::string_view host,
                                                                       std::uint16_t port) const;

    // The CURLOPT_RESOLVE entry "host:port:addr1,addr2" that pins libcurl to the allowed addresses,
    // so the name is looked up once and cannot answer differently at connect time.
    Result<std::string, ResolveError> pin(std::string_view host, std::uint16_t port) const;

    // CURLOPT_OPENSOCKETFUNCTION with a SocketGuard as its data: refuses a blocked address before
    // any connection is made (literal hosts, and anything the pinning missed).
    static curl_socket_t open_socket(void* guard, curlsocktype purpose, curl_sockaddr* address);

private:
    Lookup lookup_;
};

} // namespace kesta::collect
