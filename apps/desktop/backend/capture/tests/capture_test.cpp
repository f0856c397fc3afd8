// Screen capture into the library with a scripted capture tool: the capture folder joining the
// library, names that never replace a file, one capture at a time, the shortcut's thread, and the
// setting file of the shortcut.
#include "background/hooks.hpp"
#include "background/library_start.hpp"
#include "background/services.hpp"
#include "capture/capture.hpp"
#include "capture/feature.hpp"
#include "desktop/shell_helpers.hpp"
#include "icon_fixtures.hpp"
#include "library_commands_support.hpp"
#include "shell_test_support.hpp"

#include "kesta/base/temp_dir.hpp"
#include "library/applock.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>
#include <fstream>
#include <iterator>
#include <thread>

namespace kesta::app {
namespace {

namespace fs = std::filesystem;
using platform::CaptureMode;
using platform::CaptureOutcome;
using testing::Road;

// Writes a 16×16 PNG, cancels or fails with an exit status; optionally drops a file of its own into
// the capture folder while it "runs" and waits for release() before it ends.
class FakeCaptureProvider final : public platform::CaptureProvider {
public:
    enum class Act { Write, Cancel, Fail };
    Act act = Act::Write;
    bool hold = false;
    std::optional<std::pair<fs::path, std::string>> plant;

    CaptureOutcome capture(CaptureMode mode, const fs::path& out) override {
        // Held for the whole call except while the wait below gives it up, which is what lets
        // release() and calls() in during a held capture.
        std::unique_lock lk(mu_);
        modes.push_back(mode);
        outs.push_back(out);
        // Written after the capture has taken its time stamp and made its folder, but before it
        // picks a name, so the planted file takes the name the capture would have got.
        if (plant)
            testing::write_file(plant->first, plant->second);
        if (hold) {
            // Set under the lock before the wait, so await_entered() sees it even when it is
            // called late. Neither flag is ever reset: after one release() later held calls pass
            // straight through.
            entered_ = true;
            cv_.notify_all();
            cv_.wait(lk, [&] { return released_; });
        }
        switch (act) {
        case Act::Write:
            testing::write_png(out, testing::picture(16, 16, [](auto x, auto y) {
                                   return testing::Pixel{std::uint8_t(x * 16), std::uint8_t(y * 16), 0, 255};
                               }));
            return CaptureOutcome::written();
        case Act::Cancel:
            return CaptureOutcome::cancelled();
        case Act::Fail:
            // A wait status keeps the exit code in its second byte: 1 << 8 is 256, which reads as
            // "exit status: 1".
            return CaptureOutcome::failed(platform::wait_status_text(1 << 8)); // exited with 1
        }
        return CaptureOutcome::cancelled();
    }
    // Returns once a held capture is inside the tool. The time limit makes a capture that ended
    // before reaching the tool fail the test instead of hanging it.
    void await_entered() {
        std::unique_lock lk(mu_);
        ASSERT_TRUE(cv_.wait_for(lk, std::chrono::seconds(60), [&] { return entered_; }));
    }
    void release() {
        std::lock_guard lk(mu_);
        released_ = true;
        cv_.notify_all();
    }
    // Locks because a capture on another thread may be appending; the tests read `modes` directly
    // only once the capture has returned or its thread is joined.
    std::size_t calls() {
        std::lock_guard lk(mu_);
        return modes.size();
    }

