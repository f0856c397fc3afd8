/*
 * Checks the shared shell helpers, with tables of cases for the pure text checks and real
 * temporary folders for those that touch the disk. The trash test needs a process of its own,
 * because it redirects the home and data folders through the environment; its helper reports
 * through the exit code which step failed.
 */
#include "desktop/shell_helpers.hpp"

#include "kesta/base/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace app = kesta::app;
namespace fs = std::filesystem;

namespace {

void touch(const fs::path& p, std::string_view content = "x") {
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the next line of a test runs.
    std::ofstream(p, std::ios::binary) << content;
}

// Sample options for the name_taken template, which hands them to the callback without reading
// them.
struct Options {
    int quality = 90;
    std::optional<std::string> file_name;
};

} // namespace

TEST(ShellHelpers, UnderAnyRoot) {
    // Both spellings look alike but differ in bytes; the last two cases below use each of them
    // once as the path and once as the root.
    const std::string nfd = "/pics/Cu\xCC\x9Bo\xCC\x9B\xCC\x81i"; // "Cưới" decomposed
    const std::string nfc = "/pics/C\xC6\xB0\xE1\xBB\x9Bi";       // "Cưới" composed
    // A root written with a trailing separator holds what starts with it, so "/pics/a/" holds
    // itself but not the shorter "/pics/a". A backslash separates only when the root ends in one:
    // "/pics/a\b" is inside "/pics/a\" and outside "/pics/a".
    struct Case {
        std::string path;
        std::vector<std::string> roots;
        bool inside;
    } cases[] = {
        {"/pics/a", {"/pics/a"}, true},     {"/pics/a/b/c.jpg", {"/other", "/pics/a"}, true},
        {"/pics/ab", {"/pics/a"}, false},   {"/pics/a", {"/pics/a/"}, false},
        {"/pics/a/", {"/pics/a/"}, true},   {"/pics/ab", {"/pics/a/"}, false},
        {"/pics", {"/pics/a"}, false},      {"/pics/a\\b", {"/pics/a\\"}, true},
        {"/pics/a\\b", {"/pics/a"}, false}, {"/x", {"", "/y"}, false},
        {nfc + "/1.jpg", {nfd}, true},      {nfd, {nfc}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::under_any_root(c.path, c.roots), c.inside) << c.path;
}

TEST(ShellHelpers, NameTaken) {
    kesta::TempDir dir;
    touch(dir / "Bride.jpg");
    // The target never exists, so a check that followed the link would call the name free.
    fs::create_symlink(dir / "nowhere", dir / "Dangling.jpg");
    EXPECT_EQ(app::name_taken(dir.path(), "Bride.jpg"), "Bride.jpg");
    EXPECT_EQ(app::name_taken(dir.path(), "Dangling.jpg"), "Dangling.jpg");
    EXPECT_EQ(app::name_taken(dir.path(), "Groom.jpg"), std::nullopt);
    // This path leads back to the folder itself, which exists; the empty answer shows that the
    // name was refused before any lookup.
    EXPECT_EQ(app::name_taken(dir.path(), "../" + dir.path().filename().string()), std::nullopt);
    auto target = [](const fs::path& src, const Options& o) {
        return *o.file_name + src.extension().string();
    };
    // The source need not exist, since just its extension is used: "Bride" and ".jpg" give the
    // name created above.
    EXPECT_EQ(app::name_taken(dir.path(), "/pics/x.jpg", Options{90, "Bride"}, target), "Bride.jpg");
}

TEST(ShellHelpers, ValidWebUrl) {
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"https://example.com/a?b=c", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"Http://x", true},
        {"http://", true},
        {"", false},
        {"ftp://example.com", false},
        {"https:/example.com", false},
        {"javascript:alert(1)", false},
        {"https://exa mple.com", false},
        {"https://example.com/\t", false},
        {"https://example.com/\x7f", false},
        {"https://example.com/\xC2\x85", false},     // next line
        {"https://example.com/\xC2\xA0", false},     // no-break space
        {"https://example.com/\xE3\x80\x80", false}, // ideographic space
        {"https://example.com/\xE2\x80\xAF", false}, // narrow no-break space
        {"https://example.com/\xC2\x9F", false},     // C1 control
        {"https://example.com/ảnh", true},
        {"https://e.com/" + std::string(4096 - 14, 'a'), true},
        {"https://e.com/" + std::string(4097 - 14, 'a'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::valid_web_url(c.text), c.valid) << c.text.substr(0, 40);
}

TEST(ShellHelpers, MediaDir) {
    kesta::TempDir dir;
    fs::create_directories(dir / "Pictures");
    fs::create_directories(dir / "home");
    // media_dir resolves its base, so the expected paths must be resolved too, or a temporary
    // folder reached through a link would not match.
    const fs::path base = fs::canonical(dir.path());
    EXPECT_EQ(app::media_dir(dir / "Pictures", dir / "home"), base / "Pictures" / "Zelvik");
    // Created only after the first check, so the same call is seen to switch from the fallback to
    // this folder.
    fs::create_directory(dir / "Pictures" / "Zelvik Kesta");
    EXPECT_EQ(app::media_dir(dir / "Pictures", dir / "home"), base / "Pictures" / "Zelvik Kesta");
    EXPECT_EQ(app::media_dir(std::nullopt, dir / "home"), base / "home" / "Zelvik");
    // A base that cannot be resolved is used as it is.
    EXPECT_EQ(app::media_dir(dir / "nowhere", std::nullopt), dir / "nowhere" / "Zelvik");
    EXPECT_FALSE(app::media_dir(std::nullopt, std::nullopt));
}

namespace {

// Runs in a fresh process: GLib reads the XDG folders once per process.
int trash_in_fresh_process() {
    kesta::TempDir dir;
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("HOME", dir.path().c_str(), 1);
    fs::create_directories(dir / "data");
    touch(dir / "IMG_1.jpg", "pixels");
    auto r = app::trash_one(dir / "IMG_1.jpg");
    if (!r) {
        std::fprintf(stderr, "trash failed: %s\n", r.error().text().c_str());
        return 1;
    }
    // Both halves matter: a plain delete would also make the source vanish, so the file has to
    // turn up in the redirected trash.
    if (fs::exists(dir / "IMG_1.jpg") || !fs::exists(dir / "data" / "Trash" / "files" / "IMG_1.jpg"))
        return 2;
    // IMG_2.jpg was never created, which forces the failure path and shows that the error carries
    // some text.
    auto missing = app::trash_one(dir / "IMG_2.jpg");
    if (missing || missing.error().text().empty())
        return 3;
    return 0;
}

} // namespace

TEST(ShellHelpersDeathTest, TrashOneMovesToTheUsersTrash) {
    // The threadsafe style runs the test binary anew for the child instead of only forking, which
    // gives the fresh process that the helper needs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The helper has returned by the time _Exit runs, so its temporary folder is already removed;
    // _Exit itself runs no destructors or exit handlers.
    EXPECT_EXIT(std::_Exit(trash_in_fresh_process()), ::testing::ExitedWithCode(0), "");
}
