// Server-sent events: the frame format, the label's filter, pings and pages that go away.
#include "serve_test_support.hpp"

#include <gtest/gtest.h>

namespace app = kesta::app;
namespace json = kesta::json;
using namespace kesta::app::testing;

TEST(ServeEvents, FramesAndTargets) {
    ServeWorld s;
    StreamReader main(s.port, s.main_base() + "events");
    ASSERT_TRUE(main.wait_for(": open"));
    ASSERT_TRUE(eventually([&] { return s.server->open_streams() == 1; }));

    json::Object payload;
    payload["done"] = json::Value(3);
    payload["total"] = json::Value(9);
    s.bus->emit("copy-progress", json::Value(payload));
    s.bus->emit("menu-undo", json::Value(), app::Target::Main);
    EXPECT_TRUE(main.wait_for("event: copy-progress\ndata: {\"done\":3,\"total\":9}\n\n"));
    EXPECT_TRUE(main.wait_for("event: menu-undo\ndata: null\n\n"));
    // An idle stream pings.
    EXPECT_TRUE(main.wait_for(": ping\n\n"));

    // Only the main window may listen; other labels are refused as the permission table says.
    StreamReader item(s.port, s.base(s.open_label("item-1")) + "events");
    EXPECT_EQ(item.status(), 403);
}

TEST(ServeEvents, PageThatGoesAwayIsDropped) {
    ServeWorld s;
    auto first = std::make_unique<StreamReader>(s.port, s.main_base() + "events");
    StreamReader second(s.port, s.main_base() + "events");
    ASSERT_TRUE(first->wait_for(": open"));
    ASSERT_TRUE(second.wait_for(": open"));
    ASSERT_TRUE(eventually([&] { return s.server->open_streams() == 2; }));

    first->close();
    first.reset();
    // The next write to the closed connection fails and the stream leaves the bus.
    EXPECT_TRUE(eventually([&] { return s.server->open_streams() == 1; }));
    s.bus->emit("library-changed", json::Value());
    EXPECT_TRUE(second.wait_for("event: library-changed\ndata: null\n\n"));
}

TEST(ServeEvents, StopEndsOpenStreams) {
    auto s = std::make_unique<ServeWorld>();
    StreamReader main(s->port, s->main_base() + "events");
    ASSERT_TRUE(main.wait_for(": open"));
    s->server->stop();
    // The reader has ended (cleanly or cut off) instead of waiting for the next ping.
    EXPECT_NE(main.status(), 0);
    EXPECT_EQ(s->server->open_streams(), 0u);
}
