// The application's collect sink over a real library: pairing, the lock and not-ready answers,
// events, status with its Dorsk album, imports and their details, duplicates, bookmarks with their
// watcher, locked virtual folders kept out, and the sink's gate at exit.
#include "collect/dirs.hpp"
#include "collect/feature.hpp"
#include "collect/server_state.hpp"
#include "collect/sink.hpp"
#include "desktop/menu_language.hpp"
#include "desktop/shell_helpers.hpp"
#include "library/applock.hpp"

#include "background_support.hpp"
#include "collect_host_support.hpp"
#include "icon_fixtures.hpp"
#include "library_commands_support.hpp"

#include "kesta/base/file_text.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/collect/add.hpp"
#include "kesta/core/library/drop.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library/locks.hpp"
#include "kesta/core/library/scan.hpp"
#include "kesta/core/library/vfolders.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <httplib.h>

#include <atomic>
#include <barrier>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace collect = kesta::app::collect;
using collect::ImportMeta;
using kesta::app::testing::collect_watching_host;
using kesta::app::testing::FakeWatchers;
using kesta::app::testing::Road;
using kesta::app::testing::ScriptedVolumes;
using kesta::app::testing::Threads;

using Ids = std::vector<std::int64_t>;

// A ready-made hash that lock_folder hands to the library as it stands. The tests open a lock with
// set_vfolder_unlocked, which takes an id and a flag, so no password has to match this text.
const std::string kLockHash = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA";

// A running application as the sink sees it: a chosen download folder, held background threads,
// scripted watchers, a main window, an app lock and a Pictures folder of its own.
struct SinkRig {
    // With `with_state` false the road carries no application state. choose_download_dir() then
    // must not be called, because it reads road.state.
    explicit SinkRig(bool with_state = true) : road(with_state) {
        // Hooks and the lock are put in place before the feature is built and declared, so
        // anything that starts later already meets the test's thread spawner and scripted
        // watchers, not real ones.
        threads.held_prefixes = {"scan-", "watch-"};
        hooks->spawn = threads.spawner();
        hooks->watch_start = watchers.starter();
        road.app.manage(hooks);
        road.app.manage(lock);
        services().add_window("main");
        lib().folders().set_volume_probe(volumes.probe());
        // The seam holds the Pictures path by value and points the default download folder into
        // the temp directory. Without it the status test would name a folder in the real user's
        // Pictures.
        feature = std::make_shared<collect::CollectFeature>(
            kesta::app::FeatureContext(road.app), collect_watching_host(road.app),
            collect::CollectSeams{[p = xdg / "Pictures"] { return kesta::app::media_dir(p, std::nullopt); }});
        // Its stop is an exit step, as the composition makes it.
        kesta::app::stop_at_exit(road.app, feature);
        // Its events go out through the handles declared on the road's router.
        auto declared = feature->declare(road.router);
        // This is an EXPECT because gtest's ASSERT macros cannot be used in a constructor. A
        // failed declare is therefore reported and the test goes on.
        EXPECT_TRUE(declared) << declared.error();
        fs::create_directories(xdg / "Pictures");
        sink = collect::kesta_sink(*feature);
    }
    ~SinkRig() {
        // Both stops share one deadline, so together they are given 60 seconds, not 60 each. They
        // must run in this body: the feature's host holds road.app by reference, and the members
        // go away as soon as the body ends.
        const auto deadline = kesta::app::Deadline::clock::now() + std::chrono::seconds(60);
        (void)kesta::app::stop_app_threads(road.app, deadline);
        (void)road.ctx->runtime.stop(deadline);
        threads.join_all();
    }
    // The feature and the sink are bound to this rig's road.app, so a copied rig would hold
    // pointers that still act on the first one.
    SinkRig(const SinkRig&) = delete;
    SinkRig& operator=(const SinkRig&) = delete;

    kesta::core::Library& lib() { return *road.library.core_lib.lib; }
    kesta::app::RecordingServices& services() {
        // The cast is unchecked. It relies on Road building its App with RecordingServices, as
        // drain() relies on the loop being a QueueLoop.
        return static_cast<kesta::app::RecordingServices&>(road.app.services());
    }
    // Work posted to the App's loop waits in a queue here. Nothing runs it in the background, so a
    // test that wants to see its effect has to drain first.
    void drain() { static_cast<kesta::app::QueueLoop&>(road.app.loop()).drain(); }
    void lock_app(bool on) { lock->set_locked(on); }

