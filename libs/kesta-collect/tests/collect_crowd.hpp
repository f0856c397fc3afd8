#pragma once
// A crowd on the collection server's port, for its test and its benchmark: silent sockets from
// other loopback addresses that connect again as soon as the server closes them, beside companions
// that send real requests and tell an answer from a connection closed without one.
#include "kesta/base/handles.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace collect_crowd {

struct Crowd {
    // Spread over 127.0.0.2 to 127.0.0.9.
    int silent = 64;
    int companions = 1;
    // A companion's pause between two requests.
    std::chrono::milliseconds every{200};
    std::chrono::milliseconds run{20'000};
    // A companion sends its request line, then the rest this much later, as a browser on a busy
    // machine may.
    std::chrono::milliseconds split{20};
};

struct Tally {
    std::atomic<int> ok{0};
    std::atomic<int> busy{0};
    // Answered with another status.
    std::atomic<int> other{0};
    // Closed or reset without a byte of an answer.
    std::atomic<int> closed{0};
    std::atomic<int> silent_connections{0};

    int requests() const { return ok + busy + other + closed; }
};

inline kesta::UniqueFd connect_from(std::uint32_t source, std::uint16_t port) {
    kesta::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0)
        return {};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        return {};
    timeval tv{15, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return fd;
}

inline void send_all(int fd, std::string_view left) {
    while (!left.empty()) {
        const auto n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        left.remove_prefix(static_cast<std::size_t>(n));
    }
}

// One request on a new connection from 127.0.0.1, its first line `split` before the rest: its
// status, 0 when nothing came back.
inline int ask(std::uint16_t port, std::string_view request, std::chrono::milliseconds split) {
    auto fd = connect_from(INADDR_LOOPBACK, port);
    if (!fd)
        return 0;
    const auto line = std::min(request.find("\r\n") + 2, request.size());
    send_all(fd.get(), request.substr(0, line));
    if (split.count() > 0)
        std::this_thread::sleep_for(split);
    send_all(fd.get(), request.substr(line));
    std::string got;
    char buf[4096];
    for (;;) {
        const auto n = ::recv(fd.get(), buf, sizeof buf, 0);
        if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (got.size() < 12 || !got.starts_with("HTTP/1.1 "))
        return 0;
    return std::stoi(got.substr(9, 3));
}

// Runs the crowd for `c.run` and counts what the companions got.
inline void run(std::uint16_t port, const std::string& request, const Crowd& c, Tally& tally) {
    const auto end = std::chrono::steady_clock::now() + c.run;
    const auto left_ms = [&] {
        return static_cast<int>(std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                   .count()));
    };
    std::vector<std::jthread> threads;
    for (int i = 0; i < c.silent; ++i)
        threads.emplace_back([&, i] {
            const std::uint32_t source = 0x7f000002u + static_cast<std::uint32_t>(i % 8);
            while (left_ms() > 0) {
                auto fd = connect_from(source, port);
                if (!fd)
                    continue;
                ++tally.silent_connections;
                // Says nothing; as soon as the server ends the connection, comes again.
                pollfd p{fd.get(), POLLIN, 0};
                (void)::poll(&p, 1, std::max(left_ms(), 1));
            }
        });
    for (int i = 0; i < c.companions; ++i)
        threads.emplace_back([&] {
            while (left_ms() > 0) {
                const int status = ask(port, request, c.split);
                (status == 200   ? tally.ok
                 : status == 503 ? tally.busy
                 : status == 0   ? tally.closed
                                 : tally.other)++;
                if (c.every.count() > 0)
                    std::this_thread::sleep_for(std::min(c.every, std::chrono::milliseconds(left_ms())));
            }
        });
}

} // namespace collect_crowd
