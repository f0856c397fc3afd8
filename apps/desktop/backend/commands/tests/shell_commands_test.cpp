/*
 * Sends shell commands through a real CommandRouter to an App whose desktop services are
 * recorders, then checks the reply and the traces left: recorded service calls, files under a
 * scoped home, and values kept by the App. The Shell fixture registers the commands but leaves the
 * App without state, controls or lock reset. A test adds those itself, so what is managed before a
 * call decides which path the command takes. The exit events go straight to on_run_event, and
 * service refusals come from a second set of services that fails on text copies and notifications.
 */
#include "commands/shell_commands.hpp"
#include "desktop/shell_helpers.hpp"
#include "json_support.hpp"
#include "log/file_log.hpp"
#include "road/router.hpp"
#include "road/run_events.hpp"
#include "road/transparency.hpp"
#include "shell_test_support.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/json_value.hpp"
#include "library/state.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace app = kesta::app;
namespace json = kesta::json;
namespace fs = std::filesystem;
using kesta::app::testing::obj;
using kesta::app::testing::reply_text;

namespace {

// AppState over a data folder and a context only; the caches and pools stay empty.
std::shared_ptr<app::AppState> bare_state(const fs::path& data,
                                          std::shared_ptr<app::LibCtx> current = nullptr) {
    app::AppState::Parts parts;
    parts.data_dir = data;
    parts.current = std::move(current);
    return std::make_shared<app::AppState>(std::move(parts));
}

// One application with the shell's commands on the road, headless services and its own home.
struct Shell {
    // Members are built in this order and torn down in reverse. The home must be in place before
    // the App exists, services must be set before app is initialised from it, and the router goes
    // away before the pool it was built with.
    app::testing::ScopedHome home;
    std::shared_ptr<app::RecordingServices> services = std::make_shared<app::RecordingServices>();
    app::App app{std::make_shared<app::QueueLoop>(), services};
    app::BlockingPool pool{
        {.max_threads = 2, .keep_alive = std::chrono::seconds(10), .thread_name = "t-pool"}};
    // The test thread passes for the loop thread and post_to_loop is empty, so an answer has to
    // arrive without being posted to a loop.
    app::CommandRouter router{app::RouterHooks{
                                  .lock_flag = []() -> const std::atomic<bool>* { return nullptr; },
                                  .on_loop_thread = [] { return true; },
                                  .post_to_loop = nullptr,
                              },
                              pool};

    Shell() {
        // A gtest ASSERT cannot be used in a constructor, so a failed registration is recorded
        // here and the test body still runs.
        EXPECT_TRUE(app::register_shell_commands(router, std::make_shared<const app::LibraryContext>(app)));
    }

    // Every command here is synchronous: the answer is there when call returns.
    app::Reply call(std::string_view name, json::Value args = json::Object{}) {
        // The responder writes into this local by reference, so an answer arriving after call has
        // returned would write to a dead variable. A command that answers later needs another
        // helper. With no answer, the failure is noted under the command's name and a default
        // Reply is returned.
        std::optional<app::Reply> got;
        router.call(app::CallContext{"main", "main", true}, name, std::move(args),
                    app::Responder([&](app::Reply r) { got = std::move(r); }));
        EXPECT_TRUE(got.has_value()) << name;
        return got.value_or(app::Reply{});
    }

    // Until a test calls this, the App has no AppState and transparency_set answers "app not
    // ready". The folder is created first because tests write transparency.json straight into it.
    void register_state() {
        fs::create_directories(home.data());
        app.manage(bare_state(home.data()));
    }
};

// A body that is not a string comes back marked with its reply text, so a failed comparison shows
// what was really answered instead of dereferencing null.
std::string str(const app::Reply& r) {
    const std::string* s = r.body.as_string();
    return s ? *s : "(not a string) " + reply_text(r);
}

} // namespace