    std::vector<CaptureMode> modes;
    std::vector<fs::path> outs;

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool entered_ = false, released_ = false;
};

// 2025-03-14 09:41:07 local time.
std::time_t fixed_time() {
    std::tm t{};
    // tm counts years from 1900 and months from 0, so 125 is 2025 and the 2 below is March.
    t.tm_year = 2025 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 14;
    t.tm_hour = 9;
    t.tm_min = 41;
    t.tm_sec = 7;
    // -1 lets mktime work out whether summer time applies. With 0, a zone already on summer time
    // that day would turn 09:41:07 into 10:41:07, and the expected names would fail there.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// What file_name() gives for n = 1 with the stamp of fixed_time(), and so the first name each
// capture here tries.
constexpr std::string_view kBare = "Screenshot 2025-03-14 at 09.41.07.png";

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lists names with a leading dot too, so a scratch folder left behind would show up. A missing
// folder gives an empty list.
std::vector<std::string> sorted_names(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The road over a library whose source folder is "photos", with a Pictures folder beside it; the
// capture feature declared on its router and stopped by the App's exit, as the composition does.
struct Capture : Road {
    // Stays ahead of `pictures` and `lock`: members are initialised in the order of declaration,
    // and both build their paths from it.
    TempDir home{"capture"};
    fs::path pictures = home / "Pictures";
    std::shared_ptr<FakeCaptureProvider> tool = std::make_shared<FakeCaptureProvider>();
    bool no_tool = false;
    // No Pictures folder and no home folder.
    bool no_media = false;
    // The application lock the feature is given; unlocked.
    std::shared_ptr<AppLock> lock = AppLock::load(home / "app-lock.json");
    std::shared_ptr<capture::CaptureFeature> feature;
    // The folders start_watcher was asked to watch; nothing is watched and no thread runs.
    std::vector<std::string> watch_asked;
    std::mutex watch_mu;

    Capture() {
        auto background = std::make_shared<BackgroundHooks>();
        // Reports success without running the body, so background work asked for through this hook
        // never starts.
        background->spawn = [](ThreadGroup&, std::string, StopBody) -> Result<void, std::string> {
            return {};
        };
        // Records the folder and then refuses. The capture still succeeds, since the host's watch
        // callback returns nothing that could fail it.
        background->watch_start = [this](const fs::path& folder) -> Result<StartedWatch, std::string> {
            std::lock_guard lk(watch_mu);
            watch_asked.push_back(folder.string());
            return fail(std::string("not watched in tests"));
        };
        app.manage(background);
        // Makes the media folder but not the capture folder inside it, so that a first capture has
        // to create that one itself.
        fs::create_directories(pictures / "Zelvik Kesta");
        capture::CaptureSeams seams;
        // The seams and the host read the fixture's members at each call, so a test may set
        // no_tool or no_media after construction. They hold `this`, so the fixture must stay where
        // it was built.
        seams.provider = [this]() -> std::shared_ptr<platform::CaptureProvider> {
            return no_tool ? nullptr : tool;
        };
        // Every capture gets the same second and hence the same stamp, which forces the numbering
        // of names to act.
        seams.now = [] { return fixed_time(); };
        seams.media_dir = [this] {
            return no_media ? media_dir(std::nullopt, std::nullopt) : media_dir(pictures, home.path());
        };
        FeatureContext context(app);
        // Shared with the feature, so a test that locks `lock` locks the application as the
        // feature sees it.
        context.lock = lock;
        // As the composition does: the folder's watcher and the shortcut's setting are the App's.
        capture::CaptureHost host{
            .watch = [this](const std::shared_ptr<LibCtx>& ctx,
                            const core::Folder& folder) { start_watcher(app, ctx, folder); },
            .shortcut_on = [this] { return capture_load_cfg(app); },
        };
        feature = std::make_shared<capture::CaptureFeature>(context, std::move(host), std::move(seams));
        stop_at_exit(app, feature);
        // Creates the events and registers the commands on the road's router; shoot() and info()
        // have no command to call before this.
        EXPECT_TRUE(feature->declare(router).has_value());
    }
    // screenshot_info runs on the main loop, which the test drains itself.
    std::string info() {
        auto reply = call_on_loop("screenshot_info");
        if (!reply)
            return "<no answer>";
        return reply->ok ? json::to_json(reply->body).value() : "error: " + testing::error_of(*reply);
    }
    fs::path media() const { return pictures / "Zelvik Kesta"; }
    fs::path dir() const { return media() / "Ảnh chụp màn hình"; }
    // Runs one capture through the command and gives the answer as text: the item's id, "null"
    // when nothing was captured, or "error: " and the message. `mode` goes into the JSON
    // unescaped, so it must hold no quotes or backslashes.
    std::string shoot(std::string_view mode = "area") {
        return answer("screenshot_capture", R"({"mode":")" + std::string(mode) + "\"}");
    }
    // Counts the library's own "photos" folder too: 1 before any capture, 2 once the capture
    // folder has joined.
    std::int64_t folder_count() { return library.core_lib.query_int("SELECT count(*) FROM folders"); }
    std::vector<std::string> item_names() {
        return library.core_lib.query_texts("SELECT name FROM items ORDER BY id");
    }
};

TEST(Capture, FirstCaptureAddsTheFolderThenImportsThePicture) {
    Capture c;
    const std::string id = c.shoot();
    ASSERT_FALSE(id.starts_with("error")) << id;

    // The first "library-changed" comes from adding the folder, the second from the import;
    // "screenshot-added" follows, when the item is already in the library.
    EXPECT_EQ(c.event_names(),
              (std::vector<std::string>{"library-changed", "library-changed", "screenshot-added"}));
    const auto added = c.sink->events().back().payload;
    EXPECT_EQ(json::to_json(added).value(),
              Road::J(R"({"id":)" + id + R"(,"name":")" + std::string(kBare) + "\"}"));
    EXPECT_EQ(c.library.core_lib.query_texts("SELECT kind || ' ' || path FROM folders ORDER BY id").back(),
              "dir " + c.dir().string());
    EXPECT_EQ(sorted_names(c.dir()), std::vector<std::string>{std::string(kBare)}); // no scratch folder left
    // Only the folder the capture added is handed to the watcher.
    EXPECT_EQ(c.watch_asked, std::vector<std::string>{c.dir().string()});
    EXPECT_EQ(c.tool->modes, std::vector<CaptureMode>{CaptureMode::Area});
    EXPECT_FALSE(c.feature->capturing());
}

TEST(Capture, NamesCountUpAndNeverReplaceAFile) {
    Capture c;
    // The stamp is the same each time, so the captures try n = 1, then 1 and 2, then 1 to 3, and
    // end on the bare name, " (2)" and " (3)".
    for (int i = 0; i < 3; ++i)
        ASSERT_FALSE(c.shoot("full").starts_with("error"));
    EXPECT_EQ(c.item_names(),
              (std::vector<std::string>{std::string(kBare), "Screenshot 2025-03-14 at 09.41.07 (2).png",
                                        "Screenshot 2025-03-14 at 09.41.07 (3).png"}));
    EXPECT_EQ(sorted_names(c.dir()).size(), 3u);
    // The folder was added once; later captures find it among the source folders.
    EXPECT_EQ(c.folder_count(), 2);
    EXPECT_EQ(c.tool->modes.front(), CaptureMode::Full);

    // A file that another program writes under the next name while the tool runs stays as it is.
    Capture d;
    // The capture folder does not exist yet at this point; the capture creates it before it runs
    // the tool, which then writes this file.
    d.tool->plant = {{d.dir() / kBare, "not a screenshot"}};
    ASSERT_FALSE(d.shoot().starts_with("error"));
    EXPECT_EQ(read_bytes(d.dir() / kBare), "not a screenshot");
    EXPECT_EQ(d.item_names().back(), "Screenshot 2025-03-14 at 09.41.07 (2).png");
}

// Fills all 999 names, the bare one and (2) to (999), so the tool succeeds but its picture cannot
// be placed.
TEST(Capture, AllNamesTakenFailsWithoutTouchingAnyFile) {
    Capture c;
    fs::create_directories(c.dir());
    // With the folder already a source, the capture skips adding it and sends no "library-changed"
    // for it, which the empty event list at the end relies on.
    ASSERT_TRUE(c.library.core_lib->folders().add_folder(c.dir(), "dir").has_value());
    testing::write_file(c.dir() / kBare, "0");
    for (int n = 2; n <= capture::kMaxNumber; ++n)
        testing::write_file(c.dir() / capture::file_name("2025-03-14 at 09.41.07", n), std::to_string(n));

    EXPECT_EQ(c.shoot(), "error: capture: no free file name");
    EXPECT_EQ(read_bytes(c.dir() / kBare), "0");
    EXPECT_EQ(read_bytes(c.dir() / "Screenshot 2025-03-14 at 09.41.07 (999).png"), "999");
    EXPECT_EQ(sorted_names(c.dir()).size(), 999u); // the capture and its scratch folder are gone
    // Placing fails before the import, and both events of that step come after the import.
    EXPECT_TRUE(c.event_names().empty());
}

// What the library's source folders decide before the tool runs.
TEST(Capture, SourceFoldersDecideWhereCapturesGo) {
    {
        Capture c; // the whole Pictures folder is a source folder
        ASSERT_TRUE(c.library.core_lib->folders().add_folder(c.pictures, "dir").has_value());
        // Only the capture folder or the media folder itself counts as covering. Pictures lies
        // above both, so it is an overlap, and the error names the source folder and not the
        // capture folder.
        EXPECT_EQ(c.shoot(), "error: overlap:" + c.pictures.string());
        EXPECT_EQ(c.tool->calls(), 0u);
    }
    {
        Capture c; // a folder inside the capture folder
        fs::create_directories(c.dir() / "old");
        ASSERT_TRUE(c.library.core_lib->folders().add_folder(c.dir() / "old", "dir").has_value());
        // The overlap is looked for in both directions: here the source folder's path starts with
        // the capture folder's.
        EXPECT_EQ(c.shoot(), "error: overlap:" + (c.dir() / "old").string());
        EXPECT_EQ(c.tool->calls(), 0u);
    }
    {
        Capture c; // the media folder itself: the capture folder is made inside it, not added
        ASSERT_TRUE(c.library.core_lib->folders().add_folder(c.media(), "dir").has_value());
        ASSERT_FALSE(c.shoot().starts_with("error"));
        EXPECT_EQ(c.folder_count(), 2);
        EXPECT_TRUE(fs::is_regular_file(c.dir() / kBare));
        // A single "library-changed", from the import, because no folder was added.
        EXPECT_EQ(c.event_names(), (std::vector<std::string>{"library-changed", "screenshot-added"}));
    }
    {
        Capture c; // no tool at all: refused before any folder work
        c.no_tool = true;
        EXPECT_EQ(c.shoot(), "error: unsupported");
        EXPECT_EQ(c.folder_count(), 1);
        EXPECT_FALSE(fs::exists(c.dir()));
    }
}

TEST(Capture, CancelledOrFailedToolsLeaveNothingBehind) {
    Capture c;
    // A successful capture first, so the folder is already a source and the counts below can
    // change only through what the cancelled and failed runs do.
    ASSERT_FALSE(c.shoot().starts_with("error"));
    const auto events = c.event_names().size();

    c.tool->act = FakeCaptureProvider::Act::Cancel;
    EXPECT_EQ(c.shoot(), "null");
    c.tool->act = FakeCaptureProvider::Act::Fail;
    EXPECT_EQ(c.shoot(), "error: screencapture: exit status: 1");

    // The failure reaches the caller as the command's answer; "screenshot-failed" belongs to the
    // shortcut alone.
    EXPECT_EQ(c.event_names().size(), events);
    EXPECT_EQ(sorted_names(c.dir()), std::vector<std::string>{std::string(kBare)});
    EXPECT_EQ(c.item_names().size(), 1u);
}

TEST(Capture, OneCaptureAtATime) {
    Capture c;
    c.tool->hold = true;
    std::string first;
    std::thread t([&] { first = c.shoot(); });
    // Has to come before the second shoot(). Were that one to enter the tool first, it would block
    // this thread, which is the one that calls release().
    c.tool->await_entered();
    // Counted after the first capture has added its folder, so that event is not mistaken for one
    // from the second call.
    const auto before = c.event_names().size();
    EXPECT_EQ(c.shoot(), "null"); // dropped at once, silently
    EXPECT_EQ(c.event_names().size(), before);
    c.tool->release();
    t.join();
    EXPECT_FALSE(first.starts_with("error")) << first;
    EXPECT_EQ(c.item_names().size(), 1u);
    // The second call ended at the capturing flag and never reached the tool.
    EXPECT_EQ(c.tool->calls(), 1u);
}

TEST(Capture, LockedApplicationRefuses) {
    Capture c;
    c.lock->set_locked(true);
    // Calls the feature directly, as the shortcut does, so the refusal comes from capture()'s own
    // check of the lock and not from the road.
    auto r = c.feature->capture("area");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Failure(RefusalCode::app_locked, "locked"));
    // The lock is checked before the flag is set, so a refused capture leaves later ones free to
    // run.
    EXPECT_FALSE(c.feature->capturing());
    EXPECT_EQ(c.tool->calls(), 0u);
}

TEST(Capture, ShortcutPressRunsOneAreaCaptureAndReportsOnlyFailures) {
    // Presses and then waits for the feature's thread to end, so that modes and events can be read
    // without racing it.
    auto press = [](Capture& c) {
        c.feature->on_shortcut();
        (void)c.feature->threads().join_until(Deadline::max());
    };
    Capture c;
    press(c);
    EXPECT_EQ(c.tool->modes, std::vector<CaptureMode>{CaptureMode::Area});
    // The last event is the success one, so no "screenshot-failed" followed it.
    EXPECT_EQ(c.event_names().back(), "screenshot-added");

    const auto events = c.event_names().size();
    c.tool->act = FakeCaptureProvider::Act::Cancel;
    press(c);
    EXPECT_EQ(c.event_names().size(), events);

    c.tool->act = FakeCaptureProvider::Act::Fail;
    press(c);
    // Exactly one more event: the cancelled press added none and the failed one adds
    // "screenshot-failed" with the error text as its payload.
    ASSERT_EQ(c.event_names().size(), events + 1);
    EXPECT_EQ(c.sink->events().back().name, "screenshot-failed");
    EXPECT_EQ(c.sink->events().back().payload, json::Value("screencapture: exit status: 1"));
}

TEST(Capture, InfoTellsWhatThePreferencesRowShows) {
    Capture c;
    // No setting file was written here, and a missing one counts as the shortcut being on.
    EXPECT_EQ(c.info(), Road::J(R"({"supported":true,"shortcut":true,"dir":")" + c.dir().string() + "\"}"));

