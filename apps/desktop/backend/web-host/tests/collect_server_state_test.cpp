/*
 * Checks the collect server's start and stop through real loopback sockets, and the fixed settings
 * and player origins around it. A start places its server in the shared slot, whose handle is read
 * under mu, and close() empties that slot for good. The origins list is shared with the running
 * server, so an addition reaches pages served later. Two socket helpers look from outside: one
 * only connects, the other fetches a page.
 */
#include "collect/server_state.hpp"
#include "kesta/app/app.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/collect/embed.hpp"
#include "web-host/csp.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

using kesta::app::CollectServer;
using kesta::app::CollectUiOrigins;
using kesta::app::kCollectExtensionId;
using kesta::app::kCollectFirstPort;
using kesta::app::kCollectPortCount;

// A completed connect is proof enough that something listens on the port; the probe socket closes
// itself on return.
bool collect_listening(std::uint16_t port) {
    kesta::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

// One request and the whole answer.
std::string collect_get(std::uint16_t port, const std::string& path) {
    // A refused connection gives an empty string, which then fails the caller's text match.
    kesta::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        return {};
    const auto req = "GET " + path + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n";
    (void)::send(fd.get(), req.data(), req.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    // Reads until the peer closes or an error comes, so the call ends with the connection and not
    // with the end of the body.
    for (ssize_t n; (n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    return out;
}

TEST(CollectServerState, ConfigurationOfTheApplication) {
    const auto config = kesta::app::collect_config("/data/dir", {});
    ASSERT_EQ(config.allowed_origins.size(), 1u);
    EXPECT_EQ(config.allowed_origins[0], std::string("chrome-extension://") + KESTA_COLLECT_EXTENSION_ID);
    // Chrome writes an extension id as 32 letters from a to p, one for each hexadecimal digit.
    EXPECT_THAT(std::string(kCollectExtensionId), ::testing::MatchesRegex("[a-p]{32}"));
    EXPECT_EQ(config.state_dir, "/data/dir");
    // 300 MiB: 300 * 1024 * 1024 = 314572800.
    EXPECT_EQ(config.max_bytes, 314'572'800u);
    EXPECT_EQ(config.first_port, 41620);
    // Ten ports from 41620 make 41629 the last one.
    EXPECT_EQ(config.port_count, 10);

    CollectUiOrigins origins;
    EXPECT_THAT(origins.list(), ::testing::ElementsAre("zelvik://app", "http://localhost:1420"));
    origins.add("http://127.0.0.1:5000");
    // The same origin again must not be listed twice.
    origins.add("http://127.0.0.1:5000");
    EXPECT_THAT(origins.list(),
                ::testing::ElementsAre("zelvik://app", "http://localhost:1420", "http://127.0.0.1:5000"));
}

TEST(CollectServerState, TheWindowFramesTheSamePlayersTheEmbedPagesFrame) {
    const auto policy = kesta::app::content_security_policy(kesta::app::Transport::AppScheme);
    EXPECT_THAT(policy, ::testing::HasSubstr(std::string(kesta::collect::kYoutubePlayerOrigin)));
    EXPECT_THAT(policy, ::testing::HasSubstr(std::string(kesta::collect::kVimeoPlayerOrigin)));
}

TEST(CollectServerState, StartFillsTheSlotOnceAndItsCloseStopsTheServer) {
    kesta::TempDir data("collect-state");
    auto server = std::make_shared<CollectServer>();
    auto origins = std::make_shared<CollectUiOrigins>();
    auto first = kesta::app::start_collect_server(server, origins, data.path(), nullptr);
    ASSERT_TRUE(first) << first.error();
    EXPECT_GE(*first, kCollectFirstPort);
    // The upper bound is exclusive.
    EXPECT_LT(*first, kCollectFirstPort + kCollectPortCount);
    {
        // The lock lasts only for this block, so that it is not held during the starts and the
        // close below.
        std::lock_guard lk(server->mu);
        ASSERT_TRUE(server->handle);
        EXPECT_EQ(server->handle->port(), *first);
    }

    // An origin known only after the start frames the next embed page.
    origins->add("http://127.0.0.1:5000");
    EXPECT_THAT(
        collect_get(*first, "/embed/vimeo/123"),
        ::testing::HasSubstr("frame-ancestors zelvik://app http://localhost:1420 http://127.0.0.1:5000;"));

    // A second start finds the slot taken: its own server stops, the first keeps running.
    auto second = kesta::app::start_collect_server(server, origins, data.path(), nullptr);
    // Still a success: the call answers the port its server had, although that server is stopped
    // by the time it returns.
    ASSERT_TRUE(second) << second.error();
    // The first server still holds its port, so the second had to take another from the range.
    EXPECT_NE(*second, *first);
    EXPECT_FALSE(collect_listening(*second));
    {
        std::lock_guard lk(server->mu);
        ASSERT_TRUE(server->handle);
        EXPECT_EQ(server->handle->port(), *first);
    }
    EXPECT_TRUE(collect_listening(*first));

    server->close();
    {
        std::lock_guard lk(server->mu);
        EXPECT_FALSE(server->handle);
    }
    // The handle is gone and the port no longer accepts, so close() has stopped the server and not
    // merely forgotten it.
    EXPECT_FALSE(collect_listening(*first));
    // A start that comes after the close (a background start racing the exit) stops its own.
    auto late = kesta::app::start_collect_server(server, origins, data.path(), nullptr);
    ASSERT_TRUE(late) << late.error();
    // As with the second start, a port is answered but nobody listens on it; the closed slot stays
    // empty.
    EXPECT_FALSE(collect_listening(*late));
    std::lock_guard lk(server->mu);
    EXPECT_FALSE(server->handle);
}

} // namespace
