// The embedded-keyword option (iptc-tags.json, its cache, the two commands) and the loop of
// "iptc-tags", driven pass by pass with a fake sleeper over a real library.
#include "iptc/feature.hpp"
#include "iptc/iptc_tags.hpp"
#include "library_commands_support.hpp"

#include "iptc_support.hpp"
#include "kesta/base/clock.hpp"
#include "library/applock.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace kesta::app {
namespace {

using core::testing::bride_wedding_jpeg;
using core::testing::write_bytes;
using iptc_tags::Cfg;

// An empty optional means the file could not be opened, which keeps "no file" apart from a file
// with no text in it. The binary mode leaves the bytes as they are, since some tests compare the
// whole text.
std::optional<std::string> read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so it is flushed and closed at the end of the statement, and a read
// on the next line sees the new text. Old content is dropped, so a shorter text leaves no tail of
// a longer one.
void write_text(const std::filesystem::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

TEST(IptcTagsOption, FileIsReadStrictly) {
    TempDir dir;
    const auto file = dir / "iptc-tags.json";
    struct Case {
        const char* what;
        std::optional<std::string> text;
        Cfg want;
    };
    // A text that does not parse gives the default Cfg as a whole, not the fields that were
    // readable: {"on":true} alone must give {} and not {true, 0}. Unknown keys and a negative time
    // are accepted.
    const std::vector<Case> cases = {
        {"missing", std::nullopt, {}},
        {"both fields", R"({"on":true,"sinceMs":1700000000123})", {true, 1700000000123}},
        {"unknown fields are ignored", R"({"x":[1],"sinceMs":-5,"on":true})", {true, -5}},
        {"a field missing", R"({"on":true})", {}},
        {"a field twice", R"({"on":true,"sinceMs":5,"on":true})", {}},
        {"a wrong type", R"({"on":"yes","sinceMs":5})", {}},
        {"not JSON", R"({"on":true,"sinceMs":5)", {}},
    };
    for (const auto& c : cases) {
        // Each case starts without a file, so the text of the case before cannot answer for this
        // one. Removing a file that is not there is no error.
        std::filesystem::remove(file);
        if (c.text)
            write_text(file, *c.text);
        EXPECT_EQ(iptc_tags::read_config(file), c.want) << c.what;
    }
}

TEST(IptcTagsOption, LoadedOncePerRunAndDefaultsWithoutAppState) {
    TempDir dir;
    App app(std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>());
    write_text(dir / "iptc-tags.json", R"({"on":true,"sinceMs":7})");
    AppState::Parts parts;
    parts.data_dir = dir.path();
    const auto state = std::make_shared<AppState>(std::move(parts));

    // Without AppState the defaults are cached, and stay so once the state exists.
    iptc_tags::OptionCache bare;
    EXPECT_EQ(iptc_tags::load_config(bare, nullptr), Cfg{});
    // The state's folder holds a file that says on with 7, so a second read would give {true, 7}
    // and fail here.
    EXPECT_EQ(iptc_tags::load_config(bare, state.get()), Cfg{});
    iptc_tags::IptcFeature stateless(app, nullptr, nullptr, nullptr);
    EXPECT_EQ(stateless.option(), Cfg{});
    EXPECT_FALSE(stateless.option_on()());

    // The feature's cache reads the file once; later changes to the file are not seen, neither
    // by the feature nor by the handle it gives out.
    iptc_tags::IptcFeature feature(app, state, nullptr, nullptr);
    // The handle is taken before the option is first asked for and is called only after the file
    // has changed. A true answer then shows that it follows the feature's cache and not the file.
    const auto on = feature.option_on();
    EXPECT_EQ(feature.option(), (Cfg{true, 7}));
    write_text(dir / "iptc-tags.json", R"({"on":false,"sinceMs":9})");
    EXPECT_EQ(feature.option(), (Cfg{true, 7}));
    EXPECT_TRUE(on());
}

// The two commands through the router, as serve mode and the window call them, declared by a
// feature over an AppState with its data folder, or without one.
struct OptionRoad {
    // The folder comes first because members are destroyed in reverse order: the router, the pool
    // and the feature are gone before the folder is removed.
    TempDir dir;
    App app{std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>()};
    BlockingPool pool{{.max_threads = 1, .keep_alive = std::chrono::seconds(10), .thread_name = "t-iptc"}};
    // The test thread stands for the loop thread, since on_loop_thread says yes to whoever asks.
    // That is why call() can expect its answer before router.call returns. There is no lock flag,
    // so these commands run without an app lock.
    CommandRouter router{RouterHooks{.lock_flag = [] { return nullptr; },
                                     .on_loop_thread = [] { return true; },
                                     .post_to_loop = nullptr},
                         pool};
    std::shared_ptr<iptc_tags::IptcFeature> feature;

    explicit OptionRoad(bool with_state = true) {
        std::shared_ptr<AppState> state;
        if (with_state) {
            AppState::Parts parts;
            parts.data_dir = dir.path();
            state = std::make_shared<AppState>(std::move(parts));
        }
        // The last two arguments are the lock and the event bus; the option commands are tested
        // without either.
        feature = std::make_shared<iptc_tags::IptcFeature>(app, std::move(state), nullptr, nullptr);
        // EXPECT and not ASSERT, because gtest's fatal assertions return from the function, which
        // a constructor does not allow.
        EXPECT_TRUE(feature->declare(router));
    }
    // The responder writes to a local of this function, so the commands called through here must
    // answer before router.call returns. A missing answer is reported as a failure and replaced by
    // an empty Reply, so the caller's own checks still run.
    Reply call(std::string_view name, json::Value args = json::Object{}) {
        std::optional<Reply> got;
        router.call(CallContext{"main", "main", true}, name, std::move(args),
                    Responder([&](Reply r) { got = std::move(r); }));
        EXPECT_TRUE(got.has_value()) << name << " was not answered on the loop thread";
        return got.value_or(Reply{});
    }
    Reply set(bool on) { return call("iptc_tags_set", json::Object{{"on", json::Value(on)}}); }
    std::filesystem::path file() const { return dir / "iptc-tags.json"; }
};

TEST(IptcTagsCommands, SetMovesTheTimeOnlyWhenTurnedOn) {
    {
        OptionRoad bare(false);
        // Reading the option needs no state and gives the default, while setting it is refused,
        // because there is no data folder to write to.
        EXPECT_EQ(bare.call("iptc_tags_get").body, json::Value(false));
        Reply not_ready = bare.set(true);
        EXPECT_FALSE(not_ready.ok);
        EXPECT_EQ(not_ready.body, json::Value("app not ready"));
        EXPECT_FALSE(std::filesystem::exists(bare.file()));
    }
    OptionRoad road;
    EXPECT_EQ(road.call("iptc_tags_get").body, json::Value(false));

    // The call passes an empty argument object; the error has to name both the argument and the
    // command.
    Reply missing = road.call("iptc_tags_set");
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.body.as_string()->starts_with("invalid args `on` for command `iptc_tags_set`"));

    // The clock is read on both sides of the call, so the stored time can be checked against a
    // range without a fake clock.
    const std::int64_t before = now_ms();
    EXPECT_EQ(road.set(true).body, json::Value(true));
    const std::int64_t after = now_ms();
    auto cfg = json::from_json<Cfg>(read_text(road.file()).value_or(""));
    ASSERT_TRUE(cfg.has_value());
    EXPECT_TRUE(cfg->on);
    EXPECT_GE(cfg->since_ms, before);
    EXPECT_LE(cfg->since_ms, after);
    // The expected text is built by hand to fix the bytes of the file: `on` before `sinceMs` and
    // no spaces.
    const std::string on_text = R"({"on":true,"sinceMs":)" + std::to_string(cfg->since_ms) + "}";
    EXPECT_EQ(read_text(road.file()), on_text);
    EXPECT_EQ(road.call("iptc_tags_get").body, json::Value(true));

    // On again and off keep the time.
    EXPECT_EQ(road.set(true).body, json::Value(true));
    // The same bytes as before mean that turning on an option that is already on does not move the
    // time. Turning it off changes `on` and leaves the number alone.
    EXPECT_EQ(read_text(road.file()), on_text);
    EXPECT_EQ(road.set(false).body, json::Value(false));
    EXPECT_EQ(read_text(road.file()), R"({"on":false,"sinceMs":)" + std::to_string(cfg->since_ms) + "}");
    EXPECT_EQ(road.call("iptc_tags_get").body, json::Value(false));
}

TEST(IptcTagsCommands, WriteFailureKeepsTheOption) {
    OptionRoad road;
    // The option must really be on first, or the check at the end could not tell a kept option
    // from the default, which is off.
    ASSERT_EQ(road.set(true).body, json::Value(true));
    const auto before = read_text(road.file());
    // A folder in the file's place: the rename over it fails.
    std::filesystem::remove(road.file());
    std::filesystem::create_directory(road.file());
    Reply r = road.set(false);
    EXPECT_FALSE(r.ok);
    // The reply carries the system's own text for EISDIR, so the test asks the library for it
    // instead of writing out wording that differs between systems.
    EXPECT_EQ(r.body, json::Value(std::error_code(EISDIR, std::generic_category()).message()));
    // The option in memory is still on. Had the command changed its cache before the write
    // succeeded, this would answer false while nothing had been stored.
    EXPECT_EQ(road.call("iptc_tags_get").body, json::Value(true));
}

// A library whose items all carry keywords (and files at their paths), in a running App with its
// event bus; the loop's dependencies come from a feature built over them as the composition does.
struct LoopRoad {
    // The library comes first because the next member takes its folder from lib.dir, and members
    // are initialised in the order of their declaration.
    core::testing::TestLibrary lib;
    std::filesystem::path source = lib.dir / "photos";
    std::int64_t folder = 0;
    App app{std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>()};
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
    std::unique_ptr<testing::RecordingSink> sink;
    std::size_t item_count = 0;

