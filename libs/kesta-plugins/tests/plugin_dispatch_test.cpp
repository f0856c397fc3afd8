/*
 * Checks how a plug-in's call is judged and run, using an on-disk library and registry built fresh
 * for each test that needs them. A call passes the plug-in's state, the method's name and
 * permission, the link rule, the shape of the arguments and the count of calls in flight, then
 * reaches a method table under the plug-in's actor. The tables here stand in for the real method
 * bodies: one records what reaches it, the other holds calls open so that the limit can be met.
 * The remaining tests call the helpers for visibility, lengths, links and file bytes directly,
 * without a table.
 */
#include "kesta/plugins/dispatch.hpp"

#include "kesta/core/actor.hpp"
#include "kesta/core/error.hpp"

#include <gtest/gtest.h>

#include "plugin_call_support.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {
namespace dispatch_test {

using namespace kesta::plugin;
using kesta::json::Array;
using kesta::json::Value;
using kesta::plugin::testing::broken;
using kesta::plugin::testing::CallLibrary;
using kesta::plugin::testing::CallRegistry;
using kesta::plugin::testing::make_plugin;
using kesta::plugin::testing::switched_off;
using kesta::plugin::testing::ungranted;
namespace core = kesta::core;

// Fills the interface that dispatch takes. Neither table in these tests reads the UI, so fixed and
// empty answers are enough.
struct NoUi final : PluginUi {
    std::vector<std::int64_t> selection() override { return {}; }
    void select(std::vector<std::int64_t>) override {}
    void open_item(std::int64_t) override {}
    void notify(std::string_view, std::string_view) override {}
    void open_external(std::string_view) override {}
    std::string locale() override { return "vi"; }
    std::string theme() override { return "dark"; }
    std::string media_url(std::string_view, std::int64_t) override { return {}; }
};

// Records every body it runs with the thread's actor; "fail.me" bodies fail, and the rating body
// edits through the library.
struct Recorder final : MethodTable {
    struct Run {
        std::string method;
        Array args;
        std::string actor;
    };
    // In call order. An empty list after a refusal proves that the refusal came before any body
    // ran.
    std::vector<Run> runs;

    // Answers by method name: items.setRating writes to the library, items.count fails, and the
    // rest succeed with null.
    kesta::Result<Value, PluginError> run(std::string_view method, const PluginCall& call,
                                          const Array& args) override {
        // Recorded ahead of the branches, so a failing body leaves a run too. The actor has to be
        // read here, because it holds only while the body runs.
        runs.push_back({std::string(method), args, core::current_actor()});
        if (method == "items.setRating") {
            // The argument is not checked: a test that lets this method through must pass a
            // non-negative integer id first.
            const std::int64_t id = *args.at(0).as_u64();
            auto n = call.library.edits().set_rating_many(std::span(&id, 1), 4);
            if (!n)
                return kesta::fail(PluginError::from(n.error()));
            return Value(*n);
        }
        // Gives the tests an error raised inside a body, as opposed to one from the checks ahead
        // of it.
        if (method == "items.count")
            return kesta::fail(PluginError::invalid("body failed"));
        return Value(nullptr);
    }
};

// Flattens a result to one string so that tables can compare it. The value of a success is
// dropped, so tests that care about it look at the result itself.
std::string outcome(const kesta::Result<Value, PluginError>& r) {
    return r ? "ok" : r.error().text();
}

// One library and one registry whose plug-ins differ in state, permissions or origins, so a test
// picks the case it needs by id.
struct Fixture {
    CallLibrary lib;
    CallRegistry reg{{
        make_plugin("demo.free"),
        make_plugin("demo.reader", {"items.read"}),
        make_plugin("demo.writer", {"items.read", "items.writeMeta"}),
        switched_off(make_plugin("demo.off", {"items.read"})),
        ungranted(make_plugin("demo.ungranted", {"items.read"})),
        broken("demo.broken"),
        make_plugin("demo.links", {"items.read", "openExternal", "network"}, {"https://example.com"}),
        make_plugin("demo.noorigin", {"items.read", "openExternal"}),
        make_plugin("demo.linksonly", {"openExternal", "notifications"}),
    }};
    NoUi ui;
    Recorder table;

