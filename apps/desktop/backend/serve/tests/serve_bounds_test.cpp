// Bounded serving: event streams and slow commands never take every request thread, a full server
// answers 503 at once, and a slow command keeps only its own request waiting.
#include "serve_test_support.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <future>

namespace json = kesta::json;
using namespace kesta::app::testing;

namespace {

bool ok_of(const json::Value& v) {
    const json::Value* f = v.find("ok");
    return f && f->as_bool() && *f->as_bool();
}

// A connection that sent half a request and then waits: its server thread waits with it.
kesta::UniqueFd half_request(std::uint16_t port) {
    kesta::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    constexpr std::string_view head = "GET /s/x/session HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    EXPECT_EQ(::send(fd.get(), head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    return fd;
}

kesta::app::ServeOptions bounded(std::size_t request_threads) {
    auto o = test_options();
    o.request_threads = request_threads;
    return o;
}

} // namespace

TEST(ServeBounds, FortyEventStreamsLeaveRequestsAnswered) {
    // Four request threads: without their own set, the streams would take them all.
    ServeWorld s(kesta::app::AssetStore({}), bounded(4));
    s.w.open();
    std::vector<std::unique_ptr<StreamReader>> readers;
    for (int i = 0; i < 40; ++i) {
        readers.push_back(std::make_unique<StreamReader>(s.port, s.main_base() + "events"));
        ASSERT_TRUE(readers.back()->wait_for(": open")) << "stream " << i;
    }
    // A label keeps its newest sixteen; the older ones were closed as the new ones came.
    EXPECT_TRUE(eventually([&] { return s.server->open_streams() == 16; }));
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(readers[i]->status(), -1) << "stream " << i;

    auto libs = s.ipc(s.server->main_session().token, "list_libraries");
    EXPECT_TRUE(ok_of(libs)) << json::write_value(libs);

    // The streams still open carry events.
    s.bus->emit("library-changed", json::Value());
    EXPECT_TRUE(readers.back()->wait_for("event: library-changed"));
    EXPECT_TRUE(readers[24]->wait_for("event: library-changed"));
}

TEST(ServeBounds, FullServerAnswers503AndRecovers) {
    ServeWorld s(kesta::app::AssetStore({}), bounded(2));
    auto a = half_request(s.port);
    auto b = half_request(s.port);
    auto c = s.client();
    std::shared_ptr<httplib::Response> refused;
    ASSERT_TRUE(eventually([&] {
        auto r = c.Get(s.main_base() + "session");
        if (r && r->status == 503)
            refused = std::make_shared<httplib::Response>(*r);
        return refused != nullptr;
    }));
    EXPECT_EQ(refused->get_header_value("Retry-After"), "1");

    a.reset();
    b.reset();
    EXPECT_TRUE(eventually([&] {
        auto r = c.Get(s.main_base() + "session");
        return r && r->status == 200;
    }));
}

TEST(ServeBounds, SlowCommandsWaitForTheirAnswerAndNeverBlockOthers) {
    ServeWorld s(kesta::app::AssetStore({}), bounded(8));
    s.w.open();
    const std::string token = s.server->main_session().token;

    // The main loop is stuck, so every synchronous command waits.
    std::promise<void> release;
    s.loop.post([f = release.get_future().share()] { f.wait(); });
    std::vector<std::future<json::Value>> slow;
    for (int i = 0; i < 6; ++i)
        slow.push_back(std::async(std::launch::async, [&] { return s.ipc(token, "transparency_get"); }));
    StreamReader stream(s.port, s.main_base() + "events");
    ASSERT_TRUE(stream.wait_for(": open"));

    auto libs = s.ipc(token, "list_libraries");
    EXPECT_TRUE(ok_of(libs)) << json::write_value(libs);
    for (auto& f : slow)
        EXPECT_EQ(f.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    release.set_value();
    // Once the loop runs again each waiting request gets its command's own answer.
    for (auto& f : slow) {
        auto v = f.get();
        EXPECT_TRUE(ok_of(v)) << json::write_value(v);
    }
}

TEST(ServeBounds, StopDoesNotWaitForIdleConnections) {
    // A page keeps its connections open between requests; the stop must not wait for them to
    // time out (a minute here, so that waiting shows whatever the machine's speed).
    auto options = test_options();
    options.keep_alive = std::chrono::seconds(60);
    ServeWorld s(kesta::app::AssetStore({}), options);
    std::vector<std::unique_ptr<httplib::Client>> pages;
    for (int i = 0; i < 3; ++i) {
        pages.push_back(std::make_unique<httplib::Client>("127.0.0.1", s.port));
        pages.back()->set_keep_alive(true);
        auto r = pages.back()->Get(s.main_base() + "session");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
    }
    const auto began = std::chrono::steady_clock::now();
    s.server->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
}
