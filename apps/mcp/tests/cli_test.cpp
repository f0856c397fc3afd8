/*
 * Tests the command line at two levels. Most cases call parse_command_line directly and look at
 * its result, which is either the options or a stop with a line and a status. The last test runs
 * the program itself with arguments, input and removed environment variables, and checks its exit
 * status, both output streams and the number of tools listed.
 */
#include "cli.hpp"
#include "mcp_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace kesta::mcp;
using namespace kesta::mcp::testing;

// A fixed default folder, so the direct tests do not depend on the environment they run in.
std::optional<std::filesystem::path> home_default() {
    return std::filesystem::path("/home/u/.local/share/com.zelvik.kesta");
}

std::variant<KestaOptions, CliStop> parse_args(std::vector<std::string_view> args,
                                               decltype(&home_default) dir = &home_default) {
    return parse_command_line(args, dir);
}

// The placeholder turns an unexpected success into a readable mismatch instead of a null
// dereference.
std::string stop_line(const std::variant<KestaOptions, CliStop>& r) {
    auto* s = std::get_if<CliStop>(&r);
    return s ? s->line : "(no stop)";
}

TEST(McpCli, FailuresStopAtTheFirstWithTheirLine) {
    struct Case {
        std::vector<std::string_view> args;
        std::string line;
    };
    const std::string usage(kUsage);
    // The name is what stands before the first '=', so "--foo=bar" is reported as --foo and "=x"
    // as an empty name. A bare flag does not take the next word as its value, which leaves "true"
    // as an unknown argument. The invalid byte 0xFF is reported as U+FFFD, so the line stays valid
    // UTF-8.
    const Case cases[] = {
        {{"-h"}, usage},
        {{"--help=x"}, usage},
        {{"--library", "x", "--help"}, usage},
        {{"--allow-images", "true"}, "unknown argument true"},
        {{"--allow-images=TRUE"}, "--allow-images: expected true/false, got TRUE"},
        {{"--allow-edits=yes"}, "--allow-edits: expected true/false, got yes"},
        {{"--allow-client-comments=2"}, "--allow-client-comments: expected true/false, got 2"},
        {{"--library"}, "--library needs a value"},
        {{"--data-dir"}, "--data-dir needs a value"},
        {{"--foo=bar"}, "unknown argument --foo"},
        {{"--LIBRARY=x"}, "unknown argument --LIBRARY"},
        {{"=x"}, "unknown argument "},
        {{"-x", "--foo"}, "unknown argument -x"},
        {{"--allow-edits=on", "--foo"}, "--allow-edits: expected true/false, got on"},
        {{"\xff"}, "unknown argument \xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        auto r = parse_args(c.args);
        EXPECT_EQ(stop_line(r), c.line) << c.args.front();
        if (auto* s = std::get_if<CliStop>(&r)) {
            // Asking for help also ends with status 2, the same as a wrong argument.
            EXPECT_EQ(s->status, 2);
        }
    }
}

TEST(McpCli, ValuesAndFlags) {
    // A stop is recorded as a failure and replaced by default options, so the remaining checks
    // still run.
    auto get = [](std::vector<std::string_view> args) {
        auto r = parse_args(args);
        EXPECT_TRUE(std::holds_alternative<KestaOptions>(r)) << stop_line(r);
        return std::holds_alternative<KestaOptions>(r) ? std::get<KestaOptions>(r) : KestaOptions{};
    };
    auto none = get({});
    EXPECT_EQ(none.data_dir, "/home/u/.local/share/com.zelvik.kesta");
    EXPECT_EQ(none.library, std::nullopt);
    EXPECT_FALSE(none.allow_images || none.allow_edits || none.allow_client_comments);

    EXPECT_EQ(get({"--library=a=b"}).library, "a=b");
    // An option that needs a value takes the next word whatever it looks like: here the library is
    // named "--allow-edits" and editing is not switched on.
    EXPECT_EQ(get({"--library", "--allow-edits"}).library, "--allow-edits");
    EXPECT_EQ(get({"--library", "  Studio  "}).library, "  Studio  ");
    // The last value wins even when it is blank, so the earlier "x" is dropped and no library is
    // set. Blanks around a real name are kept, as the line above shows.
    EXPECT_EQ(get({"--library=x", "--library= \xE2\x80\x83"}).library, std::nullopt); // EM SPACE is blank
    EXPECT_EQ(get({"--library="}).library, std::nullopt);
    EXPECT_EQ(get({"--library=a", "--library=b"}).library, "b");

    EXPECT_EQ(get({"--data-dir", "--library"}).data_dir, "--library");
    // Unlike a blank library, an empty data folder is kept as given and does not fall back to the
    // default.
    EXPECT_EQ(get({"--data-dir="}).data_dir, "");
    EXPECT_EQ(get({"--data-dir=/a", "--data-dir", "/b"}).data_dir, "/b");

    struct Flag {
        std::vector<std::string_view> args;
        bool images, edits, comments;
    };
    // A bare flag means true, but "--allow-images=" with nothing after the sign means false. When
    // a flag is repeated the last one decides, in either direction.
    const Flag flags[] = {
        {{"--allow-images"}, true, false, false},
        {{"--allow-images="}, false, false, false},
        {{"--allow-images=1"}, true, false, false},
        {{"--allow-images=0"}, false, false, false},
        {{"--allow-edits=true"}, false, true, false},
        {{"--allow-edits", "--allow-edits=false"}, false, false, false},
        {{"--allow-edits=false", "--allow-edits"}, false, true, false},
        {{"--allow-client-comments"}, false, false, true},
    };
    for (const auto& f : flags) {
        auto o = get(f.args);
        EXPECT_EQ(o.allow_images, f.images) << f.args.front();
        EXPECT_EQ(o.allow_edits, f.edits) << f.args.front();
        EXPECT_EQ(o.allow_client_comments, f.comments) << f.args.front();
    }
}

// The lookup of the default folder must not even be called when --data-dir is given, so a system
// without such a folder can still be served.
TEST(McpCli, DataFolderFromTheDefaultOnlyWithoutDataDir) {
    bool asked = false;
    auto r = parse_command_line(std::vector<std::string_view>{"--data-dir=/d"}, [&] {
        asked = true;
        return std::optional<std::filesystem::path>();
    });
    ASSERT_TRUE(std::holds_alternative<KestaOptions>(r));
    EXPECT_FALSE(asked);
    auto none = parse_command_line(std::vector<std::string_view>{},
                                   [] { return std::optional<std::filesystem::path>(); });
    EXPECT_EQ(stop_line(none), "cannot find the Zelvik Ateln data folder");
}

// The program itself: lines on standard error, exit statuses, and what a flag does to tools/list.
TEST(McpCli, TheProgramsLinesAndStatuses) {
    const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                             "\n";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> unset;
        std::string input;
        int status;
        std::string err;
        std::size_t tools; // in the tools/list answer, when asked
    };
    const std::string usage = std::string(kUsage) + "\n";
    // A data folder that does not exist does not prevent serving: tools/list still answers, with 7
    // tools, or 13 once the 6 editing tools are allowed. Input that ends without an initialize
    // gives status 1, even if a request was sent before the end.
    const Case cases[] = {
        {{"--data-dir=/nonexistent"}, {}, init_line() + list, 0, "", 7},
        {{"--data-dir=/nonexistent", "--allow-edits"}, {}, init_line() + list, 0, "", 13},
        {{"--data-dir=/nonexistent", "--allow-edits", "--allow-edits=false"},
         {},
         init_line() + list,
         0,
         "",
         7},
        {{"--help=x"}, {}, init_line(), 2, usage, 0},
        {{"--allow-images", "true"}, {}, init_line(), 2, "unknown argument true\n", 0},
        {{"--allow-images=TRUE"}, {}, "", 2, "--allow-images: expected true/false, got TRUE\n", 0},
        {{"--library"}, {}, "", 2, "--library needs a value\n", 0},
        {{}, {"HOME", "XDG_DATA_HOME"}, init_line(), 2, "cannot find the Zelvik Ateln data folder\n", 0},
        {{"--data-dir=/nonexistent"}, {"HOME", "XDG_DATA_HOME"}, init_line(), 0, "", 0},
        {{"--data-dir=/nonexistent"},
         {},
         "",
         1,
         "zelvik-kesta-mcp: connection closed before initialize\n",
         0},
        {{"--data-dir=/nonexistent"},
         {},
         list,
         1,
         "zelvik-kesta-mcp: connection closed before initialize\n",
         0},
    };
    for (const auto& c : cases) {
        Ran r = run_program(c.args, c.input, c.unset);
        const std::string what = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.err, c.err) << what;
        // Standard output carries protocol messages, so a stop on the command line must leave it
        // empty, even with an initialize line waiting on the input.
        if (c.status == 2) {
            EXPECT_EQ(r.out, "") << what;
        }
        if (c.tools) {
            // The first output line answers initialize; the text after its line feed is the
            // tools/list answer.
            auto nl = r.out.find('\n');
            ASSERT_NE(nl, std::string::npos) << what;
            EXPECT_EQ(tool_names(parse(r.out.substr(nl + 1))).size(), c.tools) << what;
        }
    }
}

} // namespace