    // A source folder of kind "dir" chosen as the download folder.
    std::int64_t choose_download_dir() {
        fs::create_directories(dl);
        auto f = lib().folders().add_folder(dl, "dir");
        EXPECT_TRUE(f) << (f ? "" : f.error().text());
        // From here on `dl` is the path as the library stored it, not as the test spelled it.
        // Later checks compare it as text with what status() answers, so the two must have the
        // same form.
        dl = f->path;
        // The choice is stored under the data directory by library key, so it belongs to this
        // library. Adding the source folder alone would not make it the download folder.
        EXPECT_TRUE(collect::set_dir(feature->dirs(), road.state->data_dir, road.ctx->key, f->id));
        return f->id;
    }
    // A grey JPEG of `side`×`side` pixels in the download folder; each side makes other content.
    fs::path saved(std::string_view name, int side) {
        const fs::path p = dl / name;
        kesta::app::testing::write_jpeg(p, side, side);
        return p;
    }
    // A failed import is reported but does not stop the test. The caller then gets 0 in place of
    // an id, and later checks on that id fail as well.
    std::int64_t imported(std::string_view name, int side, const ImportMeta& meta = {}) {
        auto id = sink->import(saved(name, side), meta);
        EXPECT_TRUE(id) << (id ? "" : id.error());
        return id.value_or(0);
    }
    // This goes straight to the library and past the sink, so it sends no event. Tests can set up
    // folders this way and still compare the whole event list exactly.
    std::int64_t vfolder(std::string name, std::optional<std::int64_t> parent = std::nullopt) {
        return lib().vfolders().create_vfolder(parent, name).value().id;
    }
    // ASSERT returns from this helper, not from the test that calls it. On failure the test is
    // marked as failed but keeps running with the folder unlocked.
    void lock_folder(std::int64_t id) { ASSERT_TRUE(lib().locks().set_vfolder_lock(id, kLockHash, "")); }
    // Ids come back in ascending order, whatever order they were filed in, so expected lists must
    // be ascending too. The query helper gives text, hence the cast in SQL and the parse here.
    Ids members(std::int64_t vf) {
        Ids out;
        for (const auto& t : road.library.core_lib.query_texts(
                 "SELECT CAST(item_id AS TEXT) FROM vfolder_items WHERE vfolder_id=" + std::to_string(vf) +
                 " ORDER BY item_id"))
            out.push_back(std::stoll(t));
        return out;
    }
    // Sorted by name, so tags given as "web", "blue" are expected back as "blue", "web".
    std::vector<std::string> item_tags(std::int64_t id) {
        return road.library.core_lib.query_texts(
            "SELECT t.name FROM tags t JOIN item_tags it ON it.tag_id=t.id WHERE it.item_id=" +
            std::to_string(id) + " ORDER BY t.name");
    }
    std::int64_t item_count() { return road.library.core_lib.query_int("SELECT count(*) FROM items"); }
    // Drains the loop, then gives the names of all events since the rig was made. The list does
    // not reset between calls, so tests either expect the earlier names again or remember the size
    // beforehand.
    std::vector<std::string> events() {
        drain();
        return road.event_names();
    }
    // Gives the first event of that name and does not drain, so call events() before it. When a
    // name was sent twice, the later payload cannot be seen through this helper.
    std::string payload(std::string_view name) {
        for (const auto& e : road.sink->events())
            if (e.name == name)
                return kesta::json::to_json(e.payload).value();
        return "<none>";
    }

    Road road;
    kesta::TempDir xdg{"collect-sink"};
    // Built from `xdg`, as the lock's file path is, so `xdg` has to stay declared above both:
    // members are initialised in declaration order. `road` comes first and is therefore destroyed
    // last, after the feature and sink that use its App.
    fs::path dl = xdg / "Downloads";
    Threads threads;
    FakeWatchers watchers;
    ScriptedVolumes volumes;
    std::shared_ptr<kesta::app::BackgroundHooks> hooks = std::make_shared<kesta::app::BackgroundHooks>();
    std::shared_ptr<kesta::app::AppLock> lock = kesta::app::AppLock::load(xdg / "applock.json");
    std::shared_ptr<collect::CollectFeature> feature;
    std::shared_ptr<collect::KestaSink> sink;
};

TEST(KestaSink, PairingCleansNameAndCodeAndShowsTheBox) {
    // Eighty characters against a limit of sixty shows the cut with no cleaning involved.
    const std::string eighty(80, 'n');
    // The third case shows that the limit counts characters after cleaning, not bytes. Once DEL
    // and U+0085 are gone there remain a, b, c, a no-break space, "é", 58 x and "ồ", which is 64
    // characters. Cutting to 60 leaves the first five and 55 x. The literals are split so that a
    // hex escape does not swallow the letter after it.
    const struct {
        std::string in, name;
    } names[] = {
        {"Chrome\ton\nLinux\r", "ChromeonLinux"},
        {eighty, std::string(60, 'n')},
        // C1 controls go, DEL too; "é" and "ồ" stay, each one character.
        {"a\x7f"
         "b\xc2\x85"
         "c\xc2\xa0"
         "é" +
             std::string(58, 'x') + "ồ",
         "abc\xc2\xa0"
         "é" +
             std::string(55, 'x')},
    };
    for (const auto& c : names)
        EXPECT_EQ(collect::clean_client_name(c.in), c.name) << c.in;
    // ASCII digits are kept and the first six of them count. "１2a3456789" opens with a full-width
    // one, whose first UTF-8 byte is EF. That digit and the "a" are dropped, and the first six
    // left are 234567.
    for (std::string_view code : {"12-34 56", "12345678", "１2a3456789"})
        EXPECT_EQ(collect::clean_pairing_code(code), code.starts_with("\xef") ? "234567" : "123456") << code;

    SinkRig rig;
    // The same raw name and code as a client might send. Both the event's payload and the message
    // box must carry the cleaned forms, so cleaning has to happen before either is made.
    rig.sink->show_pairing_code("My\tBrowser\n", "12-34 56");
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"collect-pairing"}));
    EXPECT_EQ(rig.payload("collect-pairing"), Road::J(R"({"client":"MyBrowser","code":"123456"})"));
    const auto boxes = rig.services().calls("message_box");
    ASSERT_EQ(boxes.size(), 1u);
    // Both sides are turned into JSON text, so a failure prints the two boxes in full.
    EXPECT_EQ(
        kesta::json::to_json(boxes[0]).value(),
        kesta::json::to_json(
            kesta::json::Object{{"kind", "info"},
                                {"title", "Tiện ích trình duyệt"},
                                {"text", "“MyBrowser” muốn kết nối với Zelvik Ateln.\n\nNhập mã này vào "
                                         "tiện ích trình duyệt:\n\n123456\n\nBỏ qua nếu bạn không bấm "
                                         "Kết nối trong tiện ích trình duyệt."}})
            .value());
    // The end of pairing adds its own event and needs no argument. The first name is still listed
    // because events() keeps the whole history.
    rig.sink->pairing_finished();
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"collect-pairing", "collect-pairing-done"}));
}

