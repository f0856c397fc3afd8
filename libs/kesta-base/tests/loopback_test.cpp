/*
 * Drives the loopback socket helpers over real TCP connections inside one process. Each test
 * listens on port 0, so the kernel picks a free port, then reads that port back, connects a client
 * to it and accepts the connection on the same thread. That works without a server thread because
 * the kernel completes the handshake into the listen backlog before accept is called. The accepted
 * descriptor then goes to read_head, and the tests check why the reading ended, where the blank
 * line stands and which bytes were kept. Helper threads send bytes where they have to arrive while
 * a head is being read.
 */
#include "kesta/base/loopback.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

using namespace std::chrono_literals;
namespace lb = kesta::loopback;

namespace {

// Uses EXPECT because an ASSERT returns without a value and cannot stand in a function that
// returns one. After a failed connect the empty descriptor still reaches the caller.
kesta::UniqueFd connect_to(std::uint16_t port) {
    kesta::UniqueFd fd = lb::connect_to(port, 2s);
    EXPECT_TRUE(fd) << "connect to " << port;
    return fd;
}

} // namespace

TEST(Loopback, ListensOnLoopbackAndAcceptsWithThePeer) {
    auto listener = lb::listen_on(0);
    ASSERT_TRUE(listener) << listener.error().message();
    const std::uint16_t port = lb::port_of(listener->get());
    // Zero is also what port_of answers for a bad descriptor, as checked further down, so a real
    // port must differ from it.
    ASSERT_NE(port, 0);
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    // Asks the kernel for the bound address instead of relying on the helper. The address comes in
    // network byte order and INADDR_LOOPBACK is in host order, hence the ntohl.
    ASSERT_EQ(::getsockname(listener->get(), reinterpret_cast<sockaddr*>(&bound), &len), 0);
    EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);

    // The same port twice is refused while the first listens.
    auto again = lb::listen_on(port);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().value(), EADDRINUSE);

    auto client = connect_to(port);
    auto accepted = lb::accept_one(listener->get());
    ASSERT_TRUE(accepted);
    EXPECT_EQ(ntohl(accepted->peer), INADDR_LOOPBACK);
    EXPECT_EQ(lb::port_of(-1), 0);
    // Nobody listening: no connection, and no wait for one.
    listener->reset();
    EXPECT_FALSE(lb::connect_to(port, 2s));
    EXPECT_EQ(lb::accept_one(-1).error(), EBADF);
}

TEST(Loopback, HeadEndsAtItsBlankLineItsLimitItsDeadlineOrTheClose) {
    auto listener = lb::listen_on(0);
    ASSERT_TRUE(listener);
    const std::uint16_t port = lb::port_of(listener->get());
    struct Case {
        const char* name;
        std::string sent;
        bool close_after;
        std::size_t max_bytes;
        std::chrono::milliseconds deadline;
        lb::Head::End end;
        // Offset of the "\r\n\r\n" that ends the head, or npos when there is none. In the first
        // row the request line takes 14 bytes, its line end 2 and "Host: x" 7, which gives 23.
        std::size_t blank;
    } cases[] = {
        {"complete, the body's start kept", "GET / HTTP/1.1\r\nHost: x\r\n\r\nbody", false, 1024, 2s,
         lb::Head::End::complete, 23},
        {"too large", std::string(300, 'a'), false, 100, 2s, lb::Head::End::too_large, std::string::npos},
        {"no blank line by the deadline", "GET / HTTP/1.1\r\n", false, 1024, 150ms, lb::Head::End::timed_out,
         std::string::npos},
        {"closed before the blank line", "GET / HTTP/1.1\r\n", true, 1024, 2s, lb::Head::End::closed,
         std::string::npos},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = connect_to(port);
        // Sent before the accept: the kernel holds these few bytes for the connection, so the send
        // does not need a reader yet.
        ASSERT_EQ(::send(client.get(), c.sent.data(), c.sent.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.sent.size()));
        // The close is queued behind the bytes already sent, so the reader gets the text first and
        // the end of the stream after it.
        if (c.close_after)
            client.reset();
        auto conn = lb::accept_one(listener->get());
        ASSERT_TRUE(conn);
        // The deadline is a point in time, not a span, so it is computed after the accept and each
        // row gets its full time.
        const auto head =
            lb::read_head(conn->fd.get(), {.max_bytes = c.max_bytes,
                                           .piece = 64,
                                           .deadline = std::chrono::steady_clock::now() + c.deadline,
                                           .receive_cap = 50ms});
        EXPECT_EQ(head.end, c.end);
        EXPECT_EQ(head.blank, c.blank);
        // The whole text is 31 bytes and fits one piece of 64, so "body" arrives together with the
        // head and must be kept.
        if (c.end == lb::Head::End::complete) {
            EXPECT_EQ(head.bytes, c.sent);
        }
    }
}

