/*
 * Drives the picture schemes through the router with a fake decoder and compares status, body,
 * headers, decodes and log lines. Most tests build a world, open it, add items and send addresses
 * as a named window; the parser and window gate tests call their functions directly. A request
 * passes the gates first, then a pool runs the job, so the gate tests combine several grounds for
 * refusal to show which one answers. Items, locks and plug-ins are changed between requests,
 * because answers must follow the state at the time of asking.
 */
#include "scheme_test_support.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <latch>

using namespace kesta::app;
using namespace kesta::app::testing;

namespace {

// One request and its expected work: `query` goes after the item id, and `decoded` lists the
// source and side of each decode in the order they are made.
struct BucketCase {
    const char* query;
    std::vector<std::string> decoded;
};

// Sends the cases one after another to one opened world, as the main window. The expected lists
// hold just their own request's decodes, so the record has to be taken after each request, before
// the next adds to it.
void check_buckets(std::string_view scheme, std::initializer_list<BucketCase> cases) {
    SchemeWorld w;
    w.open();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // A fresh item each time, so that the cache never answers from an earlier case.
        std::int64_t fresh = w.item(fmt::format("b{}.jpg", n++));
        Response r =
            get(w.router, scheme, "main", fmt::format("{}://localhost/{}{}", scheme, fresh, c.query));
        // A failed ASSERT returns from this helper, so the remaining cases are skipped; the
        // decodes of a refused request would say nothing.
        ASSERT_EQ(r.status, 200) << r.text();
        EXPECT_EQ(w.take_decodes(), c.decoded);
    }
}

} // namespace

TEST(Scheme, ThumbBuckets) {
    // A small thumbnail is asked of the 512 entry first (the one the warm-up makes); the fake's
    // entries are no JPEGs, so the source is then decoded at 256.
    const std::vector<std::string> small = {"thumbs 512", "thumbs 256"};
    // Sizes up to 256 take the small path, 257 to 512 the 512 entry, and 600 goes to the large
    // source at 1024. A missing or unreadable size counts as 512. With `?s=&s=100` the first s
    // decides although it has no number: reading the second would have given the small path. A
    // leading plus is accepted, so `+200` is 200.
    check_buckets("thumb", {{"?s=256", small},
                            {"?s=0", small},
                            {"?s=300", {"thumbs 512"}},
                            {"?s=512", {"thumbs 512"}},
                            {"?s=600", {"large 1024"}},
                            {"", {"thumbs 512"}},
                            {"?s=abc", {"thumbs 512"}},
                            {"?s=&s=100", {"thumbs 512"}},
                            {"?x=1&s=+200", small}});
}

TEST(Scheme, PreviewBuckets) {
    // Previews are not rounded to steps: 513 is decoded at 513. The size is held between 512 and
    // 65535, so 100 is raised to 512 and 70000 lowered to 65535. Without a size the side is 2560.
    check_buckets("preview", {{"?s=100", {"large 512"}},
                              {"?s=513", {"large 513"}},
                              {"?s=4096", {"large 4096"}},
                              {"?s=8192", {"large 8192"}},
                              // A picture's own size, for the viewer at 100 %.
                              {"?s=9000", {"large 9000"}},
                              {"?s=70000", {"large 65535"}},
                              {"", {"large 2560"}}});
}