    Capture d;
    d.no_tool = true;
    d.no_media = true;
    // Written before the first info(), since the setting is read once and then cached.
    testing::write_file(d.state->data_dir / "screenshot.json", R"({"shortcut":false})");
    EXPECT_EQ(d.info(), Road::J(R"({"supported":false,"shortcut":false,"dir":""})"));
}

TEST(Capture, StampIsLocalTimeInTheFileNameForm) {
    EXPECT_EQ(capture::stamp(fixed_time()), "2025-03-14 at 09.41.07");
    // For n = 1 the number is left out, which is why the second file of a stamp is called (2).
    EXPECT_EQ(capture::file_name("s", 1), "Screenshot s.png");
    EXPECT_EQ(capture::file_name("s", 12), "Screenshot s (12).png");
}

TEST(Capture, SettingFileReadsOnceWithEveryFaultCountingAsOn) {
    // Off takes a real boolean false, either under "shortcut" with other keys ignored or as the
    // only element of an array. Cut-off JSON, a missing file or key, a string and a two-element
    // array all read as on.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {R"({"shortcut": false, "other": 1})", false},
        {"[false]", false},
        {R"({"shortcut":true})", true},
        {"[true]", true},
        {"{\"shortcut\": fals", true},
        {std::nullopt, true},
        {R"({"shortcut": "no"})", true},
        {R"({"other": false})", true},
        {"[false, true]", true},
    };
    for (const auto& [text, expected] : cases) {
        TempDir data{"capture-cfg"};
        // A fresh App for each case, because the first read is cached and would otherwise answer
        // for the cases after it.
        App app(std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>());
        AppState::Parts parts;
        parts.data_dir = data.path();
        app.manage(std::make_shared<AppState>(std::move(parts)));
        if (text)
            testing::write_file(data / "screenshot.json", *text);
        EXPECT_EQ(capture_load_cfg(app), expected) << text.value_or("<missing>");
        // Cached: the file is not read again.
        testing::write_file(data / "screenshot.json", expected ? "[false]" : "[true]");
        EXPECT_EQ(capture_load_cfg(app), expected);
    }
    // No AppState is managed here, so there is no folder to read the setting from and the default
    // holds.
    App bare(std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>());
    EXPECT_TRUE(capture_load_cfg(bare)); // no data folder
}

} // namespace
} // namespace kesta::app