TEST(KestaSink, LockedAppAnswersAtOnceAndOnlyPairingEndAndSavedRun) {
    SinkRig rig;
    const auto folder = rig.choose_download_dir();
    // The picture and the folder choice are made before the lock goes on, so the refusals below
    // come from the lock and not from a missing file or folder.
    const fs::path file = rig.saved("a.jpg", 9);
    const auto before = rig.item_count();
    rig.lock_app(true);

    // Under the lock status() still answers with the version, but the library's name is empty and
    // no folder is named, not even the default one.
    const auto st = rig.sink->status();
    EXPECT_EQ(st.appVersion, "0.1.0");
    EXPECT_EQ(st.libraryName, "");
    EXPECT_FALSE(st.downloadDir || st.downloadDirAuto || st.downloadDirDorsk);
    EXPECT_TRUE(rig.sink->vfolders().empty());
    EXPECT_TRUE(rig.sink->tags().empty());
    rig.sink->show_pairing_code("x", "123456");
    EXPECT_EQ(rig.sink->prepare_download_dir().error(), "Zelvik Ateln is locked");
    EXPECT_EQ(rig.sink->import(file, {}).error(), "Zelvik Ateln is locked");
    // The refusals a route answers as a locked save: kind and text.
    const auto made = rig.sink->create_vfolder(std::nullopt, "n");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind, kesta::collect::SinkRefusal::Kind::Locked);
    EXPECT_EQ(made.error().text, "Zelvik Ateln is locked");
    const auto bookmark = rig.sink->add_bookmark({.sourceUrl = "https://e.test/"}, std::nullopt);
    ASSERT_FALSE(bookmark);
    EXPECT_EQ(bookmark.error().kind, kesta::collect::SinkRefusal::Kind::Locked);
    EXPECT_EQ(bookmark.error().text, "Zelvik Ateln is locked");
    // The answer has no room for a reason, so a locked application looks the same here as "no
    // match". The import that follows is what tells the caller about the lock.
    EXPECT_FALSE(rig.sink->find_duplicate(file, {}));
    const auto reveal = rig.sink->reveal(Ids{1});
    ASSERT_FALSE(reveal);
    EXPECT_EQ(reveal.error().kind, kesta::collect::SinkRefusal::Kind::Locked);
    EXPECT_EQ(reveal.error().text, "Zelvik Ateln is locked");
    // Nothing sent so far, and no service called: show_pairing_code() above was dropped in
    // silence, with neither its event nor its box.
    EXPECT_TRUE(rig.events().empty());
    EXPECT_TRUE(rig.services().calls().empty());
    EXPECT_EQ(rig.item_count(), before);

    rig.sink->pairing_finished();
    // saved() does its work despite the lock, for downloads that ended after it closed. The id is
    // passed on without being looked up: no item 1 was imported here.
    rig.sink->saved(Ids{1}, Ids{});
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"collect-pairing-done", "collect-batch"}));
    // The batch names the chosen folder even though status() hides it under the lock.
    EXPECT_EQ(rig.payload("collect-batch"),
              Road::J(R"({"added":[1],"duplicates":[],"folderId":)" + std::to_string(folder) + "}"));
}

TEST(KestaSink, WithoutAppStateEveryLibraryCallIsNotReady) {
    // No application state at all, which is a different case from the lock: the text is "app not
    // ready", and the calls that need no library still work.
    SinkRig rig(false);
    const auto st = rig.sink->status();
    EXPECT_EQ(st.appVersion, "0.1.0");
    EXPECT_FALSE(st.downloadDir || st.downloadDirAuto);
    EXPECT_TRUE(rig.sink->vfolders().empty());
    EXPECT_TRUE(rig.sink->tags().empty());
    EXPECT_EQ(rig.sink->prepare_download_dir().error(), "app not ready");
    EXPECT_EQ(rig.sink->create_vfolder(std::nullopt, "n").error().text, "app not ready");
    EXPECT_EQ(rig.sink->import(rig.xdg / "a.jpg", {}).error(), "app not ready");
    EXPECT_EQ(rig.sink->add_bookmark({.sourceUrl = "https://e.test/"}, std::nullopt).error().text,
              "app not ready");
    EXPECT_FALSE(rig.sink->find_duplicate(rig.xdg / "a.jpg", {}));
    // The rest runs, with no download folder to name.
    rig.sink->show_pairing_code("x", "1");
    // reveal() needs a window and the event road, not the library, so it succeeds here. Its
    // folderId becomes null because there is no chosen folder to look up.
    EXPECT_TRUE(rig.sink->reveal(Ids{4}));
    rig.sink->saved(Ids{}, Ids{5});
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"collect-pairing", "collect-reveal", "collect-batch",
                                                      "library-changed"}));
    EXPECT_EQ(rig.payload("collect-reveal"), Road::J(R"({"ids":[4],"folderId":null})"));
    EXPECT_EQ(rig.payload("collect-batch"), Road::J(R"({"added":[],"duplicates":[5],"folderId":null})"));
}

TEST(KestaSink, SavedAndRevealSendTheirEventsInOrder) {
    // An empty batch sends nothing. Duplicates bring a further "library-changed" after the batch:
    // find_duplicate() may have tagged or filed the match but sends no event itself, so this is
    // where the pages hear of it.
    const struct {
        Ids added, duplicates;
        std::vector<std::string> events;
    } cases[] = {
        {{}, {}, {}},
        {{3, 4}, {}, {"collect-batch"}},
        {{}, {7}, {"collect-batch", "library-changed"}},
    };
    for (const auto& c : cases) {
        // A new rig for each case, because recorded events pile up within one rig and the
        // comparison is with the whole list.
        SinkRig rig;
        const auto folder = rig.choose_download_dir();
        rig.sink->saved(c.added, c.duplicates);
        EXPECT_EQ(rig.events(), c.events);
        if (!c.events.empty()) {
            EXPECT_EQ(rig.payload("collect-batch"),
                      Road::J("{\"added\":" + kesta::app::testing::ids_json(c.added) +
                              ",\"duplicates\":" + kesta::app::testing::ids_json(c.duplicates) +
                              ",\"folderId\":" + std::to_string(folder) + "}"));
        }
    }

    SinkRig rig;
    // The window is minimised first so that reveal() has something to undo. This call is recorded
    // too and is the first entry expected in `ops`; the other three come from reveal().
    ASSERT_TRUE(rig.services().window_op("main", kesta::app::WindowOp::Minimize));
    const auto folder = rig.choose_download_dir();
    EXPECT_TRUE(rig.sink->reveal(Ids{2, 9}));
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"collect-reveal"}));
    EXPECT_EQ(rig.payload("collect-reveal"),
              Road::J(R"({"ids":[2,9],"folderId":)" + std::to_string(folder) + "}"));
    std::vector<std::string> ops;
    for (const auto& call : rig.services().calls("window_op"))
        ops.push_back(kesta::json::to_json(call).value());
    // The order matters as well as the set: unminimize, then show, then focus.
    EXPECT_EQ(ops, (std::vector<std::string>{
                       R"({"label":"main","op":"minimize"})", R"({"label":"main","op":"unminimize"})",
                       R"({"label":"main","op":"show"})", R"({"label":"main","op":"focus"})"}));
}

