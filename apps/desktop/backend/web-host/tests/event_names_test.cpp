// Every event the backend's sources make by a literal name (a handle made by hand, a row of a
// level's list, one the router declares) is in the page's contract module: an event made but
// declared nowhere would reach a page that has no member to hear it, and no type to check it by.
#include "kesta/base/testing/paths.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kesta::app {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names of the contract module's event map.
std::set<std::string> contract_events(const std::string& module) {
    std::set<std::string> names;
    const auto start = module.find("export interface Events {");
    if (start == std::string::npos)
        return names;
    const auto end = module.find("\n}", start);
    const std::string map = module.substr(start, end - start);
    static const std::regex key(R"re(\n\s*'([^']+)':)re");
    for (std::sregex_iterator it(map.begin(), map.end(), key), last; it != last; ++it)
        names.insert((*it)[1].str());
    return names;
}

struct Made {
    std::string name;
    std::string where;
};

// Literal event names in the non-test sources under `root`.
std::vector<Made> made_events(const fs::path& root) {
    static const std::regex patterns[] = {
        std::regex(R"re(EventType<[^;{}]*>\s*(?:[A-Za-z_]\w*\s*)?\{\s*"([^"]+)")re"),
        std::regex(R"re(KESTA_[A-Z_]*EVENT\(\s*(?:\w+\s*,\s*)?"([^"]+)")re"),
        std::regex(R"re(\.event<[^;(]*>\(\s*"([^"]+)")re"),
    };
    std::vector<Made> made;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const fs::path& p = entry.path();
        const std::string ext = p.extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".def"))
            continue;
        if (p.string().find("/tests/") != std::string::npos)
            continue;
        const std::string text = read_file(p);
        for (const std::regex& re : patterns)
            for (std::sregex_iterator it(text.begin(), text.end(), re), last; it != last; ++it)
                made.push_back({(*it)[1].str(), fs::relative(p, root).string()});
    }
    return made;
}

TEST(EventNames, EveryEventTheSourcesMakeIsInThePagesContract) {
    const fs::path source = kesta::test_paths::source_dir;
    const std::set<std::string> listed =
        contract_events(read_file(source / "apps/desktop/web/src/api/contract.gen.ts"));
    ASSERT_GT(listed.size(), 50u) << "no event map in contract.gen.ts";
    const std::vector<Made> made = made_events(source / "apps/desktop/backend");
    // The handles made by hand and the lists' rows are there to be found.
    ASSERT_TRUE(std::ranges::any_of(made, [](const Made& m) { return m.name == "file-drop"; }));
    ASSERT_TRUE(std::ranges::any_of(made, [](const Made& m) { return m.name == "scan-done"; }));
    for (const Made& m : made)
        EXPECT_TRUE(listed.contains(m.name))
            << m.where << " makes \"" << m.name << "\", which the page's contract does not list";
}

// The scan itself: a handle made by hand in a source, declared nowhere, is found.
TEST(EventNames, AHandleMadeByHandIsFound) {
    const fs::path dir = fs::temp_directory_path() / ("kesta-event-names-" + std::to_string(::getpid()));
    fs::create_directories(dir / "feature");
    {
        std::ofstream(dir / "feature" / "x.hpp")
            << "inline constexpr EventType<Thing> thing_event{\"thing-made\", Target::Main};\n"
               "router.declare_event(EventType<void>{\"other-made\", Target::Main}.decl());\n"
               "KESTA_LEVEL_EVENT(row_made, \"row-made\", Row, Every)\n"
               "done_ = router.event<std::vector<int>>(\"router-made\", Target::Main);\n";
    }
    std::set<std::string> names;
    for (const Made& m : made_events(dir))
        names.insert(m.name);
    fs::remove_all(dir);
    EXPECT_EQ(names, (std::set<std::string>{"thing-made", "other-made", "row-made", "router-made"}));
}

} // namespace
} // namespace kesta::app
