// The plug-ins beside the library's own families, as the transports compose them: the interface's
// language that plug-ins are not told, and the application lock over plug-in windows and views.
#include "commands/applock_commands.hpp"
#include "library/applock.hpp"
#include "plugin_call_rig.hpp"
#include "plugin_windows_rig.hpp"
#include "plugins_road.hpp"
#include "web-host/families.hpp"
#include "web-host/features.hpp"

#include "desktop/menu_language.hpp"
#include "plugins/app_ui.hpp"
#include "plugins/feature.hpp"

#include "kesta/app/main_loop.hpp"
#include "kesta/base/json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Every family on the road's router, the plug-ins feature the composition built among them.
kesta::app::testing::PluginsOnRoad composed(kesta::app::testing::Road& road) {
    // Registration comes first so that the plug-ins are composed with the library's commands
    // already on the router.
    auto registered = kesta::app::testing::register_families(road);
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a function with a
    // result does not allow.
    EXPECT_TRUE(registered) << (registered ? "" : registered.error());
    return kesta::app::testing::PluginsOnRoad(road, *kesta::app::compose_features(road.app).plugins);
}

} // namespace

namespace plugin_call_test {

TEST(PluginsWithFamilies, TheApplicationSideOfTheBridge) {
    Rig rig(nullptr, composed);
    const plugins::PluginsFeature& feature = rig.plugins.feature();
    // The selection and the library's id are fixed when the object is built. The checks below read
    // them back, the id as the `l` part of the media links.
    plugins::AppPluginUi ui(feature, {7, -2}, "00ff00ff00ff00ff");
    plugins::AppPluginUi no_library(feature, {}, "");
    // The kind sets both the scheme and the size asked for: 512 for "thumb" and 2560 for
    // "preview". Without a library the `l` part stays, but empty.
    EXPECT_EQ(ui.media_url("thumb", 42), "thumb://localhost/42?s=512&l=00ff00ff00ff00ff");
    EXPECT_EQ(ui.media_url("preview", 42), "preview://localhost/42?s=2560&l=00ff00ff00ff00ff");
    EXPECT_EQ(no_library.media_url("thumb", 42), "thumb://localhost/42?s=512&l=");
    // The interface in English: plug-ins are still told "vi".
    {
        std::optional<Reply> set;
        rig.road.router.call(CallContext{"main", "main", true}, "set_menu_lang",
                             json::from_json<json::Value>(R"({"lang":"en"})").value(),
                             Responder([&set](Reply r) { set = std::move(r); }));
        // The reply may be waiting on the application's loop, and nothing runs that loop here
        // except this drain. Without it `set` could still be empty at the next line.
        static_cast<QueueLoop&>(rig.road.app.loop()).drain();
        ASSERT_TRUE(set && set->ok);
        // Makes sure the switch to English really happened; otherwise the "vi" answers below would
        // prove nothing.
        ASSERT_TRUE(menu_language(rig.road.app)->english.load());
    }
    EXPECT_EQ(ui.locale(), "vi");
    const std::string info = rig.text("plugin:demo_frames", "app.info");
    EXPECT_TRUE(info.starts_with(R"({"locale":"vi",)")) << info;
    EXPECT_EQ(ui.theme(), "dark");
    // Order and negative ids come through unchanged.
    EXPECT_EQ(ui.selection(), (std::vector<std::int64_t>{7, -2}));

    // Only the first link opens. Plain http is refused here, unlike in the open_url command, and
    // so are a link with a space and one with a single slash.
    for (std::string_view url :
         {"HTTPS://example.com/x", "http://example.com/x", "https://example.com/a b", "https:/"})
        ui.open_external(url);
    // The prefix is 20 bytes, which makes this link 4097 bytes long.
    ui.open_external("https://example.com/" + std::string(4097 - 20, 'a'));
    auto opened = rig.services->calls("open_url");
    // ASSERT, because the next line reads the first record.
    ASSERT_EQ(opened.size(), 1u) << json::write_value(json::Value(json::Array(opened.begin(), opened.end())));
    EXPECT_NE(json::write_value(opened[0]).find("HTTPS://example.com/x"), std::string::npos);

    ui.select({3, 1});
    ui.select({});
    ui.open_item(5);
    ui.notify("demo.frames", "xong");
    // With its folder gone and the registry reloaded, the plug-in has no display name left, so the
    // second notice carries the id "demo.frames" where the first had "Palette".
    std::filesystem::remove_all(rig.data() / "plugins" / "demo.frames");
    rig.host->registry().reload();
    ui.notify("demo.frames", "again");
    std::vector<std::string> sent;
    // Other events may share the sink, such as those of the language change, so only names with
    // the plug-ins' prefix are compared.
    for (const auto& e : rig.road.sink->events())
        if (e.name.starts_with("plugin-"))
            sent.push_back(e.name + " " + json::write_value(e.payload));
    EXPECT_EQ(sent, (std::vector<std::string>{
                        "plugin-select [3,1]",
                        "plugin-select []",
                        "plugin-open-item 5",
                        R"(plugin-notify {"name":"Palette","pluginId":"demo.frames","text":"xong"})",
                        R"(plugin-notify {"name":"demo.frames","pluginId":"demo.frames","text":"again"})",
                    }));
}

} // namespace plugin_call_test

namespace plugin_windows_test {

TEST(PluginsWithFamilies, TheLockHidesInspectorsAndTheUnlockLeavesThemHidden) {
    Rig rig(composed);
    // Window labels write the plug-in's id with an underscore for the dot: "demo.frames" becomes
    // "demo_frames".
    const char* insp = "plugin-insp:demo_frames";
    ASSERT_TRUE(rig.run("demo.frames").ok);
    // Placing the panel with its last argument true makes the inspector visible, so the hiding
    // below has something to hide.
    ASSERT_TRUE(rig.bounds("demo.frames", 0, 0, 50, 50, true).ok);
    rig.road.app.manage(AppLock::load(rig.road.state->data_dir / "app-lock.json"));
    const LibraryContext context(rig.road.app);
    // The lock state is applied directly, with no password or command involved, so only its effect
    // on windows is tested.
    applock::apply_lock_state(context, true);
    EXPECT_EQ(rig.ops(insp).back(), json::Value("hide"));
    EXPECT_FALSE(*rig.services->is_visible(insp));
    EXPECT_FALSE(*rig.services->is_visible("plugin:demo_frames"));
    // The unlock brings back the plug-in's own window but not the inspector.
    applock::apply_lock_state(context, false);
    EXPECT_FALSE(*rig.services->is_visible(insp)) << "only the panel's next placing shows it";
    EXPECT_TRUE(*rig.services->is_visible("plugin:demo_frames"));
    ASSERT_TRUE(rig.bounds("demo.frames", 0, 0, 50, 50, true).ok);
    EXPECT_TRUE(*rig.services->is_visible(insp));
}

} // namespace plugin_windows_test
