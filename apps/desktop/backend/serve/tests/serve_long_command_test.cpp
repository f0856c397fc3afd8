// A command that runs longer than every timeout of the server keeps its request open until it
// answers: its own answer reaches the page, events reach the page meanwhile, and only the
// application's stop lets the request go. The server's timeouts are cut to a fraction of the
// command's time, so a second proves what minutes would.
#include "serve_test_support.hpp"

#include <gtest/gtest.h>

#include <future>

namespace json = kesta::json;
using namespace kesta::app::testing;

namespace {

bool envelope_ok(const json::Value& v) {
    const json::Value* f = v.find("ok");
    return f && f->as_bool() && *f->as_bool();
}

// The command's own duration: the main loop, where the synchronous command runs, is held that long.
void hold_loop(ServeWorld& s, std::chrono::milliseconds how_long) {
    s.loop.post([how_long] { std::this_thread::sleep_for(how_long); });
}

// The server's timeouts well below the command's time (the keep-alive counts whole seconds).
kesta::app::ServeOptions short_timeouts() {
    kesta::app::ServeOptions o = test_options();
    o.read_timeout = std::chrono::milliseconds(200);
    o.write_timeout = std::chrono::milliseconds(200);
    o.keep_alive = std::chrono::seconds(1);
    return o;
}
constexpr std::chrono::milliseconds kCommandTime{1'500};

} // namespace

TEST(ServeLongCommand, OutlivesTheServersTimeoutsWithItsOwnAnswer) {
    ServeWorld s(kesta::app::AssetStore({}), short_timeouts());
    s.w.open();
    StreamReader stream(s.port, s.main_base() + "events");
    ASSERT_TRUE(stream.wait_for(": open"));

    const auto started = std::chrono::steady_clock::now();
    hold_loop(s, kCommandTime);
    auto answer = std::async(std::launch::async, [&] {
        httplib::Client c("127.0.0.1", s.port);
        c.set_read_timeout(std::chrono::seconds(300));
        auto r = c.Post(s.main_base() + "ipc/transparency_get", "{}", "application/json");
        return r ? std::optional<httplib::Response>(*r) : std::nullopt;
    });
    // The page hears the command's progress while its request waits, past the server's timeouts.
    ASSERT_EQ(answer.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
    s.bus->emit("cull-progress", json::Value(std::int64_t{7}));
    EXPECT_TRUE(stream.wait_for("event: cull-progress\ndata: 7"));

    auto r = answer.get();
    ASSERT_TRUE(r);
    EXPECT_GE(std::chrono::steady_clock::now() - started, kCommandTime);
    EXPECT_EQ(r->status, 200);
    auto v = json::parse_value(r->body).value();
    EXPECT_TRUE(envelope_ok(v)) << r->body;
}

TEST(ServeLongCommand, StopLetsAWaitingRequestGo) {
    auto s = std::make_unique<ServeWorld>();
    s->w.open();
    std::promise<void> release;
    s->loop.post([f = release.get_future().share()] { f.wait(); });
    auto answer = std::async(std::launch::async, [&] {
        httplib::Client c("127.0.0.1", s->port);
        c.set_read_timeout(std::chrono::seconds(60));
        auto r = c.Post(s->main_base() + "ipc/transparency_get", "{}", "application/json");
        return r ? r->status : -1;
    });
    ASSERT_EQ(answer.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    s->server->stop();
    // Answered "the application is stopping", or cut off with the listener; well before the
    // client's own minute is up.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const int status = answer.get();
    EXPECT_TRUE(status == 503 || status == -1) << status;
    release.set_value();
}
