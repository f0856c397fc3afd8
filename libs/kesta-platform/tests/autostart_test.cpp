/*
 * Checks the desktop entry that starts the program at login: first its life on disk, from absent
 * through written and hidden to removed, then how the program path is written on its Exec line.
 * The first test points XDG_CONFIG_HOME at a temporary directory before any call, so the user's
 * real autostart folder is left alone.
 */
#include "kesta/platform/autostart.hpp"

#include "kesta/base/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace platform = kesta::platform;
namespace fs = std::filesystem;

TEST(Autostart, EntryWrittenReadBackAndRemoved) {
    kesta::TempDir dir;
    ASSERT_EQ(::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1), 0);
    const fs::path entry = dir / "config" / "autostart" / "com.zelvik.kesta.desktop";
    EXPECT_EQ(platform::autostart_file(), entry);
    EXPECT_EQ(platform::autostart_enabled(), false);

    ASSERT_TRUE(platform::set_autostart(true, "/opt/zelvik/zelvik-kesta"));
    EXPECT_EQ(platform::autostart_enabled(), true);
    std::ifstream in(entry);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=/opt/zelvik/zelvik-kesta\n"), std::string::npos);

    // A desktop that switched the entry off counts as off.
    std::ofstream(entry, std::ios::app) << "Hidden=true\n";
    EXPECT_EQ(platform::autostart_enabled(), false);

    ASSERT_TRUE(platform::set_autostart(false, "/opt/zelvik/zelvik-kesta"));
    EXPECT_FALSE(fs::exists(entry));
    // Switching off again with no entry left must still succeed.
    EXPECT_TRUE(platform::set_autostart(false, "/opt/zelvik/zelvik-kesta"));
    ::unsetenv("XDG_CONFIG_HOME");
}

// A space or dollar sign puts the path in quotes, while a percent sign is doubled without them.
// The dollar ends up behind two backslashes in the file: quoting adds one, and the escaping of
// desktop entry strings doubles it.
TEST(Autostart, ExecPathIsQuoted) {
    struct Case {
        const char* program;
        const char* exec;
    } cases[] = {
        {"/usr/bin/zelvik-kesta", "Exec=/usr/bin/zelvik-kesta\n"},
        {"/home/u/My Apps/zelvik-kesta", "Exec=\"/home/u/My Apps/zelvik-kesta\"\n"},
        {"/home/u/100%/k", "Exec=/home/u/100%%/k\n"},
        {"/home/u/a$b/k", "Exec=\"/home/u/a\\\\$b/k\"\n"},
    };
    for (const auto& c : cases)
        EXPECT_NE(platform::autostart_entry(c.program).find(c.exec), std::string::npos) << c.program;
}