TEST(KestaSink, StatusNamesTheFolderAndTheDorskAlbumThatUsesIt) {
    SinkRig rig;
    // No choice yet: the default folder, before it exists.
    auto st = rig.sink->status();
    // Only the Pictures part is made canonical, since canonical() fails on a path that does not
    // exist and the two folders below it have not been made.
    const fs::path fallback = fs::canonical(rig.xdg / "Pictures") / "Zelvik" / "Tải về";
    EXPECT_EQ(st.libraryName, "Test");
    EXPECT_EQ(st.downloadDir, fallback.string());
    EXPECT_TRUE(st.downloadDirAuto);
    // Asking for the status must not create the folder it names.
    EXPECT_FALSE(fs::exists(fallback));
    EXPECT_FALSE(st.downloadDirDorsk);

    rig.choose_download_dir();
    auto& db = rig.road.library.core_lib;
    const auto inside = rig.imported("in.jpg", 10);
    // "Downloads2" begins with the whole text of "Downloads", so a plain prefix test on paths
    // would take its files for files of the download folder.
    fs::create_directories(rig.dl.string() + "2");
    auto twin = db->folders().add_folder(rig.dl.string() + "2", "dir");
    ASSERT_TRUE(twin);
    kesta::app::testing::write_jpeg(rig.dl.string() + "2/near.jpg", 11, 11);
    // Imported through the library directly, because the sink refuses files outside the download
    // folder.
    const auto near = db->scan().import_file(rig.dl.string() + "2/near.jpg").value().id;
    // Adds an album and then one photo to it. The photo finds its album as the highest id, so the
    // two inserts have to stay together and in this order.
    auto album = [&](std::string title, std::string status, std::int64_t created, std::int64_t item) {
        db.exec("INSERT INTO dorsk_albums(server_url,title,settings_json,status,created_ms) "
                "VALUES('https://d.test','" +
                title + "','{}','" + status + "'," + std::to_string(created) + ")");
        db.exec("INSERT INTO dorsk_photos(album_id,item_id,quick_hash,file_name,sort_order,updated_ms) "
                "VALUES((SELECT max(id) FROM dorsk_albums)," +
                std::to_string(item) + ",'h','f.jpg',0,0)");
    };
    // The folder's name as a prefix of another is not inside it.
    album("Beside", "published", 30, near);
    st = rig.sink->status();
    EXPECT_EQ(st.downloadDir, rig.dl.string());
    EXPECT_FALSE(st.downloadDirAuto);
    // Its time of 30 is the latest in the table so far, but its picture lies in the neighbouring
    // folder, so no album is named.
    EXPECT_FALSE(st.downloadDirDorsk);

    album("Older", "draft", 10, inside);
    album("Newer", "published", 20, inside);
    album("Gone", "deleted", 40, inside);
    st = rig.sink->status();
    // The newest album that is not deleted and has a picture inside the folder wins. "Gone" at 40
    // is deleted, "Beside" at 30 is outside, and of the two left 20 beats 10.
    EXPECT_EQ(st.downloadDirDorsk, "Newer");

    rig.volumes.set(rig.dl, ScriptedVolumes::State::Offline);
    // The new scripted state reaches the library through this refresh. A chosen folder that is
    // offline gives no folder at all: status() does not fall back to the default one.
    ASSERT_TRUE(db->folders().refresh_volume_status());
    st = rig.sink->status();
    EXPECT_FALSE(st.downloadDir || st.downloadDirAuto || st.downloadDirDorsk);
}

