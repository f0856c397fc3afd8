/*
 * Pins down two path comparisons that work on whole components and never consult the disk, so the
 * paths here need not exist.
 */
#include "library/path_parts.hpp"

#include <gtest/gtest.h>

using kesta::app::path_starts_with;
using kesta::app::same_path;

TEST(PathParts, EqualityIgnoresSeparatorsAndDotsButNotCase) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Nothing is resolved: /a/../b keeps its three components and differs from /b, and a leading
    // ./ counts while an inner one does not.
    const Case cases[] = {
        {"/a/b.sqlite", "/a/b.sqlite", true},
        {"/a//b.sqlite", "/a/b.sqlite", true},
        {"/a/./b.sqlite", "/a/b.sqlite", true},
        {"/a/b.sqlite/", "/a/b.sqlite", true},
        {"/A/b.sqlite", "/a/b.sqlite", false},
        {"a/b.sqlite", "/a/b.sqlite", false},
        {"./a", "a", false},
        {"/a/../b", "/b", false},
        {"", "", true},
        {"/", "//", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(PathParts, PrefixMatchesWholeComponentsOnly) {
    EXPECT_TRUE(path_starts_with("/mnt/nas/photos/x.jpg", "/mnt/nas"));
    EXPECT_TRUE(path_starts_with("/mnt/nas", "/mnt/nas/"));
    // As plain text /mnt/nas is a prefix here, but the component nas2 is not nas.
    EXPECT_FALSE(path_starts_with("/mnt/nas2/x.jpg", "/mnt/nas"));
    EXPECT_FALSE(path_starts_with("/mnt", "/mnt/nas"));
    EXPECT_FALSE(path_starts_with("mnt/nas/x", "/mnt/nas"));
}
