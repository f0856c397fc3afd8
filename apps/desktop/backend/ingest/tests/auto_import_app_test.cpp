// Automatic import in the application: the three settings commands over a real library, apply and
// its slot, the batch handler's reports, and the fresh start when the import folder's drive comes
// back. The importer's stability rule itself is tested in kesta-core.
#include "background/library_start.hpp"
#include "background/monitor.hpp"
#include "background_support.hpp"
#include "ingest/auto_import.hpp"
#include "ingest/feature.hpp"
#include "ingest/ingest_commands.hpp"
#include "library_commands_support.hpp"

#include "kesta/core/library/auto_import.hpp"
#include "kesta/core/library/items.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::Road;
namespace fs = std::filesystem;

namespace {

// The record is spliced in as raw text and not parsed here, so a test can send a repeated key or
// leave a field out.
std::string settings_arg(std::string_view record) {
    return std::string(R"({"settings":)") + std::string(record) + "}";
}

// Events of one name, in order.
std::vector<json::Value> events_named(Road& road, std::string_view name) {
    std::vector<json::Value> out;
    for (const auto& e : road.sink->events())
        if (e.name == name)
            out.push_back(e.payload);
    return out;
}

// Waits for an event of that name (a guard against a hang, not a timing).
std::optional<json::Value> await_event(Road& road, std::string_view name, std::size_t nth = 1) {
    // 1500 rounds of 10 ms give up after about 15 seconds. nth counts from 1, so with 2 the answer
    // comes once two such events are there.
    for (int i = 0; i < 1500; ++i) {
        auto all = events_named(road, name);
        if (all.size() >= nth)
            return all[nth - 1];
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

// One key of an object payload as JSON text; "<absent>" when missing.
std::string field(const json::Value& v, std::string_view key) {
    const json::Value* f = v.find(key);
    // The text is JSON, so a number 1 reads as "1" and a string would keep its quotes.
    return f ? json::to_json(*f).value() : std::string("<absent>");
}

// Reads the table itself rather than asking get_auto_import, so the tests see what was really
// stored. The order by key makes the result comparable as a whole list.
std::vector<std::string> stored_rows(Road& road) {
    return road.library.core_lib.query_texts(
        "SELECT key || '=' || value FROM settings WHERE key LIKE 'auto_import_%' ORDER BY key");
}

// A Road with the ingest feature's commands declared on its router. The destructor's body runs
// before the feature member and the Road base are destroyed, so the stop happens while both still
// exist.
struct AutoImportRoad : Road {
    AutoImportRoad() { EXPECT_TRUE(feature.declare(router)); }
    ~AutoImportRoad() {
        // The importer thread ends before the library it imports into.
        ctx->runtime.stop(std::chrono::steady_clock::now() + kStopBudget);
    }
    fs::path source() const { return library.source; }
    // The folder being watched now, which can differ from the stored one: the import may be
    // switched off, or its start may have failed.
    std::optional<fs::path> watched() { return auto_import::watched_folder(*ctx); }

    // Built after the Road base, whose app it takes, and destroyed before it.
    app::ingest::IngestFeature feature{FeatureContext(app)};
};

} // namespace

// An accepted record is checked in four places: the command's reply, a later read, the event and
// the folder really watched. Refused records are then checked to leave the event count and the
// stored rows as they were.
TEST(AutoImportCommands, SettingsAreResolvedCheckedStoredAndAnnounced) {
    AutoImportRoad road;
    const fs::path watch = road.source() / "w";
    fs::create_directories(watch);
    // A second name for the same folder; the reply and the stored record must show the real one.
    fs::create_symlink(watch, road.source() / "link");
    {
        // The inner block closes the stream, so the file is complete before a command looks at it.
        // It serves as the path that exists but is no folder.
        std::ofstream(road.source() / "file.jpg") << "x";
    }

    // Nothing has been stored yet, so these are the defaults: off, no folder, notify on.
    EXPECT_EQ(road.answer("get_auto_import", "{}"),
              Road::J(R"({"enabled":false,"folder":null,"notify":true})"));

    struct Case {
        const char* what;
        std::string record;
        std::string reply; // "error: …" for a refusal
        // The folder expected to be watched after the case, or none.
        std::optional<std::string> running;
    };
    const std::string w = watch.string();
    // The cases share one road and their order matters: the second leaves w watched, which gives
    // the third a running import to stop, and the last decides the rows checked after the loop.
    const Case cases[] = {
        {"through a link, switched off: stored resolved, nothing runs",
         R"({"enabled":false,"folder":")" + (road.source() / "link").string() + R"(","notify":false})",
         R"({"enabled":false,"folder":")" + w + R"(","notify":false})", std::nullopt},
        {"with ..: stored resolved and watched",
         R"({"enabled":true,"folder":")" + (watch / ".." / "w").string() + R"(","notify":true})",
         R"({"enabled":true,"folder":")" + w + R"(","notify":true})", w},
        {"empty folder: null, and the running import stops", R"({"enabled":true,"folder":"","notify":true})",
         R"({"enabled":true,"folder":null,"notify":true})", std::nullopt},
        {"no folder key: read as null", R"({"enabled":true,"notify":false})",
         R"({"enabled":true,"folder":null,"notify":false})", std::nullopt},
    };
    // Grows by one with each accepted record, so an event too many or too few fails in the case
    // that caused it.
    std::size_t announced = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(road.answer("set_auto_import", settings_arg(c.record)), Road::J(c.reply));
        EXPECT_EQ(road.answer("get_auto_import", "{}"), Road::J(c.reply));
        auto changed = events_named(road, "auto-import-changed");
        // An assertion that ends the test, because back() on the next line needs at least one
        // event.
        ASSERT_EQ(changed.size(), ++announced);
        EXPECT_EQ(json::to_json(changed.back()).value(), Road::J(c.reply));
        EXPECT_EQ(road.watched(), c.running ? std::optional<fs::path>(*c.running) : std::nullopt);
    }
    // The last case was enabled, without a folder and without notify, hence 1, an empty text and
    // 0. A null folder is stored as an empty value.
    EXPECT_EQ(stored_rows(road), (std::vector<std::string>{"auto_import_enabled=1",
                                                           "auto_import_folder=", "auto_import_notify=0"}));

    // Refusals change nothing and announce nothing.
    const std::pair<std::string, std::string> refused[] = {
        {R"({"enabled":true,"folder":")" + (road.source() / "file.jpg").string() + R"(","notify":true})",
         "error: không phải thư mục: " + (road.source() / "file.jpg").string()},
        {R"({"enabled":true,"folder":")" + (road.source() / "nope").string() + R"(","notify":true})",
         "error: " + (road.source() / "nope").string() + ": No such file or directory (os error 2)"},
        {R"({"enabled":true,"folder":null})",
         "error: invalid args `settings` for command `set_auto_import`: missing field `notify`"},
    };
    // These are a plain file, a path that does not exist and a record without notify. The first
    // two fail on the folder, the third already while the arguments are read.
    for (const auto& [record, reply] : refused) {
        SCOPED_TRACE(record);
        EXPECT_EQ(road.answer("set_auto_import", settings_arg(record)), reply);
    }
    // A key given twice is refused, naming it: the value the call carries would have kept the last.
    for (const std::string record : {R"({"enabled":false,"enabled":true,"folder":null,"notify":true})",
                                     R"({"enabled":true,"folder":null,"notify":true,"notify":false})"}) {
        SCOPED_TRACE(record);
        // A search backwards from position 0 can match only at the very start, so 0 means that the
        // reply begins with this text. The field's name after it is not compared.
        EXPECT_EQ(
            road.answer("set_auto_import", settings_arg(record))
                .rfind("error: invalid args `settings` for command `set_auto_import`: duplicate field `", 0),
            0u);
    }
    // Five refusals later the count is still the four of the accepted cases.
    EXPECT_EQ(events_named(road, "auto-import-changed").size(), announced);
    EXPECT_EQ(stored_rows(road), (std::vector<std::string>{"auto_import_enabled=1",
                                                           "auto_import_folder=", "auto_import_notify=0"}));
}

TEST(AutoImportCommands, OpenFolderNeedsAStoredFolderThatIsThere) {
    AutoImportRoad road;
    // The cast is unchecked and relies on the road being set up with RecordingServices.
    auto* services = static_cast<RecordingServices*>(&road.app.services());
    EXPECT_EQ(road.answer("open_auto_import_folder", "{}"), "error: Chưa chọn thư mục theo dõi");

    const fs::path watch = road.source() / "card";
    fs::create_directories(watch);
    // Stored with the import switched off: opening the folder needs only a stored path, not a
    // running import.
    ASSERT_EQ(road.answer("set_auto_import", settings_arg(R"({"enabled":false,"folder":")" + watch.string() +
                                                          R"(","notify":true})")),
              Road::J(R"({"enabled":false,"folder":")" + watch.string() + R"(","notify":true})"));
    // "null" is the JSON of a command that succeeds with nothing to return.
    EXPECT_EQ(road.answer("open_auto_import_folder", "{}"), "null");
    EXPECT_EQ(services->calls("open_path").size(), 1u);

