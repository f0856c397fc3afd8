// Serve mode as a product: the root page and the printed address, the folder listing that the
// page-drawn choosers browse, and the desktop services it uses without a window.
#include "desktop/desktop_services.hpp"
#include "serve/folder_listing.hpp"
#include "serve_test_support.hpp"

#include "kesta/base/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <tuple>

#include <sys/wait.h>
#include <unistd.h>

namespace app = kesta::app;
namespace fs = std::filesystem;
namespace json = kesta::json;
using namespace kesta::app::testing;

namespace {

// Creates missing parent folders first, because an ofstream does not make them.
void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file, so a listing made right after sees its full size.
    std::ofstream(p, std::ios::binary) << text;
}

// Works byte by byte on unsigned values: isalnum is undefined for a negative char, which a UTF-8
// byte could be. A space becomes %20 and "é" becomes %C3%A9, while slashes stay as they are.
std::string uri_escape(std::string_view s) {
    std::string out;
    for (unsigned char c : s)
        out += std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' ? std::string(1, char(c))
                                                                               : fmt::format("%{:02X}", c);
    return out;
}

} // namespace

TEST(ServePage, RootPageAndAddressLine) {
    ServeWorld s(app::AssetStore({}), app::ServeOptions{});
    const std::string token = s.server->main_session().token;
    EXPECT_EQ(s.server->address_line(),
              fmt::format("Open http://127.0.0.1:{}/s/{}/ in a browser", s.port, token));
    EXPECT_EQ(s.server->banner(), fmt::format("KESTA_SERVE http://127.0.0.1:{}/ {}", s.port, token));
    auto root = s.client().Get("/");
    ASSERT_EQ(root->status, 200);
    EXPECT_NE(root->body.find("Open http://127.0.0.1:&lt;port&gt;/s/&lt;token&gt;/ in a browser"),
              std::string::npos);
    // This page is answered without a token, so it may show only the placeholders; the real token
    // in its body would open the main session to anyone who can load the root.
    EXPECT_EQ(root->body.find(token), std::string::npos);
    // The Host check still comes first.
    EXPECT_EQ(s.client().Get("/", {{"Host", "evil.example"}})->status, 421);
}

TEST(ServePage, FolderListing) {
    kesta::TempDir dir;
    write(dir / "shoot" / "a.jpg", "12345");
    write(dir / "shoot" / "b.jpg", "1");
    fs::create_directories(dir / "shoot" / "Selects");
    // Links to a folder, so it must be sorted among the folders and reported as one, not as a
    // file.
    fs::create_symlink(dir / "shoot" / "Selects", dir / "shoot" / "link");

    // The path goes down into Selects and back up, so it names shoot in a roundabout way. The
    // listing must answer with the resolved path, free of "..", since the page browses on from it.
    auto l = app::list_folder(dir / "shoot" / "Selects" / "..");
    ASSERT_TRUE(l) << l.error().message;
    // Both sides are made canonical because the temporary folder may itself be reached through a
    // link.
    EXPECT_EQ(l->path, fs::canonical(dir / "shoot").string());
    EXPECT_EQ(l->parent, fs::canonical(dir.path()).string());
    // Two files, one folder and one link; "." and ".." are not entries.
    ASSERT_EQ(l->entries.size(), 4u);
    // Folders first (a link is what it points to), then by name.
    EXPECT_EQ(l->entries[0].name, "Selects");
    // Byte order puts "S" (0x53) before "l" (0x6C); an order that ignored case would swap these
    // two.
    EXPECT_EQ(l->entries[1].name, "link");
    EXPECT_EQ(l->entries[1].kind, "folder");
    EXPECT_EQ(l->entries[2].name, "a.jpg");
    EXPECT_EQ(l->entries[2].kind, "file");
    EXPECT_EQ(l->entries[2].size, 5u);
    EXPECT_TRUE(l->entries[2].modified);
    // A folder has no size at all, which is not the same as a size of zero.
    EXPECT_FALSE(l->entries[0].size);

    // The root is where going up ends: the parent is absent, not "/" again.
    EXPECT_FALSE(app::list_folder("/")->parent);
}

