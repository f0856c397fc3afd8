// The pin and item windows serve mode's page draws: each opens as a panel of the main page (told
// over its event stream, listed for a page that loads), whose page speaks with the session of the
// window's own label and so has that window's rights and no more; it closes as its own close
// button asks, and a lock that comes to hide its picture closes it. The application lock holds
// the routes back.
#include "serve/headless_windows.hpp"
#include "serve_test_support.hpp"

#include "kesta/core/library/locks.hpp"

#include <gtest/gtest.h>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;

namespace {

struct PageWindowServe : ServeWorld {
    PageWindowServe() : ServeWorld(AssetStore({}), test_options(), true) {
        use_headless_windows(w.app, plugin_events);
    }

    std::string token() const { return server->main_session().token; }
    httplib::Headers origin() const { return {{"Origin", fmt::format("http://127.0.0.1:{}", port)}}; }
    // The windows the main page is to draw.
    json::Array windows() {
        auto r = client().Get(main_base() + "windows");
        EXPECT_TRUE(r && r->status == 200);
        if (!r)
            return {};
        auto v = json::parse_value(r->body).value();
        return *v.find("value")->as_array();
    }
    std::string field(const json::Value& v, std::string_view key) {
        const json::Value* f = v.find(key);
        return f && f->as_string() ? *f->as_string() : std::string();
    }
};

std::string error_of(const json::Value& envelope) {
    const json::Value* e = envelope.find("error");
    return e && e->as_string() ? *e->as_string() : std::string();
}

} // namespace

TEST(ServePageWindows, APinIsDrawnByThePageWithItsOwnRightsAndClosesItself) {
    PageWindowServe s;
    const auto id = s.w.item("veil.jpg");
    StreamReader events(s.port, s.main_base() + "events");
    ASSERT_TRUE(events.wait_for(": open"));

    auto pinned = s.ipc(s.token(), "pin_items", fmt::format(R"({{"ids":[{}]}})", id));
    ASSERT_EQ(json::write_value(pinned), R"({"ok":true,"value":1})");
    EXPECT_TRUE(events.wait_for(R"(data: {"label":"pin-1","op":"open","visible":true})")) << events.text();

    auto list = s.windows();
    ASSERT_EQ(list.size(), 1u);
    const json::Value& pin = list[0];
    const std::string base = s.field(pin, "base");
    ASSERT_TRUE(base.starts_with("/s/")) << json::write_value(pin);
    json::Value shown = pin;
    shown.as_object()->erase("base");
    // 540 × 360 in the middle of a 1440 × 900 screen, above the page's other windows, no title bar.
    EXPECT_EQ(json::write_value(shown), R"({"decorated":false,"height":360,"kind":"pin","label":"pin-1",)"
                                        R"("minHeight":90,"minWidth":120,"onTop":true,"resizable":true,)"
                                        R"("title":"veil.jpg","visible":true,"width":540,"x":450,"y":270})");
    auto one = s.client().Get(s.main_base() + "window/pin-1");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->status, 200);
    EXPECT_EQ(s.client().Get(s.main_base() + "window/pin-2")->status, 404);
    // Only the main page learns where the windows' pages are.
    EXPECT_EQ(s.client().Get(base + "windows")->status, 404);

    // The panel's page is the pin window's: its own record and picture, nothing of the library.
    const std::string pin_token = base.substr(3, base.size() - 4);
    auto info = s.ipc(pin_token, "pin_info");
    EXPECT_EQ(
        json::write_value(info),
        R"({"ok":true,"value":{"embedded":false,"height":0,"name":"veil.jpg","orientation":1,"width":0}})");
    auto picture = s.client().Get(base + "scheme/pin/img");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->status, 200);
    EXPECT_EQ(picture->body, "0123456789");
    EXPECT_NE(error_of(s.ipc(pin_token, "list_libraries")), "");
    auto thumb = s.client().Get(base + fmt::format("scheme/thumb/{}?s=256", id));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->status, 403);
    // The page draws its opacity itself: a tab's window takes none.
    EXPECT_EQ(json::write_value(s.ipc(pin_token, "pin_set_opacity", R"({"value":0.5})")),
              R"({"ok":true,"value":false})");

    // Its close button: the window closes in the application, and the page hears it.
    auto closed =
        s.client().Post(base + "page", s.origin(), R"({"type":"window","op":"close"})", "application/json");
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->body, R"({"ok":true,"value":null})");
    EXPECT_TRUE(events.wait_for(R"(data: {"label":"pin-1","op":"close"})")) << events.text();
    EXPECT_TRUE(s.windows().empty());
    EXPECT_TRUE(eventually([&] { return error_of(s.ipc(pin_token, "pin_info")) == "not a pin window"; }));
    // The main page may not close itself that way.
    auto main_close = s.client().Post(s.main_base() + "page", s.origin(), R"({"type":"window","op":"close"})",
                                      "application/json");
    ASSERT_TRUE(main_close);
    EXPECT_NE(main_close->body.find("not allowed"), std::string::npos) << main_close->body;
}

