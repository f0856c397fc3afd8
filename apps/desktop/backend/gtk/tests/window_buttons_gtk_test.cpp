// The bar of a window's own buttons over its page, on an X server of its own (ctest
// WindowButtonsGtk runs this suite under scripts/with-xvfb): the page starts knowing the side and
// the room of the bar, and when GTK's decoration layout changes the bar moves to its new side and
// the page hears of it, in the page that is there and in the next one it loads.
#include "families_support.hpp"
#include "gtk/shell_impl.hpp"
#include "gtk_test_support.hpp"
#include "library_commands_support.hpp"

#include "kesta/base/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace window_buttons_test {

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::eval_in;
using kesta::app::testing::pump_until;

class WindowButtonsGtk : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
            GTEST_SKIP() << "no display";
        gtk_init(nullptr, nullptr);
        dir_.emplace("window-buttons");
        ::setenv("XDG_DATA_HOME", (dir_->path() / "xdg-data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (dir_->path() / "xdg-cache").c_str(), 1);
        g_object_set(gtk_settings_get_default(), "gtk-decoration-layout", "menu:minimize,maximize,close",
                     nullptr);
        shell_ = std::make_shared<gtk::Shell>();
        shell_->loop->adopt_current_thread();
        ASSERT_TRUE(g_application_register(G_APPLICATION(shell_->gapp), nullptr, nullptr));
        shell_->init_web_context();
        road_.emplace(true, true, shell_);
        ASSERT_TRUE(register_command_families(road_->router, road_->app));
        road_->app.manage(std::static_pointer_cast<WindowHost>(shell_));
        ASSERT_TRUE(shell_->start_transport(road_->app));
    }
    void TearDown() override {
        if (!shell_)
            return;
        std::vector<GtkWidget*> windows;
        for (auto& [label, v] : shell_->views)
            windows.push_back(v->window);
        for (GtkWidget* w : windows)
            gtk_widget_destroy(w);
        for (int i = 0; i < 100; ++i)
            g_main_context_iteration(nullptr, FALSE);
        (void)shell_->stop_transport(std::chrono::steady_clock::now() + std::chrono::seconds(10));
        road_.reset();
    }
    // What the page's configuration holds, as text ("" while the page has none).
    std::string told(WebKitWebView* web) {
        return eval_in(web, "(function(k){return k ? k.windowButtons + ' ' + k.windowButtonsWidth + 'x' + "
                            "k.windowButtonsHeight : ''})(window.__KESTA__)")
            .value_or("");
    }
    bool becomes(WebKitWebView* web, const std::string& want) {
        return pump_until([&] { return told(web) == want; }, std::chrono::seconds(20));
    }
    std::string room_text(const gtk::View& v) const {
        return std::string(v.room.side) + " " + std::to_string(v.room.width) + "x" +
               std::to_string(v.room.height);
    }

    std::optional<TempDir> dir_;
    std::shared_ptr<gtk::Shell> shell_;
    std::optional<app::testing::Road> road_;
};

TEST_F(WindowButtonsGtk, TheBarFollowsTheDecorationLayoutAndThePageHearsIt) {
    shell_->create_window(WindowSpec{"item-1", "Bride", 800, 600, std::nullopt, std::nullopt}, false);
    gtk::View& v = *shell_->views.at("item-1");
    ASSERT_NE(v.buttons, nullptr);
    // Laid out, the bar's own size is what the page holds.
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_allocated_width(v.buttons) > 1; }));
    const int width = gtk_widget_get_allocated_width(v.buttons);
    const int height = gtk_widget_get_allocated_height(v.buttons);
    EXPECT_EQ(gtk_widget_get_halign(v.buttons), GTK_ALIGN_END);
    const std::string right = "right " + std::to_string(width) + "x" + std::to_string(height);
    EXPECT_TRUE(becomes(v.web, right)) << told(v.web);

    // The page listens as the interface's transport does.
    ASSERT_TRUE(eval_in(v.web, "(function(k){var e=k.emit;window.heard=0;k.emit=function(n,p){"
                               "if(n==='window-buttons')window.heard++;return e&&e(n,p);};return 1;})"
                               "(window.__KESTA__)"));
    g_object_set(gtk_settings_get_default(), "gtk-decoration-layout", "close,minimize,maximize:", nullptr);
    EXPECT_EQ(gtk_widget_get_halign(v.buttons), GTK_ALIGN_START);
    ASSERT_TRUE(pump_until([&] { return v.room.side == "left"; })) << room_text(v);
    EXPECT_TRUE(becomes(v.web, room_text(v))) << told(v.web);
    EXPECT_TRUE(pump_until([&] { return eval_in(v.web, "String(window.heard > 0)") == "true"; }));

    // The next page of the window starts with it.
    webkit_web_view_reload(v.web);
    ASSERT_TRUE(pump_until([&] { return eval_in(v.web, "String(window.heard)") == "undefined"; }));
    EXPECT_TRUE(becomes(v.web, room_text(v))) << told(v.web);

    // A page zoomed to 200 % gets half the room in its own pixels.
    const gtk::WindowButtonsRoom plain = v.room;
    CallContext caller{"item-1", "item-1", true};
    ASSERT_TRUE(shell_->set_zoom(caller, 2.0));
    EXPECT_EQ(v.room.width, (plain.width + 1) / 2);
    g_object_set(gtk_settings_get_default(), "gtk-decoration-layout", "menu:minimize,maximize,close",
                 nullptr);
}

} // namespace window_buttons_test