// A path typed into a chooser: each refusal is one the page can name.
TEST(ServePage, FolderListingRefusals) {
    kesta::TempDir dir;
    write(dir / "shoot" / "a.jpg", "12345");
    const std::optional<app::RefusalCode> file = app::RefusalCode::not_a_folder;
    // A path below a file is refused like the file itself, while a path below a missing folder
    // counts as missing. An empty path is not absolute, so it gets that refusal and not the one
    // for a missing folder.
    const std::tuple<fs::path, std::string_view, std::optional<app::RefusalCode>> cases[] = {
        {dir / "shoot" / "a.jpg", app::kNotAFolder, file},
        {dir / "shoot" / "a.jpg" / "inside", app::kNotAFolder, file},
        {dir / "missing", app::kNoSuchFolder, app::RefusalCode::no_such_folder},
        {dir / "missing" / "deeper", app::kNoSuchFolder, app::RefusalCode::no_such_folder},
        {"relative/path", app::kNotAbsolute, app::RefusalCode::not_absolute},
        {"", app::kNotAbsolute, app::RefusalCode::not_absolute},
    };
    for (const auto& [path, why, code] : cases) {
        auto l = app::list_folder(path);
        ASSERT_FALSE(l) << path;
        EXPECT_EQ(l.error().message, why) << path;
        EXPECT_EQ(l.error().code, code) << path;
    }
}