    // Removes only an empty folder, which this one is, as nothing was put into it.
    fs::remove(watch); // the drive went away
    EXPECT_EQ(road.answer("open_auto_import_folder", "{}"),
              "error: Không mở được thư mục (ổ chưa gắn?): " + watch.string());
    // Still one call: the folder is checked before the desktop is asked to open anything.
    EXPECT_EQ(services->calls("open_path").size(), 1u);
}

// The first call gives a working import, the second must fail after a different record was sent.
// The reply, the stored record, the watched folder and the event count together show that the
// failed change left nothing behind.
TEST(AutoImportApply, AFailedRestartPutsThePreviousSettingsBack) {
    AutoImportRoad road;
    const fs::path inside = road.source() / "w";
    fs::create_directories(inside);
    ASSERT_TRUE(road.call("set_auto_import", settings_arg(R"({"enabled":true,"folder":")" + inside.string() +
                                                          R"(","notify":true})"))
                    .ok);
    ASSERT_EQ(road.watched(), inside);

    // A folder that overlaps the library's source folder cannot become one, so apply fails; the
    // previous record is stored and running again.
    const fs::path overlapping = road.library.core_lib.dir.path();
    // notify differs from the first record as well, so the read below proves that the whole record
    // was put back and not just the folder.
    Reply r = road.call("set_auto_import", settings_arg(R"({"enabled":true,"folder":")" +
                                                        overlapping.string() + R"(","notify":false})"));
    ASSERT_FALSE(r.ok);
    // Only the path in front is compared, not the reason that follows it.
    EXPECT_TRUE(kesta::app::testing::error_of(r).starts_with(overlapping.string() + ": "))
        << kesta::app::testing::error_of(r);
    EXPECT_EQ(road.answer("get_auto_import", "{}"),
              Road::J(R"({"enabled":true,"folder":")" + inside.string() + R"(","notify":true})"));
    EXPECT_EQ(road.watched(), inside);
    // The one event belongs to the first call; the failed one announces nothing.
    EXPECT_EQ(events_named(road, "auto-import-changed").size(), 1u);

    // Switched off: the running import stops and apply succeeds.
    ASSERT_TRUE(road.ctx->lib->auto_import().set_auto_import_settings({false, inside.string(), true}));
    EXPECT_TRUE(road.feature.restart_auto_import(road.ctx));
    EXPECT_EQ(road.watched(), std::nullopt);
}

