// The start order of the background services with each failure kept to its own step (the
// plug-ins' start is their feature's, plugins/tests/plugin_start_test.cpp), and the window events that tidy
// up after windows and rescan network folders on focus.
#include "background/services.hpp"
#include "background/window_events.hpp"
#include "background_support.hpp"
#include "road/capture_shortcut.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace kesta::app {
namespace {

namespace fs = std::filesystem;
using testing::Background;
using State = testing::ScriptedVolumes::State;

// A start with the endless loops held, and every later service a test stand-in that logs its turn.
struct StartRig : Background {
    std::vector<std::string> turns;
    std::shared_ptr<RecordingHotkey> hotkey = std::make_shared<RecordingHotkey>();
    ServiceStarts starts;

    StartRig() {
        threads.held = {"cache-trim", "volumes", "open-library"};
        app.manage(std::static_pointer_cast<CaptureHotkey>(hotkey));
        starts.features_after_library = [this] {
            // The library's own start has been asked for by now.
            EXPECT_EQ(threads.names().back(), "open-library");
            turns.push_back("features");
        };
        starts.shortcut_service = [this](App&) -> Result<void, std::string> {
            turns.push_back("shortcut");
            return {};
        };
    }
    std::string start() {
        ::testing::internal::CaptureStderr();
        start_background_services(app, ctx, starts);
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST(Background, StartOrderKeepsEachFailureToItsOwnStep) {
    StartRig s;
    s.hotkey->fail_with("no X11 display");
    s.starts.features_after_library = [&s] {
        s.turns.push_back("features");
        throw std::runtime_error("bridge crashed");
    };
    EXPECT_EQ(s.start(), "[features] bridge crashed\n"
                         "[capture] register ⌘⌥E: no X11 display\n");
    EXPECT_EQ(s.turns, (std::vector<std::string>{"features", "shortcut"}));
    EXPECT_EQ(s.threads.names(), (std::vector<std::string>{"cache-trim", "volumes", "open-library"}));
}

TEST(Background, StartOrderThreadsThatCannotStartAreLeftOutSilently) {
    StartRig s;
    s.threads.refused = {"cache-trim"};
    s.starts.shortcut_service = [](App&) -> Result<void, std::string> {
        throw std::runtime_error("shortcut service crashed");
    };
    EXPECT_EQ(s.start(), "[capture] shortcut service crashed\n");
    EXPECT_EQ(s.threads.names(), (std::vector<std::string>{"volumes", "open-library"}));
}

TEST(Background, StartOrderCaptureShortcutFollowsTheSavedSetting) {
    {
        StartRig s;
        testing::write_file(s.dir / "data" / "screenshot.json", R"({"shortcut":false})");
        EXPECT_EQ(s.start().find("[capture]"), std::string::npos);
        EXPECT_FALSE(s.hotkey->registered());
        EXPECT_EQ(s.app.state<CaptureSetting>()->get(), false);
    }
    {
        StartRig s; // a broken file counts as on
        testing::write_file(s.dir / "data" / "screenshot.json", "{");
        s.start();
        EXPECT_TRUE(s.hotkey->registered());
    }
    {
        StartRig s;
        s.starts.shortcut_service = [](App&) -> Result<void, std::string> {
            return fail(std::string("no global shortcuts on Wayland"));
        };
        EXPECT_NE(s.start().find("[capture] global shortcut: no global shortcuts on Wayland\n"),
                  std::string::npos);
        EXPECT_EQ(s.hotkey->register_calls(), 0);
    }
}

TEST(Background, WindowEventsDestroyedWindowsAreTidiedUp) {
    Background bg;
    for (const char* label : {"main", "pin-1", "pin-2", "pin-", "pinterest", "item-3", "plugin:x"})
        bg.services->add_window(label);
    // The features that keep a window's state hear of every window that goes but an item window.
    auto hooks = std::make_shared<WindowGoneHooks>();
    std::vector<std::string> gone;
    hooks->add([&gone](std::string_view label) { gone.emplace_back(label); });
    bg.app.manage(hooks);

    for (const char* label : {"pin-1", "pin-", "pinterest", "item-3"})
        on_window_event(bg.app, label, {WindowEventKind::Destroyed});
    EXPECT_EQ(gone, (std::vector<std::string>{"pin-1", "pin-", "pinterest"}));

    on_window_event(bg.app, "main", {WindowEventKind::Destroyed});
    EXPECT_EQ(gone.back(), "main");
    std::vector<std::string> destroyed;
    for (const auto& call : bg.services->calls("window_op"))
        destroyed.push_back(
            fmt::format("{} {}", *call.find("label")->as_string(), *call.find("op")->as_string()));
    EXPECT_EQ(destroyed, (std::vector<std::string>{"pin- destroy", "pin-1 destroy", "pin-2 destroy",
                                                   "pinterest destroy"}));
    auto left = bg.services->window_labels();
    EXPECT_EQ(left, (std::vector<std::string>{"item-3", "main", "plugin:x"}));
}

TEST(Background, WindowEventsFocusRescansNetworkFoldersAtMostEveryTenSeconds) {
    Background bg;
    auto nas = bg.folder("nas", State::Network);
    bg.state->last_focus_rescan = bg.clock->now();
    auto focus = [&](bool gained) {
        on_window_event(bg.app, "pin-4", {WindowEventKind::Focused, gained});
        bg.threads.join_all();
        return bg.scans.count(nas.id);
    };
    bg.clock->advance(std::chrono::milliseconds(9'900));
    EXPECT_EQ(focus(true), 0);
    bg.clock->advance(std::chrono::milliseconds(100));
    EXPECT_EQ(focus(false), 0); // a focus loss is ignored
    EXPECT_EQ(focus(true), 1);
    EXPECT_EQ(focus(true), 1); // within 10 s of the last rescan
    bg.clock->advance(std::chrono::seconds(10));
    on_window_event(bg.app, "main", {WindowEventKind::Other});
    EXPECT_EQ(focus(true), 2);
}

} // namespace
} // namespace kesta::app