// Control characters are removed, not replaced by spaces, and this happens before the cut:
// "\n\nab" with a limit of 1 gives "a", where cutting first would leave nothing. The limit counts
// characters, not bytes: "ảnh " is 4 characters but 6 bytes in UTF-8. The pairs C2 80 and C2 9F
// are the first and last of the two-byte controls, U+0080 and U+009F.
TEST(ShellCommands, CleanTextDropsControlsAndCountsCharacters) {
    struct Case {
        std::string in;
        std::size_t max;
        std::string out;
    } cases[] = {
        {"a\tb\nc\rd", 80, "abcd"}, {"\x01\x1f\x7f\xC2\x80\xC2\x9F", 80, ""},
        {"ảnh cưới", 4, "ảnh "},    {std::string(100, 'x'), 80, std::string(80, 'x')},
        {"\n\nab", 1, "a"},         {"", 300, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::clean_notification_text(c.in, c.max), c.out) << c.in;
}

TEST(ShellCommands, ShowNotificationCleansTitleAndBody) {
    Shell s;
    // The title sent is 101 characters long, 100 letters and a newline, and 80 letters must reach
    // the service. The body loses its newline and tab, which joins the words around them.
    const std::string title = std::string(100, 'T');
    auto r = s.call("show_notification", obj({{"title", title + "\n"}, {"body", "line one\nline\ttwo"}}));
    ASSERT_TRUE(r.ok) << reply_text(r);
    EXPECT_TRUE(r.body.is_null());
    auto sent = s.services->calls("notify");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(json::write_value(sent[0]),
              R"({"body":"line onelinetwo","title":")" + std::string(80, 'T') + R"("})");

    auto missing = s.call("show_notification", obj({{"title", "x"}}));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(str(missing), "invalid args `body` for command `show_notification`: command show_notification "
                            "missing required key body");
}

TEST(ShellCommands, LogViewerWritesOneCleanedInfoLine) {
    Shell s;
    kesta::TempDir dir;
    // The clock is fixed at midnight UTC on 2026-12-16, given in milliseconds. That makes both the
    // file name and the stamp on each line predictable.
    auto log = std::make_shared<app::FileLog>(dir.path(), 0, [] { return std::int64_t(1'797'379'200'000); });
    kesta::log::set_sink(app::FileLog::sink(log));
    EXPECT_TRUE(s.call("log_viewer", obj({{"msg", "a\nb"}})).ok);
    EXPECT_TRUE(s.call("log_viewer", obj({{"msg", ""}})).ok);
    EXPECT_TRUE(s.call("log_viewer", obj({{"msg", std::string(1000, 'z')}})).ok);
    // The sink would outlast this test, so it is taken out before the file is read and before the
    // temporary folder goes. The checks above are EXPECTs, so a failed one cannot skip this step.
    kesta::log::set_sink({});
    const std::string text = app::testing::read_file(dir / "zelvik-2026-12-16.log");
    const std::string stamp = "2026-12-16T00:00:00.000Z INFO  viewer: ";
    // An empty message still writes its line, ending in "ui " with the space. The 1000 letters are
    // cut to 300, and the "ui " prefix is not counted in that limit.
    EXPECT_EQ(text, stamp + "ui ab\n" + stamp + "ui \n" + stamp + "ui " + std::string(300, 'z') + "\n");
    EXPECT_FALSE(s.call("log_viewer", obj({{"msg", 3}})).ok);
}

TEST(ShellCommands, CopyToClipboardBounds) {
    Shell s;
    // Vietnamese for "the content to copy is not valid". Empty and oversized text share this one
    // message.
    const std::string invalid = "nội dung chép không hợp lệ";
    auto empty = s.call("copy_to_clipboard", obj({{"text", ""}}));
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(str(empty), invalid);
    auto too_long = s.call("copy_to_clipboard", obj({{"text", std::string(65'537, 'a')}}));
    EXPECT_FALSE(too_long.ok);
    EXPECT_EQ(str(too_long), invalid);
    // A refused text must not reach the service at all, so there is no recorded call and the
    // clipboard still has no value.
    EXPECT_TRUE(s.services->calls("clipboard_set_text").empty());
    EXPECT_EQ(s.services->clipboard_text(), std::nullopt);

    // 65,536 is the largest length accepted and one more was refused above. The text is ASCII, so
    // bytes and characters give the same count here.
    auto full = s.call("copy_to_clipboard", obj({{"text", std::string(65'536, 'a')}}));
    EXPECT_TRUE(full.ok);
    EXPECT_EQ(s.services->clipboard_text(), std::string(65'536, 'a'));
}

TEST(ShellCommands, TransparencyFileAndCache) {
    {
        // Without AppState: off, and setting it is refused.
        Shell s;
        EXPECT_EQ(reply_text(s.call("transparency_get")), R"({"on":false,"supported":true})");
        auto r = s.call("transparency_set", obj({{"on", true}}));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(str(r), "app not ready");
    }
    // Two shapes turn it on: an object whose "on" is a true boolean, with extra keys tolerated,
    // and an array holding just true. A string value, a repeated key, text after the object, an
    // empty file or a second array element all read as off, without an error.
    struct Case {
        std::optional<std::string> file;
        bool on;
    } cases[] = {
        {std::nullopt, false},
        {R"({"on":true})", true},
        {R"( {"on": true, "extra": 1} )", true},
        {"[true]", true},
        {R"({"on":"yes"})", false},
        {"", false},
        {R"({"on":true,"on":true})", false},
        {R"({"on":true} x)", false},
        {"{}", false},
        {"[true, false]", false},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh Shell, because the first read is kept and would answer for the
        // cases after it.
        Shell s;
        s.register_state();
        // No value means no file at all, which is a different case from the empty string, where
        // the file exists with no content.
        if (c.file)
            app::testing::write_file(s.home.data() / "transparency.json", *c.file);
        EXPECT_EQ(reply_text(s.call("transparency_get")),
                  std::string(R"({"on":)") + (c.on ? "true" : "false") + R"(,"supported":true})")
            << c.file.value_or("(none)");
        // The cache holds: a later change of the file is not read.
        app::testing::write_file(s.home.data() / "transparency.json",
                                 c.on ? R"({"on":false})" : R"({"on":true})");
        // The file now says the opposite of the first answer, so a second read would show up here.
        // This covers the missing file too: its "off" is kept even though a file saying "on" has
        // since appeared.
        EXPECT_EQ(app::load_transparency(s.app), c.on);
    }
    {
        Shell s;
        s.register_state();
        // The reply to a set is the bare new value, not the object that transparency_get returns,
        // and the file is rewritten with exactly the text compared below.
        auto r = s.call("transparency_set", obj({{"on", true}}));
        ASSERT_TRUE(r.ok) << reply_text(r);
        EXPECT_EQ(reply_text(r), "true");
        EXPECT_EQ(app::testing::read_file(s.home.data() / "transparency.json"), R"({"on":true})");
        EXPECT_EQ(reply_text(s.call("transparency_set", obj({{"on", false}}))), "false");
        EXPECT_EQ(app::testing::read_file(s.home.data() / "transparency.json"), R"({"on":false})");
        EXPECT_EQ(reply_text(s.call("transparency_get")), R"({"on":false,"supported":true})");
        // A failed write changes neither the file nor the cache.
        fs::remove(s.home.data() / "transparency.json");
        // A directory in the file's place makes the write fail for whichever user runs the test;
        // taking away write permission would not stop root. The file has to be removed first,
        // since a directory cannot be created over it.
        fs::create_directory(s.home.data() / "transparency.json");
        EXPECT_FALSE(s.call("transparency_set", obj({{"on", true}})).ok);
        // The last successful set stored false, so true here would mean the cache was changed
        // before the write had succeeded.
        EXPECT_FALSE(app::load_transparency(s.app));
    }
}

TEST(ShellCommands, AutostartReadsBackTheState) {
    Shell s;
    EXPECT_EQ(reply_text(s.call("autostart_get")), "false");
    EXPECT_EQ(reply_text(s.call("autostart_set", obj({{"on", true}}))), "true");
    EXPECT_EQ(reply_text(s.call("autostart_get")), "true");
    // One recorded call shows that the set reached the service once and that neither get wrote
    // anything.
    EXPECT_EQ(s.services->calls("set_autostart").size(), 1u);
}

TEST(ShellCommands, OpenLogFolderCreatesAndOpensIt) {
    Shell s;
    auto r = s.call("open_log_folder");
    ASSERT_TRUE(r.ok) << reply_text(r);
    const fs::path dir = s.home.root() / "state" / "com.zelvik.kesta";
    EXPECT_TRUE(fs::is_directory(dir));
    struct stat st{};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask leaves just the permission bits of st_mode. The folder must be open to its owner
    // alone, so a creation that relied on a common umask such as 022 would give 0755 and fail
    // here.
    EXPECT_EQ(st.st_mode & 0777, 0700);
    auto opened = s.services->calls("open_path");
    ASSERT_EQ(opened.size(), 1u);
    // The path is searched for inside the recorded JSON, so the check does not depend on the name
    // of the field that holds it.
    EXPECT_NE(json::write_value(opened[0]).find(dir.string()), std::string::npos);
}

TEST(ShellCommands, AppFolderNameIsTheMediaFoldersName) {
    Shell s;
    auto r = s.call("app_folder_name");
    ASSERT_TRUE(r.ok) << reply_text(r);
    auto dir = app::media_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(str(r), dir->filename().string());
    EXPECT_EQ(app::media_folder_name("/home/u/Pictures/Zelvik Kesta"), "Zelvik Kesta");
    // Neither path ends in a usable folder name: the filename of "/" is empty and that of "/a/.."
    // is "..". Both fall back to "Zelvik".
    EXPECT_EQ(app::media_folder_name("/"), "Zelvik");
    EXPECT_EQ(app::media_folder_name("/a/.."), "Zelvik");
}

namespace {

struct RecordingControls : app::ShellControls {
    std::vector<std::string> calls;
    kesta::Result<void, std::string> set_menu_language(bool english) override {
        calls.push_back(english ? "lang:en" : "lang:vi");
        return {};
    }
    kesta::Result<void, std::string> set_tray_icon(bool show) override {
        // The call is recorded before it is refused, so "tray:show" appears in the list although
        // the command fails.
        calls.push_back(show ? "tray:show" : "tray:hide");
        if (show)
            return kesta::fail(std::string("no tray on this desktop"));
        return {};
    }
    void restart(app::Responder) override { calls.push_back("restart"); }
};

} // namespace

TEST(ShellCommands, MenuLanguageTrayAndRestartGoToTheShell) {
    Shell s;
    // Without a menu and tray (headless) the commands change nothing.
    EXPECT_TRUE(s.call("set_menu_lang", obj({{"lang", "en"}})).ok);
    EXPECT_TRUE(s.call("set_menu_icon", obj({{"show", true}})).ok);

    auto controls = std::make_shared<RecordingControls>();
    // The template argument registers the recorder under the interface type, not as
    // RecordingControls.
    s.app.manage<app::ShellControls>(controls);
    EXPECT_TRUE(s.call("set_menu_lang", obj({{"lang", "en"}})).ok);
    // The language is matched by exact case: "EN" is not taken for English and selects Vietnamese.
    EXPECT_TRUE(s.call("set_menu_lang", obj({{"lang", "EN"}})).ok);
    auto tray = s.call("set_menu_icon", obj({{"show", true}}));
    EXPECT_FALSE(tray.ok);
    EXPECT_EQ(str(tray), "no tray on this desktop");
    EXPECT_TRUE(s.call("set_menu_icon", obj({{"show", false}})).ok);
    s.call("restart_app");
    // The two headless calls are absent because they ran before the controls were registered.
    EXPECT_EQ(controls->calls,
              (std::vector<std::string>{"lang:en", "lang:vi", "tray:show", "tray:hide", "restart"}));
}

namespace {

struct Journal {
    std::vector<std::string> steps;
};

} // namespace

TEST(ShellCommands, RunEvents) {
    Shell s;
    auto journal = std::make_shared<Journal>();
    // Nothing registered: both events pass quietly.
    app::on_run_event(s.app, app::RunEvent::ExitRequested, {});
    app::on_run_event(s.app, app::RunEvent::Exit, {});

    const app::PluginEvents plugins{[journal](std::string_view name, const json::Value& payload) {
        journal->steps.push_back(std::string(name) + ":" + json::write_value(payload));
    }};
    kesta::core::Library* reset_on = nullptr;
    // The hook captures locals by reference, and these are destroyed before the App that holds it.
    // It may therefore run only while the test body is still running.
    s.app.manage(std::make_shared<app::FolderLockReset>(
        app::FolderLockReset{[&](kesta::core::Library& lib) -> kesta::Result<void, kesta::core::CoreError> {
            journal->steps.push_back("locks");
            reset_on = &lib;
            return {};
        }}));

    // The exit request tells the plugins and leaves the folder locks alone, although the reset is
    // already registered. The locks belong to the Exit event.
    app::on_run_event(s.app, app::RunEvent::ExitRequested, plugins);
    EXPECT_EQ(journal->steps, std::vector<std::string>{"beforeExit:null"});

    // Without an open library there are no folder locks to reset. (The AI bridge is the feature's
    // own to stop at the exit.)
    journal->steps.clear();
    app::on_run_event(s.app, app::RunEvent::Exit, {});
    EXPECT_TRUE(journal->steps.empty());

    // With one, the locks close.
    auto lib = kesta::core::Library::open_deferred(s.home.root() / "lib.sqlite");
    ASSERT_TRUE(lib) << lib.error().text();
    fs::create_directories(s.home.data());
    // This is the first AppState the App is given, which is why the Exit event above found no
    // library. It is built by hand because register_state supplies no context.
    s.app.manage(bare_state(s.home.data(), app::new_ctx(*lib, "Zelvik", s.home.root() / "lib.sqlite")));
    journal->steps.clear();
    app::on_run_event(s.app, app::RunEvent::Exit, {});
    EXPECT_EQ(journal->steps, (std::vector<std::string>{"locks"}));
    // The hook must be handed the very library held by the current context, so the addresses are
    // compared.
    EXPECT_EQ(reset_on, lib->get());
}

namespace {

// Recording services without a desktop: the clipboard and the notification service refuse.
class NoClipboard final : public app::ShellServices {
public:
    app::RecordingServices inner;
    void message_box(const app::MessageBox& b) override { inner.message_box(b); }
    bool confirm(const app::MessageBox& b) override { return inner.confirm(b); }
    std::vector<fs::path> open_dialog(const app::FileDialog& d) override { return inner.open_dialog(d); }
    std::optional<fs::path> save_dialog(const app::FileDialog& d) override { return inner.save_dialog(d); }
    // The refusal does not pass through inner, so a failed copy leaves no recorded call and
    // clipboard_text is unchanged.
    kesta::Result<void, std::string> clipboard_set_text(std::string_view) override {
        return kesta::fail(std::string("no display"));
    }
    // Images and file lists still go to inner; of the copy methods, the text one alone is refused.
    kesta::Result<void, std::string> clipboard_set_image(std::span<const std::uint8_t> p) override {
        return inner.clipboard_set_image(p);
    }
    kesta::Result<void, std::string> clipboard_set_files(std::span<const fs::path> f) override {
        return inner.clipboard_set_files(f);
    }
    std::optional<std::string> clipboard_text() override { return inner.clipboard_text(); }
    kesta::Result<void, std::string> notify(std::string_view, std::string_view) override {
        return kesta::fail(std::string("org.freedesktop.Notifications was not provided"));
    }
    kesta::Result<bool, std::string> autostart_enabled() override { return inner.autostart_enabled(); }
    kesta::Result<void, std::string> set_autostart(bool on) override { return inner.set_autostart(on); }
    kesta::Result<void, std::string> open_path(const fs::path& p) override { return inner.open_path(p); }
    kesta::Result<void, std::string> open_url(std::string_view u) override { return inner.open_url(u); }
    kesta::Result<void, std::string> reveal(const fs::path& p) override { return inner.reveal(p); }
    kesta::Result<void, std::string> launch_with(const fs::path& a, std::span<const fs::path> f) override {
        return inner.launch_with(a, f);
    }
    kesta::Result<void, std::string> trash(const fs::path& p) override { return inner.trash(p); }
    std::vector<std::string> window_labels() override { return inner.window_labels(); }
    kesta::Result<void, std::string> window_op(std::string_view l, app::WindowOp op) override {
        return inner.window_op(l, op);
    }
};

} // namespace

TEST(ShellCommands, ClipboardFailureNamesTheService) {
    app::App shell(std::make_shared<app::QueueLoop>(), std::make_shared<NoClipboard>());
    auto r = app::clipboard_set_text(shell.services(), "IMG_0001.CR3");
    ASSERT_FALSE(r);
    // The helper puts its own Vietnamese prefix, "could not copy: ", before the service's reason.
    EXPECT_EQ(r.error(), "không chép được: no display");
}

TEST(ShellCommands, ShowNotificationAnswersTheServiceFailure) {
    app::App shell(std::make_shared<app::QueueLoop>(), std::make_shared<NoClipboard>());
    // Shell is tied to RecordingServices, so the same router is put together here over an App that
    // holds NoClipboard.
    app::BlockingPool pool{
        {.max_threads = 1, .keep_alive = std::chrono::seconds(1), .thread_name = "t-pool"}};
    app::CommandRouter router{app::RouterHooks{
                                  .lock_flag = []() -> const std::atomic<bool>* { return nullptr; },
                                  .on_loop_thread = [] { return true; },
                                  .post_to_loop = nullptr,
                              },
                              pool};
    ASSERT_TRUE(app::register_shell_commands(router, std::make_shared<const app::LibraryContext>(shell)));
    std::optional<app::Reply> got;
    router.call(app::CallContext{"main", "main", true}, "show_notification",
                obj({{"title", "Ảnh chụp màn hình"}, {"body", "shot.png"}}),
                app::Responder([&](app::Reply r) { got = std::move(r); }));
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->ok);
    // Unlike the clipboard helper, this command passes the service's reason on with no prefix.
    EXPECT_EQ(str(*got), "org.freedesktop.Notifications was not provided");
}
