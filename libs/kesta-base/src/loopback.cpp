/*
 * Opens, accepts and dials TCP sockets on the IPv4 loopback address and reads the head of a
 * message up to its blank line. listen_on() sets up a listener, accept_one() takes a connection
 * from it, and read_head() gathers bytes until the head is complete, too large, too late, closed
 * or given up. Failures come back as return values, and descriptors travel in UniqueFd so that
 * their ownership is plain.
 */
#include "kesta/base/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace kesta::loopback {

namespace {

using std::chrono::milliseconds;

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Splits the wait into seconds and microseconds: 1500 ms gives tv_sec 1 and tv_usec 500000. A
// timeval of zero would mean waiting without limit, so the caller passes at least 1 ms.
void receive_timeout(int fd, milliseconds d) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(d.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

} // namespace

Result<UniqueFd, std::error_code> listen_on(std::uint16_t port, int backlog) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return fail(last_os_error());
    const int on = 1;
    (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const auto addr = loopback_address(port);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd.get(), backlog) != 0)
        return fail(last_os_error());
    return fd;
}

// Returns the port in host byte order, or 0 on failure. After listening on port 0 this tells which
// port the kernel picked.
std::uint16_t port_of(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET)
        return 0;
    return ntohs(a.sin_port);
}

UniqueFd connect_to(std::uint16_t port, std::chrono::milliseconds timeout) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        return {};
    const auto addr = loopback_address(port);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS)
            return {};
        pollfd p{fd.get(), POLLOUT, 0};
        int r;
        do {
            r = ::poll(&p, 1, static_cast<int>(timeout.count()));
        } while (r < 0 && errno == EINTR);
        if (r <= 0)
            return {};
        // A socket turns writable when the attempt has ended, whether it worked or not. SO_ERROR
        // holds the outcome, for example ECONNREFUSED when nobody listens.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
            return {};
    }
    // Only the connect needed a non-blocking socket; the caller gets a blocking one.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return {};
    return fd;
}

// Fails with the plain errno value; the peer address on success stays in network byte order.
Result<Accepted, int> accept_one(int listener) {
    sockaddr_in peer{};
    socklen_t peer_len = sizeof peer;
    UniqueFd fd(::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC));
    if (!fd)
        return fail(errno);
    return Accepted{std::move(fd), peer.sin_addr.s_addr};
}

Head read_head(int fd, const HeadLimits& limits) {
    const auto now = [&] { return limits.now ? limits.now() : std::chrono::steady_clock::now(); };
    Head head;
    head.bytes.reserve(1024);
    // At least one byte, because a receive of length 0 returns 0 and would read as a closed
    // connection.
    std::vector<char> piece(std::max<std::size_t>(limits.piece, 1));
    for (;;) {
        // The search comes before the size test, so a head whose end has arrived counts as
        // complete even beyond max_bytes.
        if (head.bytes.size() >= 4 && (head.blank = head.bytes.find("\r\n\r\n")) != std::string::npos) {
            head.end = Head::End::complete;
            return head;
        }
        if (head.bytes.size() > limits.max_bytes) {
            head.end = Head::End::too_large;
            return head;
        }
        const auto at = now();
        if (at >= limits.deadline) {
            head.end = Head::End::timed_out;
            return head;
        }
        // Rounding up keeps a rest of less than a millisecond from becoming 0. A receive that
        // times out goes round the loop, so with 5 s left and a cap of 1 s the deadline is looked
        // at about once a second.
        const auto left = std::chrono::ceil<milliseconds>(limits.deadline - at);
        receive_timeout(fd, std::clamp(left, milliseconds(1), std::max(limits.receive_cap, milliseconds(1))));
        // The first bytes are only peeked at, so began() can decline while they are still unread
        // in the socket.
        const bool first = head.bytes.empty() && limits.began;
        auto n = ::recv(fd, piece.data(), piece.size(), first ? MSG_PEEK : 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0) {
            head.end = Head::End::closed;
            return head;
        }
        if (first) {
            if (!limits.began()) {
                head.end = Head::End::given_up;
                return head;
            }
            // The bytes just looked at are in the socket: this takes exactly them.
            do
                n = ::recv(fd, piece.data(), static_cast<std::size_t>(n), 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0) {
                head.end = Head::End::closed;
                return head;
            }
        }
        head.bytes.append(piece.data(), static_cast<std::size_t>(n));
    }
}

} // namespace kesta::loopback
