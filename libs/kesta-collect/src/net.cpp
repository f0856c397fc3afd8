/*
 * Decides which network addresses may be contacted and applies that rule at two points.
 * GuardedResolver looks a host up, drops the blocked addresses and fails when none is left; pin
 * turns the survivors into one text entry. open_socket repeats the check on the address a transfer
 * is about to use, which also covers addresses that did not come through resolve. Both points go
 * through is_blocked_ip, which picks the IPv4 or IPv6 rules, and the IPv6 rules fall back on the
 * IPv4 ones for embedded addresses.
 */
#include "kesta/collect/net.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace kesta::collect {

namespace {

bool zeros(const Ipv6& a, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        if (a[i] != 0)
            return false;
    return true;
}

// Judges the last four bytes by the IPv4 rules, so an IPv6 form that carries an IPv4 address is
// blocked exactly when that address is.
bool blocked_tail(const Ipv6& a) {
    return is_blocked_v4({a[12], a[13], a[14], a[15]});
}

bool is_blocked_v6(const Ipv6& a) {
    if (zeros(a, 0, 15) && (a[15] == 0 || a[15] == 1))
        return true;
    // ::ffff:a.b.c.d, IPv4-mapped.
    if (zeros(a, 0, 10) && a[10] == 0xff && a[11] == 0xff)
        return blocked_tail(a);
    if (a[0] == 0xff)
        return true;
    // The mask drops the lowest bit, so 0xfc and 0xfd both match: fc00::/7, the unique local
    // range.
    if ((a[0] & 0xfe) == 0xfc)
        return true;
    // Only the top bit of the second byte is tested, so this covers fe80 through feff, link-local
    // and site-local included.
    if (a[0] == 0xfe && (a[1] & 0x80) != 0)
        return true;
    // 2002::/16 is 6to4, which carries an IPv4 address in bytes 2 to 5 and not in the tail, so the
    // whole prefix is refused.
    if (a[0] == 0x20 && a[1] == 0x02)
        return true;
    // 2001::/32 is Teredo and 2001:db8::/32 is reserved for documentation.
    if (a[0] == 0x20 && a[1] == 0x01 && ((a[2] == 0 && a[3] == 0) || (a[2] == 0x0d && a[3] == 0xb8)))
        return true;
    const bool nat64 = a[0] == 0x00 && a[1] == 0x64 && a[2] == 0xff && a[3] == 0x9b;
    // 64:ff9b::/96, the well-known translator prefix.
    if (nat64 && zeros(a, 4, 12))
        return blocked_tail(a);
    // 64:ff9b:1::/48, the local-use translator prefix: it reaches IPv4 hosts the same way.
    if (nat64 && a[4] == 0x00 && a[5] == 0x01)
        return blocked_tail(a);
    // ::a.b.c.d, IPv4-compatible.
    if (zeros(a, 0, 12))
        return blocked_tail(a);
    // ::ffff:0:a.b.c.d, IPv4-translated: also handed to a translator.
    if (zeros(a, 0, 8) && a[8] == 0xff && a[9] == 0xff && a[10] == 0 && a[11] == 0)
        return blocked_tail(a);
    return false;
}

// Copies the address bytes in network order, so element 0 is the first octet the range checks
// test. Null or another family gives nullopt, which is_blocked_ip turns into a refusal.
std::optional<IpAddress> from_sockaddr(const sockaddr* sa) {
    if (!sa)
        return std::nullopt;
    if (sa->sa_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, sa, sizeof in);
        Ipv4 a{};
        std::memcpy(a.data(), &in.sin_addr, 4);
        return a;
    }
    if (sa->sa_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, sa, sizeof in6);
        Ipv6 a{};
        std::memcpy(a.data(), &in6.sin6_addr, 16);
        return a;
    }
    return std::nullopt;
}

std::string address_text(const platform::SocketAddress& s) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (s.family() == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&s.storage);
        inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
        return buf;
    }
    // Whatever is not IPv4 is read as IPv6 here. That holds for pin, because resolve has already
    // dropped every other family.
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&s.storage);
    inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    return fmt::format("[{}]", buf);
}

ResolveError lookup_error(std::string message) {
    return {ResolveError::Kind::Lookup, EAI_SERVICE, std::move(message)};
}

} // namespace

std::optional<IpAddress> parse_ip(std::string_view text) {
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string s(text);
    Ipv4 v4{};
    if (inet_pton(AF_INET, s.c_str(), v4.data()) == 1)
        return v4;
    Ipv6 v6{};
    if (inet_pton(AF_INET6, s.c_str(), v6.data()) == 1)
        return v6;
    return std::nullopt;
}

