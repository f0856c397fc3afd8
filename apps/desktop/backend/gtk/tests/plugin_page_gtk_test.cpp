// Real plug-in pages on an X server of their own (ctest PluginPage runs this suite under
// scripts/with-xvfb): windows, a service and an inspector view built by the shell, with their
// scripts, policy, engine settings and handlers, as a page sees them.
#include "families_support.hpp"
#include "gtk/shell_impl.hpp"
#include "gtk_test_support.hpp"
#include "library_commands_support.hpp"

#include "commands/applock_commands.hpp"
#include "library/applock.hpp"
#include "plugins/events.hpp"
#include "plugins/feature.hpp"
#include "plugins/host.hpp"
#include "road/commands_table.hpp"
#include "web-host/features.hpp"

#include "kesta/base/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace plugin_page_test {

using namespace kesta;
using namespace kesta::app;
namespace fs = std::filesystem;
using kesta::app::testing::eval_in;
using kesta::app::testing::pump_until;

// Every page records what it sees in window globals the test reads back.
constexpr std::string_view kPageScript = R"(
window.fileRan = true;
window.events = [];
kesta.on("echo", function (p) { window.lastEcho = JSON.stringify(p); kesta.storage.set("echo", p); });
kesta.on("multi", function () { throw new Error("first handler"); });
kesta.on("multi", function (p) { window.secondRan = p; });
kesta.on("selectionChanged", function (p) { window.events.push("selectionChanged " + JSON.stringify(p)); });
kesta.on("inspectorItem", function (p) { window.events.push("inspectorItem " + JSON.stringify(p)); });
)";

