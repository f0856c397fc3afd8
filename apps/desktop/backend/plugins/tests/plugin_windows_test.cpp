// Plug-in windows, services and inspector views over a recording window host: what the four window
// commands ask of the shell, which pages hear which events, and the limits.
#include "library_commands_support.hpp"
#include "plugin_windows_rig.hpp"
#include "plugins/events.hpp"
#include "plugins/feature.hpp"
#include "plugins/host.hpp"
#include "plugins/inspector.hpp"
#include "plugins/scripts.hpp"
#include "plugins/windows.hpp"

#include "kesta/app/windows.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <latch>

#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <set>
#include <thread>

namespace plugin_windows_test {

// The address functions take plain strings, so no rig is needed. Labels swap each dot for an
// underscore behind a prefix that tells window, service and inspector apart, while addresses keep
// the id's dots.
TEST(PluginWindows, LabelsAddressesAndTheOwnOrigin) {
    EXPECT_EQ(plugins::label_for("com.acme.tool", false), "plugin:com_acme_tool");
    EXPECT_EQ(plugins::label_for("com.acme.tool", true), "plugin-svc:com_acme_tool");
    EXPECT_EQ(plugins::inspector_label_for("com.acme.tool"), "plugin-insp:com_acme_tool");
    // Leading slashes are dropped however many there are, so all three spellings of the entry give
    // one address.
    for (const char* entry : {"/index.html", "index.html", "///index.html"})
        EXPECT_EQ(plugins::page_address("com.acme.tool", entry).value(), "kplugin://com.acme.tool/index.html")
            << entry;
    // The address comes back as it was joined, not as the URL parser would write it, so the space
    // is still a space.
    EXPECT_EQ(plugins::page_address("com.acme.tool", "a b/c.html").value(),
              "kplugin://com.acme.tool/a b/c.html");

    // The refused rows differ from a good address in one part at a time where they can: a port,
    // another host, the id in the path instead of the host, or the right host under another
    // scheme. Path, query and fragment play no part in the decision.
    const std::pair<const char*, bool> navigations[] = {
        {"kplugin://demo.frames/", true},
        {"kplugin://demo.frames/deep/page.html?x=1#top", true},
        {"kplugin://demo.frames:8080/index.html", false},
        {"kplugin://other.plugin/x.html", false},
        {"kplugin://localhost/demo.frames/index.html", false},
        {"https://demo.frames/index.html", false},
        {"https://example.invalid/", false},
        {"zelvik://app/index.html", false},
        {"about:blank", false},
        {"not a url", false},
    };
    for (const auto& [url, ok] : navigations)
        EXPECT_EQ(plugins::url_in_plugin(url, "demo.frames"), ok) << url;
}

TEST(PluginWindows, RunningTwiceShowsTheOneWindowAgain) {
    Rig rig;
    ASSERT_TRUE(rig.run("demo.frames").ok);
    ASSERT_EQ(rig.windows->windows.size(), 1u);
    // This refers into the rig's own list, so it is read only before demo.net adds a second
    // window.
    const PluginViewSpec& spec = rig.windows->windows[0];
    EXPECT_EQ(spec.label, "plugin:demo_frames");
    EXPECT_EQ(spec.address, "kplugin://demo.frames/index.html");
    EXPECT_EQ(spec.title, "Name of demo.frames");
    // The size comes from the manifest's window entry through window_view_spec, not from the
    // shell.
    EXPECT_EQ(std::pair(spec.width, spec.height), std::pair(640, 480));
    EXPECT_EQ(spec.min_size, std::nullopt) << "minWidth without minHeight sets no minimum";
    EXPECT_TRUE(spec.visible);
    EXPECT_EQ(spec.bridge_script, plugins::bridge_script(false));
    EXPECT_EQ(spec.sandbox_script, plugins::sandbox_script(false));
    EXPECT_FALSE(spec.webrtc);
    EXPECT_TRUE(rig.windows->events_of("plugin:demo_frames").empty()) << "a new window hears no pluginShow";

    Reply again = rig.run("demo.frames");
    EXPECT_TRUE(again.ok) << json::write_value(again.body);
    EXPECT_EQ(again.body, json::Value(nullptr));
    EXPECT_EQ(rig.windows->windows.size(), 1u);
    // The comparison is exact and ordered: show, then focus. It also proves that the first run
    // asked for neither, since a new window is already made visible by its spec.
    EXPECT_EQ(rig.ops("plugin:demo_frames"),
              (std::vector<json::Value>{json::Value("show"), json::Value("focus")}));
    EXPECT_EQ(rig.windows->events_of("plugin:demo_frames"), std::vector<std::string>{"pluginShow null"});

    // Granted network: the engine keeps real-time communication and the sandbox leaves it.
    ASSERT_TRUE(rig.run("demo.net").ok);
    EXPECT_TRUE(rig.windows->windows.back().webrtc);
    EXPECT_EQ(rig.windows->windows.back().sandbox_script, plugins::sandbox_script(true));
    EXPECT_NE(plugins::sandbox_script(true), plugins::sandbox_script(false));
    // The script for a plug-in without network access is the granted one with a further function
    // appended, so whatever the granted script restricts holds for both.
    EXPECT_TRUE(plugins::sandbox_script(false).starts_with(plugins::sandbox_script(true) + "\n(function"));
}

// The rig's three svc plug-ins fill the limit exactly, which makes demo.svc the fourth and the
// first to be refused.
TEST(PluginWindows, AtMostThreeServicesAndARunningOneStaysAsItIs) {
    Rig rig;
    for (const char* id : {"svc.one", "svc.two", "svc.three"})
        ASSERT_TRUE(rig.run(id).ok) << id;
    for (const auto& spec : rig.windows->windows) {
        EXPECT_TRUE(spec.label.starts_with("plugin-svc:"));
        EXPECT_FALSE(spec.visible) << spec.label;
        EXPECT_EQ(spec.address, "kplugin://" + *id_from_label(spec.label) + "/svc.html");
    }
    // The refusal must leave nothing behind, so the missing window is checked as well as the text.
    EXPECT_EQ(error_of(rig.run("demo.svc")), "at most 3 services can run at once");
    EXPECT_FALSE(rig.has_window("plugin-svc:demo_svc"));

    // Running svc.two again at the full limit still succeeds, because an existing window is
    // recognised before the limit counts against it. The hidden window is neither shown nor
    // focused.
    Reply again = rig.run("svc.two");
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(rig.windows->windows.size(), 3u);
    EXPECT_TRUE(rig.ops("plugin-svc:svc_two").empty());
    EXPECT_TRUE(rig.windows->events_of("plugin-svc:svc_two").empty()) << "a service never hears pluginShow";

    // Closing one makes room; sync_service starts a usable service and closes a disabled one.
    ASSERT_TRUE(rig.call("stop_plugin", R"({"id":"svc.one"})").ok);
    // The rig keeps what it recorded for a label after the window is destroyed, so the farewell
    // event can still be read here.
    EXPECT_EQ(rig.windows->events_of("plugin-svc:svc_one"), std::vector<std::string>{"beforeExit null"});
    EXPECT_EQ(rig.ops("plugin-svc:svc_one"), std::vector<json::Value>{json::Value("destroy")});
    // Two services are left after the stop, so demo.svc becomes the third and fits.
    plugins::sync_service(rig.feature(), rig.host->registry(), "demo.svc");
    EXPECT_TRUE(rig.has_window("plugin-svc:demo_svc"));
    ASSERT_TRUE(rig.host->registry().set_enabled("svc.two", false));
    // The registry entry is no longer usable at this point, which sends sync_service down its
    // closing path instead of opening anything.
    plugins::sync_service(rig.feature(), rig.host->registry(), "svc.two");
    EXPECT_FALSE(rig.has_window("plugin-svc:svc_two"));
}

TEST(PluginWindows, RunAndStopRefusals) {
    Rig rig;
    ASSERT_TRUE(rig.host->registry().set_enabled("demo.plain", false));
    // A disabled plug-in and an unknown id get the same text, so the answer does not tell a caller
    // which of the two it met.
    const std::pair<const char*, const char*> cases[] = {
        {"demo.plain", "Plugin chưa bật hoặc chưa được duyệt quyền"},
        {"no.such.plugin", "Plugin chưa bật hoặc chưa được duyệt quyền"},
    };
    for (const auto& [id, text] : cases)
        EXPECT_EQ(error_of(rig.run(id)), text) << id;
    // Stopping is lenient where running is strict: with nothing open under the id there is nothing
    // to close, and the call succeeds with null.
    Reply stop = rig.call("stop_plugin", R"({"id":"no.such.plugin"})");
    EXPECT_TRUE(stop.ok);
    EXPECT_EQ(stop.body, json::Value(nullptr));
    EXPECT_TRUE(rig.windows->windows.empty());

    Road bare;
    // The object is needed for its constructor, which declares the plug-in commands on this road's
    // router. No window host is handed in.
    PluginsOnRoad plugins(bare);
    EXPECT_EQ(bare.answer("run_plugin", R"({"id":"demo.frames"})"), "error: Hệ plugin chưa mở được");
    EXPECT_EQ(bare.answer("plugin_selection_changed", R"({"ids":[1]})"), "error: Hệ plugin chưa mở được");
    EXPECT_EQ(bare.answer("set_inspector_plugin_bounds",
                          R"({"pluginId":"demo.frames","x":0,"y":0,"w":10,"h":10,"visible":true})"),
              "error: Hệ plugin chưa mở được");
    // Without a plug-in system the other three commands fail, but a stop has nothing to look up
    // and still answers null.
    EXPECT_EQ(bare.answer("stop_plugin", R"({"id":"demo.frames"})"), "null");
}

// Three plug-ins cover the cases: demo.frames may read items, demo.plain may not, and demo.svc is
// disabled after its window opened. Windows and inspector views are both open, since the two hear
// different events.
TEST(PluginWindows, TheSelectionIsCutAndReachesOnlyPagesThatMayRead) {
    Rig rig;
    ASSERT_TRUE(rig.run("demo.frames").ok);
    ASSERT_TRUE(rig.run("demo.plain").ok);
    ASSERT_TRUE(rig.run("demo.svc").ok);
    ASSERT_TRUE(rig.bounds("demo.plain", 0, 0, 100, 100, true).ok);
    ASSERT_TRUE(rig.bounds("demo.frames", 0, 0, 100, 100, true).ok);
    // A disabled plug-in's page may still be open; it hears nothing more.
    ASSERT_TRUE(rig.host->registry().set_enabled("demo.svc", false));

    // The ids run down from 6000 to 1. The cut keeps the first 5000 as sent, 6000 to 1001, and the
    // falling order would reveal any sorting or a cut from the wrong end.
    std::vector<std::int64_t> ids(6000);
    for (std::size_t i = 0; i < ids.size(); ++i)
        ids[i] = static_cast<std::int64_t>(6000 - i);
    Reply r =
        rig.call("plugin_selection_changed", fmt::format(R"({{"ids":{}}})", app::testing::ids_json(ids)));
    ASSERT_TRUE(r.ok) << json::write_value(r.body);
    const std::vector<std::int64_t> kept(ids.begin(), ids.begin() + 5000);
    // The host stores the cut list too, so a later reader of the selection sees the same ids the
    // pages were sent.
    EXPECT_EQ(rig.host->selection(), kept);

    const std::string sent = app::testing::ids_json(kept);
    auto window = rig.windows->events_of("plugin:demo_frames");
    ASSERT_EQ(window.size(), 1u);
    EXPECT_EQ(window[0], "selectionChanged " + sent);
    EXPECT_TRUE(rig.windows->events_of("plugin:demo_plain").empty());
    EXPECT_TRUE(rig.windows->events_of("plugin-svc:demo_svc").empty());
    // Inspector views: selectionChanged where items.read holds, then inspectorItem for every one,
    // with no ids for a plug-in that may not read them.
    auto insp = rig.windows->events_of("plugin-insp:demo_frames");
    ASSERT_FALSE(insp.empty());
    // The last two events are compared by position because their order matters: selectionChanged
    // first, inspectorItem after it.
    EXPECT_EQ(insp.back(), "inspectorItem {\"ids\":" + sent + "}");
    EXPECT_EQ(insp[insp.size() - 2], "selectionChanged " + sent);
    // The whole list is compared, which proves that demo.plain's view got no selectionChanged,
    // only the one event with its ids emptied.
    EXPECT_EQ(rig.windows->events_of("plugin-insp:demo_plain"),
              std::vector<std::string>{"inspectorItem {\"ids\":[]}"});

    // An open window with a plug-in label is not enough for a yes: demo.plain is open and enabled,
    // yet it is refused, as are the disabled service and the main window.
    EXPECT_TRUE(plugins::is_plugin_webview(rig.feature(), "plugin:demo_frames"));
    EXPECT_TRUE(plugins::is_plugin_webview(rig.feature(), "plugin-insp:demo_frames"));
    EXPECT_FALSE(plugins::is_plugin_webview(rig.feature(), "plugin:demo_plain"));
    EXPECT_FALSE(plugins::is_plugin_webview(rig.feature(), "plugin-svc:demo_svc"));
    EXPECT_FALSE(plugins::is_plugin_webview(rig.feature(), "main"));
}

TEST(PluginWindows, EventPayloadsTravelIntactAndBeforeExitReachesUsablePlugins) {
    Rig rig;
    ASSERT_TRUE(rig.run("demo.frames").ok);
    ASSERT_TRUE(rig.run("demo.plain").ok);
    // Disabling through the registry leaves the window open, so the silence checked below comes
    // from the usability check and not from a missing page.
    ASSERT_TRUE(rig.host->registry().set_enabled("demo.plain", false));
    // The payload gathers characters that are awkward inside script text: quotes, a line feed and
    // the two Unicode line separators.
    const json::Value payload(json::Object{{"q", json::Value("\"a\"\nb\u2028c\u2029")}});
    plugins::emit_to_plugins(rig.feature(), "beforeExit", payload, std::nullopt);
    auto got = rig.windows->events_of("plugin:demo_frames");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "beforeExit " + json::write_value(payload));
    EXPECT_TRUE(rig.windows->events_of("plugin:demo_plain").empty());
    // The line separators travel as escapes: the script text holds none of their bytes.
    const std::string& script = rig.windows->evaluated.back().second;
    EXPECT_EQ(script.find("\u2028"), std::string::npos);
    EXPECT_EQ(script.find("\u2029"), std::string::npos);
    // The doubled backslash makes this a search for the six characters of the escape itself, while
    // the two searches above look for the raw UTF-8 bytes.
    EXPECT_NE(script.find("\\u2028"), std::string::npos);
}

