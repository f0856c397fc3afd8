// Plug-in pages over serve mode: the first script and the bridge before the document's own, the
// policy that admits that script by its hash, names no loopback host, lets only the main page frame
// the pages and sandboxes everything else, the bridge's stand-in for the WebKit channel that posts to
// the main page, the main page's side (a view's calls as that view, its page events, its window's
// address and closing), and the inspector frame's address.
#include "kesta/app/windows.hpp"
#include "kesta/base/sha256.hpp"
#include "plugins/feature.hpp"
#include "plugins/host.hpp"
#include "plugins/scripts.hpp"
#include "road/emitters.hpp"
#include "serve/headless_windows.hpp"
#include "serve/plugin_pages.hpp"
#include "serve_test_support.hpp"
#include "web-host/features.hpp"

#include <gtest/gtest.h>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;

namespace {

const std::string kTags = R"(<script>FIRST</script><script src="/s/T/plugin-scripts/bridge.js"></script>)";

// "demo.frames" with a window and an inspector, reading items, granted; the main window open.
struct PluginServe : ServeWorld {
    std::filesystem::path folder = w.dir / "plugins" / "demo.frames";
    std::shared_ptr<PluginRegistry> registry;

    PluginServe() : ServeWorld(page_assets().store()) {
        write_file(folder / "index.html", "<!DOCTYPE html><p>frames</p>");
        write_file(folder / "insp.html", "<p>insp</p>");
        write_file(folder / "page.js", "<!doctype html>");
        install_plugin(w.dir.path(), "demo.frames", {Permission::ItemsRead});
        write_file(folder / "zelvik-plugin.json",
                   R"({"manifestVersion":1,"id":"demo.frames","name":"Frames","version":"1.0.0",)"
                   R"("permissions":["items.read"],"window":{"entry":"index.html"},)"
                   R"("inspector":{"entry":"insp.html","extensions":["jpg"]}})");
        registry = open_plugins(w.dir.path(), {"demo.frames"});
        EXPECT_FALSE(registry->get("demo.frames")->error) << *registry->get("demo.frames")->error;
        features->plugins->adopt(std::make_shared<plugins::PluginHost>(registry));
        use_headless_windows(w.app, plugin_events);
        recording().add_window("main");
    }
    static TestAssets& page_assets() {
        static TestAssets t = [] {
            TestAssets a;
            a.add("/index.html", "<!doctype html><title>Kesta</title>");
            return a;
        }();
        return t;
    }
    RecordingServices& recording() { return static_cast<RecordingServices&>(w.app.services()); }
    std::string host() const { return fmt::format("demo-frames.localhost:{}", port); }
    httplib::Result get_as(const std::string& host_header, const std::string& path) {
        return client().Get(path, httplib::Headers{{"Host", host_header}});
    }
};

} // namespace

