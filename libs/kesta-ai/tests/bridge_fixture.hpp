#pragma once
// A scripted handler and a raw loopback client for the bridge's tests.
#include "kesta/ai/bridge.hpp"
#include "kesta/base/atomic_file.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bridge_test {

using namespace kesta::ai;
using namespace std::chrono_literals;

// Shared by the test and the handler, so the test can release a handler it no longer owns.
struct Gate {
    // Guards the fields below once a handler may be running.
    std::mutex mu;
    std::condition_variable cv;
    // Set it before sending the request that is to be held; release() clears it.
    bool blocking = false;
    int entered = 0;
    int calls = 0;
    // Entry i here and entry i of requests belong to the same call.
    std::vector<std::string> libraries;
    std::vector<EditRequest> requests;

    void release() {
        std::lock_guard lk(mu);
        blocking = false;
        // Held handlers and a test in wait_entered share this condition variable, so all of them
        // must wake and look again.
        cv.notify_all();
    }
    // Counts entries since the Gate was made, not handlers inside at the moment. False means that
    // five seconds passed first.
    bool wait_entered(int n) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, 5s, [&] { return entered >= n; });
    }
    int call_count() {
        std::lock_guard lk(mu);
        return calls;
    }
};

class FakeHandler : public bridge::Handler {
public:
    explicit FakeHandler(std::shared_ptr<Gate> gate, bridge::Reply reply = bridge::Reply::Done{3})
        : gate_(std::move(gate)), reply_(std::move(reply)) {}

    // Records the call before it blocks, so a test can see that a request has arrived while it is
    // still held. Every call gets the same reply, and the deadline is ignored.
    bridge::Reply handle(std::string_view library, const EditRequest& request,
                         std::chrono::steady_clock::time_point) override {
        std::unique_lock lk(gate_->mu);
        ++gate_->calls;
        ++gate_->entered;
        gate_->libraries.emplace_back(library);
        gate_->requests.push_back(request);
        gate_->cv.notify_all();
        // The wait gives up the mutex, without which release() and call_count() could not get in
        // while a handler is held.
        gate_->cv.wait(lk, [&] { return !gate_->blocking; });
        return reply_;
    }

private:
    std::shared_ptr<Gate> gate_;
    bridge::Reply reply_;
};

// Returns an empty handle when the connection fails; the socket is closed on the way out.
inline kesta::UniqueFd connect_to(std::uint16_t port) {
    kesta::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        return {};
    return fd;
}

inline void send_bytes(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed
        // peer an error return, where SIGPIPE would end the test process. Errors are not reported:
        // the test judges by what it reads back.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Everything the peer sends until it closes (or `wait` passes without a byte).
inline std::string read_until_close(int fd, std::chrono::milliseconds wait = 5000ms) {
    std::string out;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The wait starts anew for each chunk, so it limits silence and not the total time.
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0)
            return out;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // A close and a reset both end the read and keep what had come before.
        if (n <= 0)
            return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// One connection: the bytes, the write side shut, and what came back.
inline std::string exchange(std::uint16_t port, std::string_view bytes) {
    auto fd = connect_to(port);
    // A marker of its own, since an empty string means that the peer closed without replying.
    if (!fd)
        return "<no connection>";
    send_bytes(fd.get(), bytes);
    (void)::shutdown(fd.get(), SHUT_WR);
    return read_until_close(fd.get());
}

// Sixty-four lower-case hexadecimal digits, the same form as a real server's token.
inline const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A stand-in for the application: announces itself in `dir` with the test's own pid, captures the
// one request line and answers with scripted bytes.
struct FakeBridge {
    // Must stay above dir, whose initializer asks it for the path when no folder is given.
    kesta::TempDir tmp{"bridge-client"};
    std::filesystem::path dir;
    kesta::UniqueFd listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port = 0;
    // Written by the serving thread, so read it only after join(); call() sees to that.
    std::string captured;
    std::thread thread;

    FakeBridge() : FakeBridge(std::filesystem::path{}) {}
    explicit FakeBridge(std::filesystem::path data_dir)
        : dir(data_dir.empty() ? tmp.path() : std::move(data_dir)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The address was zeroed, so the port is 0 and the system picks a free one, which
        // getsockname then reads back.
        EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listener.get(), 4), 0);
        socklen_t len = sizeof a;
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // Comes after listen, so a client that finds the file can connect even with no answer()
        // pending.
        announce(fmt::format(R"({{"port":{},"token":"{}","pid":{}}})", port, kToken, ::getpid()));
    }
    ~FakeBridge() { join(); }
    std::filesystem::path file() const { return dir / "ai-bridge.json"; }
    // The mode is set a second time because the umask can strip bits on creation: with a umask of
    // 022, 0666 would end up as 0644.
    void announce(std::string_view text, mode_t mode = 0600) {
        ASSERT_TRUE(kesta::write_file_atomic(file(), text, mode).has_value());
        ::chmod(file().c_str(), mode); // past the umask
    }
    // Serves the next connection with `bytes`.
    void answer(std::string bytes) {
        // An earlier thread may still be writing to captured, so it has to end before the text is
        // cleared.
        join();
        captured.clear();
        thread = std::thread([this, bytes = std::move(bytes)] {
            pollfd p{listener.get(), POLLIN, 0};
            // Lets join() return even when the client never connects.
            if (::poll(&p, 1, 5000) <= 0)
                return;
            kesta::UniqueFd conn(::accept(listener.get(), nullptr, nullptr));
            char buf[4096];
            // The reply waits for the request's line feed or the end of the stream. The connection
            // closes when the lambda returns, right after the reply.
            while (captured.find('\n') == std::string::npos) {
                ssize_t n = ::recv(conn.get(), buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                captured.append(buf, static_cast<std::size_t>(n));
            }
            send_bytes(conn.get(), bytes);
        });
    }
    void join() {
        // Makes a repeated call, or one before any answer(), do nothing.
        if (thread.joinable())
            thread.join();
    }
    // Looks without accepting, so a queued connection stays queued.
    bool connection_waiting() const {
        pollfd p{listener.get(), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    kesta::Result<bridge::Reply, bridge::BridgeError> call(const EditRequest& request = edit_op::SetRating{
                                                               {12, 40}, 4}) {
        auto r = bridge::send_with_timeout(dir, "Zelvik", request, 2000ms);
        join();
        return r;
    }
};

} // namespace bridge_test