    explicit LoopRoad(bool on = true) {
        std::filesystem::create_directories(source);
        folder = lib.add_folder(source.string());
        app.manage(bus);
        // The sink listens from here on, before any item is added, so it has the bus's events from
        // the start of the test.
        sink = std::make_unique<testing::RecordingSink>(*bus);
        write_text(lib.dir / "iptc-tags.json",
                   on ? R"({"on":true,"sinceMs":0})" : R"({"on":false,"sinceMs":0})");
        AppState::Parts parts;
        parts.data_dir = lib.dir.path();
        parts.current = new_ctx(lib.lib, "Test", lib.file());
        state = std::make_shared<AppState>(std::move(parts));
        app.manage(state);
    }
    // Declared below the constructor that fills it, which works because the members exist before
    // the constructor's body runs.
    std::shared_ptr<AppState> state;
    // Each call builds a new feature with an option cache of its own, over the same App, state and
    // bus. A test that needs the threads or the stop of one feature must therefore keep the
    // pointer.
    std::shared_ptr<iptc_tags::IptcFeature> feature(std::shared_ptr<AppLock> lock = nullptr) {
        return std::make_shared<iptc_tags::IptcFeature>(app, state, std::move(lock), bus);
    }
    std::vector<std::int64_t> add_items(std::size_t n, const core::testing::ByteVec& bytes) {
        std::vector<std::int64_t> ids;
        // One transaction for the whole batch: without it SQLite would commit each insert by
        // itself, which is slow for 450 items.
        lib.exec("BEGIN");
        // item_count runs on over several calls, as the folder numbers do: after a first call with
        // 450 items the next one starts at 451/img.jpg.
        for (std::size_t i = 0; i < n; ++i) {
            ids.push_back(lib.add_item({.folder_id = folder}));
            // The core builder stores the n-th item at "{n}/{name}" in its folder.
            const auto path = source / std::to_string(++item_count) / "img.jpg";
            std::filesystem::create_directories(path.parent_path());
            write_bytes(path, bytes);
        }
        lib.exec("COMMIT");
        return ids;
    }
    std::int64_t count(const std::string& sql) { return lib.query_int(sql); }
    std::size_t library_changed_events() {
        // The count covers everything the sink has recorded since the road was built, so it grows
        // over the passes and is not a number per pass. Events of that name with a payload are not
        // counted.
        std::size_t n = 0;
        for (const auto& e : sink->events())
            n += e.name == "library-changed" && e.payload.is_null();
        return n;
    }
};

TEST(IptcLoop, Passes) {
    LoopRoad road;
    road.add_items(450, bride_wedding_jpeg());
    // The feature is a temporary and the test lets go of it at once, so the dependencies must keep
    // alive what they use.
    auto deps = road.feature()->loop_deps();
    std::vector<int> applied_per_pass;
    std::vector<std::size_t> events_after_pass;
    int applied = 0, sleeps = 0;
    // A copy taken before deps.apply is replaced. Calling deps.apply from inside the wrapper would
    // call the wrapper again without end.
    const auto real_apply = deps.apply;
    deps.apply = [&](core::Library& lib, const core::IptcTodo& entry) {
        ++applied;
        return real_apply(lib, entry);
    };
    // The loop sleeps before each pass, so call 0 comes before any work and records nothing, while
    // calls 1 to 4 each record the pass that has just ended. Call 4 returns false and ends the
    // loop, which makes five sleeps and four passes.
    deps.sleep = [&](std::stop_token, std::chrono::milliseconds period) {
        EXPECT_EQ(period, std::chrono::milliseconds(4000));
        if (sleeps > 0) {
            applied_per_pass.push_back(std::exchange(applied, 0));
            events_after_pass.push_back(road.library_changed_events());
        }
        return sleeps++ < 4;
    };
    iptc_tags::run_loop(std::stop_token{}, deps);

    // A pass takes at most 200 items, so 450 items need 200 + 200 + 50, and the fourth pass finds
    // nothing left.
    EXPECT_EQ(applied_per_pass, (std::vector<int>{200, 200, 50, 0}));
    // One event for a pass that added tags, however many items it handled; the empty fourth pass
    // sends none, so the count stays at 3.
    EXPECT_EQ(events_after_pass, (std::vector<std::size_t>{1, 2, 3, 3}));
    EXPECT_EQ(road.count("SELECT count(*) FROM iptc_state WHERE done=1"), 450);
    // Each picture carries two keywords, so 450 items give 900 rows. The check below finds 450
    // `tags_added` events, one for an item and not one for a tag.
    EXPECT_EQ(road.count("SELECT count(*) FROM item_tags"), 900);
    EXPECT_EQ(road.count("SELECT count(*) FROM events WHERE kind='tags_added' AND actor='local'"), 450);
}

TEST(IptcLoop, LockedDoesNothing) {
    LoopRoad road;
    road.add_items(3, bride_wedding_jpeg());
    // There is no such file, which load takes as a lock without a password that starts open. The
    // test closes it by hand.
    auto lock = AppLock::load(road.lib.dir / "app-lock.json");
    lock->set_locked(true);
    auto deps = road.feature(lock)->loop_deps();
    int opened = 0;
    // The stub replaces the reader and returns no keywords, so `opened` counts the items offered
    // and no tag is ever written.
    deps.apply = [&](core::Library&,
                     const core::IptcTodo&) -> Result<std::vector<std::string>, core::CoreError> {
        ++opened;
        return std::vector<std::string>{};
    };
    EXPECT_FALSE(iptc_tags::run_pass(deps));
    // Not a single item was offered, so the lock is checked before any file is read. The three
    // calls after unlocking show that the locked pass left the items waiting.
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(road.count("SELECT count(*) FROM item_tags"), 0);

    lock->set_locked(false);
    EXPECT_FALSE(iptc_tags::run_pass(deps)); // no keywords counted by the stub
    EXPECT_EQ(opened, 3);
}

TEST(IptcLoop, NothingWhileOffOrBeforeAppState) {
    LoopRoad off(false);
    off.add_items(2, bride_wedding_jpeg());
    EXPECT_FALSE(iptc_tags::run_pass(off.feature()->loop_deps()));
    EXPECT_EQ(off.count("SELECT count(*) FROM item_tags"), 0);

    App bare(std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>());
    auto deps = iptc_tags::IptcFeature(bare, nullptr, nullptr, nullptr).loop_deps();
    // Without a state the option would be off, and that alone would end the pass. Forcing it on
    // makes the missing library the reason that nothing happens.
    deps.option = [] { return Cfg{true, 0}; };
    EXPECT_EQ(deps.current(), nullptr);
    EXPECT_FALSE(iptc_tags::run_pass(deps));
}

TEST(IptcLoop, ReaderFault) {
    LoopRoad road;
    const auto ids = road.add_items(4, bride_wedding_jpeg());
    auto deps = road.feature()->loop_deps();
    const auto real_apply = deps.apply;
    std::vector<std::int64_t> tried;
    bool db_fault = true;
    // Two kinds of failure are played: an exception that escapes the reader, and an error result
    // from the database. The id is noted first, so `tried` also holds the items that fail.
    deps.apply = [&](core::Library& lib,
                     const core::IptcTodo& entry) -> Result<std::vector<std::string>, core::CoreError> {
        tried.push_back(entry.id);
        if (entry.id == ids[1])
            throw std::runtime_error("reader fault");
        if (entry.id == ids[2] && db_fault)
            return fail(core::CoreError::sqlite("database is locked"));
        return real_apply(lib, entry);
    };
    // The pass reports true because the first and the last item still gained tags, and `tried`
    // shows that neither failure ended it early.
    EXPECT_TRUE(iptc_tags::run_pass(deps));
    EXPECT_EQ(tried, ids);
    // An item without a row in iptc_state gives -1, which keeps "never recorded" apart from a
    // stored 0.
    auto done = [&](std::int64_t id) {
        return road.count("SELECT coalesce((SELECT done FROM iptc_state WHERE item_id=" + std::to_string(id) +
                          "), -1)");
    };
    EXPECT_EQ(done(ids[0]), 1);
    EXPECT_EQ(done(ids[1]), 1); // marked done without tags, not tried again
    EXPECT_EQ(road.count("SELECT count(*) FROM item_tags WHERE item_id=" + std::to_string(ids[1])), 0);
    EXPECT_EQ(done(ids[2]), -1); // the database error leaves it waiting
    EXPECT_EQ(done(ids[3]), 1);

    // The next pass offers only the item that waits.
    tried.clear();
    db_fault = false;
    EXPECT_TRUE(iptc_tags::run_pass(deps));
    EXPECT_EQ(tried, std::vector<std::int64_t>{ids[2]});
    EXPECT_EQ(done(ids[2]), 1);
}

TEST(IptcLoop, RunsOnAnOwnedThreadAndStopsOnRequest) {
    LoopRoad road;
    road.add_items(1, bride_wedding_jpeg());
    // As the composition holds it: the feature's stop is a step of the App's exit.
    const auto feature = road.feature();
    // Registered before the thread starts, so stop_all below has a step through which it can reach
    // this feature.
    stop_at_exit(road.app, feature);
    std::promise<std::string> named;
    auto deps = feature->loop_deps();
    bool first = true;
    // The period is 4000 ms, so the wait asked for is 4,000,000 ms, more than an hour, and the
    // test cannot pass by the wait running out. The exchange lets the promise be set once; a
    // second set_value would throw.
    deps.sleep = [&](std::stop_token stop, std::chrono::milliseconds period) {
        if (std::exchange(first, false))
            named.set_value(testing::thread_name());
        // The real wait: only the stop request can end it before its 4 seconds.
        return sleep_unless_stopped(stop, period * 1000);
    };
    auto& owner = feature->threads();
    // The thread refers to the local `deps`, which is sound only because the thread is joined by
    // stop_all before the test returns.
    ASSERT_TRUE(owner.start("iptc-tags", [&deps](std::stop_token stop) { iptc_tags::run_loop(stop, deps); }));
    // get() blocks until the loop has reached its first sleep, so the stop below meets a loop that
    // is running and not one that has yet to start.
    EXPECT_EQ(named.get_future().get(), "iptc-tags");
    // The App's own group has no running thread: the loop belongs to the feature's group and is
    // stopped through the feature's step.
    EXPECT_TRUE(app_threads(road.app).threads().running().empty());
    // The exit's stop reaches the feature's group: the loop leaves its wait at once and the
    // feature's step joins it well before the budget.
    EXPECT_TRUE(app_threads(road.app).stop_all(std::chrono::steady_clock::now() + kStopBudget).empty());
    EXPECT_TRUE(owner.running().empty());
    // The stop arrived in the first sleep, which comes before the first pass, so the one waiting
    // item was not read.
    EXPECT_EQ(road.count("SELECT count(*) FROM item_tags"), 0);
}

} // namespace
} // namespace kesta::app