TEST(PluginWindows, TheInspectorIsPlacedShownHiddenAndClosed) {
    Rig rig;
    const char* insp = "plugin-insp:demo_frames";
    // The first showable placing creates the child view; every later step in this test works on
    // that one view or proves that no second one appears.
    ASSERT_TRUE(rig.bounds("demo.frames", 10, 20, 300, 200, true).ok);
    ASSERT_EQ(rig.windows->child_specs.size(), 1u);
    const PluginViewSpec& spec = rig.windows->child_specs[0];
    EXPECT_EQ(spec.label, insp);
    EXPECT_EQ(spec.address, "kplugin://demo.frames/insp.html");
    EXPECT_EQ(spec.bridge_script, plugins::bridge_script(true));
    EXPECT_NE(spec.bridge_script.find("var INSPECTOR = true;"), std::string::npos);
    EXPECT_EQ(rig.windows->placed.back().x, 10);
    EXPECT_EQ(rig.windows->placed.back().h, 200);

    // Bounds that are not showable hide the view; they never make one.
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    // Each row breaks a single rule: the visible flag, a side below 1, a position beyond 100000 in
    // either direction, a side above 10000, or a number that is not finite.
    const std::array<plugins::InspectorBounds, 9> hidden{{
        {0, 0, 100, 100, false},
        {0, 0, 0.5, 100, true},
        {0, 0, 100, 0.5, true},
        {100000.5, 0, 100, 100, true},
        {0, -100000.5, 100, 100, true},
        {0, 0, 10000.5, 100, true},
        {nan, 0, 100, 100, true},
        {0, 0, inf, 100, true},
        {0, 0, 100, nan, true},
    }};
    for (const auto& b : hidden)
        EXPECT_FALSE(plugins::showable(b)) << b.x << " " << b.y << " " << b.w << " " << b.h;
    // The limits themselves are allowed: both extreme positions, the smallest width and the
    // largest height pass together.
    EXPECT_TRUE(plugins::showable({-100000, 100000, 1, 10000, true}));
    // Counting the operations first lets the next check show that exactly one was added, the hide.
    const std::size_t hides = rig.ops(insp).size();
    auto hidden_placing = plugins::place_inspector(rig.feature(), CallContext{"main", "main", true},
                                                   "demo.frames", {0, 0, 0.5, 100, true});
    EXPECT_TRUE(hidden_placing);
    EXPECT_EQ(rig.ops(insp).size(), hides + 1);
    EXPECT_EQ(rig.ops(insp).back(), json::Value("hide"));
    // The function is called directly because JSON has no way to write NaN. demo.plain has no view
    // yet, so hiding succeeds with nothing to do and creates nothing.
    auto none = plugins::place_inspector(rig.feature(), CallContext{"main", "main", true}, "demo.plain",
                                         {nan, 0, 100, 100, true});
    EXPECT_TRUE(none);
    EXPECT_EQ(rig.windows->child_specs.size(), 1u);

    // Showable again: moved, resized and shown, not made anew.
    ASSERT_TRUE(rig.bounds("demo.frames", 5, 6, 70, 80, true).ok);
    EXPECT_EQ(rig.windows->child_specs.size(), 1u);
    EXPECT_EQ(rig.ops(insp).back(), json::Value("show"));

    // Only the main window's page places inspectors.
    EXPECT_EQ(plugins::place_inspector(rig.feature(),
                                       CallContext{"plugin:demo_frames", "plugin:demo_frames", true},
                                       "demo.frames", {0, 0, 10, 10, true})
                  .error(),
              "not allowed");
    EXPECT_FALSE(rig.call_from("plugin:demo_frames", "set_inspector_plugin_bounds",
                               R"({"pluginId":"demo.frames","x":0,"y":0,"w":10,"h":10,"visible":true})")
                     .ok);
    // The id is checked before any plug-in is looked up, hence a different text from the one for a
    // disabled plug-in. "localhost" is refused as an id although it is all lower case.
    EXPECT_EQ(error_of(rig.bounds("Bad.Id", 0, 0, 10, 10, true)), "bad plugin id");
    EXPECT_EQ(error_of(rig.bounds("localhost", 0, 0, 10, 10, true)), "bad plugin id");

    // A disabled plug-in's view is closed by a showable placing, after its page heard of it.
    ASSERT_TRUE(rig.host->registry().set_enabled("demo.frames", false));
    // The call reports an error and still has an effect: the open view is closed on the way out.
    EXPECT_EQ(error_of(rig.bounds("demo.frames", 0, 0, 10, 10, true)),
              "Plugin chưa bật, chưa được duyệt hoặc không có khối Inspector");
    EXPECT_EQ(rig.windows->closed, std::vector<std::string>{insp});
    EXPECT_EQ(rig.windows->events_of(insp).back(), "beforeExit null");
    // A plug-in without an inspector is refused the same way.
    EXPECT_EQ(error_of(rig.bounds("demo.net", 0, 0, 10, 10, true)),
              "Plugin chưa bật, chưa được duyệt hoặc không có khối Inspector");
}

