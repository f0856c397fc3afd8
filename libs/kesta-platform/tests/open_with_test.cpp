// The applications listed for a file against a desktop of our own, and starting the one the
// interface chose by its desktop entry file.
#include "kesta/platform/launch.hpp"
#include "kesta/platform/open_with.hpp"

#include "launch_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace platform = kesta::platform;
namespace fs = std::filesystem;
using kesta::platform::testing::FakeDesktop;

TEST(OpenWith, ListsTheDesktopEntryThatOpensTheFileAsDefault) {
    FakeDesktop desktop;
    // The listing reads the applications cache, as it does on a real desktop.
    const std::string update =
        "update-desktop-database '" + (desktop.dir / "data" / "applications").string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(update.c_str()), 0) << update;
    const fs::path photo = desktop.dir / "photos" / "a.jpg";
    fs::create_directories(photo.parent_path());
    std::ofstream(photo) << "\xFF\xD8\xFF";

    const auto apps = platform::apps_for(photo);
    const fs::path entry = desktop.dir / "data" / "applications" / "fake-viewer.desktop";
    auto viewer = std::ranges::find_if(apps, [&](const auto& a) { return a.path == entry.string(); });
    ASSERT_NE(viewer, apps.end()) << apps.size() << " applications listed";
    EXPECT_EQ(viewer->name, "Fake Viewer");
    EXPECT_TRUE(viewer->is_default);
    EXPECT_EQ(std::ranges::count_if(apps, [](const auto& a) { return a.is_default; }), 1);
    // The browser entry opens links, not pictures.
    EXPECT_TRUE(std::ranges::none_of(apps, [](const auto& a) { return a.name == "Fake Browser"; }));

    auto app = platform::app_by_id(viewer->path);
    ASSERT_TRUE(app.has_value()) << app.error();
    ASSERT_TRUE(platform::launch(*app, std::vector<fs::path>{photo}).has_value());
    EXPECT_EQ(desktop.runs(1), (std::vector<std::vector<std::string>>{{photo.string()}}));

    EXPECT_TRUE(platform::apps_for("").empty());
    EXPECT_TRUE(platform::apps_for(std::string("a\0b.jpg", 7)).empty());
}