TEST(KestaSink, ImportChecksTheFolderThenStoresTheDetailsInOrder) {
    SinkRig rig;
    // status() would name the default folder at this point, but import() wants a folder that was
    // really chosen.
    EXPECT_EQ(rig.sink->import(rig.saved("early.jpg", 5), {}).error(),
              "no download folder selected in Zelvik Ateln");
    rig.choose_download_dir();
    const auto before = rig.item_count();
    // The second path starts with the download folder's own path but leaves it through "..", so it
    // must be resolved before it is compared.
    for (const fs::path& outside : {rig.xdg / "elsewhere.jpg", rig.dl / ".." / "up.jpg"}) {
        kesta::app::testing::write_jpeg(outside, 6, 6);
        EXPECT_EQ(rig.sink->import(outside, {}).error(), "file is outside the download folder") << outside;
    }
    EXPECT_EQ(rig.item_count(), before);
    // The path is inside the folder, so the refusal comes from a later step. The test asks for
    // some text, not for a fixed one.
    EXPECT_EQ(rig.sink->import(rig.dl / "missing.jpg", {}).error().empty(), false);
    EXPECT_TRUE(rig.events().empty());

    // The page address goes on its own line after the note, or stands alone when there is no note.
    // In the last case it equals the source address, which the item already stores, so it is not
    // written twice.
    const struct {
        std::optional<std::string> note, page;
        std::string stored;
    } notes[] = {
        {"keep", "https://page.test/p", "keep\nhttps://page.test/p"},
        {std::nullopt, "https://page.test/p", "https://page.test/p"},
        {"keep", "https://src.test/a.jpg", "keep"},
    };
    // Each import gets another side length, 20, 21 and 22, so that contents and file names differ.
    int side = 20;
    for (const auto& c : notes) {
        ImportMeta meta{.sourceUrl = "https://src.test/a.jpg", .pageUrl = c.page, .note = c.note};
        const auto id = rig.imported("n" + std::to_string(side) + ".jpg", side, meta);
        ++side;
        EXPECT_EQ(rig.road.library.text("note", id), c.stored);
    }

    const auto tagged = rig.vfolder("Picked");
    ImportMeta meta{.sourceUrl = "  https://src.test/b.jpg \n",
                    .tags = {"web", "blue"},
                    .vfolderIds = {tagged},
                    .title = "  A title ",
                    .rating = 4};
    // Earlier imports in this rig have left events behind, so what follows is compared from this
    // position on.
    const auto events_before = rig.events().size();
    const auto id = rig.imported("full.jpg", 31, meta);
    EXPECT_EQ(rig.road.library.text("url", id), "https://src.test/b.jpg");
    EXPECT_EQ(rig.road.library.text("title", id), "A title");
    // There was neither a note nor a page address, so the note stays empty.
    EXPECT_EQ(rig.road.library.text("note", id), "");
    EXPECT_EQ(rig.road.library.rating(id), 4);
    EXPECT_EQ(rig.item_tags(id), (std::vector<std::string>{"blue", "web"}));
    EXPECT_EQ(rig.sink->tags(), (std::vector<std::string>{"blue", "web"}));
    EXPECT_EQ(rig.members(tagged), Ids{id});
    auto names = rig.events();
    // The pages hear that the library changed before they are told which item was added.
    EXPECT_EQ(std::vector<std::string>(names.begin() + static_cast<long>(events_before), names.end()),
              (std::vector<std::string>{"library-changed", "collect-added"}));
    // The payload of "collect-added" is the bare item id, not an object.
    EXPECT_EQ(kesta::json::to_json(rig.road.sink->events().back().payload).value(), std::to_string(id));

    // A rating above 5 is left alone.
    const auto plain = rig.imported("high.jpg", 33, {.rating = 9});
    // The import itself succeeds and the item keeps the rating 0. The value is not clamped to 5.
    EXPECT_EQ(rig.road.library.rating(plain), 0);
}

TEST(KestaSink, ImportFailingAfterTheItemExistsAnswersTheTextAndStillTellsThePages) {
    SinkRig rig;
    rig.choose_download_dir();
    // The trigger refuses updates of the rating and nothing else. The row is inserted without
    // trouble and the import breaks at a later step, which is the state this test needs.
    rig.road.library.core_lib.exec("CREATE TRIGGER no_rating BEFORE UPDATE OF rating ON items "
                                   "BEGIN SELECT RAISE(ABORT, 'ratings refused'); END");
    const auto before = rig.item_count();
    auto r = rig.sink->import(rig.saved("r.jpg", 12), {.tags = {"kept"}, .rating = 3});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("ratings refused"), std::string::npos) << r.error();
    // The item is not rolled back when a detail fails. "library-changed" must therefore still go
    // out so that pages show it, while "collect-added" is held back because the import did not
    // succeed.
    EXPECT_EQ(rig.item_count(), before + 1);
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"library-changed"}));
}

TEST(KestaSink, FindDuplicateMatchesByAddressOrContentAndFilesTheMatch) {
    SinkRig rig;
    rig.choose_download_dir();
    const auto first = rig.imported("first.jpg", 14, {.sourceUrl = "https://src.test/x.jpg"});
    const auto folder = rig.vfolder("Seen");
    const auto events_before = rig.events().size();

    // Other content: with the page as the source only the content counts.
    const fs::path other = rig.saved("other.jpg", 15);
    EXPECT_FALSE(rig.sink->find_duplicate(
        other, {.sourceUrl = "https://src.test/x.jpg", .pageUrl = "https://src.test/x.jpg"}));
    // The bytes differ, so the match rests on the address alone. The given tags and folders are
    // added to the item found, and the unknown folder 424242 is skipped without spoiling the
    // answer.
    EXPECT_EQ(rig.sink->find_duplicate(
                  other,
                  {.sourceUrl = "https://src.test/x.jpg", .tags = {"again"}, .vfolderIds = {folder, 424242}}),
              first);
    EXPECT_EQ(rig.item_tags(first), (std::vector<std::string>{"again"}));
    EXPECT_EQ(rig.members(folder), Ids{first});

    // The same content under any address.
    const fs::path copy = rig.dl / "copy.jpg";
    // Now the address is unknown and is also the page's own, so the match can come from the bytes
    // and nothing else.
    fs::copy_file(rig.dl / "first.jpg", copy);
    EXPECT_EQ(rig.sink->find_duplicate(
                  copy, {.sourceUrl = "https://else.test/y.jpg", .pageUrl = "https://else.test/y.jpg"}),
              first);
    // None of the calls sent an event, although one of them changed tags and folders. saved()
    // sends the news later.
    EXPECT_EQ(rig.events().size(), events_before);
}