TEST(ServePageWindows, AnItemWindowIsDrawnWithItsTitleBarAndItsOwnSession) {
    PageWindowServe s;
    const auto id = s.w.item("bride.jpg");
    auto opened = s.ipc(s.token(), "open_item_window", fmt::format(R"({{"id":{}}})", id));
    ASSERT_EQ(json::write_value(opened), R"({"ok":true,"value":null})");
    auto list = s.windows();
    ASSERT_EQ(list.size(), 1u);
    const std::string base = s.field(list[0], "base");
    json::Value shown = list[0];
    shown.as_object()->erase("base");
    EXPECT_EQ(json::write_value(shown), R"({"decorated":true,"height":760,"kind":"item","label":"item-1",)"
                                        R"("minHeight":240,"minWidth":320,"onTop":false,"resizable":true,)"
                                        R"("title":"bride.jpg","visible":true,"width":1100})");
    const std::string item_token = base.substr(3, base.size() - 4);
    auto info = s.ipc(item_token, "item_window_info");
    EXPECT_EQ(s.field(*info.find("value"), "name"), "bride.jpg");
    auto preview = s.client().Get(base + fmt::format("scheme/preview/{}?s=8192&v=0", id));
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->status, 200);

    ASSERT_TRUE(
        s.client().Post(base + "page", s.origin(), R"({"type":"window","op":"close"})", "application/json"));
    EXPECT_TRUE(s.windows().empty());
    EXPECT_TRUE(
        eventually([&] { return error_of(s.ipc(item_token, "item_window_info")) == "Cửa sổ không có ảnh"; }));
}

TEST(ServePageWindows, LockNowClosesThePinAndItemWindowOfALockedPicture) {
    PageWindowServe s;
    const auto hidden = s.w.item("private.jpg");
    const auto open = s.w.item("open.jpg");
    s.w.lock_item(hidden);
    ASSERT_TRUE(s.w.lib->locks().set_vfolder_unlocked(50, true));
    StreamReader events(s.port, s.main_base() + "events");
    ASSERT_TRUE(events.wait_for(": open"));
    auto pinned = s.ipc(s.token(), "pin_items", fmt::format(R"({{"ids":[{},{}]}})", hidden, open));
    ASSERT_EQ(json::write_value(pinned), R"({"ok":true,"value":2})");
    for (auto id : {hidden, open})
        ASSERT_EQ(json::write_value(s.ipc(s.token(), "open_item_window", fmt::format(R"({{"id":{}}})", id))),
                  R"({"ok":true,"value":null})");
    const auto before = s.windows();
    ASSERT_EQ(before.size(), 4u);
    ASSERT_EQ(s.field(before[2], "label"), "item-1");
    const std::string base = s.field(before[2], "base");
    const std::string item_token = base.substr(3, base.size() - 4);

    // Only the answer of a call that closed a lock has the browser forget the pictures it keeps.
    auto call = [&](std::string_view command, std::string body) {
        auto r = s.client().Post(s.main_base() + "ipc/" + std::string(command), body, "application/json");
        EXPECT_TRUE(r && r->status == 200);
        return r ? std::pair{r->body, r->get_header_value("Clear-Site-Data")}
                 : std::pair<std::string, std::string>{};
    };
    EXPECT_EQ(call("vfolder_locks", "{}").second, "");
    EXPECT_EQ(call("vfolder_lock_now", R"({"id":50})"),
              (std::pair<std::string, std::string>{R"({"ok":true,"value":null})", R"("cache")"}));
    EXPECT_TRUE(events.wait_for(R"(data: {"label":"pin-1","op":"close"})")) << events.text();
    EXPECT_TRUE(events.wait_for(R"(data: {"label":"item-1","op":"close"})")) << events.text();
    // A page that loads now draws the other picture's windows only, and the closed item window's
    // own page has no item to show.
    std::vector<std::string> left;
    for (const auto& w : s.windows())
        left.push_back(s.field(w, "label") + " " + s.field(w, "title"));
    EXPECT_EQ(left, (std::vector<std::string>{"pin-2 open.jpg", "item-2 open.jpg"}));
    EXPECT_EQ(s.client().Get(s.main_base() + "window/item-1")->status, 404);
    EXPECT_EQ(error_of(s.ipc(item_token, "item_window_info")), "Cửa sổ không có ảnh");
}

// While the application is locked a page learns nothing of the windows it would draw, not even
// the file name in a title; the unlock gives them back.
TEST(ServePageWindows, TheAppLockHoldsBackTheWindowRoutes) {
    PageWindowServe s;
    const auto id = s.w.item("shot_1.jpg");
    ASSERT_EQ(json::write_value(s.ipc(s.token(), "pin_items", fmt::format(R"({{"ids":[{}]}})", id))),
              R"({"ok":true,"value":1})");
    write_file(s.w.dir / "app-lock.json", R"({"hash":"$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$aGFzaGhhc2g"})");
    auto lock = AppLock::load(s.w.dir / "app-lock.json");
    ASSERT_TRUE(lock->is_locked());
    s.w.app.manage(lock);
    for (const std::string route : {"windows", "window/pin-1"}) {
        SCOPED_TRACE(route);
        auto r = s.client().Get(s.main_base() + route);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 423);
        EXPECT_EQ(r->body.find("shot_1"), std::string::npos) << r->body;
    }
    lock->set_locked(false);
    EXPECT_EQ(s.windows().size(), 1u);
    EXPECT_EQ(s.client().Get(s.main_base() + "window/pin-1")->status, 200);
}