// Follows one picture through the real watcher and importer: the event's fields, the stored item,
// the lines on standard error and the order of the events.
TEST(AutoImportApply, ACopiedPictureIsImportedAndAnnounced) {
    AutoImportRoad road;
    const fs::path watch = road.source() / "w";
    fs::create_directories(watch);
    ::testing::internal::CaptureStderr();
    Reply set = road.call("set_auto_import", settings_arg(R"({"enabled":true,"folder":")" + watch.string() +
                                                          R"(","notify":false})"));
    ASSERT_TRUE(set.ok);

    // Made outside the watched folder and then renamed into it, so the watcher meets a complete
    // file and never a half-written one.
    kesta::app::testing::write_jpeg(road.library.core_lib.dir / "staging.jpg", 40, 30);
    fs::rename(road.library.core_lib.dir / "staging.jpg", watch / "a.jpg");
    auto added = await_event(road, "auto-import-added");
    // The capture ends before the assertion, which leaves the test when it fails; this also lets
    // the captured text serve as its message.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(added.has_value()) << err;
    EXPECT_EQ(field(*added, "count"), "1");
    EXPECT_EQ(field(*added, "notify"), "false");
    const std::string ids = field(*added, "ids");
    // With no comma in the brackets there is at most one id. From "[7]" the next line cuts off
    // both ends and reads 7.
    ASSERT_TRUE(ids.starts_with("[") && ids.ends_with("]") && ids.find(',') == std::string::npos) << ids;
    const std::int64_t id = std::stoll(ids.substr(1, ids.size() - 2));
    auto item = road.ctx->lib->items().item(id);
    // Two checks in one: the query succeeded, and it found an item.
    ASSERT_TRUE(item && *item);
    EXPECT_EQ((*item)->path, (watch / "a.jpg").string());
    // 40 is the width the picture was made with, so the item was read from this very file.
    EXPECT_EQ((*item)->width, 40);
    EXPECT_NE(err.find("[auto-import] watching " + watch.string() + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[auto-import] +1 item(s) in "), std::string::npos) << err;
    // "library-changed" comes before the announcement.
    auto names = road.event_names();
    auto lc = std::find(names.begin(), names.end(), "library-changed");
    auto ai = std::find(names.begin(), names.end(), "auto-import-added");
    // Should "library-changed" never have come, lc is the end of the list and the comparison
    // fails, so its presence is checked too.
    EXPECT_LT(lc, ai);
}

// The library context is replaced while a new file still waits to be judged stable. The importer
// of the old context keeps running but must import nothing, and ends when that context is stopped.
TEST(AutoImportApply, ASwitchWhileFilesWaitDropsTheBatchAndTheImporterEnds) {
    AutoImportRoad road;
    const fs::path watch = road.source() / "w";
    fs::create_directories(watch);
    ASSERT_TRUE(road.call("set_auto_import", settings_arg(R"({"enabled":true,"folder":")" + watch.string() +
                                                          R"(","notify":true})"))
                    .ok);
    kesta::app::testing::write_jpeg(watch / "late.jpg", 8, 8);
    // Both contexts share one library object, so the item count below would show an import made
    // through either of them.
    auto other = new_ctx(road.library.core_lib.lib, "Other", road.library.core_lib.file());
    // The context that was current comes back and is kept, as its threads are inspected and
    // stopped below.
    auto mine = road.state->replace_ctx(other);

    // Well past the watcher's quiet time and the importer's stability wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(events_named(road, "auto-import-added").empty());
    EXPECT_EQ(road.library.core_lib.query_int("SELECT count(*) FROM items"), 0);
    // The switch drops the batch but does not end the thread: the importer is still listed, and
    // nothing else is.
    EXPECT_EQ(mine->runtime.threads.running(), std::vector<std::string>{"auto-import"});
    // The empty answer says that no thread was left over when the time allowed ran out.
    EXPECT_TRUE(mine->runtime.stop(std::chrono::steady_clock::now() + kStopBudget).empty());
    EXPECT_EQ(auto_import::watched_folder(*mine), std::nullopt);
}

