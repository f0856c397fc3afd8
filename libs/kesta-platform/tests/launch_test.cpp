// The launch helper against a desktop of our own: what the started program receives, which
// application is the default for a file or a scheme, how failures read, and that launching never
// leaves a zombie behind, with no main loop running.
#include "kesta/platform/desktop.hpp"
#include "kesta/platform/launch.hpp"

#include "launch_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

namespace platform = kesta::platform;
namespace fs = std::filesystem;
using kesta::platform::testing::child_states;
using kesta::platform::testing::FakeDesktop;
using kesta::platform::testing::has_zombie;

namespace {

using Args = std::vector<std::string>;

fs::path touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "\xFF\xD8\xFF";
    return file;
}

} // namespace

TEST(LaunchHelper, FilesReachOneRunInOrder) {
    FakeDesktop desk;
    auto app = platform::app_by_id("fake-viewer.desktop");
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ(app->id(), "fake-viewer.desktop");
    const std::vector<fs::path> files{touch(desk.dir / "b.jpg"), touch(desk.dir / "with space.jpg"),
                                      touch(desk.dir / "ảnh cưới.JPG")};
    ASSERT_TRUE(platform::launch(*app, files));
    auto runs = desk.runs(1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (Args{files[0].string(), files[1].string(), files[2].string()}));

    // By the path of its entry as well.
    auto by_file = platform::app_by_id((desk.dir / "data/applications/fake-viewer.desktop").string());
    ASSERT_TRUE(by_file) << by_file.error();
    EXPECT_EQ(by_file->executable(), (desk.dir / "record-args").string());
}

TEST(LaunchHelper, DefaultsComeFromTheDesktopsChoices) {
    FakeDesktop desk;
    const fs::path photo = touch(desk.dir / "x.JPG");
    auto viewer = platform::default_for_file(photo);
    ASSERT_TRUE(viewer) << viewer.error();
    EXPECT_EQ(viewer->id(), "fake-viewer.desktop");
    for (auto scheme : {"http", "HTTPS", "Http"}) {
        auto browser = platform::default_for_scheme(scheme);
        ASSERT_TRUE(browser) << scheme << ": " << browser.error();
        EXPECT_EQ(browser->id(), "fake-browser.desktop") << scheme;
    }

    // The link reaches the browser unchanged; the file its default application.
    ASSERT_TRUE(platform::open_uri("HTTP://example.test/a?b=c#d"));
    ASSERT_TRUE(platform::open_default(photo));
    auto runs = desk.runs(2);
    std::ranges::sort(runs);
    EXPECT_EQ(runs, (std::vector<Args>{{photo.string()}, {"HTTP://example.test/a?b=c#d"}}));
}

TEST(LaunchHelper, FailuresSayWhatIsMissing) {
    FakeDesktop desk;
    auto none = platform::app_by_id("no-such-app.desktop");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no-such-app.desktop: no such application");
    EXPECT_FALSE(platform::default_for_scheme("kesta-nothing"));
    EXPECT_FALSE(platform::open_uri("kesta-nothing:x"));
    EXPECT_FALSE(platform::open_uri("no scheme"));
    // A default-constructed handle starts nothing.
    EXPECT_FALSE(platform::launch(platform::DesktopApp{}, std::vector<fs::path>{desk.dir / "a.jpg"}));
    EXPECT_FALSE(platform::launch_uri(platform::DesktopApp{}, "https://x"));
    EXPECT_TRUE(fs::is_empty(desk.runs_dir));
}

TEST(LaunchHelper, HundredsOfLaunchesLeaveNoZombie) {
    // The check itself sees a child that nobody waited for.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    for (int i = 0; i < 3000 && !has_zombie(child_states()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(has_zombie(child_states()));
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);

    FakeDesktop desk;
    const fs::path photo = touch(desk.dir / "p.jpg");
    auto viewer = platform::app_by_id("fake-viewer.desktop");
    ASSERT_TRUE(viewer) << viewer.error();
    const std::vector<fs::path> files{photo};
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(platform::open_default(photo)) << i;
        ASSERT_TRUE(platform::launch(*viewer, files)) << i;
    }
    // Right after the last call: GLib reaped its intermediate children itself.
    const std::string states = child_states();
    EXPECT_FALSE(has_zombie(states)) << states;
    desk.runs(200);
}
