/*
 * Checks the path of a command from the caller to its answer: permission, lock gate, name lookup,
 * the handler on the loop or on a pool thread, and the reply. Most tests build a road, declare
 * handlers under real command names, call them as some window and compare the JSON body that comes
 * back through a responder. RouterRoad fakes the hooks, so a test can flip the lock by hand, while
 * AppRoad puts the router on a real App whose loop the test drives itself. Declarations have to
 * come before the first call, since a router that has taken a call accepts no more of them.
 */
#include "road/bridge_secret.hpp"
#include "road/capture_shortcut.hpp"
#include "road/event_bus.hpp"
#include "road/frame.hpp"
#include "road/router.hpp"
#include "road/wrapper.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/main_loop.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/paths.hpp"
#include "library/applock.hpp"
#include "library/state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace kesta::app;
namespace json = kesta::json;

namespace {

// An AppState with a data folder and a library context, nothing else.
std::shared_ptr<AppState> state_with(std::filesystem::path data_dir, std::shared_ptr<LibCtx> ctx) {
    AppState::Parts parts;
    parts.data_dir = std::move(data_dir);
    parts.current = std::move(ctx);
    return std::make_shared<AppState>(std::move(parts));
}

// Collects the answers of many calls, possibly from several threads.
struct Answers {
    // Guards `by_key`. Handlers may answer from pool threads while the test thread reads.
    std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, Reply> by_key;

    Responder responder(std::string key) {
        // The callback holds a plain `this`, so the collector has to outlive the calls it was
        // handed to. A second answer under the same key would replace the first, which is why
        // callers make their keys unique.
        return Responder([this, key = std::move(key)](Reply r) {
            std::lock_guard lk(mu);
            by_key[key] = std::move(r);
            cv.notify_all();
        });
    }
    // Does not block, so asking right after `call` returns tells whether the answer was given
    // inline.
    bool has(const std::string& key) {
        std::lock_guard lk(mu);
        return by_key.contains(key);
    }
    // There is no time limit: a call that is never answered hangs the test here instead of failing
    // it. The reply is copied out and stays in the map, so the same key can be waited for again.
    Reply wait(const std::string& key) {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return by_key.contains(key); });
        return by_key[key];
    }
    // Counts distinct keys, not answers; two calls that share a key count as one.
    void wait_count(std::size_t n) {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return by_key.size() >= n; });
    }
};

// The caller that the built-in table grants `name` to.
CallContext granted_caller(std::string_view name) {
    namespace c = command_names;
    if (name == c::item_window_info)
        return {"item-1", "item-1", true};
    if (name == c::pin_info || name == c::pin_set_opacity)
        return {"pin-2", "pin-2", true};
    // `pinterest_open` shares the prefix but falls through to the main window at the end, because
    // it is called from there and not from the side view.
    if (name.starts_with("pinterest_") && name != c::pinterest_open)
        return {"pinterest", "pinterest-side", true};
    if (name == c::plugin_call)
        return {"plugin:com_acme_x", "plugin:com_acme_x", true};
    return {"main", "main", true};
}

// The third member says whether the message comes from our own page. With false, even a command
// granted to this window is refused.
const CallContext main_window{"main", "main", true};

// Handlers under names of `owner`, each declared as an entry whose contract reads no keys of its
// own: the road's checks do not look at the types.
kesta::Result<void, std::string> arms(CommandRouter& router, Owner owner,
                                      std::initializer_list<std::pair<std::string_view, Wrapper>> list) {
    // A handler may still read keys through `c.arguments()`. The empty contract describes the
    // command and does not limit what its body sees.
    std::vector<CommandEntry> entries;
    for (const auto& [name, wrapper] : list)
        entries.push_back(command<NoArgs, json::Value>(name, wrapper));
    // The result is handed back unchecked, since several tests expect the declaration to be
    // refused.
    return router.declare(owner, entries);
}

// A router with faked hooks. Members are initialised in the order they are written, so the flags
// and the pool have to stand before `router`, whose initialiser uses them.
struct RouterRoad {
    // The lock hook hands out the address of this flag and not its value, so assigning to it opens
    // or closes the gate on a router that is already built.
    std::atomic<bool> locked{false};
    // False makes the hook return a null pointer, which stands for an application that has no lock
    // state yet. The gate then lets calls pass even while `locked` is true.
    bool lock_registered = true;
    BlockingPool pool{
        {.max_threads = 4, .keep_alive = std::chrono::seconds(10), .thread_name = "t-blocking"}};
    CommandRouter router;
    Answers answers;

    // The loop hook claims that every thread is the loop thread, so synchronous arms run inside
    // `call` and nothing has to be posted; that is why `post_to_loop` can stay null.
    explicit RouterRoad(const PermissionTable& table = PermissionTable::builtin())
        : router(RouterHooks{
                     .lock_flag = [this]() -> const std::atomic<bool>* {
                         return lock_registered ? &locked : nullptr;
                     },
                     .on_loop_thread = [] { return true; },
                     .post_to_loop = nullptr,
                 },
                 pool, table) {}

    Reply call_and_wait(const CallContext& who, std::string_view name, json::Value args = json::Object{}) {
        // The number keeps repeated calls of one command apart, as in `set_rating#1` and
        // `set_rating#2`. Without it the second wait would find the first reply and return at
        // once.
        std::string key = std::string(name) + "#" + std::to_string(++seq);
        router.call(who, name, std::move(args), answers.responder(key));
        return answers.wait(key);
    }
    int seq = 0;
};

json::Value str_value(std::string_view s) {
    return json::Value(s);
}