TEST(KestaSink, LockedFoldersAreUnknownUntilTheirLockIsOpen) {
    SinkRig rig;
    rig.choose_download_dir();
    const auto open = rig.vfolder("Open");
    const auto locked = rig.vfolder("Private");
    // This folder has no lock of its own. It is there to show that a locked parent hides what lies
    // below it.
    const auto child = rig.vfolder("Inner", locked);
    const auto gone = rig.vfolder("Gone");
    ASSERT_TRUE(rig.lib().vfolders().delete_vfolder(gone));
    // Imported and filed before the lock is set. "secretpose" is carried by this picture alone,
    // "shared" also by the next one, which is how the tag list shows what leaks and what does not.
    const auto hidden = rig.imported("hidden.jpg", 40, {.tags = {"secretpose", "shared"}});
    ASSERT_TRUE(rig.lib().vfolders().change_vfolder_items(locked, Ids{hidden}, true));
    rig.lock_folder(locked);

    auto listed = [&] {
        std::vector<std::string> out;
        for (const auto& f : rig.sink->vfolders())
            out.push_back(f.name);
        return out;
    };
    EXPECT_EQ(listed(), (std::vector<std::string>{"Open"}));
    // Of the four folders one can be used. The locked one, the deleted one and the locked one's
    // child are passed over without an error, so the picture is still imported.
    const auto id =
        rig.imported("into.jpg", 41, {.tags = {"shared"}, .vfolderIds = {locked, gone, child, open}});
    EXPECT_EQ(rig.members(open), Ids{id});
    // A tag only the hidden picture carries is not named.
    EXPECT_EQ(rig.sink->tags(), (std::vector<std::string>{"shared"}));
    EXPECT_EQ(rig.members(locked), Ids{hidden});
    EXPECT_TRUE(rig.members(child).empty());
    // The refusal has the same wording as for an id that does not exist, so it does not give away
    // that a locked folder is there.
    for (auto parent : {locked, child})
        EXPECT_EQ(rig.sink->create_vfolder(parent, "New").error().text,
                  "not found: vfolder " + std::to_string(parent));
    const fs::path copy = rig.dl / "copy.jpg";
    fs::copy_file(rig.dl / "hidden.jpg", copy);
    // A match would reveal that the hidden picture is in the library, so equal bytes are not
    // reported. The file then counts as new.
    EXPECT_FALSE(rig.sink->find_duplicate(copy, {}));
    EXPECT_EQ(rig.members(locked), Ids{hidden});

    // Opening the parent's lock is enough: the child appears in the list and takes items again
    // without a step of its own.
    ASSERT_TRUE(rig.lib().locks().set_vfolder_unlocked(locked, true));
    EXPECT_EQ(listed(), (std::vector<std::string>{"Open", "Private", "Inner"}));
    EXPECT_EQ(rig.sink->tags(), (std::vector<std::string>{"secretpose", "shared"}));
    const auto later = rig.imported("later.jpg", 42, {.vfolderIds = {locked, child}});
    EXPECT_EQ(rig.members(locked), (Ids{hidden, later}));
    EXPECT_EQ(rig.members(child), Ids{later});
    auto made = rig.sink->create_vfolder(locked, " New ");
    ASSERT_TRUE(made) << made.error().text;
    EXPECT_EQ(made->parentId, locked);
    EXPECT_EQ(made->name, "New");
    // The same file that had no match above finds the hidden picture now, so the answer depends on
    // the lock at the time of the call.
    EXPECT_EQ(rig.sink->find_duplicate(copy, {}), hidden);
}

TEST(KestaSink, CreateVFolderAddsAtTheEndAndPassesLibraryErrorsOn) {
    SinkRig rig;
    const auto top = rig.vfolder("Top");
    rig.vfolder("First", top);
    auto made = rig.sink->create_vfolder(top, "Second");
    ASSERT_TRUE(made) << made.error().text;
    // One sibling is already there, so the new folder gets position 1.
    EXPECT_EQ(rig.road.library.core_lib.query_int("SELECT sort_order FROM vfolders WHERE id=" +
                                                  std::to_string(made->id)),
              1);
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"library-changed"}));
    // The name is trimmed first, so two spaces count as empty. This refusal and the next leave the
    // event count at one.
    EXPECT_EQ(rig.sink->create_vfolder(std::nullopt, "  ").error().text, "invalid argument: name is empty");
    EXPECT_EQ(rig.sink->create_vfolder(987, "x").error().text, "not found: vfolder 987");
    EXPECT_EQ(rig.events().size(), 1u);
}

TEST(KestaSink, BookmarksAreAddedOnceAndTheirNewFolderIsWatched) {
    SinkRig rig;
    const fs::path png = rig.xdg / "cover.png";
    // Width and height differ, so a swap of the two would show in the checks below.
    kesta::app::testing::write_png(png, kesta::app::testing::picture(12, 7, [](auto, auto) {
                                       return kesta::app::testing::Pixel{9, 8, 7, 255};
                                   }));
    const collect::CoverPicture cover{kesta::read_file_text(png).value(), "png"};
    const auto folder = rig.vfolder("Marks");

    // The spaces around the note are deliberate: unlike address and title, it is stored exactly as
    // typed.
    ImportMeta meta{.sourceUrl = "https://site.test/page",
                    .tags = {"read"},
                    .title = "A page",
                    .note = "  as typed ",
                    .rating = 3};
    auto first = rig.sink->add_bookmark(meta, cover);
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_FALSE(first->existed);
    const auto id = first->id;
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"library-changed", "collect-added"}));
    EXPECT_EQ(rig.road.library.text("note", id), "  as typed ");
    EXPECT_EQ(rig.road.library.rating(id), 3);
    EXPECT_EQ(rig.road.library.text("CAST(width AS TEXT)", id), "12");
    EXPECT_EQ(rig.road.library.text("CAST(height AS TEXT)", id), "7");
    auto marks = rig.lib().drop().bookmark_folder().value();
    ASSERT_TRUE(marks);
    // The bookmark folder lies under the data directory, in a place of its own for each library
    // key, not in the download folder. The data directory is made canonical to match the path the
    // library stores.
    EXPECT_TRUE(kesta::core::path_within(
        marks->path, (fs::canonical(rig.road.state->data_dir) / "bookmarks" / rig.road.ctx->key).string()))
        << marks->path;
    // The first bookmark created the folder, and the host's watch call started its watcher. The
    // second bookmark below reuses the folder, so the count must stay at 1.
    EXPECT_EQ(rig.watchers.starts(), 1);
    EXPECT_TRUE(rig.road.ctx->runtime.watchers.lock()->contains(marks->id));

    auto second = rig.sink->add_bookmark({.sourceUrl = "https://site.test/other"}, std::nullopt);
    ASSERT_TRUE(second) << second.error().text;
    EXPECT_EQ(rig.watchers.starts(), 1);
    // Without a cover the media facts are only marked as read.
    EXPECT_EQ(rig.road.library.text("CAST(width AS TEXT)", second->id), "<null>");

    const auto events_before = rig.events().size();
    // The leading space is trimmed before the address is compared, so this is the first bookmark
    // again. Tags and folders are added to it, while its note and rating stay as they were, and no
    // event is sent.
    auto again = rig.sink->add_bookmark({.sourceUrl = " https://site.test/page",
                                         .tags = {"more"},
                                         .vfolderIds = {folder},
                                         .note = "new",
                                         .rating = 1},
                                        std::nullopt);
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_EQ(again->id, id);
    EXPECT_TRUE(again->existed);
    EXPECT_EQ(rig.item_tags(id), (std::vector<std::string>{"more", "read"}));
    EXPECT_EQ(rig.members(folder), Ids{id});
    EXPECT_EQ(rig.road.library.rating(id), 3);
    EXPECT_EQ(rig.road.library.text("note", id), "  as typed ");
    EXPECT_EQ(rig.events().size(), events_before);
}