// Calls the batch handler directly, without a watcher or a stability wait, so its events can be
// checked as soon as each call returns. The steps build on each other: later counts include the
// events of earlier batches.
TEST(AutoImportHandler, ReportsOnlyWhatWasImportedForTheCurrentLibrary) {
    AutoImportRoad road;
    const fs::path pic = road.source() / "h" / "b.jpg";
    kesta::app::testing::write_jpeg(pic, 12, 8);
    std::weak_ptr<LibCtx> weak = road.ctx;
    auto_import::Env env;
    // One object goes through all the calls below, so the batches are handled as a sequence and
    // not as separate runs.
    auto_import::Announced announced;

    // Nothing imported: no line, no event.
    ::testing::internal::CaptureStderr();
    auto_import::import_batch(road.feature.announce(), weak, {road.source() / "h" / "missing.jpg"}, env,
                              announced);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(road.sink->events().empty());

    // Another library is current: the batch is dropped before the import.
    auto other = new_ctx(road.library.core_lib.lib, "Other", road.library.core_lib.file());
    // Kept so that the road's own context can be made current again before the later steps, which
    // do import.
    auto mine = road.state->replace_ctx(other);
    auto_import::import_batch(road.feature.announce(), weak, {pic}, env, announced);
    EXPECT_TRUE(road.sink->events().empty());
    // No event alone could also mean a silent import; the empty table shows that the batch was
    // dropped before it.
    EXPECT_EQ(road.library.core_lib.query_int("SELECT count(*) FROM items"), 0);
    road.state->replace_ctx(mine);

    // A context that is gone drops the batch too.
    auto_import::import_batch(road.feature.announce(), std::weak_ptr<LibCtx>(), {pic}, env, announced);
    EXPECT_TRUE(road.sink->events().empty());

    // With notify switched off the event still goes, saying so.
    ASSERT_TRUE(road.ctx->lib->auto_import().set_auto_import_settings({true, std::nullopt, false}));
    auto_import::import_batch(road.feature.announce(), weak, {pic}, env, announced);
    auto added = events_named(road, "auto-import-added");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(field(added[0], "notify"), "false");
    EXPECT_EQ(field(added[0], "count"), "1");
    // The first event of the whole test, as the batches before this one sent none.
    EXPECT_EQ(road.event_names().front(), "library-changed");

    // The picture touched after its import comes again: its item changes, and that is no news.
    kesta::app::testing::write_jpeg(pic, 12, 8);
    auto_import::import_batch(road.feature.announce(), weak, {pic}, env, announced);
    // The total is still the one event from before.
    EXPECT_EQ(events_named(road, "auto-import-added").size(), 1u);
    // A picture new to the library in the same batch is.
    const fs::path next = road.source() / "h" / "c.jpg";
    kesta::app::testing::write_jpeg(next, 12, 8);
    // The known picture goes along with the new one, and only the new one is counted: 1, not 2.
    auto_import::import_batch(road.feature.announce(), weak, {pic, next}, env, announced);
    added = events_named(road, "auto-import-added");
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(field(added[1], "count"), "1");
    // The id is looked up by name, so the event must carry the id of c.jpg and not that of b.jpg.
    EXPECT_EQ(field(added[1], "ids"),
              "[" +
                  std::to_string(road.library.core_lib.query_int("SELECT id FROM items WHERE name='c.jpg'")) +
                  "]");
}