// Own-size previews hold a whole picture's pixels while they are made: one at a time, while
// screen-size ones go on beside them.
TEST(Scheme, OwnSizePreviewsAreMadeOneAtATime) {
    SchemeWorld w;
    auto state = w.open(std::make_shared<LifoPool>(4, 192, "view"));
    std::mutex mu;
    std::condition_variable cv;
    // `own` and `screen` count the decodes running now, the `_max` pair the highest count seen.
    // The pool's threads share them, so the decoder touches them only under `mu`.
    int own = 0, own_max = 0, screen = 0, screen_max = 0;
    state->large->set_decoder(
        [&](const std::string&, std::uint32_t side,
            kesta::decode::PreviewMode) -> kesta::Result<kesta::decode::Preview, kesta::decode::DecodeError> {
            std::unique_lock lk(mu);
            int& in = side > kScreenPreviewMax ? own : screen;
            int& most = side > kScreenPreviewMax ? own_max : screen_max;
            // Counts this decode in and raises the peak in one step under the lock; the notify
            // after it wakes a partner that is already waiting for the peak to reach 2.
            most = std::max(most, ++in);
            cv.notify_all();
            // Wait a while for a second one of its kind to come in beside it: the screen-size ones
            // always do, so they may wait long; the own-size ones must not come.
            const auto wait =
                side > kScreenPreviewMax ? std::chrono::milliseconds(300) : std::chrono::milliseconds(10'000);
            // Waiting releases `mu`, which lets another decode enter. The test looks at the peak,
            // not the running count, because the peak never falls: a waiter that wakes after its
            // partner has left still sees 2. For the two 4096 requests the second raises the peak
            // to 2 and both go on at once; a 9000 request waits its 300 ms out with the peak at 1.
            cv.wait_for(lk, wait, [&] { return most >= 2; });
            --in;
            kesta::decode::Preview p;
            // The two bytes are the JPEG start marker. Only the status of these answers is
            // checked, so no real picture is needed.
            p.jpeg = {0xff, 0xd8};
            return p;
        });
    std::vector<std::future<Response>> answers;
    for (const char* size : {"9000", "9000", "4096", "4096"}) {
        // Each request gets its own item, own-0 to own-3, so that two requests of the same size
        // are two decodes and not one shared answer.
        const std::int64_t id = w.item(fmt::format("own-{}.jpg", answers.size()));
        // `launch::async` gives each request its own thread. A deferred call would run only at
        // `get()`, one after another, and the screen-size peak could never reach 2. `id` and
        // `size` are copied because they end with the loop pass.
        answers.push_back(std::async(std::launch::async, [&w, id, size] {
            return get(w.router, "preview", "main", fmt::format("preview://localhost/{}?s={}", id, size));
        }));
    }
    // All four answers are collected before the peaks are read below without the mutex.
    for (auto& a : answers)
        EXPECT_EQ(a.get().status, 200);
    EXPECT_EQ(own_max, 1);
    EXPECT_EQ(screen_max, 2);
}

TEST(Scheme, RequestParameters) {
    // The id is the first non-empty path segment, read as a signed 64-bit number that must fill
    // the segment. `12a` therefore fails, and `%31` is not decoded to 1. The largest value is
    // 9223372036854775807, so the number one above it gives no id instead of wrapping round.
    struct IdCase {
        const char* uri;
        std::optional<std::int64_t> id;
    } ids[] = {{"thumb://localhost/12/x", 12},
               {"thumb://localhost//12", 12},
               {"thumb://localhost/%31", std::nullopt},
               {"thumb://localhost/", std::nullopt},
               {"thumb://localhost", std::nullopt},
               {"thumb://localhost/-5", -5},
               {"thumb://localhost/+7?s=1", 7},
               {"thumb://localhost/-", std::nullopt},
               {"thumb://localhost/12a", std::nullopt},
               {"thumb://localhost/9223372036854775808", std::nullopt},
               {"http://127.0.0.1:9/3?v", 3}};
    for (const auto& c : ids)
        EXPECT_EQ(request_id(parse_uri(c.uri)), c.id) << c.uri;

    // Sizes are 32-bit: 4294967295 is the largest that fits, and one more counts as no size rather
    // than wrapping to 0.
    EXPECT_EQ(request_size(parse_uri("t://h/1?s=4294967295")), 4294967295u);
    EXPECT_EQ(request_size(parse_uri("t://h/1?s=4294967296")), std::nullopt);
    EXPECT_EQ(request_size(parse_uri("t://h/1?s&s=5")), 5u) << "a pair without = is not the first s";

    // Only the presence of a parameter named exactly `v` matters, with or without a value; a
    // longer name that starts with v does not count.
    EXPECT_TRUE(has_version(parse_uri("t://h/1?s=1&v")));
    EXPECT_TRUE(has_version(parse_uri("t://h/1?v=")));
    EXPECT_FALSE(has_version(parse_uri("t://h/1?version=3")));

    // The first `l` wins and its text stays as sent, so `%20` is not turned into a space. An `l`
    // with nothing after the equals sign still counts as given, unlike a missing one.
    EXPECT_EQ(request_lib(parse_uri("t://h/1?l=ab%20&l=x")), "ab%20");
    EXPECT_EQ(request_lib(parse_uri("t://h/1?l=")), "");
    EXPECT_EQ(request_lib(parse_uri("t://h/1?s=1")), std::nullopt);
}

TEST(Scheme, WindowGate) {
    kesta::TempDir data{"kesta-gate"};
    install_plugin(data.path(), "reader.app", {Permission::ItemsRead});
    install_plugin(data.path(), "blind");
    install_plugin(data.path(), "reader.off", {Permission::ItemsRead});
    auto plugins = open_plugins(data.path(), {"reader.app", "blind", "reader.off"});
    // This plug-in keeps its items.read permission, so its refusal below can only come from being
    // disabled.
    ASSERT_TRUE(plugins->set_enabled("reader.off", false));
    const PluginRegistry& reg = *plugins;
    // `refused` is empty when the window may pass, otherwise the word the gate answers with. `pin`
    // passes but `pin-` and what follows it do not; `pinterest` is matched whole or before a dash,
    // so `pinterestX` passes. A plug-in label writes the dots of the id as underscores:
    // `reader_app` finds reader.app, while a label with the dot itself is refused.
    struct Case {
        const char* label;
        std::optional<std::string> refused;
    } cases[] = {{"main", std::nullopt},
                 {"pin", std::nullopt},
                 {"item-3", std::nullopt},
                 {"pin-1", "pin"},
                 {"pin-", "pin"},
                 {"pinterest", "pinterest"},
                 {"pinterest-web", "pinterest"},
                 {"pinterestX", std::nullopt},
                 {"pinterest-", "pinterest"},
                 {"plugin", "plugin"},
                 {"plugin:blind", "plugin"},
                 {"plugin:reader_app", std::nullopt},
                 {"plugin-svc:reader_app", std::nullopt},
                 {"plugin:reader_off", "plugin"},
                 {"plugin:reader.app", "plugin"}};
    for (const auto& c : cases)
        EXPECT_EQ(window_gate(c.label, &reg), c.refused) << c.label;
    // Without a registry no permission can be looked up, so even the label that passed above is
    // refused.
    EXPECT_EQ(window_gate("plugin:reader_app", nullptr), "plugin");
}

// The picture schemes serve a plug-in page only with items.read, and never what a locked folder
// holds: that is an unknown id to it until the running application opens the folder.
TEST(Scheme, PictureGateForPluginViews) {
    SchemeWorld w;
    w.open();
    install_plugin(w.dir.path(), "reader.app", {Permission::ItemsRead});
    install_plugin(w.dir.path(), "blind.app");
    w.plugins = open_plugins(w.dir.path(), {"reader.app", "blind.app"});
    std::int64_t open_item = w.item("a.jpg");
    std::int64_t locked = w.item("b.mp4");
    // Puts the item in folder 50, which has a password and is closed; the tests open and unlock it
    // by that number.
    w.lock_item(locked);
    auto uri = [](const char* scheme, std::int64_t id) {
        return fmt::format("{}://localhost/{}", scheme, id);
    };

    // A blind plug-in is stopped by the window gate even on the locked item, so it gets 403 there.
    // A plug-in with items.read gets the same 404 as for an id that does not exist, where the main
    // window is told that the folder is locked.
    struct Case {
        const char* scheme;
        const char* label;
        std::int64_t id;
        int status;
        std::string body;
    } cases[] = {
        {"thumb", "plugin:blind_app", open_item, 403, "plugin"},
        {"media", "plugin:blind_app", locked, 403, "plugin"},
        {"thumb", "plugin:reader_app", open_item, 200, "JPEG 512"},
        {"thumb", "plugin:reader_app", locked, 404, "unknown id"},
        {"thumb", "plugin-insp:reader_app", locked, 404, "unknown id"},
        {"preview", "plugin-svc:reader_app", locked, 404, "unknown id"},
        {"media", "plugin:reader_app", locked, 404, "unknown id"},
        {"thumb", "main", locked, 403, "folder locked"},
        {"media", "main", locked, 403, "folder locked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", c.scheme, c.label, c.id));
        Response r = get(w.router, c.scheme, c.label, uri(c.scheme, c.id));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.text(), c.body);
    }

    // Opening the folder is the one change before the same label and id are asked again, so the
    // 200 answers are due to it.
    ASSERT_TRUE(w.lib->locks().set_vfolder_unlocked(50, true));
    EXPECT_EQ(get(w.router, "thumb", "plugin:reader_app", uri("thumb", locked)).status, 200);
    Response r = get(w.router, "media", "plugin:reader_app", uri("media", locked));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.text(), "0123456789");
}

