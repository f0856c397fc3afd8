// The command the stopped-program notice shows: `make run` from a checkout that says so, else the
// program's own file with its arguments, read back by a shell as the words it was given.
#include "serve/start_command.hpp"
#include "serve_test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace kesta::app::testing {
namespace {

namespace fs = std::filesystem;

// What sh reads back from a quoted word: the words it makes of it, one a line.
std::string read_back(const std::string& quoted) {
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(("printf '%s\\n' " + quoted).c_str(), "r"), ::pclose);
    std::string out;
    std::array<char, 256> buf{};
    while (p && std::fgets(buf.data(), buf.size(), p.get()))
        out += buf.data();
    return out;
}

TEST(StartCommand, NamesTheProgramOrMakeRunAsItWasStarted) {
    const fs::path checkout = fs::temp_directory_path() / ("kesta-checkout-" + std::to_string(::getpid()));
    const fs::path no_makefile = checkout / "sub folder";
    fs::create_directories(no_makefile);
    std::ofstream(checkout / "Makefile") << "run:\n";
    const std::vector<const char*> serve = {"--serve", "--port", "8123"};
    const std::string c = checkout.string();
    struct Case {
        const char* exe;
        std::vector<const char*> args;
        const char* make;
        std::string want;
    } cases[] = {
        {"/opt/kesta/zelvik-kesta", serve, nullptr, "/opt/kesta/zelvik-kesta --serve --port 8123"},
        {"/home/an/My Photos/zelvik-kesta",
         {"--serve"},
         nullptr,
         "'/home/an/My Photos/zelvik-kesta' --serve"},
        {"/opt/kesta/zelvik-kesta", {"--serve"}, c.c_str(), "cd " + c + " && make run"},
        // Only a checkout with its Makefile, named by an absolute path, is taken at its word.
        {"/opt/kesta/zelvik-kesta", {"--serve"}, "build-release/..", "/opt/kesta/zelvik-kesta --serve"},
        {"/opt/kesta/zelvik-kesta", {"--serve"}, no_makefile.c_str(), "/opt/kesta/zelvik-kesta --serve"},
        {"/opt/kesta/zelvik-kesta", {"--serve"}, "", "/opt/kesta/zelvik-kesta --serve"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(start_command(k.exe, k.args, k.make), k.want)
            << k.exe << " " << (k.make ? k.make : "(unset)");
    fs::remove_all(checkout);

    // Words a shell would split or expand come back as they were given.
    for (std::string w : {"it's", "a b", "$HOME", "`id`", "*", "", "tab\there", "ả"})
        EXPECT_EQ(read_back(shell_word(w)), w + "\n") << w;
}

TEST(StartCommand, TheMainPageLearnsItFromItsSession) {
    ServeOptions o = test_options();
    o.start_command = "cd /src/kesta && make run";
    ServeWorld s(AssetStore({}), o);
    auto c = s.client();
    auto main = json::parse_value(c.Get(s.main_base() + "session")->body);
    ASSERT_TRUE(main);
    ASSERT_NE(main->find("startCommand"), nullptr);
    EXPECT_EQ(*main->find("startCommand")->as_string(), "cd /src/kesta && make run");
    // Another label's page (a plug-in's among them) is not told where the program lives.
    auto other = json::parse_value(c.Get(s.base(s.open_label("item-1")) + "session")->body);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->find("startCommand"), nullptr);
}

} // namespace
} // namespace kesta::app::testing
