/*
 * Checks how events travel from an emitter through the bus to web views and listeners, and which
 * events are held back. A rig with three recording views logs each delivery, so most checks emit
 * something and then count or compare log entries. Progress checks run on a hand-set clock, so no
 * test waits for real time. Checks of library switching keep an old context, replace the current
 * one in the app's state, and expect work tied to the old context to fall silent while untied
 * senders still deliver.
 */
#include "road/emitters.hpp"
#include "road/event_bus.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/main_loop.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/base/json_record.hpp"
#include "library/state.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {
struct Shown {
    std::int64_t id = 0;
    std::optional<std::string> note;
};
} // namespace

// The unnamed namespace is closed above because a specialization must be declared in a scope that
// encloses kesta::json, which the unnamed one does not. It also has to come before the first use
// that would instantiate Record<Shown>.
template <>
struct kesta::json::Record<Shown> {
    static constexpr std::string_view name = "Shown";
    // An absent note leaves its key out instead of writing null: {7, nullopt} becomes {"id":7},
    // while {9, "x"} becomes {"id":9,"note":"x"}.
    static constexpr auto fields = StaticList{req("id", &Shown::id), opt("note", &Shown::note).omit_none()};
};

using namespace kesta::app;
namespace json = kesta::json;

namespace {

// An AppState with a data folder and a library context, nothing else.
std::shared_ptr<AppState> bus_state_with(std::filesystem::path data_dir, std::shared_ptr<LibCtx> ctx) {
    AppState::Parts parts;
    parts.data_dir = std::move(data_dir);
    parts.current = std::move(ctx);
    return std::make_shared<AppState>(std::move(parts));
}

struct Received {
    std::string view, name;
    json::Value payload;
};

// Three web views and a listener, recording what reaches each.
struct BusRig {
    // Declared before the reference below, which is bound from it; members initialize in
    // declaration order. Shared ownership lets an App or a ScanProgress hold the same bus.
    std::shared_ptr<EventBus> bus_ptr = std::make_shared<EventBus>();
    EventBus& bus = *bus_ptr;
    std::vector<Received> got;
    BusRig() {
        // Only the first element needs to spell out std::pair: it fixes the list's element type,
        // and the other braces convert to it.
        for (auto [window, view] : {std::pair{"main", "main"}, {"item-3", "item-3"}, {"pin-1", "pin-1"}})
            bus.add_sink(window, view,
                         [this, v = std::string(view)](std::string_view name, const json::Value& p) {
                             // The sinks write through the captured `this`, so a rig must stay at
                             // one address while its bus can emit. The name is copied into a
                             // string because the view is only borrowed for the call.
                             got.push_back({v, std::string(name), p});
                         });
    }
    // Gives one entry per delivery, in delivery order and with repeats. One event sent to every
    // window therefore adds three entries, which is why later tests count in multiples of three.
    std::vector<std::string> views_of(std::string_view name) const {
        std::vector<std::string> out;
        for (const auto& r : got)
            if (r.name == name)
                out.push_back(r.view);
        return out;
    }
};

TEST(EventBus, TargetsChooseTheReceivers) {
    BusRig f;
    std::vector<json::Value> heard;
    f.bus.listen("library-changed", [&](const json::Value& p) { heard.push_back(p); });
    f.bus.listen("menu-undo", [&](const json::Value& p) { heard.push_back(p); });

    f.bus.emit("library-changed", json::Value());
    f.bus.emit("menu-zoom", json::Value(1), Target::Every);
    // A listener for this name exists, yet `heard` must end with the single null from
    // library-changed.
    f.bus.emit("menu-undo", json::Value(), Target::Main);

    using V = std::vector<std::string>;
    EXPECT_EQ(f.views_of("library-changed"), (V{"main", "item-3", "pin-1"}));
    EXPECT_EQ(f.views_of("menu-zoom"), (V{"main", "item-3", "pin-1"}));
    EXPECT_EQ(f.views_of("menu-undo"), (V{"main"}));
    // Listeners hear events sent to every window, by name; a main-window event is not theirs.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_TRUE(heard[0].is_null());
}

TEST(EventBus, DeliveryIsFireAndForget) {
    BusRig f;
    // A second sink under the same window and view is added beside the first, not in its place:
    // the recording "main" view still gets scan-done. The exception must also stay inside emit, or
    // it would end this test.
    auto thrower = f.bus.add_sink(
        "main", "main", [](std::string_view, const json::Value&) { throw std::runtime_error("page gone"); });
    f.bus.emit("scan-done", json::Value(1));
    EXPECT_EQ(f.views_of("scan-done").size(), 3u); // the failing sink stops nobody

    // Names outside the event alphabet are dropped; the Dorsk form with "://" is valid.
    f.bus.emit("", json::Value());
    f.bus.emit("bad name", json::Value());
    f.bus.emit("dorsk://progress", json::Value());
    EXPECT_TRUE(f.views_of("bad name").empty());
    EXPECT_EQ(f.views_of("dorsk://progress").size(), 3u);

    // A removed sink or listener hears nothing more.
    f.bus.remove_sink(thrower);
    int heard = 0;
    auto id = f.bus.listen("x", [&](const json::Value&) { ++heard; });
    f.bus.emit("x", json::Value());
    f.bus.unlisten(id);
    f.bus.emit("x", json::Value());
    EXPECT_EQ(heard, 1);
}

TEST(EventBus, ReceiversMayEmitAndUnsubscribeWhileDelivering) {
    EventBus bus;
    int second = 0;
    // Declared before listen is called because the handler captures it by reference. The real id
    // is assigned before the first emit, so the handler never reads the 0.
    EventBus::Id self = 0;
    self = bus.listen("a", [&](const json::Value&) {
        // Unsubscribing from inside the running handler means the bus must keep that handler alive
        // until it returns, since the next line still uses its capture. The nested emit likewise
        // needs a bus that does not block on its own delivery. The second "a" finds no listener,
        // so `second` stays at 1.
        bus.unlisten(self);
        bus.emit("b", json::Value());
    });
    bus.listen("b", [&](const json::Value&) { ++second; });
    bus.emit("a", json::Value());
    bus.emit("a", json::Value());
    EXPECT_EQ(second, 1);
}

struct FakeClock {
    std::int64_t now = 1'000'000;
    // The returned function reads `now` through `this`, so the clock must outlive whatever holds
    // it; the tests declare it before the ScanProgress.
    MonoClock fn() {
        return [this] { return now; };
    }
};

TEST(EventBus, ScanProgressEvery120msAndSilentForASwitchedLibrary) {
    BusRig f;
    FakeClock clock;
    bool current = true;
    ScanProgress progress(f.bus_ptr, [&] { return current; }, 42, clock.fn());

    // (ms since the scan began, files seen, current library?, sent?)
    struct Step {
        std::int64_t at;
        bool current;
        bool sent;
    };
    // The interval runs from construction, then from the last due call. The call at 400 is due
    // (160 ms after 240) and restarts the interval though nothing goes out, so 519 is 119 ms later
    // and still silent, and 520 sends.
    const Step steps[] = {
        {0, true, false},   {119, true, false},  {120, true, true}, {239, true, false},
        {240, true, true},  {400, false, false}, // refused by the current-library rule, but still counts
        {460, true, false}, {519, true, false},  {520, true, true},
    };
    const std::int64_t start = clock.now;
    std::uint64_t seen = 0;
    std::size_t expected = 0;
    for (const auto& s : steps) {
        clock.now = start + s.at;
        current = s.current;
        progress(++seen);
        expected += s.sent;
        EXPECT_EQ(f.views_of("scan-progress").size(), 3 * expected) << "at " << s.at;
    }
    const auto& last = f.got.back();
    // Nine steps were made and the ninth was sent, so the payload carries 9, the newest count, and
    // not the number of events sent.
    EXPECT_EQ(last.payload,
              json::Value(json::Object{{"folderId", json::Value(42)}, {"seen", json::Value(9)}}));

    // A clock that goes backwards sends nothing.
    clock.now = start;
    progress(++seen);
    EXPECT_EQ(f.views_of("scan-progress").size(), 3 * expected);
}

TEST(EventBus, ScanEndingWithin120msSendsNoProgress) {
    BusRig f;
    FakeClock clock;
    ScanProgress progress(f.bus_ptr, [] { return true; }, 1, clock.fn());
    for (int i = 0; i < 11; ++i) { // the last at 110 ms
        clock.now += 10;
        progress(static_cast<std::uint64_t>(i));
    }
    EXPECT_TRUE(f.views_of("scan-progress").empty());
}

// An application with a bus and a library context that can be switched like switch_library does.
struct Running {
    kesta::app::App app{std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>()};
    BusRig f;
    std::shared_ptr<AppState> state;

