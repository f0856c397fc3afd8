// The Pinterest window on an X server of its own (ctest PinterestWindowGtk runs this suite under
// scripts/with-xvfb): one window with the side panel and the page side by side, the layout after
// a resize, the page script out of the page's own world, and the page's private store.
#include "gtk/shell_impl.hpp"
#include "gtk_test_support.hpp"
#include "kesta/base/temp_dir.hpp"
#include "pinterest/page.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

using namespace kesta;
using namespace kesta::app;
namespace fs = std::filesystem;

namespace {

using kesta::app::testing::eval_in;
using kesta::app::testing::pump_until;

GtkAllocation allocation_of(WebKitWebView* web) {
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(web), &a);
    return a;
}

class PinterestWindowGtk : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
            GTEST_SKIP() << "no display";
        gtk_init(nullptr, nullptr);
        // A fresh folder each test: the web process may still be writing the last test's store.
        dir_.emplace("pinterest-gtk");
        data_ = dir_->path();
        // The interface's context keeps its data under the data folder: a temporary one.
        ::setenv("XDG_DATA_HOME", (data_ / "xdg-data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (data_ / "xdg-cache").c_str(), 1);
        shell_ = std::make_unique<gtk::Shell>();
        ASSERT_TRUE(g_application_register(G_APPLICATION(shell_->gapp), nullptr, nullptr));
        shell_->init_web_context();
        shell_->pinterest_data_dir = data_;
        site_ = {"https://www.pinterest.test/", "i.pinimg.test", "zv-bridge.test", {}, {"pinterest.test"}};
        site_.store_id[0] = 0x5a;
    }
    void TearDown() override {
        if (!shell_)
            return;
        if (auto it = shell_->views.find("pinterest"); it != shell_->views.end())
            gtk_widget_destroy(it->second->window);
        // The view is let go of on a later turn of the loop.
        for (int i = 0; i < 100; ++i)
            g_main_context_iteration(nullptr, FALSE);
    }

    gtk::View& window() { return *shell_->views.at("pinterest"); }

    std::optional<kesta::TempDir> dir_;
    fs::path data_;
    std::unique_ptr<gtk::Shell> shell_;
    pinterest::Site site_;
    const WebLabels labels_{"Pinterest", "Save",   "Saving", "Saved", "Saved!",
                            "Dup",       "Failed", "Busy",   "Open",  std::nullopt};
};

} // namespace