// A picture of a folder that has a password, open or closed, or of a folder below one, never
// stays in a cache: the page could draw it from there after the lock closes, without asking. Other
// pictures keep their caching, and the rule follows the lock as it is now.
TEST(Scheme, PicturesOfPasswordFoldersAreNeverStored) {
    SchemeWorld w;
    w.open();
    // Films, which the media scheme serves as well.
    const std::int64_t plain = w.item("plain.mp4");
    // Three positions are compared: `inside` lies in the password folder 50 itself, `below` in
    // folder 51 whose parent is 50, and `filed` in folder 60, which has no password.
    const std::int64_t inside = w.item("inside.mp4");
    const std::int64_t below = w.item("below.mp4");
    const std::int64_t filed = w.item("filed.jpg");
    w.lock_item(inside);
    // The folder must be open here, or the requests would answer 403 and show nothing about the
    // caching of a served picture.
    ASSERT_TRUE(w.lib->locks().set_vfolder_unlocked(50, true));
    {
        // The writer lives only in this block and is given up before the requests below read the
        // library.
        auto writer = kesta::core::LibraryTesting::writer(*w.lib);
        ASSERT_TRUE(writer->execute(
            "INSERT INTO vfolders(id, name, parent_id, created_ms) VALUES(51, 'Day', 50, 0)"));
        ASSERT_TRUE(writer->execute("INSERT INTO vfolder_items(vfolder_id, item_id) VALUES(51, ?)", below));
        ASSERT_TRUE(writer->execute("INSERT INTO vfolders(id, name, created_ms) VALUES(60, 'Open', 0)"));
        ASSERT_TRUE(writer->execute("INSERT INTO vfolder_items(vfolder_id, item_id) VALUES(60, ?)", filed));
    }
    // 31536000 seconds are 365 days of 86400 seconds.
    const std::string immutable = "public, max-age=31536000, immutable";
    auto caching = [&](std::string_view scheme, std::int64_t id) {
        // The address carries `v`, without which a picture is not marked immutable. A no-store
        // answer therefore shows the password rule winning over the version.
        Response r = get(w.router, scheme, "main", fmt::format("{}://localhost/{}?s=256&v=3", scheme, id));
        EXPECT_EQ(r.status, 200) << scheme << " " << id << ": " << r.text();
        return std::string(r.header("Cache-Control").value_or("<none>"));
    };
    struct Case {
        const char* scheme;
        std::int64_t id;
        std::string cache;
    } cases[] = {
        {"thumb", plain, immutable},     {"preview", plain, immutable}, {"media", plain, "no-cache"},
        {"thumb", filed, immutable},     {"preview", filed, immutable}, {"thumb", inside, "no-store"},
        {"preview", inside, "no-store"}, {"media", inside, "no-store"}, {"thumb", below, "no-store"},
        {"preview", below, "no-store"},  {"media", below, "no-store"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.scheme, c.id));
        EXPECT_EQ(caching(c.scheme, c.id), c.cache);
    }
    // Removing the password, not just opening the folder, brings the long caching back, for the
    // folder below it too.
    ASSERT_TRUE(w.lib->locks().remove_vfolder_lock(50));
    EXPECT_EQ(caching("thumb", inside), immutable);
    EXPECT_EQ(caching("thumb", below), immutable);
}

