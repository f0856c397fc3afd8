/*
 * Checks how the list of libraries is built from the registry file in a data folder, and where the
 * application's data folder is looked for. Each table case gets a fresh DataDir and a registry
 * with that folder's real path put in; listed() then flattens the entries to strings, so order,
 * path and current mark are compared in one step. A registry that can't be used gives the default
 * library alone, marked current, and not an error. The last test changes the process environment
 * and puts it back at the end.
 */
#include "state_support.hpp"

#include "kesta/core/path_parts.hpp"

#include <cstdlib>

using namespace kesta::mcp;
using namespace kesta::mcp::testing;

namespace {

// Entries as "name|path relative to the data folder|*" (the star when current).
std::vector<std::string> listed(const DataDir& d) {
    std::vector<std::string> out;
    for (const auto& e : libraries(d.path())) {
        // The slash belongs to the prefix, so a sibling folder whose name merely begins like the
        // data folder's is not shortened. The text is cut and not normalised:
        // "@/libraries//a.sqlite" is shown as "libraries//a.sqlite".
        std::string rel = e.path.native().starts_with(d.path().native() + "/")
                              ? e.path.native().substr(d.path().native().size() + 1)
                              : e.path.native();
        out.push_back(e.name + "|" + rel + (e.current ? "|*" : ""));
    }
    return out;
}

} // namespace

TEST(McpLibraries, RegistryFileVariants) {
    struct Case {
        const char* what;
        std::string text; // "@" stands for the data folder; empty: no file
        std::vector<std::string> expected;
    };
    // The default comes first unless an entry takes its place. It is also current when the
    // registry names no current library or names one that was dropped: "@/other/b.sqlite" lies
    // outside libraries/, so it is left out and the star goes to the default.
    const std::vector<Case> cases = {
        {"no file", "", {"Zelvik|library.sqlite|*"}},
        {"not JSON", "{", {"Zelvik|library.sqlite|*"}},
        {"current names a registered library",
         R"({"current":"@/libraries/a.sqlite","libraries":[{"name":"A","path":"@/libraries/a.sqlite"}]})",
         {"Zelvik|library.sqlite", "A|libraries/a.sqlite|*"}},
        {"current by another spelling of the same path",
         R"({"current":"@//libraries/./a.sqlite/","libraries":[{"name":"A","path":"@/libraries/a.sqlite"}]})",
         {"Zelvik|library.sqlite", "A|libraries/a.sqlite|*"}},
        {"duplicate libraries key",
         R"({"current":"@/libraries/a.sqlite","libraries":[{"name":"A","path":"@/libraries/a.sqlite"}],"libraries":[]})",
         {"Zelvik|library.sqlite|*"}},
        {"trailing text",
         R"({"current":"@/libraries/a.sqlite","libraries":[{"name":"A","path":"@/libraries/a.sqlite"}]} x)",
         {"Zelvik|library.sqlite|*"}},
        {"entry without path", R"({"libraries":[{"name":"A"}]})", {"Zelvik|library.sqlite|*"}},
        {"entry outside libraries/, and current",
         R"({"current":"@/other/b.sqlite","libraries":[{"name":"B","path":"@/other/b.sqlite"},{"name":"A","path":"@/libraries/a.sqlite"}]})",
         {"Zelvik|library.sqlite|*", "A|libraries/a.sqlite"}},
        {"entry through ..",
         R"({"libraries":[{"name":"U","path":"@/libraries/../u.sqlite"}]})",
         {"Zelvik|library.sqlite|*"}},
        {"entry of exactly library.sqlite replaces the default",
         R"({"libraries":[{"name":"Studio","path":"@/library.sqlite"},{"name":"A","path":"@/libraries/a.sqlite"}]})",
         {"Studio|library.sqlite|*", "A|libraries/a.sqlite"}},
        {"two entries of one path are both current",
         R"({"current":"@/libraries/a.sqlite","libraries":[{"name":"A","path":"@/libraries/a.sqlite"},{"name":"A2","path":"@/libraries//a.sqlite"}]})",
         {"Zelvik|library.sqlite", "A|libraries/a.sqlite|*", "A2|libraries//a.sqlite|*"}},
        {"other keys ignored",
         R"({"zoom":3,"libraries":[{"name":"A","path":"@/libraries/a.sqlite","x":1}]})",
         {"Zelvik|library.sqlite|*", "A|libraries/a.sqlite"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DataDir d;
        if (!c.text.empty()) {
            std::string text = c.text;
            // A registry can hold several "@". The search starts from the beginning each time, so
            // the loop ends only if the folder's own path has no "@".
            for (std::size_t at; (at = text.find('@')) != std::string::npos;)
                text.replace(at, 1, d.path().native());
            d.write("libraries.json", text);
        }
        EXPECT_EQ(listed(d), c.expected);
    }
}

TEST(McpLibraries, AFolderInPlaceOfTheFileIsTheDefaultAlone) {
    DataDir d;
    std::filesystem::create_directory(d / "libraries.json");
    EXPECT_EQ(listed(d), std::vector<std::string>{"Zelvik|library.sqlite|*"});
}

// The application's own folder, found the same way; with neither variable, none.
TEST(McpLibraries, DefaultDataDirIsTheApplications) {
    const char* old_xdg = std::getenv("XDG_DATA_HOME");
    const char* old_home = std::getenv("HOME");
    // Copied before the first change, because setenv and unsetenv may invalidate what getenv
    // returned. The old pointers serve later only to tell unset from set.
    const std::string xdg = old_xdg ? old_xdg : "", home = old_home ? old_home : "";
    setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
    EXPECT_EQ(default_data_dir(), std::filesystem::path("/tmp/xdg-data/com.zelvik.kesta"));
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(default_data_dir(), std::filesystem::path("/home/someone/.local/share/com.zelvik.kesta"));
    // A relative XDG_DATA_HOME is passed over and HOME decides, as if the variable were unset.
    setenv("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ(default_data_dir(), std::filesystem::path("/home/someone/.local/share/com.zelvik.kesta"));
    // Working out the path must not create the folder.
    EXPECT_FALSE(std::filesystem::exists("/home/someone/.local/share/com.zelvik.kesta"));
    unsetenv("HOME");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(default_data_dir(), std::nullopt);
    // A variable that was unset is unset again and not left empty. The checks above are EXPECT and
    // not ASSERT, so a failed one still reaches these two lines.
    old_home ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
    old_xdg ? setenv("XDG_DATA_HOME", xdg.c_str(), 1) : unsetenv("XDG_DATA_HOME");
}
