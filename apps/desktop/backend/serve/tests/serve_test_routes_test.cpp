// The routes that drive serve mode in end-to-end tests: labels, dialog answers, menu items and
// recorded notifications, and the pickers that read the queued answers.
#include "serve_test_support.hpp"

#include <gtest/gtest.h>

namespace app = kesta::app;
namespace json = kesta::json;
using namespace kesta::app::testing;

namespace {
// The status check only records a failure and the test goes on. With no answer, or a body that
// does not parse, the caller gets a default Value.
json::Value post(ServeWorld& s, const std::string& path, std::string body) {
    auto r = s.client().Post(path, body, "application/json");
    EXPECT_TRUE(r && r->status == 200) << path << ": " << (r ? r->body : "no answer");
    return r ? json::parse_value(r->body).value_or(json::Value()) : json::Value();
}
} // namespace

// A label is turned into a token by the test route, and that token then forms the path under which
// the label's own session answers.
TEST(ServeTestRoutes, WindowsAndSessions) {
    ServeWorld s;
    auto c = s.client();
    auto w = post(s, s.main_base() + "__test/window", R"({"label":"item-1"})");
    std::string token = *w.find("token")->as_string();
    EXPECT_EQ(*w.find("origin")->as_string(), fmt::format("http://127.0.0.1:{}", s.port));
    // The same label answers the same token.
    EXPECT_EQ(*post(s, s.main_base() + "__test/window", R"({"label":"item-1"})").find("token")->as_string(),
              token);
    auto session = json::parse_value(c.Get(s.base(token) + "session")->body).value();
    EXPECT_EQ(*session.find("label")->as_string(), "item-1");
    EXPECT_EQ(*session.find("transport")->as_string(), "http");
    EXPECT_EQ(*session.find("platform")->as_string(), "linux");

    // The label's underscores become hyphens in the host name, so com_example_demo is served from
    // com-example-demo.localhost, an origin apart from the main page's.
    auto plugin = post(s, s.main_base() + "__test/window", R"({"label":"plugin:com_example_demo"})");
    EXPECT_EQ(*plugin.find("origin")->as_string(),
              fmt::format("http://com-example-demo.localhost:{}", s.port));

    // A label of no known form and a missing label are both refused with 400. These go through the
    // plain client because post() expects 200.
    EXPECT_EQ(c.Post(s.main_base() + "__test/window", R"({"label":"evil"})", "application/json")->status,
              400);
    EXPECT_EQ(c.Post(s.main_base() + "__test/window", R"({})", "application/json")->status, 400);
    // Only the main label drives the test routes.
    EXPECT_EQ(c.Post(s.base(token) + "__test/window", R"({"label":"item-2"})", "application/json")->status,
              404);
}