// Runs start-up and two monitor cycles by hand, joining the threads after each, so every state of
// the drive is settled before it is checked. Only the final import is waited for.
TEST(AutoImportVolumes, AnImportFolderWhoseDriveReturnsIsWatchedAgain) {
    kesta::app::testing::Background bg;
    // The card's watch loop waits for notices until its watcher goes: recorded, not run.
    bg.threads.held_prefixes = {"watch-"};
    auto card = bg.folder("card");
    // Deliberately not created yet: the start-up below has to find it missing.
    const fs::path in = fs::path(card.path) / "in";
    // Set directly in the library, so nothing tries to start the import before start_library does.
    ASSERT_TRUE(bg.lib->auto_import().set_auto_import_settings({true, in.string(), true}));
    std::vector<std::string> added;
    std::mutex added_mu;
    bg.bus->add_sink("main", "main", [&](std::string_view name, const json::Value&) {
        // Names can arrive while the loop at the end searches the list, so both sides take the
        // mutex.
        std::lock_guard lk(added_mu);
        added.emplace_back(name);
    });
    // The feature's importer, its news declared on a router over the App's bus.
    BlockingPool pool{
        {.max_threads = 1, .keep_alive = std::chrono::seconds(10), .thread_name = "t-blocking"}};
    CommandRouter router(bg.app, pool);
    app::ingest::IngestFeature feature{FeatureContext(bg.app)};
    ASSERT_TRUE(feature.declare(router));
    // The hook holds the feature by reference and so may be called only while the feature exists.
    bg.hooks->auto_import = [&feature](App&, const std::shared_ptr<LibCtx>& ctx) {
        return feature.apply_auto_import(ctx, auto_import::Env{});
    };

    // At start-up the folder is not there: one line, nothing watched.
    ::testing::internal::CaptureStderr();
    start_library(bg.app, bg.ctx);
    // Waits for what the start-up launched, so the captured text is complete. The held "watch-"
    // threads do not run and cannot block this.
    bg.threads.join_all();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[auto-import] " + in.string() + ": io: No such file or directory (os error 2)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(auto_import::watched_folder(*bg.ctx), std::nullopt);

    // The drive goes, then comes back with the folder on it.
    VolumeMonitor monitor(bg.app);
    // The absence needs a cycle of its own: the monitor has to see the drive offline before its
    // return is a change.
    bg.volumes.set(card.path, kesta::app::testing::ScriptedVolumes::State::Offline);
    monitor.cycle();
    bg.threads.join_all();
    EXPECT_EQ(auto_import::watched_folder(*bg.ctx), std::nullopt);
    // Created before the drive is reported online, because the restart in the next cycle must find
    // the folder there.
    fs::create_directories(in);
    bg.volumes.set(card.path, kesta::app::testing::ScriptedVolumes::State::Online);
    monitor.cycle();
    bg.threads.join_all();
    // No settings command was called in between, so the monitor's cycle alone brought the watch
    // back.
    EXPECT_EQ(auto_import::watched_folder(*bg.ctx), in);

    // The last proof is a real import: a folder may be named as watched without its files being
    // picked up.
    kesta::app::testing::write_jpeg(bg.dir / "staging.jpg", 10, 10);
    fs::rename(bg.dir / "staging.jpg", in / "x.jpg");
    bool seen = false;
    for (int i = 0; i < 1500 && !seen; ++i) {
        // The sleep comes before the lock is taken, so the sink can add names during the wait. The
        // loop gives up after about 15 seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard lk(added_mu);
        seen = std::find(added.begin(), added.end(), "auto-import-added") != added.end();
    }
    EXPECT_TRUE(seen);
    // Stops the importer while the feature, the router and the list of names still exist; they are
    // local to the test and go before bg does.
    bg.ctx->runtime.stop(std::chrono::steady_clock::now() + kStopBudget);
}
