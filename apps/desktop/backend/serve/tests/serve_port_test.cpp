// The port serve mode keeps for its next start: the kept one when it is free, another when it is
// taken, and a kept file that holds no port is as good as none.
#include "serve/serve_port.hpp"
#include "serve_test_support.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace app = kesta::app;
using namespace kesta::app::testing;

namespace {

// A port some other program listens on.
struct TakenPort {
    kesta::UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port = 0;
    TakenPort() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd.get(), 1), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
};

app::ServeOptions preferring(std::uint16_t port) {
    auto o = test_options();
    o.preferred_port = port;
    return o;
}

} // namespace

TEST(ServePort, KeptPortRoundTripsAndBadFilesAreNone) {
    kesta::TempDir dir("kesta-serve-port");
    const auto file = dir / "serve-port.json";
    EXPECT_EQ(app::remembered_port(file), std::nullopt);
    app::remember_port(file, 41234);
    EXPECT_EQ(app::remembered_port(file), 41234);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    for (const char* text : {"", "{", R"({"port":0})", R"({"port":70000})", R"({"port":"80"})", "[8080]"}) {
        write_file(file, text);
        EXPECT_EQ(app::remembered_port(file), std::nullopt) << text;
    }
}

TEST(ServePort, PreferredPortWhenFreeElseAnother) {
    std::uint16_t first = 0;
    {
        ServeWorld s;
        first = s.port;
    }
    // The port the last server had is free again: the next one takes it.
    {
        ServeWorld s(kesta::app::AssetStore({}), preferring(first));
        EXPECT_EQ(s.port, first);
    }
    // Taken by a running server, or by another program: a free one instead, and the server starts.
    {
        ServeWorld running(kesta::app::AssetStore({}), preferring(first));
        ASSERT_EQ(running.port, first);
        ServeWorld second(kesta::app::AssetStore({}), preferring(first));
        EXPECT_NE(second.port, first);
    }
    TakenPort taken;
    ServeWorld s(kesta::app::AssetStore({}), preferring(taken.port));
    EXPECT_NE(s.port, taken.port);
    EXPECT_NE(s.port, 0);
    auto r = s.client().Get(s.main_base() + "session");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}
