// The menu bar the page draws in serve mode: the main page's session carries the same table the
// GTK menu is built from, and POST menu fires a custom item as the window's menu does; an id the
// menu has not, or another page, is refused.
#include "library/applock.hpp"
#include "road/menu_table.hpp"
#include "serve_test_support.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace app = kesta::app;
namespace json = kesta::json;
using namespace kesta::app::testing;

TEST(ServeMenu, SessionCarriesTheMenuBarAndItemsFireAsInTheWindow) {
    std::mutex mu;
    std::vector<std::string> fired;
    auto options = test_options();
    options.menu_event = [&](app::App&, std::string_view id) {
        std::lock_guard lk(mu);
        fired.emplace_back(id);
    };
    ServeWorld s(app::AssetStore({}), options);
    auto c = s.client();
    auto session = json::parse_value(c.Get(s.main_base() + "session")->body).value();
    const json::Value* menu = session.find("menu");
    ASSERT_TRUE(menu && menu->as_array());
    EXPECT_EQ(*menu, json::to_value(app::menu::page_menu_bar()).value());
    // File holds Import from Card… with its key; the roles Linux has no counterpart for are gone.
    const json::Value& file = (*menu->as_array())[1];
    EXPECT_EQ(*file.find("en")->as_string(), "File");
    const json::Value& import = (*file.find("entries")->as_array())[0];
    EXPECT_EQ(*import.find("id")->as_string(), "ingest_open");
    EXPECT_EQ(*import.find("en")->as_string(), "Import from Card…");
    EXPECT_EQ(*import.find("vi")->as_string(), "Chép thẻ…");
    EXPECT_EQ(*import.find("accel")->as_string(), "CmdOrCtrl+Shift+I");
    EXPECT_EQ(json::write_value(*menu).find("\"services\""), std::string::npos);

    const httplib::Headers origin{{"Origin", fmt::format("http://127.0.0.1:{}", s.port)}};
    auto post = [&](const std::string& token, std::string body) {
        auto r = c.Post(s.base(token) + "menu", origin, body, "application/json");
        return r ? r->status : -1;
    };
    const std::string main = s.server->main_session().token;
    EXPECT_EQ(post(main, R"({"role":"custom","id":"ingest_open"})"), 200);
    EXPECT_EQ(post(main, R"({"role":"custom","id":"app_lock_now"})"), 200);
    EXPECT_EQ(post(main, R"({"role":"custom","id":"no_such_item"})"), 400);
    EXPECT_EQ(post(main, R"({"role":"minimize"})"), 400);
    EXPECT_EQ(post(main, R"({"id":"ingest_open"})"), 400);
    // Only the main page has the menu bar.
    EXPECT_EQ(post(s.open_label("item-1"), R"({"role":"custom","id":"ingest_open"})"), 404);
    std::lock_guard lk(mu);
    EXPECT_EQ(fired, (std::vector<std::string>{"ingest_open", "app_lock_now"}));
}

// While the application is locked, neither the page's menu bar nor the test route runs an item and
// the choosers list no folder: both answer 423 until the unlock. Lock Now still locks.
TEST(ServeMenu, TheAppLockHoldsBackTheMenuAndTheListing) {
    std::mutex mu;
    std::vector<std::string> fired;
    auto options = test_options();
    options.test_routes = true;
    options.menu_event = [&](app::App&, std::string_view id) {
        std::lock_guard lk(mu);
        fired.emplace_back(id);
    };
    ServeWorld s(app::AssetStore({}), options);
    s.w.open();
    write_file(s.w.dir / "app-lock.json", R"({"hash":"$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$aGFzaGhhc2g"})");
    auto lock = app::AppLock::load(s.w.dir / "app-lock.json");
    ASSERT_TRUE(lock->is_locked());
    s.w.app.manage(lock);
    auto c = s.client();
    const httplib::Headers origin{{"Origin", fmt::format("http://127.0.0.1:{}", s.port)}};
    const std::string main = s.main_base();
    auto status = [](const httplib::Result& r) { return r ? r->status : -1; };
    auto pick = [&](std::string_view id) {
        return status(c.Post(main + "menu", origin, fmt::format(R"({{"role":"custom","id":"{}"}})", id),
                             "application/json"));
    };

    EXPECT_EQ(pick("ingest_open"), 423);
    EXPECT_EQ(pick("help_logs"), 423);
    EXPECT_EQ(status(c.Post(main + "__test/menu/view_sidebar", origin, "{}", "application/json")), 423);
    EXPECT_EQ(status(c.Get(main + "browse", origin)), 423);
    EXPECT_EQ(status(c.Get(main + "browse?path=%2F", origin)), 423);
    EXPECT_EQ(pick("app_lock_now"), 200);
    {
        std::lock_guard lk(mu);
        EXPECT_EQ(fired, (std::vector<std::string>{"app_lock_now"}));
    }

    lock->set_locked(false);
    EXPECT_EQ(pick("ingest_open"), 200);
    EXPECT_EQ(status(c.Get(main + "browse", origin)), 200);
}
