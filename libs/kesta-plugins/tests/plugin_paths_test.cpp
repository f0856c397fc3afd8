/*
 * Checks the rules that keep a plug-in's file requests inside its own folder. check_rel_path is
 * tried on text alone, resolve_in_folder on a real tree with links in it, and open_in_folder for
 * the descriptor and file status it hands back. A further test uses a hook in the walk to change
 * the tree while a file is being opened.
 */
#include "kesta/plugins/paths.hpp"

#include "kesta/base/temp_dir.hpp"

#include <gtest/gtest.h>

#include "test_files.hpp"

#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kesta::plugin::testing::put_file;
using namespace kesta::plugin;

// Success becomes a plain "ok" without the path, so an unexpected success shows up as a mismatch
// in the same comparison as a wrong error.
std::string failure(const kesta::Result<fs::path, PluginError>& r) {
    return r ? "ok" : r.error().text();
}

// A component is refused when it is empty, "." or "..", wherever it stands. The match is on whole
// components, so "..c", "..." and ".hidden" are ordinary names. Length has its own error: 1024
// characters pass, 1025 and zero do not.
TEST(PluginPaths, RelativePathRules) {
    struct Case {
        // A std::string and not a C string, since one row holds a NUL byte that would otherwise
        // end the text after "a".
        std::string rel;
        std::string error; // empty: accepted
    } cases[] = {
        {"a/b/", R"(invalid: unsafe path "a/b/")"},
        {"a//b", R"(invalid: unsafe path "a//b")"},
        {"./a", R"(invalid: unsafe path "./a")"},
        {"a/./b", R"(invalid: unsafe path "a/./b")"},
        {"a/../b", R"(invalid: unsafe path "a/../b")"},
        {"..", R"(invalid: unsafe path "..")"},
        {"/etc/passwd", R"(invalid: unsafe path "/etc/passwd")"},
        {"C:x", R"(invalid: unsafe path "C:x")"},
        {"a\\b", R"(invalid: unsafe path "a\\b")"},
        {std::string("a\0b", 3), R"(invalid: unsafe path "a\0b")"},
        {"a\tb", R"(invalid: unsafe path "a\tb")"},
        {"x/a\xC2\x85", R"(invalid: unsafe path "x/a\u{85}")"},
        {"", "invalid: bad path length"},
        {std::string(1025, 'a'), "invalid: bad path length"},
        {std::string(1024, 'a'), ""},
        {".hidden/x", ""},
        {"a.b/..c", ""},
        {"...", ""},
        {"dir with space/é\xC2\xA0.js", ""},
    };
    for (const auto& c : cases) {
        auto r = check_rel_path(c.rel);
        EXPECT_EQ(r ? std::string() : r.error().text(), c.error) << c.rel;
    }
    auto parts = check_rel_path("img/icons/a.png");
    ASSERT_TRUE(parts);
    // Success yields the components split at the slashes, as views and not as copies.
    EXPECT_EQ(*parts, (std::vector<std::string_view>{"img", "icons", "a.png"}));
}

TEST(PluginPaths, ResolvesRegularFilesInsideTheFolderOnly) {
    kesta::TempDir tmp("kesta-plugin-paths");
    const fs::path dir = tmp / "plugins" / "demo";
    put_file(dir / "index.html", "<p>");
    put_file(dir / "img" / "a.png", "PNG");
    put_file(dir / "a.txt", "t");
    put_file(tmp / "secret.txt", "secret");
    // The first two links point inside the plug-in folder and the third points out of it. All
    // three must be refused, so where a link leads makes no difference.
    fs::create_symlink("index.html", dir / "link.html");
    fs::create_symlink(dir / "img", dir / "imglink");
    fs::create_symlink(tmp / "secret.txt", dir / "out.txt");
    // The folder itself may be reached through a link.
    fs::create_symlink(dir, tmp / "via");

    auto ok = resolve_in_folder(tmp / "via", "img/a.png");
    ASSERT_TRUE(ok) << ok.error().text();
    // The answer is the canonical path, with the link "via" already resolved away.
    EXPECT_EQ(*ok, fs::canonical(dir / "img" / "a.png"));

    // A folder, a file used as a folder and a missing name all give the same "not found".
    struct Case {
        const char* rel;
        const char* error;
    } cases[] = {
        {"missing.js", "not found"},
        {"img", "not found"},
        {"a.txt/b", "not found"},
        {"img/missing/x", "not found"},
        {"link.html", R"(invalid: symlink in path "link.html")"},
        {"imglink/a.png", R"(invalid: symlink in path "imglink/a.png")"},
        {"out.txt", R"(invalid: symlink in path "out.txt")"},
        {"../secret.txt", R"(invalid: unsafe path "../secret.txt")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure(resolve_in_folder(dir, c.rel)), c.error) << c.rel;
    EXPECT_EQ(failure(resolve_in_folder(tmp / "nowhere", "index.html")), "not found");

    auto opened = open_in_folder(dir, "index.html");
    ASSERT_TRUE(opened) << opened.error().text();
    // Zeroed and larger than the file, so the three bytes read are followed by a NUL and can be
    // compared as a string.
    char buf[8] = {};
    EXPECT_EQ(::read(opened->fd.get(), buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf), "<p>");
    EXPECT_EQ(opened->st.st_size, 3);
}

TEST(PluginPaths, AComponentSwappedForALinkAfterItsCheckIsNotFollowed) {
    kesta::TempDir tmp("kesta-plugin-swap");
    const fs::path dir = tmp / "demo";
    put_file(dir / "img" / "a.png", "PNG");
    put_file(dir / "page.html", "page");
    put_file(tmp / "secret" / "a.png", "SECRET");
    put_file(tmp / "secret.html", "SECRET");

    // One case swaps a folder in the middle of the path, the other the final file itself.
    struct Case {
        const char* rel;
        const char* swapped;
        fs::path target;
    } cases[] = {{"img/a.png", "img", tmp / "secret"}, {"page.html", "page.html", tmp / "secret.html"}};
    for (const auto& c : cases) {
        // The hook receives each component's name during the walk and acts on the chosen one,
        // replacing the real entry with a link to the SECRET content.
        kesta::plugin::testing::set_walk_hook([&](int, std::string_view component) {
            if (component != c.swapped)
                return;
            // The old entry has to go first, since a link cannot be created over an existing name;
            // the img folder is not empty, hence remove_all.
            fs::remove_all(dir / c.swapped);
            fs::create_symlink(c.target, dir / c.swapped);
        });
        auto r = open_in_folder(dir, c.rel);
        // Cleared before the assertions, because a failing ASSERT leaves the function and the hook
        // would keep references to locals that are gone.
        kesta::plugin::testing::set_walk_hook(nullptr);
        ASSERT_FALSE(r) << c.rel << " opened " << r->path;
        // A link that was there from the start is reported as "symlink in path"; one that appears
        // during the walk ends as "not found".
        EXPECT_EQ(r.error().text(), "not found") << c.rel;
    }
}

TEST(PluginPaths, ErrorKindsShowTheirDisplayTexts) {
    EXPECT_EQ(PluginError::permission_denied("items.read").text(), "permission denied: items.read");
    EXPECT_EQ(PluginError::invalid("x").text(), "invalid: x");
    EXPECT_EQ(PluginError::not_found().text(), "not found");
    EXPECT_EQ(PluginError::limit("more than 50 calls pending").text(), "limit: more than 50 calls pending");
    EXPECT_EQ(PluginError::core("disk").text(), "core: disk");
    // A system error becomes the core kind with an "io: " prefix, so the operating system's
    // "Permission denied" stays distinct from the permission_denied kind above.
    EXPECT_EQ(PluginError::from(std::make_error_code(std::errc::permission_denied)).text(),
              "core: io: Permission denied");
}

} // namespace