TEST(PluginWindows, TwoPlacingsAtOnceMakeOneView) {
    Rig rig;
    // Both placings leave together, whichever thread the system starts first.
    std::latch start(2);
    // The async policy is required. A deferred task would start only inside get(), and the first
    // would then wait at the latch for a second arrival that never comes.
    auto a = std::async(std::launch::async, [&] {
        start.arrive_and_wait();
        return rig.bounds("demo.frames", 0, 0, 50, 50, true);
    });
    auto b = std::async(std::launch::async, [&] {
        start.arrive_and_wait();
        return rig.bounds("demo.frames", 1, 1, 50, 50, true);
    });
    // Both callers must succeed, including the one that finds the view already made. The count is
    // read only after both get() calls, when neither thread is still writing to the rig.
    EXPECT_TRUE(a.get().ok);
    EXPECT_TRUE(b.get().ok);
    EXPECT_EQ(rig.windows->child_specs.size(), 1u);
}

// demo.frames has no service window, so that pass finds no label and is skipped. The window leaves
// through a destroy operation and the inspector through the host's list of closed views, so each
// is checked in its own place.
TEST(PluginWindows, StopClosesWindowThenServiceThenInspector) {
    Rig rig;
    ASSERT_TRUE(rig.run("demo.frames").ok);
    ASSERT_TRUE(rig.bounds("demo.frames", 0, 0, 50, 50, true).ok);
    ASSERT_TRUE(rig.call("stop_plugin", R"({"id":"demo.frames"})").ok);
    EXPECT_FALSE(rig.has_window("plugin:demo_frames"));
    EXPECT_EQ(rig.windows->events_of("plugin:demo_frames"), std::vector<std::string>{"beforeExit null"});
    EXPECT_EQ(rig.windows->closed, std::vector<std::string>{"plugin-insp:demo_frames"});
    EXPECT_EQ(rig.windows->events_of("plugin-insp:demo_frames").back(), "beforeExit null");
}

} // namespace plugin_windows_test
