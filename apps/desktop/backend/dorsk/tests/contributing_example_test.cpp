// CONTRIBUTING.md walks through one Dorsk command with the tree's own lines: every code block in it
// names the file it comes from, and must still be there, line for line, so the walk-through never
// shows code that no longer compiles.
#include "kesta/base/testing/paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace contributing_example_test {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct Block {
    std::size_t line = 0; // of the opening fence, from 1
    std::string lang;     // what follows the opening fence
    std::string from;     // empty: the block names no file
    std::string text;     // its lines, each with its newline
};

constexpr std::string_view kFrom = "<!-- from ";

// The fenced blocks of a Markdown text, each with the file named by the comment right above it.
std::vector<Block> blocks(const std::string& markdown) {
    std::vector<Block> out;
    std::istringstream in(markdown);
    std::string line, previous;
    std::size_t n = 0;
    Block* open = nullptr;
    while (std::getline(in, line)) {
        ++n;
        if (open) {
            if (line == "```")
                open = nullptr;
            else
                open->text += line + "\n";
        } else if (line.starts_with("```")) {
            Block b;
            b.line = n;
            b.lang = line.substr(3);
            if (previous.starts_with(kFrom) && previous.ends_with(" -->"))
                b.from = previous.substr(kFrom.size(), previous.size() - kFrom.size() - 4);
            out.push_back(std::move(b));
            open = &out.back();
        }
        if (!line.empty() || open)
            previous = line;
    }
    return out;
}

TEST(ContributingExample, SnippetsAreTheCodesLines) {
    const fs::path root = kesta::test_paths::source_dir;
    const std::string guide = read_file(root / "CONTRIBUTING.md");
    ASSERT_FALSE(guide.empty()) << "CONTRIBUTING.md is not readable";
    std::size_t checked = 0;
    for (const auto& b : blocks(guide)) {
        if (b.from.empty()) {
            // A C++ block that names no file would be checked by nothing.
            EXPECT_NE(b.lang, "cpp") << "CONTRIBUTING.md:" << b.line << ": a C++ block names no file";
            continue;
        }
        const std::string source = read_file(root / b.from);
        ASSERT_FALSE(source.empty()) << "CONTRIBUTING.md:" << b.line << " names " << b.from
                                     << ", which is not readable";
        // Whole lines only: the block starts at a line's start.
        const bool found = source.starts_with(b.text) || source.find("\n" + b.text) != std::string::npos;
        EXPECT_TRUE(found) << "CONTRIBUTING.md:" << b.line << ": this block is no longer in " << b.from
                           << ":\n"
                           << b.text;
        ++checked;
    }
    EXPECT_GT(checked, 0u) << "no block of CONTRIBUTING.md names its file";
}

} // namespace contributing_example_test
