#pragma once
// The system's name lookup for outbound connections: host and port to socket addresses, as
// getaddrinfo gives them. No AI_ADDRCONFIG, so a caller that filters addresses sees every answer.
#include "kesta/base/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

namespace kesta::platform {

// One answer: an IPv4 or IPv6 socket address with the port applied.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    int family() const { return storage.ss_family; }
};

// A lookup that failed: getaddrinfo's code and the system's own text for it
// ("Name or service not known").
struct LookupError {
    int code = 0;
    std::string message;
};

// Stream-socket addresses of the host (a name or an address literal, IPv6 without brackets) with
// the port, in the system's order; an empty list when the system answers with none.
Result<std::vector<SocketAddress>, LookupError> lookup_host(std::string_view host, std::uint16_t port);

} // namespace kesta::platform