    // Without arguments the call carries an empty array, which passes the shape check, so the
    // outcome depends on the plug-in and the method alone.
    kesta::Result<Value, PluginError> call(std::string_view id, std::string_view method,
                                           Value args = Array{}) {
        return dispatch(*lib, *reg, ui, id, method, args, table);
    }
};

// The plug-in's state is judged before the method name: demo.off gets the same refusal for a
// known, an unknown and a window method.
TEST(PluginDispatch, LookupComesFirstAndReportsTheListing) {
    Fixture f;
    const struct {
        const char* id;
        const char* method;
        const char* want;
    } cases[] = {
        {"demo.off", "ui.open", "permission denied: plugin is disabled"},
        {"demo.off", "no.such.method", "permission denied: plugin is disabled"},
        {"demo.off", "window.show", "permission denied: plugin is disabled"},
        {"demo.ungranted", "items.get", "permission denied: plugin permissions are not approved"},
        {"nobody.here", "app.info", "not found"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(f.call(c.id, c.method)), c.want) << c.id << " " << c.method;
    // A manifest that does not read is reported as invalid, with the very error text that the
    // registry lists for the plug-in.
    auto broken = f.call("demo.broken", "app.info");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, ErrorKind::Invalid);
    EXPECT_EQ(broken.error().detail, *f.reg->get("demo.broken")->error);
    EXPECT_TRUE(f.table.runs.empty());
}

// Names are matched exactly: "Window.x" and "items.get " with a trailing space are unknown, while
// the bare prefix "window." already counts as a window method. The app.info and storage methods
// pass for demo.free, which holds no permission, and ui.select and comments.list pass with
// items.read alone.
TEST(PluginDispatch, MethodClassesAndPermissions) {
    Fixture f;
    const struct {
        const char* id;
        const char* method;
        const char* want;
    } cases[] = {
        {"demo.free", "Window.x", R"(invalid: unknown method "Window.x")"},
        {"demo.free", "window.show",
         "invalid: window.show is handled by the plugin window, not by plugin_call"},
        {"demo.free", "window.", "invalid: window. is handled by the plugin window, not by plugin_call"},
        {"demo.free", "on", "invalid: on is handled by the plugin window, not by plugin_call"},
        {"demo.free", "off", "invalid: off is handled by the plugin window, not by plugin_call"},
        {"demo.free", "say\"hi\\", R"(invalid: unknown method "say\"hi\\")"},
        {"demo.free", "items.get ", R"(invalid: unknown method "items.get ")"},
        {"demo.free", "app.info", "ok"},
        {"demo.free", "storage.get", "ok"},
        {"demo.free", "storage.set", "ok"},
        {"demo.free", "storage.keys", "ok"},
        {"demo.free", "storage.remove", "ok"},
        {"demo.free", "items.get", "permission denied: items.read"},
        {"demo.free", "folders.smart", "permission denied: folders.read"},
        {"demo.free", "tags.groups", "permission denied: tags.read"},
        {"demo.free", "files.path", "permission denied: files.path"},
        {"demo.free", "files.read", "permission denied: files.read"},
        {"demo.free", "ui.notify", "permission denied: notifications"},
        {"demo.free", "ui.openExternal", "permission denied: openExternal"},
        {"demo.reader", "items.setRating", "permission denied: items.writeMeta"},
        {"demo.reader", "comments.add", "permission denied: items.writeMeta"},
        {"demo.writer", "folders.addItems", "permission denied: folders.organize"},
        {"demo.reader", "ui.select", "ok"},
        {"demo.reader", "comments.list", "ok"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(f.call(c.id, c.method)), c.want) << c.id << " " << c.method;
}

TEST(PluginDispatch, WriteMethodsAreExactlyTheEleven) {
    const char* writes[] = {"items.setRating",     "items.setLabel",       "items.setTitle",
                            "items.setNote",       "items.setUrl",         "items.addTags",
                            "items.removeTags",    "comments.add",         "folders.addItems",
                            "folders.removeItems", "folders.createVirtual"};
    for (const char* m : writes)
        EXPECT_TRUE(is_write_method(m)) << m;
    // Near misses: reads, a write to the plug-in's own storage, a window method, a name in the
    // wrong case and an unknown name.
    for (const char* m : {"items.get", "storage.set", "files.read", "ui.select", "folders.virtual",
                          "window.close", "items.setrating", "nothing"})
        EXPECT_FALSE(is_write_method(m)) << m;
}

// Order matters here: a plug-in without the permission learns only that, and bad arguments are
// reported just to one that holds it.
TEST(PluginDispatch, ArgumentsShapeAfterThePermission) {
    Fixture f;
    for (const Value& bad : {Value(kesta::json::Object{}), Value("x"), Value(3)}) {
        EXPECT_EQ(outcome(f.call("demo.free", "items.get", bad)), "permission denied: items.read");
        EXPECT_EQ(outcome(f.call("demo.reader", "items.get", bad)), "invalid: args must be a JSON array");
    }
    EXPECT_TRUE(f.table.runs.empty());
    // No entry at all, rather than zero, shows that the shape check comes before the call is
    // counted.
    EXPECT_EQ(f.reg.pending("demo.reader"), std::nullopt) << "nothing counted for a refused call";

    // Null arguments stand for an empty list, so the body sees an empty array.
    ASSERT_EQ(outcome(f.call("demo.reader", "items.get", Value(nullptr))), "ok");
    ASSERT_EQ(outcome(f.call("demo.reader", "items.get", Value(Array{Value(1), Value("two")}))), "ok");
    ASSERT_EQ(f.table.runs.size(), 2u);
    EXPECT_TRUE(f.table.runs[0].args.empty());
    EXPECT_EQ(f.table.runs[1].args, (Array{Value(1), Value("two")}));
}

TEST(PluginDispatch, LinkRuleOfOpenExternal) {
    Fixture f;
    auto open = [&](const char* id, Value args) {
        return outcome(f.call(id, "ui.openExternal", std::move(args)));
    };
    auto link = [](const char* url) { return Value(Array{Value(url)}); };
    // Only scheme, host and port are compared: the case of the host, the path, query and fragment
    // do not matter, and 443 is the default port of https. Another port, a subdomain or plain http
    // is another origin.
    const struct {
        const char* url;
        const char* want;
    } links[] = {
        {"https://EXAMPLE.com/some/path?q=1#top", "ok"},
        {"https://example.com:443/", "ok"},
        {"https://example.com:8443/", "permission denied: network"},
        {"https://www.example.com/", "permission denied: network"},
        {"http://example.com/", "permission denied: network"},
        {"not a url", "permission denied: network"},
        {"mailto:someone@example.com", "permission denied: network"},
    };
    for (const auto& l : links)
        EXPECT_EQ(open("demo.links", link(l.url)), l.want) << l.url;
    // The rule takes its link before the arguments are judged.
    EXPECT_EQ(open("demo.links", Value(kesta::json::Object{})), "permission denied: network");
    // An array whose first entry is not a string holds no link, so it is refused like a foreign
    // origin.
    EXPECT_EQ(open("demo.links", Value(Array{Value(5)})), "permission denied: network");
    // No declared origins means that no link passes, even though openExternal itself is granted.
    EXPECT_EQ(open("demo.noorigin", link("https://example.com/")), "permission denied: network");
    // A plug-in that reads nothing is not held to its origins; the method checks the link itself.
    EXPECT_EQ(open("demo.linksonly", link("http://anywhere.test/")), "ok");
    // With the origin rule out of the way, the same object argument gets as far as the shape
    // check.
    EXPECT_EQ(open("demo.linksonly", Value(kesta::json::Object{})), "invalid: args must be a JSON array");
}

// The actor is set on the thread for the length of the body, so edits made through the library are
// logged under the plug-in.
TEST(PluginDispatch, BodiesRunUnderThePluginsActor) {
    Fixture f;
    const std::int64_t item = f.lib.item();
    ASSERT_EQ(outcome(f.call("demo.writer", "items.get")), "ok");
    EXPECT_EQ(f.table.runs.back().actor, "plugin:demo.writer") << "reads carry the actor too";
    EXPECT_EQ(core::current_actor(), "local");

    // The body sets rating 4 on one item and returns the number of items changed, hence 1.
    auto r = f.call("demo.writer", "items.setRating", Value(Array{Value(item)}));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, Value(1));
    EXPECT_EQ(core::current_actor(), "local");
    // The same edit made outside a call must be logged as local. It uses 2, a value other than the
    // 4 already stored, so that it is a real change.
    ASSERT_TRUE(f.lib->edits().set_rating_many(std::span(&item, 1), 2));
    EXPECT_EQ(f.lib.events(item), (std::vector<std::string>{"rating|plugin:demo.writer", "rating|local"}));

    // A failing body restores the actor and the count.
    ASSERT_EQ(outcome(f.call("demo.writer", "items.count")), "invalid: body failed");
    EXPECT_EQ(core::current_actor(), "local");
    // Zero instead of no entry, because earlier calls of this plug-in were counted.
    EXPECT_EQ(f.reg.pending("demo.writer"), 0u);
}

// A table whose items.get bodies wait at a gate, each until it is let through.
struct Gate final : MethodTable {
    // Guards the three counters below. The one condition variable serves both the waiting bodies
    // and the test thread, so changes are announced with notify_all.
    std::mutex mu;
    std::condition_variable cv;
    // Bodies that have arrived so far; it does not fall when one leaves.
    int inside = 0;
    // Permits not yet used. Each body takes one on its way out.
    int released = 0;
    int finished = 0;

