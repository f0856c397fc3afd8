/*
 * Drives the app-lock commands through a real router and checks three things after each step: the
 * reply as JSON text, the events each window's sink received, and the hide and show calls recorded
 * by the fake window services. The router's gate and the commands share one AppLock held by the
 * app, so locking through a command changes what the next call may do. Each test builds its own
 * fixture and then runs its calls in a fixed order, since every step depends on the lock state
 * left by the one before.
 */
#include "commands/applock_commands.hpp"
#include "json_support.hpp"
#include "road/event_bus.hpp"
#include "road/router.hpp"
#include "shell_test_support.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/json_value.hpp"
#include "library/applock.hpp"

#include <gtest/gtest.h>

#include <future>

namespace app = kesta::app;
namespace json = kesta::json;
using kesta::app::testing::obj;
using kesta::app::testing::reply_text;

namespace {

// An application with the lock's commands on a road whose gate reads the real lock flag, and a
// sink for the main window and one for a pin window.
struct Locked {
    app::testing::ScopedHome home;
    std::shared_ptr<app::RecordingServices> services = std::make_shared<app::RecordingServices>();
    app::App app{std::make_shared<app::QueueLoop>(), services};
    app::BlockingPool pool{
        {.max_threads = 2, .keep_alive = std::chrono::seconds(10), .thread_name = "t-lock"}};
    // Declared after app and pool, so it is destroyed before both. The constructor body fills it,
    // once the AppLock that its gate reads is managed.
    std::unique_ptr<app::CommandRouter> router;
    app::LibraryContextPtr context;
    std::shared_ptr<app::EventBus> bus = std::make_shared<app::EventBus>();
    // Held by both sinks while they append and by take_main while it empties main_events.
    std::mutex mu;
    std::vector<std::string> main_events, pin_events;

    Locked() {
        std::filesystem::create_directories(home.data());
        app.manage(bus);
        app.manage(app::AppLock::load(home.data() / "app-lock.json"));
        // Every thread counts as the loop thread here, which is why post_to_loop can stay null.
        router =
            std::make_unique<app::CommandRouter>(app::RouterHooks{
                                                     .lock_flag = [this]() -> const std::atomic<bool>* {
                                                         // Looks the AppLock up in the app at each use and
                                                         // hands out the address of its own flag, so the gate
                                                         // follows a lock or unlock without being told.
                                                         return &app.state<app::AppLock>()->locked_flag();
                                                     },
                                                     .on_loop_thread = [] { return true; },
                                                     .post_to_loop = nullptr,
                                                 },
                                                 pool);
        context = std::make_shared<const app::LibraryContext>(app);
        EXPECT_TRUE(app::register_applock_commands(*router, context));
        // Main events keep their payload as "name json", so a null payload reads "app-lock-none
        // null". The pin sink keeps names only.
        bus->add_sink("main", "main", [this](std::string_view name, const json::Value& payload) {
            std::lock_guard lk(mu);
            main_events.push_back(std::string(name) + " " + json::write_value(payload));
        });
        bus->add_sink("pin-1", "pin-1", [this](std::string_view name, const json::Value&) {
            std::lock_guard lk(mu);
            pin_events.push_back(std::string(name));
        });
    }

    app::Reply call(std::string_view name, json::Value args = json::Object{}) {
        std::promise<app::Reply> got;
        auto fut = got.get_future();
        // Turns the callback into a blocking call: the responder fills the promise and get() waits
        // for it. The tests read events right after the return, so they rely on commands sending
        // them before they answer.
        router->call(app::CallContext{"main", "main", true}, name, std::move(args),
                     app::Responder([&](app::Reply r) { got.set_value(std::move(r)); }));
        return fut.get();
    }

    // Empties the list, so each check sees only the events since the last take. pin_events and
    // window_ops() are never emptied and cover the whole test so far.
    std::vector<std::string> take_main() {
        std::lock_guard lk(mu);
        return std::exchange(main_events, {});
    }
    std::vector<json::Value> window_ops() { return services->calls("window_op"); }
};

} // namespace