TEST(KestaSink, ImportsFromManyConnectionsAtOnceAllLand) {
    SinkRig rig;
    rig.choose_download_dir();
    const auto folder = rig.vfolder("Batch");
    constexpr int kThreads = 8, kEach = 4;
    std::vector<fs::path> files;
    // All 32 pictures are written before a thread starts, with sides 50 to 81, so no two are equal
    // and a duplicate found later is a real failure.
    for (int i = 0; i < kThreads * kEach; ++i)
        files.push_back(rig.saved("c" + std::to_string(i) + ".jpg", 50 + i));
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Each thread has its own run of four files: thread 2 takes indexes 8 to 11.
                const auto& file = files[static_cast<std::size_t>(t * kEach + i)];
                ImportMeta meta{.tags = {"batch"}, .vfolderIds = {folder}, .rating = 2};
                // A duplicate found counts as a failure and skips the import. The metadata has no
                // address, so a match could come from equal content alone. status() and vfolders()
                // then read while other threads write.
                if (rig.sink->find_duplicate(file, meta) || !rig.sink->import(file, meta))
                    ++failed;
                (void)rig.sink->status();
                (void)rig.sink->vfolders();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failed.load(), 0);
    // All threads file into the same folder, so a lost update would show as fewer than 32 members.
    EXPECT_EQ(rig.members(folder).size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(KestaSink, ClosedGateGivesTheNotReadyAnswers) {
    SinkRig rig;
    rig.choose_download_dir();
    // The file exists and the folder is chosen, so the closed gate is the one thing left to refuse
    // the import.
    const fs::path file = rig.saved("late.jpg", 16);
    (void)rig.road.app.threads().stop_all(kesta::app::Deadline::clock::now() + std::chrono::seconds(60));
    EXPECT_FALSE(rig.sink->status().downloadDir);
    EXPECT_TRUE(rig.sink->vfolders().empty());
    EXPECT_EQ(rig.sink->prepare_download_dir().error(), "app not ready");
    EXPECT_EQ(rig.sink->import(file, {}).error(), "app not ready");
    // Here reveal() is refused, while it succeeds without application state: the gate stands
    // before the calls that need no library as well.
    EXPECT_FALSE(rig.sink->reveal(Ids{1}));
    rig.sink->show_pairing_code("x", "123456");
    rig.sink->saved(Ids{1}, Ids{2});
    // The calls that return nothing are dropped in silence, with no event left in the queue.
    EXPECT_TRUE(rig.events().empty());
}

// A run killed in the middle of its downloads left hidden partial files in the download folder:
// the next start removes those older than a day and keeps a fresh one.
TEST(KestaSink, TheStartRemovesUnfinishedDownloadsOlderThanADay) {
    SinkRig rig;
    rig.choose_download_dir();
    // Taken once, so both ages are measured from the same moment. At 25 hours the second file is
    // just past the limit, and the third keeps the time of its writing.
    const auto now = fs::file_time_type::clock::now();
    for (const auto* name : {".a.jpg.Xy12Ab.part", ".b.mp4.Qw34Er.part", ".c.jpg.Zx56Cv.part"})
        std::ofstream(rig.dl / name) << std::string(4096, 'x');
    fs::last_write_time(rig.dl / ".a.jpg.Xy12Ab.part", now - std::chrono::hours(30));
    fs::last_write_time(rig.dl / ".b.mp4.Qw34Er.part", now - std::chrono::hours(25));
    // The clean-up is finished when the start returns, so the files can be checked at once without
    // waiting.
    auto port = collect::start_collect(*rig.feature, rig.road.state->data_dir);
    ASSERT_TRUE(port) << port.error();
    EXPECT_FALSE(fs::exists(rig.dl / ".a.jpg.Xy12Ab.part"));
    EXPECT_FALSE(fs::exists(rig.dl / ".b.mp4.Qw34Er.part"));
    EXPECT_TRUE(fs::exists(rig.dl / ".c.jpg.Zx56Cv.part"));
    (void)rig.road.app.threads().stop_all(kesta::app::Deadline::clock::now() + std::chrono::seconds(60));
}

TEST(KestaSink, TheStartSlotServesPingAndStopsAtExit) {
    SinkRig rig;
    auto port = collect::start_collect(*rig.feature, rig.road.state->data_dir);
    ASSERT_TRUE(port) << port.error();
    // Ten ports, 41620 to 41629, are acceptable. The test takes the one really used from the
    // answer, because others may be busy on the machine.
    EXPECT_GE(*port, 41620);
    EXPECT_LT(*port, 41630);
    {
        httplib::Client c("127.0.0.1", *port);
        auto r = c.Get("/api/v1/ping");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, R"({"app":"zelvik-kesta"})");
    }
    EXPECT_EQ(rig.feature->server()->handle->port(), *port);
    // Without a data directory the start is refused, even though the server from the first start
    // is still running.
    EXPECT_EQ(collect::start_collect(*rig.feature, {}).error(), "app not ready");

    (void)rig.road.app.threads().stop_all(kesta::app::Deadline::clock::now() + std::chrono::seconds(60));
    // The server's state object outlives the stop and just its handle is empty, so server() may
    // still be followed here.
    EXPECT_FALSE(rig.feature->server()->handle);
    httplib::Client c("127.0.0.1", *port);
    // Keeps the test short should the connection attempt hang and not be refused.
    c.set_connection_timeout(std::chrono::seconds(2));
    EXPECT_FALSE(c.Get("/api/v1/ping"));
}

} // namespace