TEST_F(PinterestWindowGtk, OneWindowWithTheSidePanelBesideThePage) {
    auto r = shell_->build_pinterest_window("Pinterest", labels_, site_);
    ASSERT_TRUE(r) << r.error();
    gtk::View& v = window();
    ASSERT_TRUE(v.pinterest && v.pinterest->web);
    EXPECT_EQ(shell_->web_of("pinterest-side"), v.web);
    EXPECT_EQ(shell_->web_of("pinterest-web"), v.pinterest->web);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(v.window)), "Pinterest");
    ASSERT_TRUE(pump_until([&] { return allocation_of(v.pinterest->web).width > 1; }));
    const GtkAllocation side = allocation_of(v.web), page = allocation_of(v.pinterest->web);
    EXPECT_EQ(side.x, 0);
    EXPECT_EQ(side.width, 248);
    EXPECT_EQ(page.x, 248);
    EXPECT_EQ(page.width, gtk_widget_get_allocated_width(v.pinterest->layout) - 248);
    EXPECT_EQ(page.height, side.height);

    // A second opening finds the window there: the command brings it forward instead.
    EXPECT_FALSE(shell_->build_pinterest_window("Pinterest", labels_, site_));
    EXPECT_EQ(shell_->views.size(), 1u);
    EXPECT_EQ(shell_->focused_single_view_window(), std::nullopt);

    // The layout follows a resize: at the smallest width the side keeps 248, the page the rest.
    gtk_window_resize(GTK_WINDOW(v.window), 760, 480);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_allocated_width(v.pinterest->layout) == 760; }));
    ASSERT_TRUE(pump_until([&] { return allocation_of(v.pinterest->web).width == 512; }));
    EXPECT_EQ(allocation_of(v.web).width, 248);
    EXPECT_EQ(allocation_of(v.pinterest->web).x, 248);

    // The own store's folder, private.
    struct stat st{};
    ASSERT_EQ(::stat(pinterest::store_folder(data_, site_).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(v.pinterest->own_ctx.get(), nullptr);
}

TEST_F(PinterestWindowGtk, ThePageScriptLivesInAWorldOfItsOwn) {
    ASSERT_TRUE(shell_->build_pinterest_window("Pinterest", labels_, site_));
    WebKitWebView* page = window().pinterest->web;
    // A page of the site, without a network: the document is given, its address is the site's.
    bool loaded = false;
    pump_until([&] { return !webkit_web_view_is_loading(page); });
    g_signal_connect(page, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                         if (e == WEBKIT_LOAD_FINISHED)
                             *static_cast<bool*>(p) = true;
                     }),
                     &loaded);
    webkit_web_view_load_html(page, "<html><body><p>pins</p></body></html>", "https://www.pinterest.test/");
    const bool finished = pump_until([&] { return loaded; });
    ASSERT_TRUE(finished) << (webkit_web_view_get_uri(page) ? webkit_web_view_get_uri(page) : "no uri")
                          << " loading " << webkit_web_view_is_loading(page);
    g_signal_handlers_disconnect_by_data(page, &loaded);

    // Plain http and the bridge host are refused: the page stays where it is.
    for (const char* away : {"http://www.pinterest.test/next", "https://zv-bridge.test/save?t=&n=1"}) {
        eval_in(page, fmt::format("location.href = '{}'; 1", away).c_str(), nullptr);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        pump_until([&] { return std::chrono::steady_clock::now() > until; });
        EXPECT_STREQ(webkit_web_view_get_uri(page), "https://www.pinterest.test/") << away;
    }

    const std::string world(pinterest::kScriptWorld);
    EXPECT_EQ(eval_in(page, "typeof window.__zvPinDone", world.c_str()), "function");
    EXPECT_EQ(eval_in(page, "String(window.__zvPinInit)", world.c_str()), "true");
    // The site's own scripts see neither the answer function nor the script's state.
    EXPECT_EQ(eval_in(page, "typeof window.__zvPinDone", nullptr), "undefined");
    EXPECT_EQ(eval_in(page, "typeof window.__zvPinInit", nullptr), "undefined");
    EXPECT_EQ(eval_in(page, "document.documentElement.innerHTML.indexOf('__ZV_')", nullptr), "-1");
    // The document it shares with the page holds the bar's host, but not the bar.
    EXPECT_EQ(eval_in(page,
                      "const kids = Array.from(document.documentElement.children);"
                      "String(kids.some(e => e.tagName === 'DIV') && kids.every(e => e.shadowRoot === null))",
                      nullptr),
              "true");
}

TEST_F(PinterestWindowGtk, AStoreThatCannotBeMadeFallsBackToTheShared) {
    // A file where the store's folder goes.
    {
        std::ofstream(data_ / "pinterest-web") << "x";
    }
    ASSERT_TRUE(shell_->build_pinterest_window("Pinterest", labels_, site_));
    EXPECT_EQ(window().pinterest->own_ctx.get(), nullptr);
    EXPECT_EQ(webkit_web_view_get_context(window().pinterest->web), shell_->web_ctx);
}

namespace {

// Called the way a command's job calls the services: from another thread, which waits while the
// loop (this thread) runs the step.
Result<void, std::string> from_job(const std::function<Result<void, std::string>()>& step) {
    std::optional<Result<void, std::string>> out;
    std::atomic<bool> done{false};
    {
        std::jthread job([&] {
            out = step();
            done = true;
        });
        EXPECT_TRUE(pump_until([&] { return done.load(); }));
    }
    return out.value_or(fail(std::string("no answer")));
}

} // namespace

TEST_F(PinterestWindowGtk, ThePageLoadsAnAddressAndTheWindowKeepsAbove) {
    ASSERT_TRUE(shell_->build_pinterest_window("Pinterest", labels_, site_));
    WebKitWebView* page = window().pinterest->web;
    auto r =
        from_job([&] { return shell_->load_address("pinterest-web", "https://www.pinterest.test/ideas/"); });
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(pump_until([&] {
        const char* uri = webkit_web_view_get_uri(page);
        return uri && std::string_view(uri) == "https://www.pinterest.test/ideas/";
    }));
    EXPECT_TRUE(from_job([&] { return shell_->set_keep_above("pinterest", true); }));
    EXPECT_TRUE(from_job([&] { return shell_->set_keep_above("pinterest", false); }));
    EXPECT_EQ(from_job([&] {
                  return shell_->load_address("pinterest-nowhere", "https://www.pinterest.test/");
              }).error(),
              "window not found");
    EXPECT_EQ(from_job([&] { return shell_->set_keep_above("pinterest-web", true); }).error(),
              "window not found");
}