TEST(ServeTestRoutes, DialogAnswersInOrder) {
    ServeWorld s;
    // Each dialog below takes one answer from the front: a string, a list, null, then true.
    post(s, s.main_base() + "__test/dialog", R"({"answers":["/tmp/one",["/a","/b"],null,true]})");
    // The whole envelope is compared as text, so the order of its keys counts too.
    auto page = [&](std::string body) { return json::write_value(post(s, s.main_base() + "page", body)); };
    EXPECT_EQ(page(R"({"type":"dialog","kind":"folder","options":{"title":"Pick"}})"),
              R"({"ok":true,"value":"/tmp/one"})");
    EXPECT_EQ(page(R"({"type":"dialog","kind":"open","options":{"multiple":true}})"),
              R"({"ok":true,"value":["/a","/b"]})");
    // The queued null is an answer in itself. It is spent here, which leaves true for the confirm
    // that follows.
    EXPECT_EQ(page(R"({"type":"dialog","kind":"save","options":{}})"), R"({"ok":true,"value":null})");
    EXPECT_EQ(page(R"({"type":"dialog","kind":"confirm","options":{"message":"Sure?"}})"),
              R"({"ok":true,"value":true})");
    // An empty queue is a cancelled dialog.
    EXPECT_EQ(page(R"({"type":"dialog","kind":"open"})"), R"({"ok":true,"value":null})");
    EXPECT_EQ(page(R"({"type":"dialog","kind":"message","options":{"title":"T","message":"Hi"}})"),
              R"({"ok":true,"value":null})");

    // The cast holds only because the test world's services are the recording ones; the recorded
    // calls show what the dialogs were asked with.
    auto* services = dynamic_cast<app::RecordingServices*>(&s.w.app.services());
    auto opened = services->calls("open_dialog");
    // Stops the test unless there are three calls, as the lines below index into them. The list
    // was read before the refused requests further down.
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(*opened[0].find("title")->as_string(), "Pick");
    EXPECT_EQ(*opened[0].find("folders")->as_bool(), true);
    ASSERT_EQ(services->calls("message").size(), 1u);
    EXPECT_EQ(*services->calls("message")[0].find("text")->as_string(), "Hi");

    // Item windows may not open dialogs; unknown kinds are not found; a malformed request gets
    // the argument text; a body that is no JSON at all is refused before anything runs.
    auto refused = post(s, s.base(s.open_label("item-2")) + "page", R"({"type":"dialog","kind":"open"})");
    // A refusal travels in the envelope under status 200, which post() insists on.
    EXPECT_EQ(json::write_value(refused), R"({"error":"Command dialog.open not allowed by ACL","ok":false})");
    EXPECT_EQ(page(R"({"type":"dialog","kind":"print"})"),
              R"({"error":"Command dialog.print not found","ok":false})");
    // Only the start is compared; the rest of the message is the detail of what did not fit.
    EXPECT_TRUE(page(R"({"type":"dialog","kind":"open","options":{"multiple":"yes"}})")
                    .starts_with(R"({"error":"invalid args `options` for command `dialog.open`: )"));
    EXPECT_EQ(s.client().Post(s.main_base() + "page", R"({"type":)", "application/json")->status, 400);
}

// A notification sent by the page is read back through its test route, and a menu id posted to the
// other route reaches the menu_event callback.
TEST(ServeTestRoutes, NotificationsAndMenu) {
    std::vector<std::string> chosen;
    auto options = test_options();
    // The callback holds chosen by reference, so chosen is declared before the ServeWorld and
    // outlives its server and loop thread. The options must be complete before the world is built,
    // since its constructor starts the server.
    options.menu_event = [&](app::App&, std::string_view id) { chosen.emplace_back(id); };
    ServeWorld s(app::AssetStore({}), options);
    s.w.open();
    auto shown =
        s.ipc(s.server->main_session().token, "show_notification", R"({"title":"Done","body":"3 added"})");
    EXPECT_EQ(json::write_value(shown), R"({"ok":true,"value":null})");
    auto list = s.client().Get(s.main_base() + "__test/notifications");
    EXPECT_EQ(list->body, R"([{"body":"3 added","title":"Done"}])");

    post(s, s.main_base() + "__test/menu/undo", "");
    // Read straight after the answer with no waiting, so the route has to run the callback before
    // it replies.
    EXPECT_EQ(chosen, std::vector<std::string>{"undo"});
}

// Events reach only a stream that is already open, so the test waits for the greeting and for the
// server to count the stream before it posts a drag.
TEST(ServeTestRoutes, DragSendsTheWindowsFileDropEvent) {
    ServeWorld s;
    StreamReader main(s.port, s.main_base() + "events");
    ASSERT_TRUE(main.wait_for(": open"));
    ASSERT_TRUE(eventually([&] { return s.server->open_streams() == 1; }));
    post(s, s.main_base() + "__test/drag",
         R"({"type":"enter","paths":["/tmp/a b","/tmp/ả.jpg"],"x":12,"y":40})");
    post(s, s.main_base() + "__test/drag", R"({"type":"leave"})");
    EXPECT_TRUE(
        main.wait_for("event: file-drop\ndata: "
                      R"({"paths":["/tmp/a b","/tmp/ả.jpg"],"position":{"x":12,"y":40},"type":"enter"})"));
    // A leave sent without paths or a position still carries both, as an empty list and zeros.
    EXPECT_TRUE(main.wait_for(R"(data: {"paths":[],"position":{"x":0,"y":0},"type":"leave"})"));

    auto c = s.client();
    // In turn: an unknown type, no type, paths that is no list, a path that is no string, and a
    // coordinate given as text.
    for (std::string bad : {R"({"type":"hover"})", R"({})", R"({"type":"drop","paths":"/a"})",
                            R"({"type":"drop","paths":[1]})", R"({"type":"over","x":"1"})"})
        EXPECT_EQ(c.Post(s.main_base() + "__test/drag", bad, "application/json")->status, 400) << bad;
}

// Default options leave the test routes out, so each of them answers 404 even to the main label.
TEST(ServeTestRoutes, AbsentUnlessAskedFor) {
    ServeWorld s(app::AssetStore({}), app::ServeOptions{});
    auto c = s.client();
    EXPECT_EQ(c.Post(s.main_base() + "__test/dialog", R"({"answers":[]})", "application/json")->status, 404);
    // Without the queue the page draws its own dialogs.
    auto session = json::parse_value(c.Get(s.main_base() + "session")->body).value();
    EXPECT_EQ(*session.find("dialogs")->as_string(), "page");
    EXPECT_EQ(c.Post(s.main_base() + "__test/window", R"({"label":"item-1"})", "application/json")->status,
              404);
    EXPECT_EQ(c.Get(s.main_base() + "__test/notifications")->status, 404);
    EXPECT_EQ(c.Post(s.main_base() + "__test/drag", R"({"type":"drop"})", "application/json")->status, 404);
    // With the routes on but no menu_event set, the menu route exists and answers 501, which tells
    // a missing handler from a missing route.
    ServeWorld with_routes;
    EXPECT_EQ(with_routes.client()
                  .Post(with_routes.main_base() + "__test/menu/undo", "", "application/json")
                  ->status,
              501);
}