// The add pipeline's four workers over the real sink and library: copies of one picture whose
// downloads end together make one item and leave one file, whether the request named one address
// four times or four addresses of equal bytes. Twenty rounds of each, every round a new picture.
TEST(KestaSink, FourWorkersSavingOnePictureAtOnceMakeOneItem) {
    SinkRig rig;
    rig.choose_download_dir();
    // The pipeline gets the sink and nothing else, which is all these downloads need.
    kesta::collect::Ctx server;
    server.sink = rig.sink;
    for (int round = 0; round < 20; ++round)
        for (const bool one_address : {true, false}) {
            SCOPED_TRACE(std::to_string(round) + (one_address ? " one address" : " equal bytes"));
            const auto before = rig.item_count();
            const std::string stem = "r" + std::to_string(round) + (one_address ? "a" : "b");
            std::vector<fs::path> copies;
            // The flag counts as 1 in the sum, so round 3 uses side 27 for one address and 26 for
            // equal bytes. Over all rounds the sides run from 20 to 59 without repeating, and no
            // picture matches one from an earlier pass.
            for (int w = 0; w < 4; ++w)
                copies.push_back(
                    rig.saved(stem + "-" + std::to_string(w) + ".jpg", 20 + 2 * round + one_address));
            // Sized in advance so that each worker writes to its own slot and no lock is needed.
            std::vector<kesta::json::Value> results(copies.size());
            // Holds the workers until all four are ready. Without it the first could finish before
            // the last starts, and the race under test would not take place.
            std::barrier start(static_cast<std::ptrdiff_t>(copies.size()));
            {
                // The threads are joined at the end of this block, so results and files are read
                // after all four are done.
                std::vector<std::jthread> workers;
                for (std::size_t w = 0; w < copies.size(); ++w)
                    workers.emplace_back([&, w] {
                        // `w` is captured by value because the loop changes it while threads
                        // start. The rest is captured by reference and outlives the block.
                        const std::string url = "https://pics.test/" + stem + ".jpg";
                        ImportMeta meta{.sourceUrl = one_address ? url : url + "?copy=" + std::to_string(w)};
                        start.arrive_and_wait();
                        results[w] = kesta::collect::import_downloaded(server, copies[w], meta);
                    });
            }
            EXPECT_EQ(rig.item_count(), before + 1);
            int duplicates = 0, kept = 0;
            for (std::size_t w = 0; w < copies.size(); ++w) {
                // Which worker wins is open. The test therefore counts: three answers with a
                // "duplicate" entry and one file left on disk.
                duplicates += results[w].find("duplicate") ? 1 : 0;
                kept += fs::exists(copies[w]) ? 1 : 0;
            }
            EXPECT_EQ(duplicates, 3);
            EXPECT_EQ(kept, 1) << "the duplicates' copies go";
        }
}

// Four addresses of one picture make one item however many other items share its byte size and
// have no content hash yet (the sink stores none at import): twenty different pictures of that
// size come first in each round.
TEST(KestaSink, CopiesOfOnePictureMakeOneItemWhateverElseHasItsSize) {
    SinkRig rig;
    rig.choose_download_dir();
    kesta::collect::Ctx server;
    server.sink = rig.sink;
    // The picture of `side` pixels with a trailer of fixed length: every variant has the same size.
    const auto variant = [&](const std::string& name, int side, int k) {
        const fs::path p = rig.saved(name, side);
        // Written after the picture's own bytes, so the contents differ while the size does not.
        // The number is padded to eight digits: 3 gives "variant 00000003" and 99 gives "variant
        // 00000099", 16 bytes each. The stream closes at the end of the statement, so the file is
        // complete when the path is returned.
        std::ofstream(p, std::ios::binary | std::ios::app) << fmt::format("variant {:08}", k);
        return p;
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int side = 24 + 2 * round;
        const std::string stem = "s" + std::to_string(round);
        for (int k = 0; k < 20; ++k) {
            // The others use the numbers 0 to 19 and the copies 99, so none of the others has the
            // copies' bytes.
            const auto other = variant(stem + "-other-" + std::to_string(k) + ".jpg", side, k);
            ASSERT_TRUE(
                rig.sink->import(other, ImportMeta{.sourceUrl = "https://pics.test/o" + std::to_string(k)}));
        }
        // Counted after the twenty others are in, so the one item expected below comes from the
        // copies.
        const auto before = rig.item_count();
        std::vector<fs::path> copies;
        for (int w = 0; w < 4; ++w)
            copies.push_back(variant(stem + "-copy-" + std::to_string(w) + ".jpg", side, 99));
        // Checks what the test rests on. If the sizes differed, the others would be no rivals to
        // the copies and the round would prove nothing.
        ASSERT_EQ(fs::file_size(copies[0]), fs::file_size(rig.dl / (stem + "-other-0.jpg")));
        std::vector<kesta::json::Value> results(copies.size());
        std::barrier start(static_cast<std::ptrdiff_t>(copies.size()));
        {
            std::vector<std::jthread> workers;
            for (std::size_t w = 0; w < copies.size(); ++w)
                workers.emplace_back([&, w] {
                    // The four addresses differ, so the workers can recognise each other's picture
                    // by its bytes and not by its source.
                    ImportMeta meta{.sourceUrl = "https://pics.test/" + stem + "?copy=" + std::to_string(w)};
                    start.arrive_and_wait();
                    results[w] = kesta::collect::import_downloaded(server, copies[w], meta);
                });
        }
        EXPECT_EQ(rig.item_count(), before + 1);
        int duplicates = 0, kept = 0;
        for (std::size_t w = 0; w < copies.size(); ++w) {
            duplicates += results[w].find("duplicate") ? 1 : 0;
            kept += fs::exists(copies[w]) ? 1 : 0;
        }
        EXPECT_EQ(duplicates, 3);
        EXPECT_EQ(kept, 1);
    }
}