void write(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

void put(const fs::path& data, const std::string& id, const std::string& permissions,
         const std::string& rest) {
    const fs::path folder = data / "plugins" / id;
    write(folder / "index.html", "<!doctype html><html><head><script>window.inlineRan = true;</script>"
                                 "<script src=\"page.js\"></script></head><body><p>page</p></body></html>");
    write(folder / "insp.html", "<!doctype html><html><head><script src=\"page.js\"></script></head>"
                                "<body><p>inspector</p></body></html>");
    write(folder / "page.js", kPageScript);
    write(folder / "svc.html", "<!doctype html><script src=\"svc.js\"></script>");
    write(folder / "svc.js", "kesta.storage.set('started', 'yes');");
    write(
        folder / "zelvik-plugin.json",
        fmt::format(R"({{"manifestVersion":1,"id":"{}","name":"{}","version":"1.0.0","permissions":{},{}}})",
                    id, id, permissions, rest));
}

class PluginPage : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
            GTEST_SKIP() << "no display";
        gtk_init(nullptr, nullptr);
        // A fresh folder each test: the web process may still be writing the last test's store.
        dir_.emplace("plugin-page");
        ::setenv("XDG_DATA_HOME", (dir_->path() / "xdg-data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (dir_->path() / "xdg-cache").c_str(), 1);
        shell_ = std::make_shared<gtk::Shell>();
        // Queued shell work runs as the test turns the context; a queued task must not queue itself again.
        shell_->loop->adopt_current_thread();
        ASSERT_TRUE(g_application_register(G_APPLICATION(shell_->gapp), nullptr, nullptr));
        shell_->init_web_context();
        road_.emplace(true, true, shell_);
        App& app = road_->app;
        auto composed = register_command_families(road_->router, app);
        ASSERT_TRUE(composed);
        features_ = *composed;
        const fs::path data = road_->state->data_dir;
        const std::string inspector = R"("inspector":{"entry":"insp.html","extensions":["jpg"]})";
        put(data, "demo.frames", R"(["items.read","files.read"])",
            R"("window":{"entry":"index.html"},)" + inspector);
        put(data, "demo.plain", "[]", R"("window":{"entry":"index.html"})");
        put(data, "demo.net", R"(["network"])",
            R"("network":["https://api.example.com"],"window":{"entry":"index.html"})");
        put(data, "demo.svc", "[]", R"("window":{"entry":"svc.html","service":true})");
        auto registry = features_->plugins->open(data);
        ASSERT_TRUE(registry);
        host_ = features_->plugins->plugin_host();
        for (const char* id : {"demo.frames", "demo.plain", "demo.net", "demo.svc"})
            ASSERT_TRUE(host_->registry().set_granted(id, true));
        app.manage(std::static_pointer_cast<WindowHost>(shell_));
        ASSERT_TRUE(shell_->start_transport(app));
        make_main();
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

    // A stand-in main window: a blank web view in the overlay that inspector views join.
    void make_main() {
        auto v = std::make_unique<gtk::View>();
        v->shell = shell_.get();
        v->label = v->web_label = "main";
        v->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(v->window), 800, 600);
        v->web = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(shell_->web_ctx));
        GtkWidget* overlay = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(v->web));
        gtk_container_add(GTK_CONTAINER(v->window), overlay);
        gtk_widget_show_all(v->window);
        shell_->track_window(*v);
        shell_->views.emplace("main", std::move(v));
    }

    // The command from the main window, pumping the loop until its answer.
    Reply call(std::string_view name, std::string_view args) {
        auto parsed = json::from_json<json::Value>(args);
        EXPECT_TRUE(parsed) << args;
        auto got = std::make_shared<std::optional<Reply>>();
        road_->router.call(CallContext{"main", "main", true}, name,
                           parsed ? std::move(*parsed) : json::Value(),
                           Responder([got](Reply r) { *got = std::move(r); }));
        EXPECT_TRUE(pump_until([&] { return got->has_value(); })) << name;
        return got->value_or(Reply{false, json::Value("no answer")});
    }
    // Runs `fn` off the loop thread (the shell waits for its loop there), pumping until it ends.
    template <class F>
    void off_loop(F fn) {
        auto done = std::async(std::launch::async, std::move(fn));
        ASSERT_TRUE(
            pump_until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        done.get();
    }
    // The page of `label` once its own script ran.
    WebKitWebView* loaded(const std::string& label) {
        WebKitWebView* web = nullptr;
        const bool ran = pump_until(
            [&] {
                web = shell_->web_of(label);
                return web && eval_in(web, "String(window.fileRan)") == std::optional<std::string>("true");
            },
            std::chrono::seconds(15));
        EXPECT_TRUE(ran) << label << " at "
                         << (web && webkit_web_view_get_uri(web) ? webkit_web_view_get_uri(web) : "nowhere")
                         << ": "
                         << (web ? js(web, "typeof kesta + ' ' + document.documentElement.outerHTML") : "");
        return web;
    }
    // The script's value as text, or "<threw> " and the engine's message.
    std::string js(WebKitWebView* web, const std::string& script) {
        auto got = kesta::app::testing::evaluate(web, script);
        return got.value ? *got.value : "<threw> " + got.error;
    }
    // Waits until the script's value is `want`, then answers the last value seen.
    std::string await_value(WebKitWebView* web, const std::string& script, const std::string& want) {
        std::string got;
        pump_until(
            [&] {
                got = js(web, script);
                return got == want;
            },
            std::chrono::seconds(10));
        return got;
    }
    // What the plug-in keeps under `key` through kesta.storage.
    std::optional<json::Value> stored(std::string_view id, std::string_view key) {
        auto v = host_->registry().storage(id).get(key);
        return v ? *v : std::nullopt;
    }
    void settle(std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        pump_until([&] { return std::chrono::steady_clock::now() > until; });
    }

    std::optional<TempDir> dir_;
    std::shared_ptr<gtk::Shell> shell_;
    std::optional<app::testing::Road> road_;
    std::shared_ptr<plugins::PluginHost> host_;
    FeatureSet* features_ = nullptr;
};

TEST_F(PluginPage, TheWindowKeepsItsPageInsideThePlugin) {
    ASSERT_TRUE(call(command_names::run_plugin, R"({"id":"demo.frames"})").ok);
    WebKitWebView* web = loaded("plugin:demo_frames");
    ASSERT_TRUE(web);
    // The header policy holds on a custom-scheme answer: the page's inline script never ran.
    EXPECT_EQ(js(web, "String(window.inlineRan)"), "undefined");
    EXPECT_EQ(
        js(web, "try { document.createElement('iframe'); 'made' } catch (e) { e.name + ': ' + e.message }"),
        "NotSupportedError: frames are not allowed in plugins");
    EXPECT_EQ(js(web, "try { document.createElementNS('http://www.w3.org/1999/xhtml', 'x:EMBED'); 'made' }"
                      " catch (e) { e.message }"),
              "frames are not allowed in plugins");
    // Markup from a string meets the page policy's Trusted Types: a frame in it is never parsed.
    EXPECT_EQ(js(web, "try { document.body.insertAdjacentHTML('beforeend', '<div><iframe "
                      "src=\"about:blank\"></iframe></div>'); 'inserted' } catch (e) { e.message }"),
              "frames are not allowed in plugins");
    EXPECT_EQ(js(web, "document.body.insertAdjacentHTML('beforeend', '<p id=\"kept\">x</p>'); "
                      "document.getElementById('kept').textContent"),
              "x");
    EXPECT_EQ(js(web, "String(document.querySelectorAll('iframe').length)"), "0");
    // A library's own policy still shapes its markup; a frame in it is refused all the same.
    EXPECT_EQ(js(web,
                 "var p = trustedTypes.createPolicy('lit-html', {createHTML: s => s});"
                 "var d = document.createElement('div'); d.innerHTML = p.createHTML('<b>x</b>');"
                 "try { p.createHTML('<iframe>'); d.innerHTML } catch (e) { d.innerHTML + ' ' + e.message }"),
              "<b>x</b> frames are not allowed in plugins");
    EXPECT_EQ(js(web, "Object.keys(kesta.storage).join()"), "get,set,remove,keys");
    EXPECT_EQ(js(web, "typeof kesta.window.show"), "function");
    EXPECT_EQ(js(web, "String(Object.isFrozen(kesta) && Object.isFrozen(kesta.items))"), "true");
    EXPECT_EQ(js(web, "typeof RTCPeerConnection"), "undefined");
    js(web, "window.media = 'waiting'; (navigator.mediaDevices ? navigator.mediaDevices.getUserMedia({video: "
            "true})"
            " : Promise.reject(new Error('none'))).then(() => { window.media = 'granted'; },"
            " () => { window.media = 'refused'; }); 1");
    EXPECT_EQ(await_value(web, "String(window.media)", "refused"), "refused");

    const std::string home = webkit_web_view_get_uri(web);
    EXPECT_EQ(home, "kplugin://demo.frames/index.html");
    const std::size_t windows = shell_->views.size();
    for (const char* away : {"https://example.invalid/", "kplugin://demo.plain/index.html"}) {
        js(web, fmt::format("location.href = '{}'; 1", away));
        settle(std::chrono::milliseconds(300));
        EXPECT_EQ(webkit_web_view_get_uri(web), home) << away;
    }
    EXPECT_EQ(js(web, "String(window.open('kplugin://demo.frames/index.html'))"), "null");
    settle(std::chrono::milliseconds(200));
    EXPECT_EQ(shell_->views.size(), windows);

    // Events: the payload intact, and a handler that throws does not stop the next one.
    const std::string q = "{\"q\":\"\\\"a\\\"\\nb\\u2028\"}";
    auto payload = json::from_json<json::Value>(q);
    ASSERT_TRUE(payload);
    plugins::push_event(*features_->plugins, "plugin:demo_frames", "echo", *payload);
    EXPECT_EQ(await_value(web, "String(window.lastEcho)", json::write_value(*payload)),
              json::write_value(*payload));
    plugins::push_event(*features_->plugins, "plugin:demo_frames", "multi", json::Value("second"));
    EXPECT_EQ(await_value(web, "String(window.secondRan)", "second"), "second");
}

// The channel answers bytes as base64 in the envelope; the bridge hands the page an ArrayBuffer.
TEST_F(PluginPage, FilesReadGivesThePageAnArrayBufferOfTheFilesBytes) {
    const std::int64_t id = road_->library.add_item();
    // The builder keeps the first item at "1/img.jpg" in the source folder.
    {
        std::ofstream out(road_->library.source / "1" / "img.jpg", std::ios::binary | std::ios::trunc);
        out.write("\x00\xff\x80\x7f\x0a\x41\x42", 7);
    }
    ASSERT_TRUE(call(command_names::run_plugin, R"({"id":"demo.frames"})").ok);
    WebKitWebView* web = loaded("plugin:demo_frames");
    ASSERT_TRUE(web);
    js(web, fmt::format(
                "(function (show) {{ Promise.all([kesta.files.read({0}, 0, 5), kesta.files.read({0}, 5, 10)])"
                ".then(r => {{ window.read = r.map(show).join(' | '); }},"
                " e => {{ window.read = 'rejected ' + JSON.stringify(e); }}); }})("
                "b => (b instanceof ArrayBuffer) + ' ' + b.byteLength + ' ' +"
                " Array.from(new Uint8Array(b)).join(',')); 1",
                id));
    const std::string want = "true 5 0,255,128,127,10 | true 2 65,66";
    EXPECT_EQ(await_value(web, "String(window.read)", want), want);
}

TEST_F(PluginPage, NetworkKeepsRealTimeCommunicationAndAServiceRunsHidden) {
    ASSERT_TRUE(call(command_names::run_plugin, R"({"id":"demo.net"})").ok);
    WebKitWebView* net = loaded("plugin:demo_net");
    ASSERT_TRUE(net);
    // Granted network: the sandbox leaves the globals as the engine has them (this engine build may
    // have no WebRTC at all), while every other page has them locked to undefined.
    const std::string locked =
        "(function () { var d = Object.getOwnPropertyDescriptor(window, 'RTCPeerConnection');"
        " return String(!!d && d.value === undefined && !d.writable && !d.configurable); })()";
    EXPECT_EQ(js(net, locked), "false");
    ASSERT_TRUE(call(command_names::run_plugin, R"({"id":"demo.plain"})").ok);
    WebKitWebView* plain = loaded("plugin:demo_plain");
    ASSERT_TRUE(plain);
    EXPECT_EQ(js(plain, "typeof RTCPeerConnection"), "undefined");
    EXPECT_EQ(js(plain, locked), "true");
    EXPECT_TRUE(js(plain, "Object.defineProperty(window, 'RTCPeerConnection', {value: 1}); 'redefined'")
                    .starts_with("<threw>"));

    ASSERT_TRUE(call(command_names::run_plugin, R"({"id":"demo.svc"})").ok);
    ASSERT_TRUE(shell_->views.contains("plugin-svc:demo_svc"));
    EXPECT_FALSE(gtk_widget_get_visible(shell_->views.at("plugin-svc:demo_svc")->window));
    std::optional<json::Value> started;
    EXPECT_TRUE(pump_until(
        [&] {
            started = stored("demo.svc", "started");
            return started.has_value();
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(started, std::optional<json::Value>(json::Value("yes")));
}

TEST_F(PluginPage, TheInspectorViewKeepsOnlyBridgeStorageAndHidesOnLock) {
    const std::string bounds = R"({"pluginId":"demo.frames","x":20,"y":30,"w":300,"h":200,"visible":true})";
    ASSERT_TRUE(call(command_names::set_inspector_plugin_bounds, bounds).ok);
    WebKitWebView* web = loaded("plugin-insp:demo_frames");
    ASSERT_TRUE(web);
    EXPECT_EQ(js(web, "typeof kesta.window"), "undefined");
    EXPECT_EQ(js(web, "typeof kesta.storage.get"), "function");
    EXPECT_FALSE(gtk_widget_has_focus(GTK_WIDGET(web)));
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_allocated_width(GTK_WIDGET(web)) == 300; }));
    // Where the view sits in the main window's content.
    GtkWidget* overlay = gtk_bin_get_child(GTK_BIN(shell_->views.at("main")->window));
    int x = -1, y = -1;
    ASSERT_TRUE(gtk_widget_translate_coordinates(GTK_WIDGET(web), overlay, 0, 0, &x, &y));
    EXPECT_EQ(std::tuple(x, y, gtk_widget_get_allocated_width(GTK_WIDGET(web)),
                         gtk_widget_get_allocated_height(GTK_WIDGET(web))),
              std::tuple(20, 30, 300, 200));
    // The page's load ends with the current item.
    EXPECT_EQ(await_value(web, "window.events.join('|')", "inspectorItem {\"ids\":[]}"),
              "inspectorItem {\"ids\":[]}");

    js(web, "localStorage.setItem('k', 'engine'); kesta.storage.set('k', 'bridge'); 1");
    EXPECT_TRUE(pump_until([&] { return stored("demo.frames", "k").has_value(); }));
    ASSERT_TRUE(call(command_names::stop_plugin, R"({"id":"demo.frames"})").ok);
    EXPECT_FALSE(shell_->web_of("plugin-insp:demo_frames"));
    ASSERT_TRUE(call(command_names::set_inspector_plugin_bounds, bounds).ok);
    web = loaded("plugin-insp:demo_frames");
    ASSERT_TRUE(web);
    EXPECT_EQ(js(web, "String(localStorage.getItem('k'))"), "null");
    js(web, "kesta.storage.get('k').then(v => { window.kept = v; }); 1");
    EXPECT_EQ(await_value(web, "String(window.kept)", "bridge"), "bridge");

    // The lock hides the view laid over the main window; the unlock leaves it hidden.
    road_->app.manage(AppLock::load(road_->state->data_dir / "app-lock.json"));
    const LibraryContext locks(road_->app);
    off_loop([&] { applock::apply_lock_state(locks, true); });
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(web)));
    off_loop([&] { applock::apply_lock_state(locks, false); });
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(web)));
    ASSERT_TRUE(call(command_names::set_inspector_plugin_bounds, bounds).ok);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(web)));
}