    // Methods other than items.get return at once, so the test thread can call app.info while the
    // gate is shut without blocking itself.
    kesta::Result<Value, PluginError> run(std::string_view method, const PluginCall&, const Array&) override {
        if (method != "items.get")
            return Value(nullptr);
        std::unique_lock lk(mu);
        ++inside;
        cv.notify_all();
        // The check and the decrement happen under one lock. With 50 bodies waiting and one
        // permit, the first to wake takes it to 0 and the other 49 go back to sleep.
        cv.wait(lk, [&] { return released > 0; });
        --released;
        ++finished;
        cv.notify_all();
        return Value(nullptr);
    }
    // The counter is passed by reference and must be one of this gate's own, so that it is read
    // only with the mutex held.
    void wait_for(int& counter, int n) {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return counter >= n; });
    }
    // Permits add up and are kept, so a body that arrives after the release still passes.
    void release(int n) {
        std::lock_guard lk(mu);
        released += n;
        cv.notify_all();
    }
};

// Fills all 50 places with blocked calls, then checks the refusal, another plug-in's free places
// and the reuse of a place given back.
TEST(PluginDispatch, FiftyCallsInFlightPerPlugin) {
    Fixture f;
    Gate gate;
    auto call = [&](const char* id, const char* method) {
        return outcome(dispatch(*f.lib, *f.reg, f.ui, id, method, Value(nullptr), gate));
    };
    // Declared after the fixture, the gate and the lambda, which the threads use by reference: the
    // vector is destroyed first and joins them.
    std::vector<std::jthread> calls;
    for (int i = 0; i < 50; ++i)
        calls.emplace_back([&] { EXPECT_EQ(call("demo.reader", "items.get"), "ok"); });
    // A body runs only after its call is counted, so 50 bodies inside mean that the count stands
    // at 50.
    gate.wait_for(gate.inside, 50);
    // Even a method that needs no permission and would return at once is refused, since the limit
    // is per plug-in and not per method.
    EXPECT_EQ(call("demo.reader", "app.info"), "limit: more than 50 calls pending");
    EXPECT_EQ(f.reg.pending("demo.reader"), 50u) << "a refused call changes nothing";
    EXPECT_EQ(call("demo.writer", "app.info"), "ok");

    gate.release(1);
    // The counter rises inside the body, before dispatch returns, so the count may still be 50 at
    // this point.
    gate.wait_for(gate.finished, 1);
    // The finished call has dropped its guard by the time its thread ends its dispatch; wait for it.
    while (f.reg.pending("demo.reader") != 49u)
        std::this_thread::yield();
    // Takes the place just freed, 49 + 1 = 50, and gives it back on return.
    EXPECT_EQ(call("demo.reader", "app.info"), "ok");

    // One of the 50 has already left, so 49 permits empty the gate. Clearing the vector joins the
    // threads, so the zero below is read after their calls have ended.
    gate.release(49);
    calls.clear();
    EXPECT_EQ(f.reg.pending("demo.reader"), 0u);
}

