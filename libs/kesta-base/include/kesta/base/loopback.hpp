#pragma once
// The loopback listener the local servers share: a socket on 127.0.0.1, accepting one connection
// at a time, and a request head read to its blank line within a deadline and a size.
#include "kesta/base/handles.hpp"
#include "kesta/base/result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace kesta::loopback {

// A socket listening on 127.0.0.1 at `port` (0: one the system picks), close-on-exec, with
// SO_REUSEADDR, so a server started again gets its port back while old connections linger.
Result<UniqueFd, std::error_code> listen_on(std::uint16_t port, int backlog = 128);

// The port a socket is bound to; 0 when it cannot be read.
std::uint16_t port_of(int fd);

// A connection to 127.0.0.1 at `port` made within `timeout` and left blocking; none when it is
// refused or late. Also how a server's own accept loop is woken at its stop.
UniqueFd connect_to(std::uint16_t port, std::chrono::milliseconds timeout);

struct Accepted {
    UniqueFd fd;
    // The peer's IPv4 address in network order.
    std::uint32_t peer = 0;
};
// One connection from `listener`, close-on-exec, or the errno of the failure (EAGAIN on a
// non-blocking listener with nobody waiting).
Result<Accepted, int> accept_one(int listener);

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

struct Head {
    enum class End : std::uint8_t {
        complete,  // `bytes` holds the blank line, at `blank`; what follows is the body's start
        too_large, // more than the limit arrived without a blank line
        timed_out, // the deadline passed first
        closed,    // the peer closed or the connection failed; `bytes` holds what came
        given_up,  // `arrived` said no
    };
    End end = End::closed;
    std::string bytes;
    std::size_t blank = std::string::npos;
};

struct HeadLimits {
    std::size_t max_bytes = 16'384;
    std::size_t piece = 2'048;
    // The whole head must be in by then: a client sending a byte now and then is cut off too.
    std::chrono::steady_clock::time_point deadline;
    // The longest single wait for bytes, so the deadline is looked at again.
    std::chrono::milliseconds receive_cap{1'000};
    // Empty: the steady clock.
    SteadyNow now{};
    // Told once, when the first bytes have come and while they still wait in the socket, so that
    // the caller can tell a request that has begun from a silent connection; false ends the read
    // as given up. Empty: not told.
    std::function<bool()> began{};
};

// Reads from `fd` until "\r\n\r\n", the limit, the deadline or the end of the connection.
Head read_head(int fd, const HeadLimits& limits);

} // namespace kesta::loopback