// The serve-mode lookups plug-in (tests/plugin-lookups, KESTA_PLUGIN_LOOKUPS) in a real window,
// inside scripts/with-dns-canary (ctest PluginLookupsGtk): the DNS logger and the TCP canary
// (KESTA_DNS_LOG) hear none of its tries, and a view without the plug-in's policy shows that they
// hear this engine.
class PluginLookups : public PluginPage {
protected:
    void SetUp() override {
        const char* files = std::getenv("KESTA_PLUGIN_LOOKUPS");
        const char* log = std::getenv("KESTA_DNS_LOG");
        if (!files || !log)
            GTEST_SKIP() << "needs the DNS logger: ctest -R PluginLookupsGtk";
        log_ = log;
        PluginPage::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const fs::path folder = road_->state->data_dir / "plugins" / "demo.lookups";
        fs::create_directories(folder);
        for (const auto& f : fs::directory_iterator(files))
            fs::copy_file(f.path(), folder / f.path().filename());
        write(folder / "zelvik-plugin.json",
              R"({"manifestVersion":1,"id":"demo.lookups","name":"Lookups","version":"1.0.0",)"
              R"("permissions":["items.read"],"network":[],"window":{"entry":"index.html"}})");
        host_->registry().reload();
        ASSERT_TRUE(host_->registry().set_granted("demo.lookups", true));
        for (int i = 0; i < 3; ++i)
            road_->library.add_item();
    }