TEST(Scheme, ViewHandlerGatesInOrder) {
    SchemeWorld w;
    // No AppState yet.
    EXPECT_EQ(get(w.router, "thumb", "main", "thumb://localhost/1").text(), "library not open");
    auto state = w.open();
    std::int64_t id = w.item("a.jpg");
    // Managed once, the lock is read anew at each request: the calls on `lock` below change the
    // answers with no further set-up.
    auto lock = AppLock::load(w.dir / "app-lock.json");
    w.app.manage(lock);
    lock->set_locked(true);
    Response r = get(w.router, "thumb", "pin-1", "thumb://localhost/1");
    EXPECT_EQ(r.status, 423) << "the lock is answered before the window gate";
    EXPECT_EQ(r.text(), "locked");
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    // With the application lock out of the way, the same window label now reaches the window gate
    // and gets its 403.
    lock->set_locked(false);

    r = get(w.router, "preview", "pin-1", "preview://localhost/1");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.text(), "pin");

    // `l` names the library the page was made for. The open library's key passes; another or an
    // empty one answers 409, so a page of an earlier library cannot show a picture that merely has
    // the same id.
    std::string key = state->ctx()->key;
    EXPECT_EQ(get(w.router, "thumb", "main", fmt::format("thumb://localhost/{}?l=other", id)).status, 409);
    EXPECT_EQ(get(w.router, "thumb", "main", fmt::format("thumb://localhost/{}?l=", id)).text(),
              "library switched");
    EXPECT_EQ(get(w.router, "thumb", "main", fmt::format("thumb://localhost/{}?l={}", id, key)).status, 200);
}

