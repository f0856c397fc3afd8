// The plug-in web view's command channel on an X server of its own (ctest PluginChannel runs this
// suite under scripts/with-xvfb): a view with its own content manager and the "kplugin" channel of
// "plugin:demo_frames", its page at kplugin://demo.frames/, reaching plugin_call and nothing else.
#include "families_support.hpp"
#include "gtk/plugin_channel.hpp"
#include "gtk_test_support.hpp"

#include "library_commands_support.hpp"
#include "plugins/feature.hpp"
#include "plugins/host.hpp"
#include "web-host/features.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace plugin_channel_test {

using kesta::app::testing::eval_in;
using kesta::app::testing::pump_until;

using namespace kesta;
using namespace kesta::app;

// The test thread's GLib context as the channel's loop: answers from the pool arrive through it.
class GlibLoop final : public MainLoop {
public:
    bool post(Task task) override {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                (*static_cast<Task*>(p))();
                return G_SOURCE_REMOVE;
            },
            new Task(std::move(task)), [](gpointer p) { delete static_cast<Task*>(p); });
        return true;
    }
    int run(Task) override { return 0; }
    void quit(int) override {}
    bool is_loop_thread() const override { return std::this_thread::get_id() == thread_; }

private:
    std::thread::id thread_ = std::this_thread::get_id();
};

class PluginChannel : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
            GTEST_SKIP() << "no display";
        gtk_init(nullptr, nullptr);
        auto composed = register_command_families(road_.router, road_.app);
        ASSERT_TRUE(composed);
        FeatureSet& features = **composed;
        const auto folder = road_.state->data_dir / "plugins" / "demo.frames";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "index.html") << "<p>hi</p>";
        std::ofstream(folder / "zelvik-plugin.json")
            << R"({"manifestVersion":1,"id":"demo.frames","name":"Frames","version":"1.0.0",)"
               R"("permissions":["items.read","files.read"],"network":[],"window":{"entry":"index.html"}})";
        ASSERT_TRUE(features.plugins->open(road_.state->data_dir));
        ASSERT_TRUE(features.plugins->plugin_host()->registry().set_granted("demo.frames", true));
        item_ = road_.library.add_item();

        ctx_ = webkit_web_context_new_ephemeral();
        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        web_ = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx_, "user-content-manager", ucm, nullptr));
        g_object_ref_sink(web_);
        gtk::install_plugin_channel(ucm, web_, "plugin:demo_frames", "plugin:demo_frames", road_.router,
                                    loop_);
        g_object_unref(ucm);
        window_ = gtk_offscreen_window_new();
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_));
        gtk_widget_show_all(window_);
    }
    void TearDown() override {
        if (window_)
            gtk_widget_destroy(window_);
        if (web_)
            g_object_unref(web_);
        if (ctx_)
            g_object_unref(ctx_);
        for (int i = 0; i < 100; ++i)
            g_main_context_iteration(nullptr, FALSE);
    }

    void load(const char* base) {
        webkit_web_view_load_html(web_, "<!doctype html><p>plug-in</p>", base);
        ASSERT_TRUE(pump_until([&] {
            const char* uri = webkit_web_view_get_uri(web_);
            return !webkit_web_view_is_loading(web_) && uri && std::string_view(uri) == base;
        }));
    }
    // Posts the message and answers what its promise settled with, described by `describe`.
    std::string
    post(const std::string& message,
         const std::string& describe =
             "v.ok + ' ' + (v.ok || typeof v.error === 'string' ? JSON.stringify(v.ok ? v.value : v.error) : "
             "v.error.code + ': ' + v.error.message)") {
        const auto started = eval_in(web_, fmt::format("window.__r = undefined;"
                                                       "window.webkit.messageHandlers.kplugin.postMessage({})"
                                                       ".then(v => {{ window.__r = {}; }},"
                                                       " e => {{ window.__r = 'rejected ' + e; }}); 'posted'",
                                                       message, describe));
        EXPECT_EQ(started, std::optional<std::string>("posted"));
        std::optional<std::string> r;
        EXPECT_TRUE(pump_until([&] {
            r = eval_in(web_, "window.__r === undefined ? '' : String(window.__r)");
            return r && !r->empty();
        }));
        return r.value_or("");
    }

    GlibLoop loop_;
    app::testing::Road road_;
    std::int64_t item_ = 0;
    WebKitWebContext* ctx_ = nullptr;
    WebKitWebView* web_ = nullptr;
    GtkWidget* window_ = nullptr;
};

TEST_F(PluginChannel, ReachesPluginCallOnlyAndOnlyFromItsOwnOrigin) {
    load("kplugin://demo.frames/index.html");
    const std::string info = post(R"({method: "app.info", args: []})");
    EXPECT_TRUE(info.starts_with(R"(true {")")) << info;

    // The error object reaches the page inside the envelope.
    EXPECT_EQ(post(R"({method: "files.read", args: [1, "0", 5]})"),
              "false invalid: files.read(id, offset, length)");
    // The page cannot speak as another view: a label in the message is not read.
    EXPECT_EQ(post(R"({method: "storage.get", args: ["k"], label: "main", webview: "main"})"), "true null");
    EXPECT_EQ(eval_in(web_, "typeof window.webkit.messageHandlers.kesta"),
              std::optional<std::string>("undefined"));
    EXPECT_EQ(post("5"), R"(false "bad message")");

    // A page that left its plug-in's origin is a foreign caller.
    load("kplugin://other.tool/index.html");
    const std::string foreign = post(R"({method: "app.info", args: []})");
    EXPECT_TRUE(foreign.starts_with(R"(false "Command plugin_call not allowed by ACL")")) << foreign;
}

// Bytes come as base64 in the envelope's "bytes": an ArrayBuffer handed to the reply reaches the
// page as an empty object.
TEST_F(PluginChannel, BytesComeAsBase64InTheEnvelope) {
    load("kplugin://demo.frames/index.html");
    const std::string got = post(fmt::format(R"({{method: "files.read", args: [{}, 0, 5]}})", item_),
                                 "v.ok + ' ' + typeof v.bytes + ' ' + atob(v.bytes).length");
    EXPECT_EQ(got, "true string 5");
}

} // namespace plugin_channel_test
