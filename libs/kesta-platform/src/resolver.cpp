/*
 * Resolves a host name and port into stream socket addresses with getaddrinfo, blocking the
 * calling thread, and copies the IPv4 and IPv6 results in the resolver's order into values the
 * caller owns.
 */
#include "kesta/platform/resolver.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <netdb.h>

namespace kesta::platform {

Result<std::vector<SocketAddress>, LookupError> lookup_host(std::string_view host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, the same address would come back once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    const std::string name(host);
    const std::string service = std::to_string(port);
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        // EAI_SYSTEM leaves the reason in errno; gai_strerror would only say "System error".
        std::string text = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
        return fail(LookupError{rc, std::move(text)});
    }
    // Frees the whole list on return, also if push_back throws.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
    std::vector<SocketAddress> out;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        // The length check keeps the copy below inside sockaddr_storage.
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || !a->ai_addr ||
            a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        SocketAddress s;
        std::memcpy(&s.storage, a->ai_addr, a->ai_addrlen);
        s.length = a->ai_addrlen;
        out.push_back(s);
    }
    return out;
}

} // namespace kesta::platform