TEST(Scheme, ViewJobAnswersAndLogLines) {
    SchemeWorld w;
    w.open();
    LogCapture logs;
    std::int64_t id = w.item("a.jpg");
    std::int64_t bad = w.item("c.bad");
    std::int64_t locked = w.item("d.jpg");
    w.lock_item(locked);
    // Served once, so the context remembers its file; purged after, with the file left on disk.
    std::int64_t purged = w.item("e.jpg");
    ASSERT_EQ(get(w.router, "thumb", "main", fmt::format("thumb://localhost/{}", purged)).status, 200);
    {
        auto writer = kesta::core::LibraryTesting::writer(*w.lib);
        ASSERT_TRUE(writer->execute("UPDATE items SET trashed_at_ms=1 WHERE id=?", purged));
    }
    auto purge = w.lib->hashes().purge_items(std::vector<std::int64_t>{purged});
    // If nothing had been purged, the 404 expected for this id below would have no ground to stand
    // on.
    ASSERT_TRUE(purge && purge->first == 1);
    (void)logs.take();

    Response r = get(w.router, "thumb", "main", fmt::format("thumb://localhost/{}?s=256&v=3", id));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.text(), "JPEG 256");
    EXPECT_EQ(r.headers, (Headers{{"Content-Type", "image/jpeg"},
                                  {"X-Content-Type-Options", "nosniff"},
                                  {"Cache-Control", "public, max-age=31536000, immutable"}}));
    EXPECT_TRUE(logs.take().empty()) << "a quick thumbnail is not logged";

    r = get(w.router, "preview", "main", fmt::format("preview://localhost/{}", id));
    EXPECT_EQ(r.header("Cache-Control"), "no-cache");
    auto lines = logs.take();
    ASSERT_EQ(lines.size(), 1u);
    // A preview is logged even when quick, unlike a thumbnail. The log writes s=0 for a missing
    // size, while the decode uses 2560: the fake's body is then `JPEG 2560`, which makes the 9
    // bytes. The comparison stops at `wait=` because times differ from run to run.
    EXPECT_TRUE(lines[0].starts_with(fmt::format("INFO viewer: preview id={} s=0 200 bytes=9 wait=", id)))
        << lines[0];

    // Each refusal or failure leaves exactly one WARN line, whether the id is unreadable, unknown,
    // purged or locked, or the decoder finds no picture.
    struct Case {
        std::string uri;
        int status;
        std::string body;
    } cases[] = {{"thumb://localhost/%31?s=7", 400, "bad id"},
                 {"thumb://localhost/999", 404, "unknown id"},
                 {fmt::format("thumb://localhost/{}", purged), 404, "unknown id"},
                 {fmt::format("thumb://localhost/{}", locked), 403, "folder locked"},
                 {fmt::format("thumb://localhost/{}", bad), 415, "no embedded preview"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        r = get(w.router, "thumb", "main", c.uri);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.text(), c.body);
        lines = logs.take();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("WARN viewer: thumb id=")) << lines[0];
        EXPECT_NE(lines[0].find(fmt::format(" status={:03} wait=", c.status)), std::string::npos) << lines[0];
    }
    EXPECT_NE(get(w.router, "thumb", "main", "thumb://localhost/%31?s=7").status, 200);
    // An unreadable id is logged as -1, and the size from the same address is still shown.
    EXPECT_TRUE(logs.take()[0].starts_with("WARN viewer: thumb id=-1 s=7 status=400"));
}