TEST(PluginDispatch, TrackCallCountsEachPluginAndNeverGoesBelowZero) {
    Fixture f;
    // Each guard holds one place until it is destroyed, so keeping them here fills the limit
    // without threads.
    std::vector<PendingGuard> held;
    for (int i = 0; i < 50; ++i) {
        auto g = f.reg->track_call("demo.reader");
        ASSERT_TRUE(g);
        held.push_back(std::move(*g));
    }
    auto refused = f.reg->track_call("demo.reader");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), PluginError::limit("more than 50 calls pending"));
    // Another plug-in has its own count. This guard is a temporary and is gone at the end of the
    // statement.
    EXPECT_TRUE(f.reg->track_call("demo.writer"));
    // A count changed behind the guards' backs is never taken below zero.
    {
        // The block ends the lock before the guards are dropped and before the count is read,
        // which takes the lock again.
        auto lk = f.reg->lock();
        f.reg->pending()["demo.reader"] = 1;
    }
    // Fifty guards go while the count says 1: the first takes it to 0 and the other 49 must leave
    // it there instead of wrapping the unsigned number.
    held.clear();
    EXPECT_EQ(f.reg.pending("demo.reader"), 0u);
}

// Of the four ids, the unknown 999 and the item in the locked folder drop out without an error,
// and the repeated one comes back twice: two rows.
TEST(PluginDispatchItems, VisibleItemsSkipMissingAndLockedKeepRepeats) {
    CallLibrary lib;
    const std::int64_t shown = lib.item("a.jpg");
    const std::int64_t hidden = lib.item("b.jpg");
    lib.locked_folder_with(hidden);
    const std::int64_t ids[] = {shown, shown, 999, hidden};
    auto items = visible_items(*lib, ids);
    ASSERT_TRUE(items) << items.error().text();
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].id, shown);
    EXPECT_EQ((*items)[0], (*items)[1]);

    EXPECT_TRUE(require_visible(*lib, shown));
    // A locked item and one that does not exist give the same error, so a plug-in cannot tell them
    // apart.
    for (std::int64_t id : {hidden, std::int64_t{999}}) {
        auto r = visible_item(*lib, id);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), PluginError::not_found()) << id;
    }
    // The unlocked state of the running application opens the folder.
    ASSERT_TRUE(lib->locks().set_vfolder_unlocked(lib->vfolders().vfolders_outside({})->at(0).id, true));
    EXPECT_TRUE(visible_item(*lib, hidden));
}