TEST(ServePluginPages, ScriptsGoBeforeTheDocumentOrAfterItsDoctype) {
    struct Case {
        std::string html;
        std::string out;
    } cases[] = {
        {"", kTags},
        {"<p>x</p>", kTags + "<p>x</p>"},
        {"<!DOCTYPE html><html>", "<!DOCTYPE html>" + kTags + "<html>"},
        {"<!doctype html>\n<p>", "<!doctype html>" + kTags + "\n<p>"},
        {"\xEF\xBB\xBF<!doctype html><p>", "\xEF\xBB\xBF<!doctype html>" + kTags + "<p>"},
        {"\xEF\xBB\xBF<p>", "\xEF\xBB\xBF" + kTags + "<p>"},
        {" \n<!DocType html SYSTEM \"about:legacy-compat\">x",
         " \n<!DocType html SYSTEM \"about:legacy-compat\">" + kTags + "x"},
        {"<!doctypes><p>", kTags + "<!doctypes><p>"},
        {"<!-- c --><!doctype html>", kTags + "<!-- c --><!doctype html>"},
        {"<!doctype html", kTags + "<!doctype html"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(with_plugin_scripts(c.html, "T", "FIRST"), c.out) << c.html;
    // A UTF-16 document would read the tags as other characters.
    EXPECT_EQ(with_plugin_scripts("\xFF\xFE<\0p\0>\0", "T", "FIRST"), std::nullopt);
    EXPECT_EQ(with_plugin_scripts("\xFE\xFF\0<\0p\0>", "T", "FIRST"), std::nullopt);
}

TEST(ServePluginPages, PolicyDropsTheChannelSchemeAndRunsOnlyTheGuardedDocument) {
    const std::string policy =
        "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; img-src 'self' data: "
        "blob: thumb: preview:; connect-src ipc:; frame-src 'none'; "
        "require-trusted-types-for 'script'";
    // The page that starts with the first script runs it by its hash; the command channel's scheme
    // is gone, and only the main page frames it.
    EXPECT_EQ(serve_plugin_policy(policy, 4321, "AbC="),
              "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-AbC='; img-src 'self' data: "
              "blob: thumb: preview:; connect-src 'none'; frame-src 'none'; require-trusted-types-for "
              "'script'; frame-ancestors http://127.0.0.1:4321");
    // Granted network origins stay; anything else is sandboxed, so it never runs a script.
    EXPECT_EQ(
        serve_plugin_policy("script-src 'self'; connect-src ipc: https://api.example.com", 80, std::nullopt),
        "script-src 'self'; connect-src https://api.example.com; frame-ancestors http://127.0.0.1:80; "
        "sandbox");
}

TEST(ServePluginPages, PluginSessionGetsItsPageWithTheScripts) {
    PluginServe s;
    const std::string token = s.open_label("plugin:demo_frames");
    const std::string base = s.base(token);

    auto page = s.get_as(s.host(), base + "scheme/kplugin/demo.frames/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // The first script is the sandbox as this plug-in's grants have it and the guard, inline.
    const std::string first = plugin_first_script(plugins::sandbox_script(false));
    EXPECT_NE(first.find("'navigate'"), std::string::npos);
    EXPECT_NE(first.find("RTCPeerConnection"), std::string::npos) << "no network grant: the remover stays";
    EXPECT_EQ(page->body,
              fmt::format("<!DOCTYPE html><script>{}</script><script src=\"{}plugin-scripts/bridge.js\">"
                          "</script><p>frames</p>",
                          first, base));
    const std::string policy = page->get_header_value("Content-Security-Policy");
    EXPECT_NE(
        policy.find(fmt::format("script-src 'self' 'wasm-unsafe-eval' 'sha256-{}';", sha256_base64(first))),
        std::string::npos)
        << policy;
    EXPECT_NE(policy.find("connect-src 'none';"), std::string::npos) << policy;
    EXPECT_TRUE(policy.ends_with(fmt::format("; frame-ancestors http://127.0.0.1:{}", s.port))) << policy;

    // Only HTML documents get the scripts; every other file is sandboxed.
    auto script = s.get_as(s.host(), base + "scheme/kplugin/demo.frames/page.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->body, "<!doctype html>");
    EXPECT_TRUE(script->get_header_value("Content-Security-Policy").ends_with("; sandbox"));
    auto missing = s.get_as(s.host(), base + "scheme/kplugin/demo.frames/nope.html");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "not found");
    // A service worker would answer later pages without the first script.
    auto worker = s.client().Get(base + "scheme/kplugin/demo.frames/page.js",
                                 httplib::Headers{{"Host", s.host()}, {"Service-Worker", "script"}});
    ASSERT_TRUE(worker);
    EXPECT_EQ(worker->status, 403);

    auto bridge = s.get_as(s.host(), base + "plugin-scripts/bridge.js");
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->status, 200);
    EXPECT_EQ(bridge->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    // Calls and events go by the main page of this port, never to the plug-in's own host.
    EXPECT_NE(bridge->body.find(fmt::format("var parentOrigin = 'http://127.0.0.1:{}';", s.port)),
              std::string::npos);
    EXPECT_NE(bridge->body.find("window.parent.postMessage({ kestaBridge: 1, kind: 'call'"),
              std::string::npos);
    EXPECT_EQ(bridge->body.find("ipc/plugin_call"), std::string::npos);
    EXPECT_EQ(bridge->body.find("EventSource"), std::string::npos);
    EXPECT_NE(bridge->body.find("var INSPECTOR = false;"), std::string::npos);
    EXPECT_EQ(bridge->body.find("window !== window.top || "), std::string::npos)
        << "every plug-in page is a frame of the main page here";
    auto other = s.get_as(s.host(), base + "plugin-scripts/other.js");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);
    // The scripts are the plug-in session's, on its own host only.
    auto loopback = s.client().Get(base + "plugin-scripts/bridge.js");
    ASSERT_TRUE(loopback);
    EXPECT_EQ(loopback->status, 401);
}

TEST(ServePluginPages, MainPageCarriesAViewsCallsAndOnlyItsOwnPageEvents) {
    PluginServe s;
    s.w.open();
    const std::string main = s.main_base();
    (void)s.open_label("plugin:demo_frames");
    (void)s.open_label("plugin-svc:demo_frames");
    StreamReader stream(s.port, main + "plugin-events/plugin:demo_frames");
    ASSERT_TRUE(stream.wait_for(": open"));

    // Interface events never reach a plug-in page; neither does another view's page event.
    s.bus->emit("library-changed", json::Value(nullptr));
    send_plugin_event(s.w.app, "plugin-svc:demo_frames", "beforeExit", json::Value(nullptr));
    const std::string payload = "{\"q\":\"\\\"a\\\"\\nb\xE2\x80\xA8\"}";
    send_plugin_event(s.w.app, "plugin:demo_frames", "echo", json::parse_value(payload).value());
    const std::string expected =
        "data: {\"name\":\"echo\",\"payload\":" + json::write_value(json::parse_value(payload).value()) +
        "}\n\n";
    ASSERT_TRUE(stream.wait_for(expected)) << stream.text();
    EXPECT_EQ(stream.text().find("library-changed"), std::string::npos);
    EXPECT_EQ(stream.text().find("beforeExit"), std::string::npos);
    EXPECT_EQ(stream.text().find("event:"), std::string::npos);

    // A call the frame posted is the view's own plugin_call: granted, or refused by the same gate.
    const httplib::Headers origin{{"Origin", fmt::format("http://127.0.0.1:{}", s.port)}};
    auto call = [&](const std::string& base, std::string_view label, std::string body) {
        return s.client().Post(base + "plugin-call/" + std::string(label), origin, body, "application/json");
    };
    auto info = call(main, "plugin:demo_frames", R"({"method":"app.info","args":[]})");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, 200);
    EXPECT_NE(info->body.find(R"("platform":"linux")"), std::string::npos) << info->body;
    auto refused =
        call(main, "plugin:demo_frames", R"({"method":"ui.openExternal","args":["https://example.test/"]})");
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->body.find(R"("code":"permissionDenied")"), std::string::npos) << refused->body;
    // Only for a view that exists, and only from the main page.
    EXPECT_EQ(call(main, "plugin:other_one", R"({"method":"app.info","args":[]})")->status, 404);
    EXPECT_EQ(call(main, "item-1", R"({"method":"app.info","args":[]})")->status, 404);
    EXPECT_EQ(call(s.base(s.open_label("item-1")), "plugin:demo_frames", R"({"method":"app.info","args":[]})")
                  ->status,
              404);
    EXPECT_EQ(s.client().Get(main + "plugin-events/plugin:other_one")->status, 404);
}

TEST(ServePluginPages, WindowAddressTitleAndCloseForThePanel) {
    PluginServe s;
    const std::string main = s.main_base();
    EXPECT_EQ(s.client().Get(main + "window/plugin:demo_frames")->status, 404);
    StreamReader events(s.port, main + "events");
    ASSERT_TRUE(events.wait_for(": open"));
    auto windows = s.w.app.state<WindowHost>();
    PluginViewSpec spec;
    spec.label = "plugin:demo_frames";
    spec.address = "kplugin://demo.frames/index.html";
    spec.title = "Frames";
    ASSERT_TRUE(windows->open_plugin_window(spec, 3));
    EXPECT_TRUE(events.wait_for(R"(data: {"label":"plugin:demo_frames","op":"open","visible":true})"));
    auto r = s.client().Get(main + "window/plugin:demo_frames");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    auto v = json::parse_value(r->body).value();
    const std::string src = *v.find("value")->find("src")->as_string();
    EXPECT_TRUE(src.starts_with(fmt::format("http://demo-frames.localhost:{}/s/", s.port))) << src;
    EXPECT_TRUE(src.ends_with("/scheme/kplugin/demo.frames/index.html")) << src;
    EXPECT_EQ(*v.find("value")->find("title")->as_string(), "Frames");
    EXPECT_EQ(*v.find("value")->find("kind")->as_string(), "plugin");

    // Its page names it: the panel hears the title and a page that loads gets it.
    const std::string label = "plugin:demo_frames";
    const httplib::Headers origin{{"Origin", fmt::format("http://127.0.0.1:{}", s.port)}};
    auto titled =
        s.client().Post(main + "plugin-call/" + label, origin,
                        R"({"method":"window.setTitle","args":["Khung ảnh\u0007 mới"]})", "application/json");
    ASSERT_TRUE(titled);
    EXPECT_EQ(titled->body, R"({"ok":true,"value":null})");
    EXPECT_TRUE(
        events.wait_for(R"(data: {"label":"plugin:demo_frames","op":"title","title":"Khung ảnh mới"})"))
        << events.text();
    auto listed = json::parse_value(s.client().Get(main + "windows")->body).value();
    EXPECT_EQ(*(*listed.find("value")->as_array())[0].find("title")->as_string(), "Khung ảnh mới");

    // A run of the open window tells the page again, for a page that lost it.
    ASSERT_EQ(windows->open_plugin_window(spec, 3).value(), PluginWindowOpened::Existing);
    EXPECT_TRUE(eventually([&] {
        const auto t = events.text();
        const std::string told = R"(data: {"label":"plugin:demo_frames","op":"open","visible":true})";
        return t.find(told) != t.rfind(told);
    })) << events.text();

    // The panel's close button closes the window.
    auto closed = s.client().Post(main + "plugin-close/plugin:demo_frames", origin, "{}", "application/json");
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->status, 200);
    EXPECT_TRUE(events.wait_for(R"(data: {"label":"plugin:demo_frames","op":"close"})"));
    auto labels = s.recording().window_labels();
    EXPECT_EQ(std::ranges::find(labels, "plugin:demo_frames"), labels.end());
    EXPECT_EQ(s.client().Get(main + "window/plugin:demo_frames")->status, 404);
}