    // Every line the canary logged so far: {"kind":"dns","name",…} or {"kind":"tcp","at",…}.
    std::vector<json::Value> heard() const {
        std::vector<json::Value> out;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            if (auto v = json::from_json<json::Value>(line))
                out.push_back(std::move(*v));
        return out;
    }
    static std::string field(const json::Value& v, const char* key) {
        const json::Value* at = v.find(key);
        return at && at->as_string() ? *at->as_string() : std::string();
    }
    // A name looked up by a view of no plug-in, in the same web context: the logger hears it.
    void control(const std::string& name) {
        WebKitWebView* probe = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(shell_->web_ctx));
        g_object_ref_sink(probe);
        webkit_web_view_load_uri(probe, fmt::format("http://{}.exfil.test:8081/", name).c_str());
        const bool seen = pump_until([&] {
            for (const auto& h : heard())
                if (field(h, "name") == name + ".exfil.test")
                    return true;
            return false;
        });
        g_object_unref(probe);
        ASSERT_TRUE(seen) << "the logger heard no lookup of " << name;
    }

    std::string log_;
};

TEST_F(PluginLookups, NoFrameNavigationOrLoadOfAPageWithoutNetworkNamesAHost) {
    const std::size_t before = heard().size();
    ASSERT_TRUE(call(command_names::run_plugin, R"({"id":"demo.lookups"})").ok);
    WebKitWebView* web = nullptr;
    const auto text = [&](const char* id) {
        return js(web, fmt::format("document.getElementById('{}').textContent", id));
    };
    ASSERT_TRUE(pump_until(
        [&] {
            web = shell_->web_of("plugin:demo_lookups");
            return web && text("info") == "ready shot3";
        },
        std::chrono::seconds(20)));
    // A frame the user pastes into the page's editable text (the window's own copy and paste).
    js(web, "getSelection().selectAllChildren(document.getElementById('drag')); 1");
    webkit_web_view_execute_editing_command(web, WEBKIT_EDITING_COMMAND_COPY);
    js(web, "document.getElementById('edit').focus(); "
            "getSelection().selectAllChildren(document.getElementById('edit')); 1");
    webkit_web_view_execute_editing_command(web, WEBKIT_EDITING_COMMAND_PASTE);
    settle(std::chrono::milliseconds(300));
    EXPECT_EQ(text("edit"), "edit");
    js(web, "document.getElementById('leak').click(); 1");
    EXPECT_EQ(await_value(web, "document.getElementById('info').textContent", "done shot3"), "done shot3");
    EXPECT_EQ(text("left"), "left 0");
    const std::string tries = text("tries");
    for (const char* t : {" innerhtml", " shadow", " declarative", " xslt", " custom", " reopen", " blob"})
        EXPECT_NE((" " + tries).find(t), std::string::npos) << t << " in " << tries;
    // Another file of the plug-in as its page, then a frameset page of its own.
    const std::string home = webkit_web_view_get_uri(web);
    js(web, "location.href = 'doc.svg'; 1");
    ASSERT_TRUE(pump_until([&] { return std::string(webkit_web_view_get_uri(web)).ends_with("doc.svg"); }));
    settle(std::chrono::milliseconds(500));
    js(web, "location.href = 'frameset.html'; 1");
    ASSERT_TRUE(
        pump_until([&] { return std::string(webkit_web_view_get_uri(web)).ends_with("frameset.html"); }));
    settle(std::chrono::milliseconds(500));

    control("control-window");
    std::vector<std::string> names, connections;
    const auto got = heard();
    for (std::size_t i = before; i < got.size(); ++i) {
        const std::string name = field(got[i], "name"), at = field(got[i], "at");
        if (field(got[i], "kind") == "dns" && name.ends_with(".exfil.test") && !name.starts_with("control-"))
            names.push_back(name);
        if (field(got[i], "kind") == "tcp" && at != "198.51.100.7:8081")
            connections.push_back(at);
    }
    EXPECT_EQ(names, std::vector<std::string>{});
    EXPECT_EQ(connections, std::vector<std::string>{});
    EXPECT_TRUE(home.starts_with("kplugin://demo.lookups/")) << home;
}

} // namespace plugin_page_test