TEST(Loopback, ATrickleIsCutAtTheDeadline) {
    auto listener = lb::listen_on(0);
    ASSERT_TRUE(listener);
    auto client = connect_to(lb::port_of(listener->get()));
    auto conn = lb::accept_one(listener->get());
    ASSERT_TRUE(conn);
    // Declared after the client and the connection, so it is destroyed first: its destructor
    // requests the stop and joins while both descriptors are still open.
    std::jthread trickle([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            // MSG_NOSIGNAL turns a send to a closed peer into an error, which ends the loop, where
            // a SIGPIPE would end the program.
            if (::send(client.get(), "a", 1, MSG_NOSIGNAL) != 1)
                return;
            std::this_thread::sleep_for(20ms);
        }
    });
    // A fake clock that passes the deadline after a few reads: every byte arrives within the
    // receive cap, and still the head ends.
    auto t = std::chrono::steady_clock::time_point{};
    const auto head = lb::read_head(
        conn->fd.get(), {.max_bytes = 1024, .piece = 1, .deadline = t + 5s, .receive_cap = 1s, .now = [&] {
                             // Each question to the clock moves it one second on. The deadline was
                             // computed from the starting value, so it stays at 5 s while the
                             // answers run 1, 2, 3, 4, 5.
                             return t += 1s;
                         }});
    EXPECT_EQ(head.end, lb::Head::End::timed_out);
    // Four answers lie below the deadline and a read takes one byte, hence at most four bytes.
    EXPECT_LE(head.bytes.size(), 4u);
}

// The caller hears once of the first bytes, while they still wait in the socket, and may give the
// read up there.
TEST(Loopback, TheFirstBytesAreToldBeforeTheyAreTaken) {
    auto listener = lb::listen_on(0);
    ASSERT_TRUE(listener);
    // Both rounds share one listener; each has its own connection.
    for (const bool take : {true, false}) {
        SCOPED_TRACE(take ? "taken" : "given up");
        auto client = connect_to(lb::port_of(listener->get()));
        auto conn = lb::accept_one(listener->get());
        ASSERT_TRUE(conn);
        ASSERT_EQ(::send(client.get(), "GET / HT", 8, 0), 8);
        // The remaining 14 bytes come from another thread, so they may arrive before, during or
        // after the callback. The thread is joined at the end of the round, before the descriptors
        // it uses are closed.
        std::jthread rest([&] { (void)::send(client.get(), "TP/1.1\r\n\r\nbody", 14, 0); });
        int told = 0;
        // Starts below zero, so a callback that never ran or an ioctl that failed cannot pass the
        // check for waiting bytes.
        int waiting = -1;
        const auto head = lb::read_head(
            conn->fd.get(),
            {.max_bytes = 1024, .piece = 8, .deadline = std::chrono::steady_clock::now() + 30s, .began = [&] {
                 // FIONREAD reports the unread bytes without taking them; a positive count shows
                 // that the callback runs before the first bytes are received.
                 ++told;
                 (void)::ioctl(conn->fd.get(), FIONREAD, &waiting);
                 return take;
             }});
        EXPECT_EQ(told, 1);
        EXPECT_GT(waiting, 0) << "told while the bytes still wait";
        EXPECT_EQ(head.end, take ? lb::Head::End::complete : lb::Head::End::given_up);
        if (take) {
            // The head is 14 bytes of request line and 4 of line ends. How much of "body" came
            // along depends on timing, so the comparison stops at 18.
            EXPECT_EQ(head.bytes.substr(0, 18), "GET / HTTP/1.1\r\n\r\n");
        }
    }
}