TEST(ServePluginPages, InspectorFrameAddressOnceTheViewExists) {
    PluginServe s;
    const std::string main = s.main_base();
    auto frame = [&] { return s.client().Get(main + "plugin-frame/demo.frames"); };
    auto r = frame();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, "no inspector view");

    auto windows = s.w.app.state<WindowHost>();
    PluginViewSpec spec;
    spec.label = "plugin-insp:demo_frames";
    spec.address = "kplugin://demo.frames/insp.html";
    ASSERT_TRUE(windows->open_plugin_child(spec, "main", ViewBounds{1, 2, 300, 120}));
    r = frame();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    auto answer = json::parse_value(r->body).value();
    ASSERT_TRUE(answer.find("ok")->as_bool() && *answer.find("ok")->as_bool()) << r->body;
    const std::string src = *answer.find("value")->find("src")->as_string();
    const std::string origin = fmt::format("http://demo-frames.localhost:{}", s.port);
    ASSERT_TRUE(src.starts_with(origin + "/s/")) << src;
    EXPECT_TRUE(src.ends_with("/scheme/kplugin/demo.frames/insp.html")) << src;

    // The frame's page is the inspector session's, with the inspector's bridge.
    const std::string path = src.substr(origin.size());
    auto page = s.get_as(s.host(), path);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(page->body.ends_with("<p>insp</p>"));
    const std::string base = path.substr(0, path.find("scheme/"));
    auto bridge = s.get_as(s.host(), base + "plugin-scripts/bridge.js");
    ASSERT_TRUE(bridge);
    EXPECT_NE(bridge->body.find("var INSPECTOR = true;"), std::string::npos);

    // The frame route is the main window's; the main page may frame the plug-in hosts.
    const std::string plugin_token = s.open_label("plugin:demo_frames");
    auto refused = s.get_as(s.host(), s.base(plugin_token) + "plugin-frame/demo.frames");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 404);
    auto main_page = s.client().Get(main);
    ASSERT_TRUE(main_page);
    EXPECT_NE(main_page->get_header_value("Content-Security-Policy")
                  .find(fmt::format(" http://*.localhost:{}; object-src", s.port)),
              std::string::npos)
        << main_page->get_header_value("Content-Security-Policy");

    // Its stream starts with the current item, as a page load in the window would.
    auto host = s.features->plugins->plugin_host();
    ASSERT_TRUE(host);
    host->set_selection({7, 5});
    StreamReader stream(s.port, main + "plugin-events/plugin-insp:demo_frames");
    EXPECT_TRUE(stream.wait_for("data: {\"name\":\"inspectorItem\",\"payload\":{\"ids\":[7,5]}}\n\n"))
        << stream.text();
    stream.close();

    windows->close_child("plugin-insp:demo_frames");
    r = frame();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
}