// A folder the user may not read is refused, never listed as empty. Root reads every folder, so
// the check runs in a child that gives up root first.
TEST(ServePage, UnreadableFolderIsRefused) {
    kesta::TempDir dir;
    write(dir / "private" / "a.jpg", "1");
    fs::permissions(dir / "private", fs::perms::owner_all);
    // The child needs execute permission here to pass through to the inner folder; without it the
    // refusal would come from this level and prove nothing about the folder under test.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    ::fflush(nullptr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user id is no longer root, the process may not change its
        // group. Real, effective and saved ids are all set, so root cannot be taken back. The
        // child leaves through _exit, which runs no destructors and leaves the temporary folder to
        // the parent.
        if (::geteuid() == 0 &&
            (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(2);
        auto l = app::list_folder(dir / "private");
        ::_exit(!l && l.error().message == app::kNotReadable ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code means something only after a normal exit; a child killed by a signal stops the
    // test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: listed or refused for another reason; 2: could not give up root";
}

TEST(ServePage, StartingPlaces) {
    ScopedHome home;
    fs::create_directories(home.root() / "home");
    kesta::TempDir media;
    // The mount table is passed in as text, so the result does not hang on this machine's mounts.
    // In each line the fifth field is the mount point and the file system type follows the lone
    // hyphen.
    const std::string mountinfo = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                  "30 22 0:5 / /proc rw - proc proc rw\n"
                                  "40 22 8:17 / " +
                                  (media / "card").string() + " rw - vfat /dev/sdb1 rw\n";
    auto places = app::starting_places(mountinfo);
    // Must stop the test when it fails, because front() on an empty vector is undefined.
    ASSERT_FALSE(places.empty());
    // GLib reads the home folder once per process, so only its kind is certain here.
    EXPECT_EQ(places.front().kind, "home");
    auto has = [&](std::string_view path) {
        return std::any_of(places.begin(), places.end(), [&](const app::Place& p) { return p.path == path; });
    };
    EXPECT_TRUE(has("/"));
    EXPECT_FALSE(has("/proc"));
}

TEST(ServePage, BrowseRoute) {
    ServeWorld s(app::AssetStore({}), app::ServeOptions{});
    kesta::TempDir dir;
    write(dir / "Wedding" / "bride.jpg", "jpeg bytes");
    auto c = s.client();
    auto get = [&](const std::string& path, httplib::Headers h = {}) { return c.Get(path, h); };

    // Without a path the route answers the starting places; with one it lists that folder.
    auto places = get(s.main_base() + "browse");
    ASSERT_EQ(places->status, 200);
    auto pv = json::parse_value(places->body).value();
    ASSERT_TRUE(*pv.find("ok")->as_bool());
    bool root = false;
    for (const auto& p : *pv.find("value")->as_array())
        root = root || *p.find("path")->as_string() == "/";
    EXPECT_TRUE(root) << places->body;

    auto listed = get(s.main_base() + "browse?path=" + uri_escape((dir / "Wedding").string()));
    auto lv = json::parse_value(listed->body).value();
    ASSERT_TRUE(*lv.find("ok")->as_bool()) << listed->body;
    const auto& entries = *lv.find("value")->find("entries")->as_array();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(*entries[0].find("name")->as_string(), "bride.jpg");
    EXPECT_EQ(*entries[0].find("kind")->as_string(), "file");
    // "jpeg bytes" is 4 + 1 + 5 = 10 bytes.
    EXPECT_EQ(json::write_value(*entries[0].find("size")), "10");
    EXPECT_NE(entries[0].find("modified"), nullptr);
    // Never a file's contents.
    EXPECT_EQ(listed->body.find("jpeg bytes"), std::string::npos);
    // The whole reply is compared as text, so an added or renamed field fails here too.
    auto file = json::parse_value(
        get(s.main_base() + "browse?path=" + uri_escape((dir / "Wedding" / "bride.jpg").string()))->body);
    // A file is refused with its code beside the text the page once compared.
    EXPECT_EQ(json::write_value(*file), R"({"code":"not_a_folder","error":"not a folder","ok":false})");

    // The token, the Host and the Origin are checked; a window that may not open dialogs lists
    // nothing.
    EXPECT_EQ(get("/s/00000000000000000000000000000000/browse")->status, 401);
    EXPECT_EQ(get(s.main_base() + "browse", {{"Host", "evil.example"}})->status, 421);
    // The requests above sent no Origin and passed; one that is sent must be the server's own.
    EXPECT_EQ(get(s.main_base() + "browse", {{"Origin", "http://evil.example"}})->status, 403);
    EXPECT_EQ(get(s.main_base() + "browse", {{"Origin", fmt::format("http://127.0.0.1:{}", s.port)}})->status,
              200);
    EXPECT_EQ(c.Post(s.main_base() + "browse", "{}", "application/json")->status, 405);
}

TEST(ServePage, BrowseRefusedToOtherWindows) {
    ServeWorld s;
    auto item = s.open_label("item-4");
    auto r = s.client().Get(s.base(item) + "browse");
    // Browsing stands in for the open dialog, so it is that permission the refusal names. Unlike a
    // folder refusal, this one has no code.
    EXPECT_EQ(r->body, R"({"error":"Command dialog.open not allowed by ACL","ok":false})");
}

namespace {

// Runs in a fresh process: GLib reads the XDG folders once per process.
int desktop_trash_in_fresh_process() {
    // Each step returns its own number, so the exit code of a failed run tells which step broke.
    kesta::TempDir dir;
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("HOME", dir.path().c_str(), 1);
    fs::create_directories(dir / "data");
    write(dir / "IMG_7.jpg", "pixels");
    // Comes after the variables are set: GLib keeps the first values it reads, and later changes
    // would not move the trash into the temporary folder.
    app::DesktopServices services;
    if (!services.trash(dir / "IMG_7.jpg"))
        return 1;
    // Both halves are needed: a plain delete would pass the first and a copy the second.
    if (fs::exists(dir / "IMG_7.jpg") || !fs::exists(dir / "data" / "Trash" / "files" / "IMG_7.jpg"))
        return 2;
    // Nothing is claimed that did not happen.
    if (services.trash(dir / "IMG_8.jpg"))
        return 3;
    return 0;
}

} // namespace

TEST(ServePageDeathTest, DesktopServicesTrashForReal) {
    // This style starts the test binary anew instead of only forking, so the child does not
    // inherit folders GLib has already read in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The function has returned before _Exit runs, so its temporary folder is already cleaned up;
    // _Exit then skips the exit handlers and passes the number on unchanged. The empty pattern
    // accepts any error output.
    EXPECT_EXIT(std::_Exit(desktop_trash_in_fresh_process()), ::testing::ExitedWithCode(0), "");
}

TEST(ServePage, DesktopServicesWithoutAWindow) {
    app::DesktopServices services;
    // The main label exists even with no window behind it, so an operation on it succeeds while
    // one on any other label here finds no window.
    EXPECT_EQ(services.window_labels(), std::vector<std::string>{"main"});
    EXPECT_TRUE(services.window_op("main", app::WindowOp::Hide));
    EXPECT_EQ(services.window_op("pin-1", app::WindowOp::Hide).error(), "window not found");
    EXPECT_FALSE(services.clipboard_set_text("x"));
    // A question that nobody can be shown counts as declined, and a file dialog as cancelled with
    // nothing chosen.
    EXPECT_FALSE(services.confirm(app::MessageBox{app::MessageKind::Info, "T", "Sure?"}));
    EXPECT_TRUE(services.open_dialog(app::FileDialog{}).empty());
    EXPECT_FALSE(services.open_url("file:///etc/passwd"));
}