// The dispatch table is the rows of road/commands.def, read here as text: each row found by its
// name through the length index, with its family, arm and `lib` check as written, and no row more.
TEST(CommandRouter, TableHoldsEveryRowOfTheDefinitions) {
    std::ifstream in(std::filesystem::path(KESTA_SOURCE_DIR) / "apps" / "desktop" / "backend" / "road" /
                     "commands.def");
    // Stops at a missing file; otherwise the loop would read no line and the failure would show up
    // only as a wrong count at the end.
    ASSERT_TRUE(in);
    // `regex_match` needs the whole line to fit, so the spacing and the two spellings of the arm
    // and of the `lib` column are part of what is checked.
    const std::regex row(R"(^KESTA_COMMAND\((\w+), (\w+), (Sync|Async), (TakesLib|NoLib)\)$)");
    std::set<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, row)) {
            // A line that is no row has to be a comment. A misspelt arm, a stray space or even an
            // empty line fails here and is not silently skipped.
            EXPECT_TRUE(line.starts_with("//")) << line;
            continue;
        }
        const std::string name = m[1];
        EXPECT_TRUE(names.insert(name).second) << name << " twice";
        const auto idx = find_command(name);
        ASSERT_TRUE(idx) << name;
        const CommandRow& r = commands[*idx];
        EXPECT_EQ(r.name, name);
        std::string family = m[2];
        // Lowers the first letter, because the definitions write `Items` where `owner_name` gives
        // `items`: 'I' - 'A' + 'a' is 'i'.
        family[0] = static_cast<char>(family[0] - 'A' + 'a');
        EXPECT_EQ(owner_name(r.owner), family) << name;
        // Comparing two booleans covers both arms. The pattern admits just `Sync` and `Async`, so
        // "not Sync" in the text means Async.
        EXPECT_EQ(r.arm == Arm::Sync, m[3] == "Sync") << name;
        EXPECT_EQ(r.takes_lib, m[4] == "TakesLib") << name;
        // No command name is 25 or 26 characters long, and adding one of such a length fails here.
        EXPECT_NE(r.name.size(), 25u);
        EXPECT_NE(r.name.size(), 26u);
    }
    // Each name in the text was unique and was found in the table, so equal counts mean that the
    // table has no row the text lacks.
    EXPECT_EQ(names.size(), commands.size());
}

// The command is a real row and the main window is granted it, so the call passes the permission
// step and fails for want of a handler. The text is the one an unknown name gets.
TEST(CommandRouter, UnregisteredWrapperAnswersNotFound) {
    RouterRoad road;
    EXPECT_EQ(road.call_and_wait(main_window, "query_items").body,
              str_value("Command query_items not found"));
    EXPECT_FALSE(road.router.registered("query_items"));
}

// Registers a test arm for every command; each answers its own name and the thread it ran on.
// Asynchronous arms wait until the test opens their gate, so none can answer early by chance.
TEST(CommandRouter, EveryNameReachesItsArmAndOnlySyncOnesAnswerInline) {
    RouterRoad road;
    // The gate is shared by the asynchronous arms and the test thread; `gate_open` is read and
    // written under this mutex.
    std::mutex gate_mu;
    std::condition_variable gate_cv;
    bool gate_open = false;
    const auto test_thread = std::this_thread::get_id();

    std::map<Owner, std::vector<std::pair<std::string_view, Wrapper>>> families;
    for (const auto& row : commands) {
        // `async` is copied into the handler, while the gate and the thread id are captured by
        // reference. These locals must therefore stay alive until every call has been answered,
        // which the waits at the end ensure.
        Wrapper w = [&, async = row.arm == Arm::Async](CommandCall& c) {
            if (async) {
                // No more than four arms can wait here at once, the thread limit of the pool. The
                // other asynchronous calls stay queued until the gate opens and the threads come
                // free.
                std::unique_lock lk(gate_mu);
                gate_cv.wait(lk, [&] { return gate_open; });
            }
            json::Object o;
            o["name"] = json::Value(c.name());
            o["onCaller"] = json::Value(std::this_thread::get_id() == test_thread);
            c.responder.ok(json::Value(std::move(o)));
        };
        // Grouped by owner because `declare` takes one family at a time and refuses a batch that
        // holds a command of another.
        families[row.owner].emplace_back(row.name, std::move(w));
    }
    for (auto& [owner, arms] : families) {
        // One family's rows in one declaration.
        std::vector<CommandEntry> entries;
        for (auto& [name, w] : arms)
            entries.push_back(command<NoArgs, json::Value>(name, w));
        ASSERT_TRUE(road.router.declare(owner, entries)) << owner_name(owner);
    }

    std::size_t inline_answers = 0;
    for (const auto& row : commands) {
        // Each command is called once, so its name alone is a unique key.
        std::string key(row.name);
        road.router.call(granted_caller(row.name), row.name, json::Object{}, road.answers.responder(key));
        // This has to be read before the gate opens. With the gate shut an asynchronous arm cannot
        // have answered, so a true value means that the arm ran inside `call`.
        bool answered = road.answers.has(key);
        EXPECT_EQ(answered, row.arm == Arm::Sync) << row.name;
        inline_answers += answered;
    }
    EXPECT_EQ(inline_answers,
              static_cast<std::size_t>(std::ranges::count(commands, Arm::Sync, &CommandRow::arm)));
    {
        // The flag changes under the mutex so that an arm cannot test it, find it false and then
        // miss the notification before it starts to wait.
        std::lock_guard lk(gate_mu);
        gate_open = true;
    }
    gate_cv.notify_all();
    road.answers.wait_count(commands.size());
    for (const auto& row : commands) {
        Reply r = road.answers.wait(std::string(row.name));
        ASSERT_TRUE(r.ok) << row.name;
        EXPECT_EQ(*r.body.find("name"), json::Value(row.name));
        // The handler compared its own thread with the test's. A synchronous arm must have run on
        // the calling thread and an asynchronous one on another.
        EXPECT_EQ(*r.body.find("onCaller")->as_bool(), row.arm == Arm::Sync) << row.name;
    }
}

TEST(CommandRouter, RegistrationChecksNamesAndFamilies) {
    RouterRoad road;
    Wrapper w = [](CommandCall& c) { c.responder.ok(json::Value()); };
    // This and the next two declarations are refused for different reasons: a name outside the
    // table, a name of another family, and an empty handler.
    EXPECT_FALSE(arms(road.router, Owner::Items, {{"no_such_command", w}}));
    EXPECT_FALSE(arms(road.router, Owner::Items, {{"add_tags", w}})); // a tag command
    EXPECT_FALSE(arms(road.router, Owner::Items, {{"set_rating", nullptr}}));
    // A failing batch registers nothing.
    EXPECT_FALSE(arms(road.router, Owner::Items, {{"set_rating", w}, {"Set_label", w}}));
    // `set_rating` was valid in the refused batch and only its neighbour, with a capital S, was
    // not. A batch is taken whole or not at all.
    EXPECT_FALSE(road.router.registered("set_rating"));
    // The names of a refused batch stay free, so the corrected batch is accepted; after that a
    // second declaration of `set_rating` is refused.
    EXPECT_TRUE(arms(road.router, Owner::Items, {{"set_rating", w}, {"set_label", w}}));
    EXPECT_FALSE(arms(road.router, Owner::Items, {{"set_rating", w}}));
    // Once calls flow, the table is closed.
    road.call_and_wait(main_window, "set_rating");
    EXPECT_FALSE(arms(road.router, Owner::Items, {{"set_note", w}}));
}