TEST(AppLockCommands, LockNowWithoutPasswordOnlyTellsTheMainWindow) {
    Locked s;
    s.services->add_window("pin-1");
    auto r = s.call("app_lock_now");
    ASSERT_TRUE(r.ok) << reply_text(r);
    EXPECT_EQ(reply_text(r), R"({"broken":false,"enabled":false,"hint":"","locked":false})");
    EXPECT_EQ(s.take_main(), std::vector<std::string>{"app-lock-none null"});
    EXPECT_TRUE(s.pin_events.empty());
    EXPECT_TRUE(s.window_ops().empty());
}

TEST(AppLockCommands, EnableLockUnlockAndDisable) {
    Locked s;
    s.services->add_window("item-2");
    s.services->add_window("pin-1");

    // The hint goes in with a space before and a newline after, and comes back as "cat".
    auto on = s.call("app_lock_enable",
                     obj({{"password", json::Value("secret")}, {"hint", json::Value(" cat\n")}}));
    ASSERT_TRUE(on.ok) << reply_text(on);
    EXPECT_EQ(reply_text(on), R"({"broken":false,"enabled":true,"hint":"cat","locked":false})");
    EXPECT_TRUE(s.take_main().empty());
    auto again = s.call("app_lock_enable", obj({{"password", json::Value("x")}, {"hint", json::Value("")}}));
    // A refusal is a JSON string, so the quotes are part of the expected text.
    EXPECT_EQ(reply_text(again), R"("alreadyOn")");

    // Lock now hides the other windows and tells the main window once.
    auto locked = s.call("app_lock_now");
    EXPECT_EQ(reply_text(locked), R"({"broken":false,"enabled":true,"hint":"cat","locked":true})");
    EXPECT_EQ(s.take_main(), std::vector<std::string>{R"(app-lock-changed {"locked":true})"});
    EXPECT_TRUE(s.pin_events.empty());
    // Called directly, past the router. Locking twice sends no second event and hides nothing
    // more: the count stays at the two hides of item-2 and pin-1.
    app::applock::lock_now(*s.context);
    EXPECT_TRUE(s.take_main().empty());
    EXPECT_EQ(s.window_ops().size(), 2u);

    // Locked: only the gate's three commands pass.
    auto change = s.call(
        "app_lock_change",
        obj({{"old", json::Value("secret")}, {"password", json::Value("new")}, {"hint", json::Value("")}}));
    // The old password given is the right one, so this refusal comes from the lock and not from a
    // password check.
    EXPECT_EQ(reply_text(change), R"("Zelvik Ateln is locked")");
    EXPECT_TRUE(s.call("app_lock_status").ok);

    auto wrong = s.call("app_unlock", obj({{"password", json::Value("nope")}}));
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(reply_text(wrong), R"("wrong")");
    EXPECT_TRUE(s.take_main().empty());
    // Still the two hides: a wrong password shows no window.
    EXPECT_EQ(s.window_ops().size(), 2u);

    auto open = s.call("app_unlock", obj({{"password", json::Value("secret")}}));
    ASSERT_TRUE(open.ok) << reply_text(open);
    EXPECT_EQ(reply_text(open), R"({"broken":false,"enabled":true,"hint":"cat","locked":false})");
    // The order matters in this comparison: the lock change comes first, then the reload.
    EXPECT_EQ(s.take_main(),
              (std::vector<std::string>{R"(app-lock-changed {"locked":false})", "library-changed null"}));
    // The pin window hears the library change, not the lock.
    EXPECT_EQ(s.pin_events, std::vector<std::string>{"library-changed"});
    std::vector<std::string> ops;
    for (const auto& v : s.window_ops())
        ops.push_back(json::write_value(v));
    // The whole record of the test: two hides from the single effective lock, then two shows from
    // the unlock, in the same window order.
    EXPECT_EQ(ops, (std::vector<std::string>{
                       R"({"label":"item-2","op":"hide"})", R"({"label":"pin-1","op":"hide"})",
                       R"({"label":"item-2","op":"show"})", R"({"label":"pin-1","op":"show"})"}));
    EXPECT_TRUE(s.app.state<app::AppLock>()->hidden.empty());

    auto off = s.call("app_lock_disable", obj({{"password", json::Value("secret")}}));
    // Disabling drops the hint along with the password, and a second disable is refused even with
    // the former password.
    EXPECT_EQ(reply_text(off), R"({"broken":false,"enabled":false,"hint":"","locked":false})");
    EXPECT_EQ(reply_text(s.call("app_lock_disable", obj({{"password", json::Value("secret")}}))),
              R"("notOn")");
}