// Not-found errors lose their detail, invalid arguments keep their text, and the other kinds
// arrive as core errors carrying the library's message.
TEST(PluginDispatchItems, LibraryErrorsReachThePageByKind) {
    const struct {
        core::CoreError error;
        PluginError want;
    } cases[] = {
        {core::CoreError::not_found("item 7"), PluginError::not_found()},
        {core::CoreError::invalid_argument("rating 9 not in 0..=5"),
         PluginError::invalid("rating 9 not in 0..=5")},
        {core::CoreError::sqlite("database is locked", 5), PluginError::core("sqlite: database is locked")},
        {core::CoreError(core::IoError::os(ENOENT)),
         PluginError::core(core::CoreError(core::IoError::os(ENOENT)).text())},
        {core::CoreError(core::SchemaTooNew{99}),
         PluginError::core("database schema version 99 is newer than this app supports")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PluginError::from(c.error), c.want) << c.error.debug();

    // And from the library itself: a read on a broken table arrives as core with its text.
    CallLibrary lib;
    // The item must exist before the table is dropped, so that the failure comes from the
    // visibility read and not from the set-up.
    const std::int64_t id = lib.item();
    lib.exec("DROP TABLE vfolder_items");
    auto r = visible_items(*lib, std::span(&id, 1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Core);
    EXPECT_TRUE(r.error().detail.starts_with("sqlite: ")) << r.error().detail;
}

// Limits are inclusive and count characters, not bytes.
TEST(PluginDispatchItems, LengthTagAndLinkChecks) {
    EXPECT_TRUE(check_len("title", "abcd\xC3\xA9", 5)) << "five characters, six bytes";
    EXPECT_EQ(check_len("title", "abcdef", 5).error(),
              PluginError::invalid("title is longer than 5 characters"));

    // Each unit is one character of three bytes, so a tag at the limit of 200 characters is 600
    // bytes long.
    const std::string tag200 = kesta::plugin::testing::repeat("\xE1\xBA\xA1", 200);
    EXPECT_TRUE(check_tags(std::vector<std::string>(100, tag200)));
    EXPECT_TRUE(check_tags(std::vector<std::string>{}));
    // Both rules are broken here, 101 tags of 201 characters each. The answer shows that the
    // number of tags is judged before their length.
    EXPECT_EQ(check_tags(std::vector<std::string>(101, tag200 + "x")).error(),
              PluginError::limit("at most 100 tags per call"));
    EXPECT_EQ(check_tags(std::vector<std::string>{"ok", tag200 + "x"}).error(),
              PluginError::invalid("tag is longer than 200 characters"));

    // An empty `want` marks a host refused by the origin check, for which only the start of the
    // message is compared.
    const struct {
        std::string url;
        std::string want;
    } links[] = {
        {"https://Example.COM", "https://example.com/"},
        {"https://example.com:8443/a b?q", "https://example.com:8443/a%20b?q"},
        {"https://" + std::string(4090, 'a') + ".com", "invalid: URL too long"},
        {"example.com", "invalid: URL: relative URL without a base"},
        {"http://example.com/", "invalid: only https URLs can be opened"},
        {"https://me@example.com/", "invalid: only https URLs can be opened"},
        {"https://:pw@example.com/", "invalid: only https URLs can be opened"},
        {"https://localhost/", ""},
        {"https://127.0.0.1/", ""},
    };
    for (const auto& l : links) {
        // A success returns the link in normal form: the host in lower case, a slash for an empty
        // path and a space written as %20.
        auto r = check_external_url(l.url);
        if (l.want.empty()) {
            ASSERT_FALSE(r) << l.url;
            EXPECT_TRUE(r.error().detail.starts_with("network origin ")) << r.error().detail;
        } else {
            EXPECT_EQ(r ? *r : r.error().text(), l.want) << l.url;
        }
    }
}

TEST(PluginDispatchFiles, ReadItemBytes) {
    CallLibrary lib;
    const std::int64_t empty = lib.file_item("empty.jpg", "");
    const std::int64_t small = lib.file_item("small.jpg", "abcdef");
    // One byte over the limit of a single read, so that the limit can be met exactly with data
    // still left behind it.
    const std::int64_t big = lib.sparse_item("big.bin", kMaxReadBytes + 1);
    // Two kinds of absence: this row is marked missing and reads as not found, while the next is
    // unmarked and fails only when its file is opened.
    const std::int64_t gone = lib.item("gone.jpg", true);
    const std::int64_t absent = lib.item("absent.jpg");
    const std::int64_t locked = lib.file_item("locked.jpg", "secret");
    lib.locked_folder_with(locked);

    // The "=" keeps bytes apart from error texts, so an empty read shows as "=" alone.
    auto read = [&](std::int64_t id, std::uint64_t offset, std::uint64_t length) {
        auto r = read_item_bytes(*lib, id, offset, length);
        return r ? "=" + *r : r.error().text();
    };
    EXPECT_EQ(read(small, 0, 100), "=abcdef");
    EXPECT_EQ(read(small, 2, 3), "=cde");
    EXPECT_EQ(read(small, 4, 100), "=ef");
    EXPECT_EQ(read(small, 6, 10), "=");
    // The largest offset: adding the length of 10 in 64 bits would wrap round to 9, inside no
    // valid range of the request. It must read as past the end.
    EXPECT_EQ(read(small, ~std::uint64_t{0}, 10), "=");
    EXPECT_EQ(read(empty, 0, 10), "=");
    EXPECT_EQ(read(locked, 0, 10), "not found");
    EXPECT_EQ(read(gone, 0, 10), "not found");
    EXPECT_EQ(read(12345, 0, 10), "not found");
    EXPECT_EQ(read(absent, 0, 10), "core: io: No such file or directory");
    EXPECT_EQ(read(small, 0, kMaxReadBytes + 1), "limit: files.read reads at most 16 MB per call");
    EXPECT_EQ(read(12345, 0, kMaxReadBytes + 1), "limit: files.read reads at most 16 MB per call")
        << "the limit comes before the look-up";

    // A length equal to the limit is allowed; only one byte more is refused.
    auto whole = read_item_bytes(*lib, big, 0, kMaxReadBytes);
    ASSERT_TRUE(whole) << whole.error().text();
    EXPECT_EQ(whole->size(), kMaxReadBytes);
    // Starting at the limit leaves the last byte of the file, a zero, even though far more was
    // asked for.
    EXPECT_EQ(read(big, kMaxReadBytes, kMaxReadBytes), std::string("=") + '\0');

    // The length 3 is given because a plain literal would stop at the NUL. The read must fail,
    // since a C string of this path would end early and name the file "a".
    const std::int64_t nul = lib.insert("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, "
                                        "added_at_ms) VALUES(?, ?, 'n', '', 0, 0, 0)",
                                        lib.folder, std::string("a\0b", 3));
    EXPECT_EQ(read(nul, 0, 1), "core: io: file name contained an unexpected NUL byte");
}

// read_file puts the plug-in's state, its permission and the call limit in front of the same byte
// read.
TEST(PluginDispatchFiles, ReadFileChecksThePluginAndCounts) {
    CallLibrary lib;
    CallRegistry reg{{
        make_plugin("demo.files", {"files.read"}),
        make_plugin("demo.reader", {"items.read"}),
        switched_off(make_plugin("demo.off", {"files.read"})),
    }};
    const std::int64_t item = lib.file_item("a.jpg", "bytes");
    // Offset 1 and length 3 of "bytes" give "yte".
    auto read = [&](const char* id) {
        auto r = read_file(*lib, *reg, id, item, 1, 3);
        return r ? "=" + *r : r.error().text();
    };
    EXPECT_EQ(read("demo.files"), "=yte");
    EXPECT_EQ(read("demo.reader"), "permission denied: files.read");
    EXPECT_EQ(read("demo.off"), "permission denied: plugin is disabled");
    // The finished read has given its place back, while the refused plug-in below was not counted
    // at all.
    EXPECT_EQ(reg.pending("demo.files"), 0u);
    EXPECT_EQ(reg.pending("demo.reader"), std::nullopt);

    // File reads draw on the same count as tracked calls, so 50 held guards leave no place for
    // one.
    std::vector<PendingGuard> held;
    for (int i = 0; i < 50; ++i)
        held.push_back(std::move(*reg->track_call("demo.files")));
    EXPECT_EQ(read("demo.files"), "limit: more than 50 calls pending");
}

} // namespace dispatch_test
} // namespace