bool is_blocked_v4(const Ipv4& a) {
    const auto [o1, o2, o3, o4] = a;
    (void)o4;
    // The masks keep the leading bits of the second octet: 0xc0 matches 100.64 to 100.127, 0xf0
    // matches 172.16 to 172.31, and 0xfe matches 198.18 and 198.19. From 224 up lie multicast, the
    // reserved block and broadcast.
    return o1 == 0 || o1 == 10 || (o1 == 100 && (o2 & 0xc0) == 64) || o1 == 127 || (o1 == 169 && o2 == 254) ||
           (o1 == 172 && (o2 & 0xf0) == 16) || (o1 == 192 && o2 == 0 && o3 == 0) ||
           (o1 == 192 && o2 == 168) || (o1 == 198 && (o2 & 0xfe) == 18) || o1 >= 224;
}

bool is_blocked_ip(const IpAddress& a) {
    if (const auto* v4 = std::get_if<Ipv4>(&a))
        return is_blocked_v4(*v4);
    return is_blocked_v6(std::get<Ipv6>(a));
}

bool is_blocked_ip(const sockaddr* sa) {
    const auto ip = from_sockaddr(sa);
    return !ip || is_blocked_ip(*ip);
}

GuardedResolver::GuardedResolver() : lookup_(&platform::lookup_host) {}

GuardedResolver::GuardedResolver(Lookup lookup) : lookup_(std::move(lookup)) {}

Result<std::vector<platform::SocketAddress>, ResolveError>
GuardedResolver::resolve(std::string_view host_port) const {
    std::string_view host;
    std::string_view port;
    if (host_port.starts_with('[')) {
        const auto close = host_port.find(']');
        if (close == std::string_view::npos || close + 1 >= host_port.size() || host_port[close + 1] != ':')
            return fail(lookup_error("invalid socket address"));
        // For "[::1]:443" the bracket closes at index 4, so the host is the 3 characters from
        // index 1 and the port starts at index 6.
        host = host_port.substr(1, close - 1);
        port = host_port.substr(close + 2);
    } else {
        // The last colon separates the port, so an unbracketed "::1:80" gives host "::1" and port
        // "80".
        const auto colon = host_port.rfind(':');
        if (colon == std::string_view::npos)
            return fail(lookup_error("invalid socket address"));
        host = host_port.substr(0, colon);
        port = host_port.substr(colon + 1);
    }
    std::uint16_t number = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    // The 16-bit target makes "65536" an error, and the check on `end` refuses trailing text such
    // as "80x".
    if (port.empty() || ec != std::errc() || end != port.data() + port.size())
        return fail(lookup_error("invalid port value"));
    return resolve(host, number);
}

Result<std::vector<platform::SocketAddress>, ResolveError>
GuardedResolver::resolve(std::string_view host, std::uint16_t port) const {
    auto found = lookup_(host, port);
    if (!found)
        return fail(
            ResolveError{ResolveError::Kind::Lookup, found.error().code, std::move(found.error().message)});
    std::vector<platform::SocketAddress> kept;
    // A host with mixed results stays usable through its permitted addresses. Only when nothing
    // remains does the caller get Blocked, which it can tell apart from a failed lookup.
    for (const auto& a : *found)
        if (!is_blocked_ip(a.get()))
            kept.push_back(a);
    if (kept.empty())
        return fail(ResolveError{ResolveError::Kind::Blocked, EACCES, std::string(kBlockedText)});
    return kept;
}

Result<std::string, ResolveError> GuardedResolver::pin(std::string_view host, std::uint16_t port) const {
    auto kept = resolve(host, port);
    if (!kept)
        return fail(std::move(kept.error()));
    // The entry has the form host:port:address,address that curl takes for preset lookups. An IPv6
    // host is bracketed so that its colons are not read as separators.
    std::string entry = host.find(':') != std::string_view::npos ? fmt::format("[{}]:{}:", host, port)
                                                                 : fmt::format("{}:{}:", host, port);
    for (std::size_t i = 0; i < kept->size(); ++i) {
        if (i)
            entry += ',';
        entry += address_text((*kept)[i]);
    }
    return entry;
}

curl_socket_t GuardedResolver::open_socket(void* guard, curlsocktype, curl_sockaddr* address) {
    if (!address || is_blocked_ip(&address->addr)) {
        // curl sees only a bad socket, so the flag is how the owner of the guard learns that the
        // address rule caused the failure.
        if (guard)
            static_cast<SocketGuard*>(guard)->blocked = true;
        return CURL_SOCKET_BAD;
    }
    // Close-on-exec: the application starts other programs, which must not inherit transfers.
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

} // namespace kesta::collect