TEST(AppLockCommands, ArgumentsAndUnlockWithoutPassword) {
    Locked s;
    auto missing = s.call("app_unlock");
    EXPECT_FALSE(missing.ok);
    // The two raw literals join into one string, so the space after "missing" at the end of the
    // first is needed.
    EXPECT_EQ(reply_text(missing),
              R"("invalid args `password` for command `app_unlock`: command app_unlock missing )"
              R"(required key password")");
    auto empty = s.call("app_lock_enable", obj({{"password", json::Value("")}, {"hint", json::Value("")}}));
    EXPECT_EQ(reply_text(empty), R"("empty")");
    // Neither this refusal nor the one for an empty password turns the lock on, as the unlock with
    // an arbitrary password below shows.
    auto too_long =
        s.call("app_lock_enable",
               obj({{"password", json::Value(std::string(257, 'a'))}, {"hint", json::Value("")}}));
    EXPECT_EQ(reply_text(too_long), R"("tooLong")");

    // With no password set, unlocking succeeds and still sends both events.
    auto open = s.call("app_unlock", obj({{"password", json::Value("anything")}}));
    ASSERT_TRUE(open.ok);
    EXPECT_EQ(s.take_main(),
              (std::vector<std::string>{R"(app-lock-changed {"locked":false})", "library-changed null"}));
}

// Lock-now hides only what is shown (windows of one web view, web views inside the main window,
// then other windows) and the unlock shows exactly those again; inspector views stay hidden.
TEST(AppLockCommands, UnlockShowsOnlyTheWindowsTheLockHid) {
    Locked s;
    s.services->add_window("main");
    s.services->add_window("item-2");
    s.services->add_window("pin-1");
    s.services->add_web_view("pinterest-side", "pinterest");
    s.services->add_web_view("plugin-insp:x", "main");
    ASSERT_TRUE(s.services->window_op("pin-1", app::WindowOp::Hide)); // hidden by the user
    // An empty visibility result counts as not shown.
    auto shown = [&](std::string_view label) {
        auto v = s.services->is_visible(label);
        return v && *v;
    };

    ASSERT_TRUE(
        s.call("app_lock_enable", obj({{"password", json::Value("pw")}, {"hint", json::Value("")}})).ok);
    // The record names windows, not views: pinterest-side is covered by its window "pinterest".
    // pin-1 is left out because it was already hidden, which is what keeps the unlock from showing
    // it.
    ASSERT_TRUE(s.call("app_lock_now").ok);
    // An inspector view is hidden without a record: only the panel's next placing shows it again.
    EXPECT_EQ(s.app.state<app::AppLock>()->hidden, (std::vector<std::string>{"item-2", "pinterest"}));
    for (auto label : {"item-2", "pin-1", "plugin-insp:x", "pinterest", "pinterest-side"})
        EXPECT_FALSE(shown(label)) << label;
    EXPECT_TRUE(shown("main"));

    ASSERT_TRUE(s.call("app_unlock", obj({{"password", json::Value("pw")}})).ok);
    // pinterest-side becomes visible again through its window, without an entry of its own in the
    // record.
    for (auto label : {"item-2", "pinterest", "pinterest-side", "main"})
        EXPECT_TRUE(shown(label)) << label;
    EXPECT_FALSE(shown("pin-1"));
    EXPECT_FALSE(shown("plugin-insp:x"));
    EXPECT_TRUE(s.app.state<app::AppLock>()->hidden.empty());
}