    // The bus is registered at once but the state only in setup(), so a test can look at an app
    // that has no AppState yet.
    Running() {
        app.manage(f.bus_ptr);
        state = bus_state_with("/nonexistent", new_ctx(nullptr, "Zelvik", "/lib/a.sqlite"));
    }
    void setup() { app.manage(state); }
    // The same file reopened still makes a new context.
    std::shared_ptr<LibCtx> switch_library() {
        return state->replace_ctx(new_ctx(nullptr, "Zelvik", "/lib/a.sqlite"));
    }
};

TEST(EventBus, WorkOfASwitchedLibraryStaysSilent) {
    Running r;
    r.setup();
    // Holding this pointer keeps the replaced context alive, as a background job would. Its
    // successor is built from the same name and path, so those cannot be what tells the two apart.
    auto old_ctx = r.state->ctx();
    FakeClock clock;
    auto progress = scan_progress(r.app, old_ctx, 5, clock.fn());

    clock.now += 120;
    progress(10);
    emit_library_changed_if_current(r.app, old_ctx);
    emit_copy_progress_if_current(r.app, old_ctx, 1, 2);
    EXPECT_EQ(r.f.views_of("scan-progress").size(), 3u);
    EXPECT_EQ(r.f.views_of("library-changed").size(), 3u);
    EXPECT_EQ(r.f.views_of("copy-progress").size(), 3u);
    EXPECT_TRUE(similar_keep_going(r.app, old_ctx));

    r.switch_library();
    r.f.got.clear();
    // Well past 120 ms, so the throttle cannot be what keeps the next call silent.
    clock.now += 500;
    progress(20);
    emit_library_changed_if_current(r.app, old_ctx);
    emit_warm_progress_if_current(r.app, old_ctx, 5, 1, 2);
    emit_similar_progress_if_current(r.app, old_ctx, 1, 2);
    emit_folders_status_if_current(r.app, old_ctx, std::vector<kesta::core::Folder>{});
    EXPECT_TRUE(r.f.got.empty());
    EXPECT_FALSE(similar_keep_going(r.app, old_ctx));

    // The new library's work and unchecked senders go on.
    auto now_ctx = r.state->ctx();
    emit_library_changed_if_current(r.app, now_ctx);
    emit_library_changed(r.app);
    // The log was cleared after the switch, so 6 is two events times three views.
    EXPECT_EQ(r.f.views_of("library-changed").size(), 6u);
}

TEST(EventBus, NoStateMeansNotCurrent) {
    Running r; // setup has not registered AppState
    auto ctx = r.state->ctx();
    emit_library_changed_if_current(r.app, ctx);
    EXPECT_TRUE(r.f.got.empty());
    EXPECT_FALSE(similar_keep_going(r.app, ctx));

    r.setup();
    // The same context now passes: the earlier refusal came from the unregistered state, not from
    // the context.
    EXPECT_TRUE(similar_keep_going(r.app, ctx));
}

TEST(EventBus, ShellEmittersPayloadsAndTargets) {
    Running r;
    // The last id is 2^53 + 1, which a double would round to 9007199254740992; the exact text
    // below shows that ids stay integers all the way to JSON.
    const std::int64_t ids[] = {3, -1, 9007199254740993};
    changed(r.app, ids);
    emit_menu_panel(r.app, "ins-side");
    emit_export_progress(r.app, 2, 7);

    // Returns the first match only, which is enough because the views get equal payloads. The
    // fallback is not valid JSON, so a missing event cannot pass for a real payload.
    auto payload = [&](std::string_view name) {
        for (const auto& g : r.f.got)
            if (g.name == name)
                return json::write_value(g.payload);
        return std::string("<none>");
    };
    EXPECT_EQ(payload("detail-changed"), R"({"ids":[3,-1,9007199254740993]})");
    EXPECT_EQ(payload("menu-panel"), R"("ins-side")");
    EXPECT_EQ(r.f.views_of("menu-panel"), (std::vector<std::string>{"main"}));
    EXPECT_EQ(payload("export-progress"), R"({"done":2,"total":7})");

    // Without a bus nothing is sent and nothing fails.
    kesta::app::App bare{std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>()};
    emit_library_changed(bare);
    changed(bare, ids);
}

// A level's event goes out typed through the App: its record's JSON, to the windows its handle
// names, and, sent with send_if_current, only while the library it belongs to is current.
TEST(EventBus, LevelEventsGoOutTypedWhileTheirLibraryIsCurrent) {
    Running r;
    r.setup();
    constexpr EventType<Shown> shown{"level-shown", Target::Main};
    auto ctx = r.state->ctx();
    send_if_current(r.app, ctx, shown, Shown{7, std::nullopt});
    EXPECT_EQ(r.f.views_of("level-shown"), (std::vector<std::string>{"main"}));
    ASSERT_EQ(r.f.got.size(), 1u);
    EXPECT_EQ(json::write_value(r.f.got[0].payload), R"({"id":7})");

    r.switch_library();
    r.f.got.clear();
    send_if_current(r.app, ctx, shown, Shown{8, "x"});
    EXPECT_TRUE(r.f.got.empty());
    // The plain send takes no context, so the switch does not hold it back.
    send(r.app, shown, Shown{9, "x"});
    ASSERT_EQ(r.f.got.size(), 1u);
    EXPECT_EQ(json::write_value(r.f.got[0].payload), R"({"id":9,"note":"x"})");
}

} // namespace
