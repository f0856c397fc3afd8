#include "kesta/base/path_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kesta;

TEST(PathText, Components) {
    struct Case {
        std::string_view path;
        std::vector<std::string_view> parts;
    } cases[] = {
        {"", {}},
        {"/", {"/"}},
        {"/media/u/CARD", {"/", "media", "u", "CARD"}},
        {"/media//u/./CARD/", {"/", "media", "u", "CARD"}},
        {"a/b", {"a", "b"}},
        {"./a", {"a"}},
        {"/a/../b", {"/", "a", "..", "b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_components(c.path), c.parts) << c.path;
}

// One row per rule a caller relies on; the rows where the old hand-written checks differed from
// one another are the reason `Within` has its fields.
TEST(PathText, Within) {
    constexpr Within components{};
    constexpr Within strictly{.self = false};
    constexpr Within text{.compare = Within::Compare::text};
    constexpr Within text_exact_prefix{.compare = Within::Compare::text, .folder_ends = ""};
    constexpr Within keys{.compare = Within::Compare::text, .folder_ends = "/\\"};
    struct Case {
        std::string_view path, folder;
        Within rule;
        bool within;
    } cases[] = {
        // Whole components, the folder itself counting.
        {"/Photos/a.jpg", "/Photos", components, true},
        {"/Photos", "/Photos", components, true},
        {"/Photos2", "/Photos", components, false},
        {"/Photo", "/Photos", components, false},
        {"/Photos/", "/Photos", components, true},
        {"/Photos", "/Photos/", components, true},
        {"/Photos//a/./b", "/Photos/a", components, true},
        {"/x/y", "/", components, true},
        {"a/b", "/a", components, false}, // relative is not absolute
        {"/a", "a", components, false},
        {"/a/../b", "/a", components, true}, // texts only: ".." is the caller's to resolve
        {"/anything", "", components, true},
        // Strictly below: the folder itself, with or without its separator, is not inside.
        {"/plug/x/a.js", "/plug/x", strictly, true},
        {"/plug/x", "/plug/x", strictly, false},
        {"/plug/x/", "/plug/x", strictly, false},
        {"/plug/xy", "/plug/x", strictly, false},
        // Texts as they are: a folder with a trailing "/" holds what it leads, not itself bare.
        {"/w/a/b", "/w/a", text, true},
        {"/w/ab", "/w/a", text, false},
        {"/w/a", "/w/a/", text, false},
        {"/w/a/", "/w/a/", text, true},
        {"/w/a/b", "/w/a/", text, true},
        {"/w//a", "/w/a", text, false},
        // Relative keys whose prefix must be followed by "/" even when it ends in one.
        {"a/b", "a", text_exact_prefix, true},
        {"a/b", "a/", text_exact_prefix, false},
        {"ab", "a", text_exact_prefix, false},
        {"a/b", "", text_exact_prefix, true},
        // Path keys: a folder key ending in a backslash holds what it leads.
        {"/p/a\\b", "/p/a\\", keys, true},
        {"/p/a\\b", "/p/a", keys, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_within(c.path, c.folder, c.rule), c.within)
            << '"' << c.path << "\" in \"" << c.folder << '"';
}