// One entry declares a command's contract and its handler together, and a failing batch declares
// nothing.
TEST(CommandRouter, DeclarationHoldsContractAndHandlerTogether) {
    RouterRoad road;
    auto ok = [](CommandCall& c) { c.responder.ok(json::Value("ran")); };
    // Must be a compile-time constant because it is a template argument of `refusals` below. The
    // second spelling is the one that `text()` gives.
    static constexpr Code own = code<"router_test_code", "router-test-code">;
    EXPECT_FALSE(road.router.declare(Owner::Items, {command<NoArgs, void>("add_tags", ok)}));
    EXPECT_FALSE(road.router.declare(Owner::Items, {command<NoArgs, void>("set_rating", nullptr)}));
    // A name that occurs twice within one batch is refused like a name declared twice in separate
    // batches.
    EXPECT_FALSE(road.router.declare(
        Owner::Items, {command<NoArgs, void>("set_rating", ok), command<NoArgs, void>("set_rating", ok)}));
    EXPECT_FALSE(road.router.declare(
        Owner::Items, {command<NoArgs, void>("set_rating", ok), command<NoArgs, void>("no_such_x", ok)}));
    EXPECT_FALSE(road.router.registered("set_rating"));
    // None of the four refused batches left a trace: there is no handler, and the contract of the
    // row is still null.
    EXPECT_FALSE(road.router.contract(*find_command("set_rating")));

    // The template arguments are the contract: no keys, a string as the answer, and two codes the
    // command may refuse with, one of its own and one from the road's table.
    ASSERT_TRUE(road.router.declare(
        Owner::Items,
        {command<NoArgs, std::string, refusals<own, RefusalCode::not_found>>("set_rating", ok)}));
    const CommandContract* c = road.router.contract(*find_command("set_rating"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->answer, json::type_ref<std::string>());
    // The codes are compared as a list, so the contract has to keep them in the order in which
    // they were declared.
    EXPECT_EQ(std::vector<Code>(c->refusals.begin(), c->refusals.end()),
              (std::vector<Code>{own, RefusalCode::not_found}));
    // Declared once: it is not taken again.
    EXPECT_FALSE(road.router.declare(Owner::Items, {command<NoArgs, void>("set_rating", ok)}));
    // The refused second declaration leaves the first handler in place and callable.
    EXPECT_EQ(road.call_and_wait(main_window, "set_rating").body, str_value("ran"));

    // The page's codes: the road's table, then the features' own, each once.
    auto codes = road.router.codes();
    ASSERT_TRUE(codes);
    EXPECT_EQ(std::ranges::count(*codes, own), 1);
    EXPECT_EQ(std::ranges::count(*codes, Code(RefusalCode::not_found)), 1);
    // The contract names two codes but adds one: `not_found` is already a row of the road's table,
    // so the total is `code_rows.size()` + 1.
    EXPECT_EQ(codes->size(), code_rows.size() + 1);
    // A feature's own codes follow the road's rows, so the single new one is the last.
    EXPECT_EQ(codes->back().text(), "router-test-code");
}

// Two codes of one name are two codes the page cannot tell apart.
TEST(CommandRouter, TwoCodesOfOneNameAreRefused) {
    RouterRoad road;
    // Has the name of the road's own `not_found` code but is a different code, which is what makes
    // the two collide.
    static constexpr OwnCode twin{"not_found", ""};
    static constexpr std::array<Code, 1> twins{Code(twin)};
    road.router.declare_codes(twins);
    // The clash comes out of `codes()`, which answers an error with the shared name in place of a
    // list.
    auto codes = road.router.codes();
    ASSERT_FALSE(codes);
    EXPECT_EQ(codes.error(), "two different refusal codes are named not_found");
}

// An event is declared once with its payload and windows, and its handle is the only sender.
TEST(CommandRouter, EventsAreDeclaredOnceAndSentThroughTheirHandles) {
    // The router's constructor asks for a pool, but this test calls no command and so gives it no
    // work.
    BlockingPool pool{{.max_threads = 1, .keep_alive = std::chrono::seconds(1), .thread_name = "t-events"}};
    auto bus = std::make_shared<EventBus>();
    // Filled by both sinks without a lock and read straight after the emits, so it relies on the
    // bus running its sinks before `emit` returns.
    std::vector<std::string> heard;
    bus->add_sink("main", "main", [&](std::string_view name, const json::Value& p) {
        heard.push_back(std::string(name) + " " + json::write_value(p));
    });
    // Notes the name with a prefix of its own, so the log shows which window heard an event as
    // well as the order.
    bus->add_sink("pin-1", "pin-1", [&](std::string_view name, const json::Value&) {
        heard.push_back("pin-1 " + std::string(name));
    });
    CommandRouter router(RouterHooks{.lock_flag = nullptr,
                                     .on_loop_thread = nullptr,
                                     .post_to_loop = nullptr,
                                     .events = EventSink([bus] { return bus; })},
                         pool);
    // A number, despite the name: how many events the router has declared by itself at
    // construction. It doubles as the index of the first event added below.
    const auto roads = router.events().size();
    EXPECT_TRUE(std::ranges::find(router.events(), "library-changed", &EventDecl::name) !=
                router.events().end());

    // `Target::Main` keeps this event to the main window. The next one names no target and reaches
    // both sinks.
    Event<std::string> failed = router.event<std::string>("x-failed", Target::Main);
    Event<void> changed = router.event<void>("x-changed");
    failed.emit("no tool");
    changed.emit();
    // Two emits give three entries: `x-failed` is heard by main alone, `x-changed` by main and
    // then by pin-1. An event without a payload arrives as JSON null.
    EXPECT_EQ(heard,
              (std::vector<std::string>{R"(x-failed "no tool")", "x-changed null", "pin-1 x-changed"}));
    ASSERT_EQ(router.events().size(), roads + 2);
    EXPECT_EQ(router.events().back().payload, json::type_ref<void>());
    // Events are kept in the order of declaration, so index `roads` is `x-failed` and the last one
    // is `x-changed`.
    EXPECT_EQ(router.events()[roads].target, Target::Main);
    EXPECT_TRUE(router.declaration_problems().empty());

    (void)router.event<int>("x-changed");
    (void)router.event<int>("library-changed");
    (void)router.event<int>("no spaces");
    // A bad declaration is not refused on the spot: `event` still returns a handle, and the fault
    // is added to this list. The entries stand in the order of the declarations.
    EXPECT_EQ(router.declaration_problems(),
              (std::vector<std::string>{R"(the event "x-changed" is declared twice)",
                                        R"(the event "library-changed" is declared twice)",
                                        R"(the event "no spaces" has no valid name or payload type)"}));
    // A handle declared on no router sends nothing.
    Event<std::string>{}.emit("lost");
    // Still the three entries from the two real emits; the default-constructed handle added none.
    EXPECT_EQ(heard.size(), 3u);
}

// A table that lets the main window call any of `names`, so names outside the registered set
// get past the permission step and reach the name table.
struct OpenTable {
    static constexpr std::array<std::string_view, 1> views{"main"};
    // Has to stand before `table`: the initialiser of `table` passes the address of this entry on
    // in its rows, and members are initialised in the order they are written.
    GrantEntry entry{Group::Main, {}, views};
    PermissionTable table;
    explicit OpenTable(std::vector<std::string_view> names) : table(declare(names, entry)) {}
    // Gives each name a row of its own, and all rows point to the one entry `e`.
    static std::vector<PermissionTable::Declared> declare(const std::vector<std::string_view>& names,
                                                          const GrantEntry& e) {
        std::vector<PermissionTable::Declared> out;
        for (auto n : names)
            out.push_back({n, {&e}});
        return out;
    }
};

TEST(CommandRouter, NamesOutsideTheTableAreUnknown) {
    // A named string, because `odd` holds views; a view on a temporary would dangle after the
    // statement. The same goes for `with_nul` below.
    const std::string long_name(28, 'a');
    std::vector<std::string_view> odd{"",
                                      "a",
                                      "abcdef",
                                      long_name,
                                      "Query_items",
                                      "QUERY_ITEMS",
                                      "query_items ",
                                      " query_items",
                                      "query_itemz",
                                      "cull_apply",
                                      "dorsk_final_target",
                                      "dialog.open",
                                      "query_items\n"};
    // The length is given because the name holds a NUL: 11 letters and the NUL make 12. Without it
    // the string would end at the NUL and be the registered name itself.
    const std::string with_nul("query_items\0", 12);
    odd.push_back(with_nul);
    OpenTable open(odd);
    RouterRoad road(open.table);
    Wrapper w = [](CommandCall& c) { c.responder.ok(json::Value("ran")); };
    // The near misses are tried against a registered command. If the lookup trimmed, folded case
    // or stopped at a NUL, the answer would be "ran".
    ASSERT_TRUE(arms(road.router, Owner::Items, {{"query_items", w}}));
    for (auto name : odd) {
        Reply r = road.call_and_wait(main_window, name);
        EXPECT_FALSE(r.ok);
        // The answer repeats the name exactly as it was asked for, with its spaces, line break or
        // NUL.
        EXPECT_EQ(r.body, str_value("Command " + std::string(name) + " not found")) << name;
    }
}

TEST(CommandRouter, PermissionRefusalComesBeforeTheLockGate) {
    RouterRoad road;
    // With the lock on, a gate that was asked first would answer with the locked text in place of
    // the permission text.
    road.locked = true;
    struct Case {
        CallContext who;
        std::string_view name;
    };
    // The cases cover a window without the grant, names that differ in case or are no commands, an
    // outside origin, a foreign web view in the main window and a window label in other case.
    // `app_unlock` and `app_lock_status` would pass the lock gate, so their refusals come from the
    // permission step.
    const Case cases[] = {
        {{"item-3", "item-3", true}, "query_items"},
        {{"main", "main", true}, "Query_items"},
        {{"main", "main", true}, "cull_apply"},
        {{"main", "main", false}, "app_unlock"},
        {{"main", "plugin-insp:x", true}, "app_lock_status"},
        {{"Main", "Main", true}, "list_libraries"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(road.call_and_wait(c.who, c.name).body, str_value(not_allowed_text(c.name))) << c.name;
}

// A message is of our origin only when it carries its web view's secret, which only the top
// frame of our own page holds; anything else gets the refusal of an outside page.
TEST(CommandRouter, BridgeSecretDecidesTheOrigin) {
    auto secret = BridgeSecret::generate();
    auto other = BridgeSecret::generate();
    // Generating can fail, so both results are checked before they are dereferenced.
    ASSERT_TRUE(secret && other);
    EXPECT_EQ(secret->text().size(), 64u);
    EXPECT_NE(secret->text(), other->text());

    RouterRoad road;
    Wrapper w = [](CommandCall& c) { c.responder.ok(json::Value("ran")); };
    ASSERT_TRUE(arms(road.router, Owner::Library, {{"list_libraries", w}}));
    const std::string& s = secret->text();
    // Besides the right secret there are an empty one, that of another web view, and the right one
    // cut to 63 or lengthened to 65 characters. The last two catch a comparison that stops at the
    // shorter length.
    const std::string presented[] = {s, "", other->text(), s.substr(0, 63), s + "0", std::string(64, '0')};
    for (const auto& p : presented) {
        // The window and the command are the same for each value, so the result of `matches` alone
        // decides between "ran" and the refusal.
        CallContext who{"main", "main", secret->matches(p)};
        Reply r = road.call_and_wait(who, "list_libraries");
        if (p == s)
            EXPECT_EQ(r.body, str_value("ran"));
        else
            EXPECT_EQ(r.body, str_value("Command list_libraries not allowed by ACL")) << p;
    }
}

TEST(CommandRouter, LockGate) {
    // Case variants of the pass list reach the gate through an open table.
    OpenTable open({"App_unlock", "app_unlockx", "app_lock_status", "app_unlock", "set_menu_icon",
                    "app_lock_now", "list_libraries"});
    RouterRoad road(open.table);
    // A plain int is enough although handlers may run on pool threads: each call is waited for
    // before the next, and the mutex in `Answers` orders the increment before the read.
    int ran = 0;
    Wrapper w = [&](CommandCall& c) {
        ++ran;
        c.responder.ok(json::Value(c.name()));
    };
    ASSERT_TRUE(
        arms(road.router, Owner::Locks, {{"app_unlock", w}, {"app_lock_status", w}, {"app_lock_now", w}}));
    ASSERT_TRUE(arms(road.router, Owner::Shell, {{"set_menu_icon", w}}));
    ASSERT_TRUE(arms(road.router, Owner::Library, {{"list_libraries", w}}));
    // A second road with the built-in table, because the open table grants its names to the main
    // window and `plugin_call` belongs to a plug-in window.
    RouterRoad plugins;
    ASSERT_TRUE(arms(plugins.router, Owner::Plugins, {{command_names::plugin_call, w}}));
    const CallContext plugin_window{"plugin:com_acme_x", "plugin:com_acme_x", true};

    road.locked = true;
    plugins.locked = true;
    // These three pass a closed lock. The handler answers the name of its command, so the body
    // also shows that the right arm ran.
    for (auto name : {"app_unlock", "set_menu_icon", "app_lock_status"})
        EXPECT_EQ(road.call_and_wait(main_window, name).body, str_value(name));
    EXPECT_EQ(ran, 3);
    // `app_lock_now` has a handler and is still refused while locked. `App_unlock` and
    // `app_unlockx` are no commands, yet they get the locked text and not "not found": the gate
    // compares names exactly and comes before the lookup.
    for (auto name : {"app_lock_now", "list_libraries", "App_unlock", "app_unlockx"}) {
        Reply r = road.call_and_wait(main_window, name);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.body, str_value("Zelvik Ateln is locked")) << name;
    }
    EXPECT_EQ(ran, 3);
    Reply p = plugins.call_and_wait(plugin_window, command_names::plugin_call);
    EXPECT_FALSE(p.ok);
    // A plug-in gets the refusal as an object with a code and a message, where the application's
    // own pages get the bare text.
    EXPECT_EQ(p.body, json::Value(json::Object{{"code", str_value("locked")},
                                               {"message", str_value("Zelvik Ateln is locked")}}));
    EXPECT_EQ(ran, 3);

    // Unlocked, or before the lock state exists: nothing is gated.
    road.locked = false;
    EXPECT_TRUE(road.call_and_wait(main_window, "app_lock_now").ok);
    road.locked = true;
    // `locked` stays true on purpose: what opens the gate here is the missing lock state, not the
    // value of the flag.
    road.lock_registered = false;
    EXPECT_TRUE(road.call_and_wait(main_window, "list_libraries").ok);
    plugins.lock_registered = false;
    EXPECT_TRUE(plugins.call_and_wait(plugin_window, command_names::plugin_call).ok);
    // Three calls ran while locked; `app_lock_now`, `list_libraries` and `plugin_call` make six.
    EXPECT_EQ(ran, 6);
}

// A library-bound wrapper written the way the command families write theirs.
struct Rated {
    // Counts the calls that got past every check, so a refused call that still reached the change
    // would show.
    std::atomic<int> changes{0};
    std::string key = "83d3cb61a6ee8a3c";

    Wrapper wrapper() {
        // Captures `this`, so the `Rated` object has to outlive the router's calls.
        return [this](CommandCall& c) {
            // The first failing check answers and returns, so the order decides which error the
            // page sees: `id`, `rating`, `lib`, and then whether `lib` names this library. With
            // both `id` and `rating` missing, the error is about `id`.
            auto args = c.arguments();
            auto id = args.get<std::int64_t>("id");
            if (!id)
                return c.responder.error_text(id.error().text());
            auto rating = args.get<std::int64_t>("rating");
            if (!rating)
                return c.responder.error_text(rating.error().text());
            // An absent key and an explicit null both give an empty optional, which matches
            // whatever library is open. A value of another type, such as 5, is an argument error.
            auto lib = args.get_optional<std::string>("lib");
            if (!lib)
                return c.responder.error_text(lib.error().text());
            if (!lib_matches(*lib, key))
                return c.responder.error_text(lib_switched_text);
            // Stands after the library check and before the counter, so a rating of 9 answers the
            // exception's text behind "task: " and changes nothing.
            if (*rating > 5)
                throw std::runtime_error("rating out of range");
            ++changes;
            // `answer` turns the result into the reply; the value 1 becomes the JSON body 1.
            kesta::Result<std::int64_t, std::string> result = 1;
            answer(c.responder, result);
        };
    }
};

TEST(CommandRouter, ArgumentsAndTheLibCheck) {
    RouterRoad road;
    Rated rated;
    ASSERT_TRUE(arms(road.router, Owner::Items, {{"set_rating", rated.wrapper()}}));
    const std::string prefix_id = "invalid args `id` for command `set_rating`: ";
    auto args = [](std::initializer_list<std::pair<const std::string, json::Value>> kv) {
        return json::Value(json::Object(kv));
    };
    struct Case {
        json::Value args;
        bool ok;
        std::string error; // exact, or a prefix when it ends in ": "
    };
    // Well formed but the key of another library, so it is refused as switched and not as a
    // malformed argument.
    const std::string other_key = "2c4ca715b3ef6561";
    // Keys the handler does not read are ignored, as `extra` shows. The library key is compared
    // with its case, so the upper-case form is refused, and arguments that are an array read as
    // having no keys at all.
    const Case cases[] = {
        {args({{"rating", 3}}), false,
         "invalid args `id` for command `set_rating`: command set_rating missing required key id"},
        {args({{"id", "7"}, {"rating", 3}}), false, prefix_id},
        {args({{"id", 7}, {"rating", 3.5}}), false, "invalid args `rating` for command `set_rating`: "},
        {args({{"id", 7}}), false,
         "invalid args `rating` for command `set_rating`: command set_rating missing required key rating"},
        {args({{"id", 7}, {"rating", 3}}), true, ""},
        {args({{"id", 7}, {"rating", 3}, {"lib", nullptr}}), true, ""},
        {args({{"id", 7}, {"rating", 3}, {"lib", "83d3cb61a6ee8a3c"}, {"extra", true}}), true, ""},
        {args({{"id", 7}, {"rating", 3}, {"lib", ""}}), false, "Kho ảnh vừa đổi, thao tác bị huỷ"},
        {args({{"id", 7}, {"rating", 3}, {"lib", other_key}}), false, "Kho ảnh vừa đổi, thao tác bị huỷ"},
        {args({{"id", 7}, {"rating", 3}, {"lib", "83D3CB61A6EE8A3C"}}), false,
         "Kho ảnh vừa đổi, thao tác bị huỷ"},
        {args({{"id", 7}, {"rating", 3}, {"lib", 5}}), false,
         "invalid args `lib` for command `set_rating`: "},
        {args({{"id", 7}, {"rating", 9}}), false, "task: rating out of range"},
        {json::Value(json::Array{}), false,
         "invalid args `id` for command `set_rating`: command set_rating missing required key id"},
    };
    // Compared after each case, so a refused call that made a change is reported at its own
    // arguments and not only in a total at the end.
    int expected_changes = 0;
    for (const auto& c : cases) {
        Reply r = road.call_and_wait(main_window, "set_rating", c.args);
        EXPECT_EQ(r.ok, c.ok) << json::write_value(c.args);
        if (c.ok) {
            EXPECT_EQ(r.body, json::Value(1));
            ++expected_changes;
        } else if (c.error.ends_with(": ")) {
            ASSERT_TRUE(r.body.is_string());
            EXPECT_TRUE(r.body.as_string()->starts_with(c.error)) << *r.body.as_string();
            // The text after the prefix is the reader's own wording and is not pinned down; the
            // test only asks that there is some.
            EXPECT_GT(r.body.as_string()->size(), c.error.size());
        } else {
            EXPECT_EQ(r.body, str_value(c.error)) << json::write_value(c.args);
        }
        EXPECT_EQ(rated.changes, expected_changes) << json::write_value(c.args);
    }
}

TEST(CommandRouter, FailedJobsAnswerTaskAndTheRoadGoesOn) {
    RouterRoad road;
    Wrapper thrower = [](CommandCall&) { throw std::runtime_error("disk on fire"); };
    // Not a `std::exception`, so there is no `what()` to pass on and the answer is "task: unknown
    // failure".
    Wrapper silent = [](CommandCall&) { throw 42; };
    // Moves the responder out and lets it die unanswered at the end of the handler. Its destructor
    // then gives "task: cancelled", so the page is not left waiting.
    Wrapper lost = [](CommandCall& c) { Responder gone = std::move(c.responder); };
    Wrapper fine = [](CommandCall& c) { c.responder.ok(json::Value(true)); };
    ASSERT_TRUE(
        arms(road.router, Owner::Items,
             {{"list_items", thrower}, {"count_items", silent}, {"taken_dates", lost}, {"dir_tree", fine}}));
    // The same failure under a command of another family, which has to give the same text.
    ASSERT_TRUE(arms(road.router, Owner::Shell, {{"app_folder_name", thrower}}));
    EXPECT_EQ(road.call_and_wait(main_window, "list_items").body, str_value("task: disk on fire"));
    EXPECT_EQ(road.call_and_wait(main_window, "app_folder_name").body, str_value("task: disk on fire"));
    EXPECT_EQ(road.call_and_wait(main_window, "count_items").body, str_value("task: unknown failure"));
    EXPECT_EQ(road.call_and_wait(main_window, "taken_dates").body, str_value("task: cancelled"));
    // Asked after all the failures, to show that they left the pool and the router usable.
    EXPECT_EQ(road.call_and_wait(main_window, "dir_tree").body, json::Value(true));
}

TEST(CommandRouter, AtTheExitQueuedCallsAreCancelledAndRunningOnesSeeTheAppsStop) {
    kesta::app::App app{std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>()};
    // The options are made from the app, which ties the command pool to it; the test changes
    // nothing in them but the number of threads.
    auto options = command_pool_options(app);
    // Fixes the split the test counts on: of 104 calls 4 run and 100 wait in the queue.
    options.max_threads = 4;
    BlockingPool pool(options);
    CommandRouter router(app, pool);
    std::atomic<int> running{0};
    Wrapper waits = [&](CommandCall& c) {
        ++running;
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lk(mu);
        // The predicate is false for good and nobody notifies, so a stop request is the one thing
        // that ends this wait. The mutex and the condition are local to each call for the same
        // reason.
        cv.wait(lk, c.stop, [] { return false; });
        c.responder.error_text(c.stop.stop_requested() ? "stopped" : "not stopped");
    };
    ASSERT_TRUE(arms(router, Owner::Items, {{"list_items", waits}}));
    Answers answers;
    const int calls = 104; // 4 running, 100 queued
    for (int i = 0; i < calls; ++i)
        router.call(main_window, "list_items", json::Object{}, answers.responder(std::to_string(i)));
    // Polls for up to 5000 steps of 1 ms, about five seconds or more, so a pool that does not
    // start its threads fails the assertion below and does not hang the test.
    for (int i = 0; i < 5000 && running < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(running, 4);
    // Has to hold before the stop is requested; otherwise the counts of stopped and cancelled
    // calls would depend on timing.
    ASSERT_EQ(pool.queued(), 100u);

    // The exit's order: the App's stop, then the transport's pool against the stop budget.
    app_threads(app).threads().request_stop();
    // Takes a point in time, not a duration, and returns what was still running when it passed. An
    // empty result means that the four handlers ended within the budget.
    auto left = pool.stop(std::chrono::steady_clock::now() + kStopBudget);
    EXPECT_TRUE(left.empty());
    // The queued calls are answered too, although their handlers did not run, so all 104 keys
    // arrive.
    answers.wait_count(calls);
    std::map<std::string, int> bodies;
    for (int i = 0; i < calls; ++i)
        ++bodies[*answers.wait(std::to_string(i)).body.as_string()];
    EXPECT_EQ(bodies, (std::map<std::string, int>{{"stopped", 4}, {"task: cancelled", 100}}));
}

TEST(CommandRouter, SyncCommandsCalledOffTheLoopRunOnTheLoop) {
    BlockingPool pool(
        {.max_threads = 2, .keep_alive = std::chrono::seconds(10), .thread_name = "t-blocking"});
    // Stands in for the loop: posted tasks pile up here until the test runs them. The element type
    // is move-only, so a task may own things that cannot be copied, such as a responder.
    std::vector<std::move_only_function<void()>> loop_queue;
    CommandRouter router(
        RouterHooks{
            .lock_flag = nullptr,
            .on_loop_thread = [] { return false; },
            .post_to_loop = [&](std::move_only_function<void()> f) { loop_queue.push_back(std::move(f)); }},
        pool);
    int ran = 0;
    ASSERT_TRUE(arms(router, Owner::Locks, {{"app_lock_status", [&](CommandCall& c) {
                                                 ++ran;
                                                 c.responder.ok(json::Value());
                                             }}}));
    Answers answers;
    router.call(main_window, "app_lock_status", json::Value(), answers.responder("s"));
    // The handler has not run on the calling thread, and the one queued task below shows that the
    // call went to the loop.
    EXPECT_EQ(ran, 0);
    ASSERT_EQ(loop_queue.size(), 1u);
    // Runs the posted task by hand, as the loop would.
    loop_queue.front()();
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(answers.wait("s").ok);
}

// The road inside a running application: a task-queue loop, the lock state, AppState.
struct AppRoad {
    // Declared first and so destroyed last, after the app and the state that use paths inside the
    // folder.
    kesta::TempDir dir{"kesta-router"};
    // Kept as a member besides being given to the app, because the tests run, drain and quit it
    // themselves.
    std::shared_ptr<QueueLoop> loop = std::make_shared<QueueLoop>();
    kesta::app::App app{loop, std::make_shared<RecordingServices>()};
    BlockingPool pool{
        {.max_threads = 2, .keep_alive = std::chrono::seconds(10), .thread_name = "t-blocking"}};
    // Built before there is any state or lock in the app. The tests add these later and the calls
    // see them, so they are looked up per call.
    CommandRouter router{app, pool};
    Answers answers;
    // Empty until `setup`, so a test can first call a command while the app has no state.
    std::shared_ptr<AppState> state;
    int seq = 0;

    void setup() {
        // The context has a name, a file path and a key but a null library, which is enough for
        // handlers that do not touch the database.
        state = state_with(dir.path(), new_ctx(nullptr, "Zelvik", dir / "library.sqlite"));
        app.manage(state);
    }
    // Runs the call as the loop would: on the loop thread, then leaves the loop. Answers whether
    // the reply was there when `call` returned.
    bool call_on_loop(const std::string& key, std::string_view name, json::Value args) {
        bool inline_answer = false;
        // `run` returns only because the callback quits the loop, and the answer is looked up
        // before that. Afterwards the loop has ended: a task posted to it later is dropped, so a
        // synchronous command sent through `call` would be cancelled.
        loop->run([&] {
            router.call(main_window, name, std::move(args), answers.responder(key));
            inline_answer = answers.has(key);
            loop->quit(0);
        });
        return inline_answer;
    }
    Reply call(std::string_view name, json::Value args = json::Object{}) {
        std::string key = std::string(name) + "#" + std::to_string(++seq);
        router.call(main_window, name, std::move(args), answers.responder(key));
        loop->drain(); // synchronous arms called off the loop were posted to it
        return answers.wait(key);
    }
};

TEST(CommandRouter, StateAndLibraryOfACall) {
    AppRoad road;
    // Keeps the context of the last successful call beyond that call.
    std::shared_ptr<LibCtx> seen_ctx;
    // The library as the call finds it: a family's is fixed when it is declared, after setup.
    Wrapper listing = [&](CommandCall& c) {
        cmd::LibArgs a;
        // On failure this has already answered the call, so the handler just returns.
        if (!cmd::take_lib_args(c, CurrentLibrary(road.app.state<AppState>(), {}), a))
            return;
        auto lib = c.arguments().get_optional<std::string>("lib");
        if (!lib)
            return c.responder.error_text(lib.error().text());
        // Picks the context by the key the page sent and gives a refusal when the key is not that
        // of the open library.
        auto ctx = call_ctx(*a.state, *lib);
        if (!ctx)
            return c.responder.fail(ctx.error());
        seen_ctx = *ctx;
        c.responder.ok(json::Value((*ctx)->name));
    };
    ASSERT_TRUE(arms(road.router, Owner::Items, {{"trash_items", listing}}));

    EXPECT_EQ(road.call("trash_items").body,
              str_value("state not managed for field `state` on command `trash_items`"));
    road.setup();
    const std::string key = road.state->ctx()->key;
    auto with_lib = [](json::Value lib) { return json::Value(json::Object{{"lib", std::move(lib)}}); };
    EXPECT_EQ(road.call("trash_items").body, str_value("Zelvik"));
    EXPECT_EQ(road.call("trash_items", with_lib(key)).body, str_value("Zelvik"));
    EXPECT_EQ(road.call("trash_items", with_lib(nullptr)).body, str_value("Zelvik"));
    // An empty string counts as a key that was given, so it is compared and refused, unlike null.
    EXPECT_EQ(road.call("trash_items", with_lib("")).body, str_value(lib_switched_text));
    EXPECT_EQ(road.call("trash_items", with_lib("")).code, RefusalCode::lib_switched);

    // After a switch the page's old key is refused, and a context taken before stays usable.
    auto before = seen_ctx;
    // From here on `key` belongs to the replaced library, while the shared pointer in `before`
    // keeps the old context alive.
    road.state->replace_ctx(new_ctx(nullptr, "Other", road.dir / "other.sqlite"));
    EXPECT_EQ(road.call("trash_items", with_lib(key)).body, str_value(lib_switched_text));
    EXPECT_EQ(road.call("trash_items", with_lib(key)).code, RefusalCode::lib_switched);
    EXPECT_EQ(before->name, "Zelvik");
    EXPECT_EQ(road.call("trash_items", with_lib(road.state->ctx()->key)).body, str_value("Other"));
}

TEST(CommandRouter, LockGateReadsTheRegisteredAppLock) {
    AppRoad road;
    Wrapper w = [](CommandCall& c) { c.responder.ok(json::Value(c.name())); };
    ASSERT_TRUE(arms(road.router, Owner::Library, {{"list_libraries", w}}));
    ASSERT_TRUE(arms(road.router, Owner::Locks, {{"app_lock_status", w}}));

    EXPECT_TRUE(road.call("list_libraries").ok); // before the lock state exists
    // There is no such file in the new folder, so the lock starts without a password.
    auto lock = AppLock::load(road.dir / "app-lock.json");
    road.app.manage(lock);
    EXPECT_TRUE(road.call("list_libraries").ok); // no password: unlocked
    lock->set_locked(true);
    EXPECT_EQ(road.call("list_libraries").body, str_value(locked_text));
    // One of the commands that pass a closed lock, asked here through the real `AppLock` and not
    // through a faked flag.
    EXPECT_TRUE(road.call("app_lock_status").ok);
    lock->set_locked(false);
    EXPECT_TRUE(road.call("list_libraries").ok);
}

TEST(CommandRouter, SyncArmsOnTheMainLoop) {
    AppRoad road;
    std::thread::id ran_on;
    Wrapper sync = [&](CommandCall& c) {
        ran_on = std::this_thread::get_id();
        c.responder.ok(json::Value(true));
    };
    ASSERT_TRUE(arms(road.router, Owner::Locks, {{"app_lock_status", sync}}));

    // Called from another thread (a serve-mode connection): queued for the loop.
    std::thread other([&] {
        road.router.call(main_window, "app_lock_status", json::Object{}, road.answers.responder("b"));
    });
    // After the join the call has been posted for certain, so the drain below finds it.
    other.join();
    EXPECT_FALSE(road.answers.has("b"));
    // Runs the waiting tasks on this thread and returns how many there were.
    EXPECT_EQ(road.loop->drain(), 1u);
    EXPECT_TRUE(road.answers.wait("b").ok);

    // Called on the loop thread: answered before call returns.
    EXPECT_TRUE(road.call_on_loop("a", "app_lock_status", json::Object{}));
    // The last arm to run was that of call "a", on the thread that ran the loop, which is the
    // test's own.
    EXPECT_EQ(ran_on, std::this_thread::get_id());

    // An ended loop drops the task; the call still gets an answer.
    std::thread late([&] {
        road.router.call(main_window, "app_lock_status", json::Object{}, road.answers.responder("c"));
    });
    late.join();
    // The loop was ended inside `call_on_loop`. The dropped task takes its responder with it, and
    // that answers the call, so this wait returns.
    EXPECT_EQ(road.answers.wait("c").body, str_value("task: cancelled"));
}

// Tells a missing file (no value) from an empty one (an empty string). Read as binary so that the
// comparison is on the exact bytes.
std::optional<std::string> read_if_present(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The command as the shell's family declares it, over the App's state and shortcut service as
// each call finds them.
void declare_shortcut(AppRoad& road, CaptureSetting& setting) {
    // The handler keeps references to both arguments, so they must outlive the calls made on the
    // road.
    ASSERT_TRUE(arms(road.router, Owner::Shell,
                     {{"screenshot_shortcut_set", [&road, &setting](CommandCall& c) {
                           // The raw pointers come from temporary shared pointers, which live to
                           // the end of this full expression and so through the whole call. Before
                           // `setup` the first one is null, which gives the "not ready" answer.
                           screenshot_shortcut_set(c, road.app.state<AppState>().get(), setting,
                                                   road.app.state<CaptureHotkey>().get());
                       }}}));
}

TEST(CommandRouter, ScreenshotShortcutSet) {
    AppRoad road;
    auto hotkey = std::make_shared<RecordingHotkey>();
    // Managed under the base type, because the handler looks it up by that type. The test keeps
    // the recording type for its counters.
    road.app.manage<CaptureHotkey>(hotkey);
    CaptureSetting setting;
    declare_shortcut(road, setting);
    const auto file = road.dir / "screenshot.json";
    auto on = [](json::Value v) { return json::Value(json::Object{{"on", std::move(v)}}); };

    // The shortcut service is there already and `AppState` is not, so the missing state alone
    // causes this answer.
    EXPECT_EQ(road.call("screenshot_shortcut_set", on(true)).body, str_value(app_not_ready_text));
    road.setup();

    // Argument errors change nothing.
    EXPECT_EQ(
        road.call("screenshot_shortcut_set").body,
        str_value("invalid args `on` for command `screenshot_shortcut_set`: command screenshot_shortcut_set "
                  "missing required key on"));
    Reply bad = road.call("screenshot_shortcut_set", on("yes"));
    ASSERT_TRUE(bad.body.is_string());
    EXPECT_TRUE(
        bad.body.as_string()->starts_with("invalid args `on` for command `screenshot_shortcut_set`: "));
    // Unreadable arguments are refused before anything is written.
    EXPECT_FALSE(std::filesystem::exists(file));

    // Off while not registered: the file is written, nothing is unregistered.
    Reply off = road.call("screenshot_shortcut_set", on(false));
    EXPECT_TRUE(off.ok);
    EXPECT_EQ(off.body, json::Value(false));
    EXPECT_EQ(read_if_present(file), R"({"shortcut":false})");
    EXPECT_EQ(hotkey->unregister_calls(), 0);
    EXPECT_EQ(setting.get(), false);

    // On twice: written twice, registered once.
    EXPECT_EQ(road.call("screenshot_shortcut_set", on(true)).body, json::Value(true));
    // Removing the file makes the second write visible: it can be there again only if the second
    // call wrote it.
    std::filesystem::remove(file);
    EXPECT_EQ(road.call("screenshot_shortcut_set", on(true)).body, json::Value(true));
    EXPECT_EQ(read_if_present(file), R"({"shortcut":true})");
    // The service already held the shortcut, so the second call did not ask it again.
    EXPECT_EQ(hotkey->register_calls(), 1);
    EXPECT_TRUE(hotkey->registered());

    // The service refuses: its text, while the file and the cached value already hold the change.
    hotkey->fail_with("grab failed");
    // Shows the order of the steps: file, cached value, then the service. A refusal by the service
    // does not undo the first two.
    EXPECT_EQ(road.call("screenshot_shortcut_set", on(false)).body, str_value("grab failed"));
    EXPECT_EQ(read_if_present(file), R"({"shortcut":false})");
    EXPECT_EQ(setting.get(), false);
    hotkey->fail_with(std::nullopt);
    // The shortcut was still registered after the refused attempt, so asking again gets it
    // unregistered.
    EXPECT_EQ(road.call("screenshot_shortcut_set", on(false)).body, json::Value(false));
    EXPECT_FALSE(hotkey->registered());

    // Only the file remains in the folder: the atomic writer left no temporary beside it.
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(road.dir.path()))
        entries += e.path().filename() != "library.sqlite";
    EXPECT_EQ(entries, 1u);
}

TEST(CommandRouter, ScreenshotShortcutWriteFailureChangesNothing) {
    AppRoad road;
    auto hotkey = std::make_shared<RecordingHotkey>();
    road.app.manage<CaptureHotkey>(hotkey);
    CaptureSetting setting;
    declare_shortcut(road, setting);
    // The data folder is a plain file, so nothing can be written below it (whoever runs the test).
    std::ofstream(road.dir / "data") << "x";
    // The file below this path would be `data/screenshot.json`, and `data` is no folder, so the
    // write fails with "not a directory".
    road.state = state_with(road.dir / "data", new_ctx(nullptr, "Zelvik", road.dir / "l.sqlite"));
    road.app.manage(road.state);
    Reply r = road.call("screenshot_shortcut_set", json::Value(json::Object{{"on", true}}));
    EXPECT_FALSE(r.ok);
    // The expected text is taken from the standard error code, so it matches the wording of the
    // system the test runs on.
    EXPECT_EQ(r.body, str_value(std::make_error_code(std::errc::not_a_directory).message()));
    EXPECT_EQ(hotkey->register_calls(), 0);
    // No value at all, which differs from false: the failed write came before the cached setting
    // and the service were touched.
    EXPECT_EQ(setting.get(), std::nullopt);
}

} // namespace