TEST(Scheme, ViewOverflowAndNetworkPool) {
    SchemeWorld w;
    // "view" keeps nobody waiting: whatever goes there is superseded at once.
    auto view = std::make_shared<LifoPool>(1, 0, "t-view");
    w.open(view);
    LogCapture logs;

    auto net_root = w.dir / "share";
    std::int64_t net_folder = add_folder(*w.lib, net_root, "network");
    write_file(net_root / "n.jpg", "x");
    std::int64_t on_net = add_item(*w.lib, net_folder, "n.jpg", "jpg", 1, 0);
    std::int64_t local = w.item("a.jpg");
    // Tells the context which roots are on the network; an item it knows under such a root goes to
    // the network pool instead of `view`.
    w.ctx->refresh_net_roots(std::vector{w.lib->folders().folder(net_folder).value().value()});

    // Not yet known: the handler does not ask the library, so it goes to "view".
    Response r = get(w.router, "preview", "main", fmt::format("preview://localhost/{}?s=600", on_net));
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.text(), "superseded");
    auto lines = logs.take();
    ASSERT_EQ(lines.size(), 1u);
    // A superseded preview is an INFO line, not a warning, with no bytes sent.
    EXPECT_TRUE(lines[0].starts_with(
        fmt::format("INFO viewer: preview id={} s=600 superseded bytes=0 wait=", on_net)))
        << lines[0];

    EXPECT_EQ(get(w.router, "thumb", "main", fmt::format("thumb://localhost/{}", local)).text(),
              "superseded");
    EXPECT_TRUE(logs.take().empty()) << "a superseded thumbnail is not logged";

    // The item has to be known before the next request. The same id was superseded above while it
    // was not; now it is served, although `view` still turns everything away.
    ASSERT_TRUE(w.ctx->known(on_net));
    EXPECT_EQ(get(w.router, "thumb", "main", fmt::format("thumb://localhost/{}", on_net)).status, 200)
        << "a known item under a network root is served by view-net";
}
