// The item action commands over a real library: the files that stand for items, the applications
// that open them (through a scripted desktop), the clipboard forms, item windows and re-analysis.
#include "background/window_events.hpp"
#include "commands/item_actions.hpp"
#include "iptc/feature.hpp"
#include "item_actions/item_actions.hpp"
#include "serve/headless_windows.hpp"
#include "serve/plugin_pages.hpp"

#include "kesta/app/windows.hpp"
#include "library/item_windows.hpp"

#include "family_context.hpp"
#include "library_commands_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kesta::app {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::Road;

// The desktop as a script: the applications listed for every file, the launches and shares made.
struct ScriptedDesktop {
    std::vector<platform::OpenWithApp> apps;
    // Without a value it stands for a desktop that can not tell which keys are held.
    std::optional<platform::Modifiers> held;
    // While this is empty, launches succeed.
    std::string launch_fail;
    // Taken by the callbacks that touch the lists. The tests set the script and read the lists
    // without it, between calls.
    std::mutex mu;
    std::vector<fs::path> asked;
    std::vector<std::pair<fs::path, std::vector<fs::path>>> launches;
    std::vector<std::vector<fs::path>> shares;

    std::shared_ptr<item_actions::Desktop> desktop() {
        // The callbacks hold `this`, so none of them may be called once the script is gone.
        return std::make_shared<item_actions::Desktop>(item_actions::Desktop{
            [this](const fs::path& p) {
                std::lock_guard lk(mu);
                asked.push_back(p);
                return apps;
            },
            [this](const fs::path& app, std::span<const fs::path> files) -> Result<void, std::string> {
                std::lock_guard lk(mu);
                // Returns before recording, so `launches` holds the successful ones and a test can
                // count them.
                if (!launch_fail.empty())
                    return fail(launch_fail);
                launches.emplace_back(app, std::vector<fs::path>(files.begin(), files.end()));
                return {};
            },
            [this](std::span<const fs::path> files) -> Result<void, std::string> {
                std::lock_guard lk(mu);
                shares.emplace_back(files.begin(), files.end());
                return {};
            },
            [this] { return held; }});
    }
};

// Windows that are labels, with a failure to order.
struct FakeWindows final : WindowHost {
    std::vector<WindowSpec> opened;
    std::string fail_with;
    Result<void, std::string> open_window(const WindowSpec& spec) override {
        // A refused window is not recorded, so `opened` lists just the windows that came to be.
        if (!fail_with.empty())
            return fail(fail_with);
        opened.push_back(spec);
        return {};
    }
    void float_on_all_spaces(std::string_view) override {}
    void set_window_opacity(std::string_view, double) override {}
    std::optional<std::string> focused_single_view_window() override { return std::nullopt; }
    void evaluate(std::string_view, std::string) override {}
};

// The road with its own AppState holding both picture caches, the scripted desktop and the keyword
// feature whose option the re-analysis reads.
struct ActionsRoad {
    ActionsRoad() : road(false) {
        const fs::path data = road.library.core_lib.dir.path();
        AppState::Parts parts;
        parts.data_dir = data;
        parts.current = road.ctx;
        // The two caches get separate folders, so that `entries` can count the files of one
        // without those of the other.
        parts.thumbs = std::shared_ptr<decode::ThumbCache>(decode::ThumbCache::open(data / "thumbs").value());
        parts.large = std::shared_ptr<decode::ThumbCache>(decode::ThumbCache::open(data / "large").value());
        state = std::make_shared<AppState>(std::move(parts));
        road.app.manage(state);
        // `windows`, `script` and `readers` are declared further down but have their values
        // already: member initialisers run before the constructor's body.
        road.app.manage<WindowHost>(windows);
        iptc = std::make_shared<iptc_tags::IptcFeature>(road.app, state, nullptr, nullptr);
        EXPECT_TRUE(
            register_item_action_commands(road.router, kesta::app::testing::family_context(road),
                                          ItemActionParts{iptc->option_on(), script.desktop(), readers})
                .has_value());
    }

    // A call from the window `label`; the loop's tasks run while it waits.
    Reply call_from(std::string_view label, std::string_view name, std::string_view args_json) {
        auto args = json::from_json<json::Value>(args_json);
        EXPECT_TRUE(args.has_value()) << args_json;
        // The responder refers to this promise on the stack, so the answer must come while this
        // method is still waiting.
        std::promise<Reply> answered;
        auto fut = answered.get_future();
        road.router.call(CallContext{std::string(label), std::string(label), true}, name, std::move(*args),
                         Responder([&answered](Reply r) { answered.set_value(std::move(r)); }));
        auto& loop = static_cast<QueueLoop&>(road.app.loop());
        // Each turn waits up to a millisecond for the answer and then runs the loop's queued
        // tasks. Waiting without draining would hang on a command that answers from the loop. The
        // count ends the wait after about a minute.
        for (int i = 0; i < 60000 && fut.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready;
             ++i)
            loop.drain();
        // Runs what was still queued when the answer came, so that a test sees the effects of
        // those tasks too.
        loop.drain();
        EXPECT_EQ(fut.wait_for(std::chrono::seconds(0)), std::future_status::ready) << name;
        return fut.get();
    }
    // Folds success and failure into one string, so a test can compare either with a single
    // EXPECT_EQ: the body as JSON, or "error: " and the message.
    std::string answer(std::string_view name, std::string_view args, std::string_view label = "main") {
        Reply r = call_from(label, name, args);
        if (!r.ok)
            return "error: " + error_of(r);
        return json::to_json(r.body).value();
    }
    std::string with_lib(std::string_view rest = "") const { return road.with_lib(rest); }
    // Writes no spaces, so {3,7} gives "[3,7]" and an empty list "[]". One test also compares this
    // text with an event's payload style of JSON.
    static std::string ids_json(const std::vector<std::int64_t>& ids) {
        std::string out = "[";
        for (std::size_t i = 0; i < ids.size(); ++i)
            out += (i ? "," : "") + std::to_string(ids[i]);
        return out + "]";
    }
    fs::path file_of(std::int64_t id) { return road.ctx->known(id).value().path; }
    // A NULL column reads as -1, which keeps "never set" apart from a stored 0. The column's name
    // goes into the SQL as it stands, so pass literals.
    std::int64_t column(std::string_view col, std::int64_t id) {
        return road.library.core_lib.query_int("SELECT coalesce(" + std::string(col) +
                                               ", -1) FROM items WHERE id=" + std::to_string(id));
    }
    // Cache entries for the item's file, so their removal can be seen; the file is made larger
    // than the sizes asked, since a file already small enough is handed out without an entry.
    void cache(std::int64_t id) {
        testing::write_jpeg(file_of(id), 900, 600);
        ASSERT_TRUE(state->thumbs->get(file_of(id).string(), 256, 1).has_value());
        ASSERT_TRUE(state->large->get(file_of(id).string(), 512, 1).has_value());
    }
    // Counts the .jpg files at any depth of the cache's folder; other files the cache may keep
    // there do not disturb the number.
    static std::size_t entries(const decode::ThumbCache& c) {
        std::size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(c.dir()))
            n += e.is_regular_file() && e.path().extension() == ".jpg";
        return n;
    }

    // Declared first, so it is built before and destroyed after the members made from its `app`
    // and library, such as `iptc`.
    Road road;
    ScriptedDesktop script;
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    std::shared_ptr<AppState> state;
    std::shared_ptr<iptc_tags::IptcFeature> iptc;
    // The re-analysis' readers as the commands hold them: the decoders until a test scripts them.
    std::shared_ptr<item_actions::Readers> readers =
        std::make_shared<item_actions::Readers>(*item_actions::decoders());
};

core::testing::ItemSpec named(std::string name, std::optional<std::string> title = std::nullopt) {
    core::testing::ItemSpec spec;
    spec.name = std::move(name);
    spec.title = std::move(title);
    return spec;
}

WindowSpec labelled(std::string label) {
    WindowSpec spec;
    spec.label = std::move(label);
    return spec;
}

platform::OpenWithApp app_of(std::string name, std::string path, bool is_default = false) {
    return {std::move(name), std::move(path), is_default};
}

// --- the files that stand for items ---------------------------------------------------------------

TEST(MediaPaths, MediaExtensionsOfPresentUnlockedItemsInOrder) {
    ActionsRoad r;
    auto& lib = r.road.library;
    // Upper-case extensions count like lower-case ones (CR3, FLAC), and sound and font files are
    // media too. The files marked false exist and are unlocked, so it is their names alone that
    // keep them out.
    struct Case {
        std::string name;
        bool kept;
    } cases[] = {{"IMG_0001.CR3", true},  {"a.jpeg", true},     {"song.FLAC", true}, {"face.woff2", true},
                 {"scan.pdf", false},     {"page.html", false}, {"README", false},   {".hidden", false},
                 {"bookmark.url", false}, {"x.exr", false}};
    std::vector<std::int64_t> ids;
    std::vector<fs::path> expected;
    for (const auto& c : cases) {
        ids.push_back(lib.add_item(named(c.name)));
        // Filled in the order the ids are made, which is the order the answer must keep.
        if (c.kept)
            expected.push_back(r.file_of(ids.back()));
    }
    // Three ids that must drop out for different reasons: this one has a row but no file, the next
    // is locked, and 999999 has no row.
    const auto gone = lib.add_item(named("gone.jpg"));
    fs::remove(r.file_of(gone));
    const auto locked = lib.add_item(named("private.jpg"));
    lib.lock_in_vfolder({locked});
    // Placed after the first id and not at the end, so a lookup that stopped at the first unusable
    // id would lose the kept items behind them.
    ids.insert(ids.begin() + 1, {gone, locked, 999999});

    EXPECT_EQ(item_actions::media_paths(*r.state, ids), expected);
}

TEST(MediaPaths, FirstTwoHundredIdsAreCopiedAndAllMissingIsAnError) {
    ActionsRoad r;
    // 250 ids are asked for and 200 are copied; the answer is the number copied, not the number
    // asked.
    const auto ids = r.road.library.add_items(250);
    EXPECT_EQ(r.answer("copy_files", r.with_lib("\"ids\":" + r.ids_json(ids))), "200");
    auto* rec = dynamic_cast<RecordingServices*>(&r.road.app.services());
    auto calls = rec->calls("clipboard_set_files");
    ASSERT_EQ(calls.size(), 1u);
    const auto* paths = calls[0].find("paths")->as_array();
    ASSERT_EQ(paths->size(), 200u);
    // Index 199 holds the 200th id's file, which shows that the front of the list is kept and in
    // order.
    EXPECT_EQ(*(*paths)[199].as_string(), r.file_of(ids[199]).string());

    // One id without its file and one without a row leave nothing to copy. That is an error and
    // not a count of 0, and sharing words it differently from copying.
    fs::remove(r.file_of(ids[0]));
    EXPECT_EQ(r.answer("copy_files", r.with_lib("\"ids\":[" + std::to_string(ids[0]) + ",424242]")),
              "error: Không thấy file để chép (ổ chưa gắn?)");
    EXPECT_EQ(r.answer("share_items", r.with_lib("\"ids\":[" + std::to_string(ids[0]) + "],\"x\":0,\"y\":0")),
              "error: Không thấy file để chia sẻ (ổ chưa gắn?)");
    // The key must be that of the open library: ids are numbers that another library may use for
    // other pictures.
    EXPECT_EQ(r.answer("copy_files", "{\"lib\":\"other\",\"ids\":[1]}"),
              "error: Kho ảnh vừa đổi, thao tác bị huỷ");
}

TEST(MediaPaths, ShareHandsThePresentFilesToTheDesktopOnTheLoop) {
    ActionsRoad r;
    const auto ids = r.road.library.add_items(3);
    // The middle file goes missing; the other two must still be shared, in their order.
    fs::remove(r.file_of(ids[1]));
    EXPECT_EQ(r.answer("share_items", r.with_lib("\"ids\":" + r.ids_json(ids) + ",\"x\":12.5,\"y\":700")),
              "null");
    // The share is a task of the loop, so the queue is emptied before the list is read.
    static_cast<QueueLoop&>(r.road.app.loop()).drain();
    ASSERT_EQ(r.script.shares.size(), 1u);
    EXPECT_EQ(r.script.shares[0], (std::vector<fs::path>{r.file_of(ids[0]), r.file_of(ids[2])}));
}

// --- applications -------------------------------------------------------------------------------

TEST(OrderApps, DefaultFirstThenLowerCasedNamesWithoutRepeatedPaths) {
    using V = std::vector<platform::OpenWithApp>;
    // In the second case the dropped duplicate carried the default mark, and the mark goes with
    // it: B stays first and unmarked. In the third, lower-casing only ASCII letters would put
    // "Évian" before "éclair", because the bytes of É sort before those of é; with full lower case
    // both begin with é, and c comes before v.
    struct Case {
        const char* what;
        V in, out;
    } cases[] = {
        {"default first, then by lower case",
         {app_of("photos", "/a/photos.desktop"), app_of("Preview", "/a/preview.desktop", true),
          app_of("Affinity", "/a/affinity.desktop")},
         {app_of("Preview", "/a/preview.desktop", true), app_of("Affinity", "/a/affinity.desktop"),
          app_of("photos", "/a/photos.desktop")}},
        {"a later duplicate path goes, the first stays",
         {app_of("B", "/a/b.desktop"), app_of("A", "/a/b.desktop", true)},
         {app_of("B", "/a/b.desktop")}},
        {"a prefix first; equal keys keep their order; full lower case",
         {app_of("Viewer Pro", "/1"), app_of("viewer", "/2"), app_of("VIEWER", "/3"), app_of("Évian", "/4"),
          app_of("éclair", "/5")},
         {app_of("viewer", "/2"), app_of("VIEWER", "/3"), app_of("Viewer Pro", "/1"), app_of("éclair", "/5"),
          app_of("Évian", "/4")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(item_actions::order_apps(c.in), c.out) << c.what;
}

TEST(OpenWith, ListsOrderedAppsAndLaunchesOnlyAListedOne) {
    ActionsRoad r;
    auto& lib = r.road.library;
    // Comes first in the ids below, although this command does not accept its type. It has to be
    // skipped, both for the launch and for choosing whose applications are listed.
    const auto pdf = lib.add_item(named("scan.pdf"));
    const auto a = lib.add_item(named("a.jpg"));
    const auto b = lib.add_item(named("b.png"));
    // The third entry repeats the first one's path and must vanish from the answer, while the
    // default moves to the front.
    r.script.apps = {app_of("zed", "/apps/zed.desktop"), app_of("Viewer", "/apps/viewer.desktop", true),
                     app_of("zed again", "/apps/zed.desktop")};

    EXPECT_EQ(r.answer("open_with_apps", r.with_lib("\"id\":" + std::to_string(a))),
              Road::J(R"([{"name":"Viewer","path":"/apps/viewer.desktop","isDefault":true},)"
                      R"({"name":"zed","path":"/apps/zed.desktop","isDefault":false}])"));
    EXPECT_EQ(r.answer("open_with_apps", r.with_lib("\"id\":424242")), "error: không tìm thấy ảnh");

    const std::string ids =
        "\"ids\":[" + std::to_string(pdf) + "," + std::to_string(a) + "," + std::to_string(b) + "]";
    // Written with doubled and trailing separators, it is still the listed application.
    EXPECT_EQ(r.answer("open_with_app", r.with_lib(ids + ",\"app\":\"/apps//viewer.desktop/\"")), "null");
    ASSERT_EQ(r.script.launches.size(), 1u);
    EXPECT_EQ(r.script.launches[0].first, "/apps/viewer.desktop");
    // The launch gets the two pictures without the pdf, in the order of the ids.
    EXPECT_EQ(r.script.launches[0].second, (std::vector<fs::path>{r.file_of(a), r.file_of(b)}));
    // Only the first accepted file's applications were asked.
    EXPECT_EQ(r.script.asked.back(), r.file_of(a));

    // The page sends a path, so it is checked against the list for the file; a path that is not
    // listed is never launched.
    EXPECT_EQ(
        r.answer("open_with_app", r.with_lib(ids + ",\"app\":\"/usr/share/applications/none.desktop\"")),
        "error: App này không mở được loại file đó");
    // With the pdf alone no accepted file is left. The message is about the file type, though the
    // application named is a listed one.
    EXPECT_EQ(r.answer("open_with_app",
                       r.with_lib("\"ids\":[" + std::to_string(pdf) + "],\"app\":\"/apps/zed.desktop\"")),
              "error: Không mở loại file này");
    // Neither refusal got as far as the desktop: the one launch is still the first.
    EXPECT_EQ(r.script.launches.size(), 1u);

    // A failure of the launch itself comes back with "open: " before the desktop's own message.
    r.script.launch_fail = "viewer: Failed to execute child process";
    EXPECT_EQ(r.answer("open_with_app", r.with_lib(ids + ",\"app\":\"/apps/zed.desktop\"")),
              "error: open: viewer: Failed to execute child process");
}

TEST(DropModifier, HeldKeysChooseTheMode) {
    using M = platform::Modifiers;
    // The first flag wins when the second is held too, the second alone copies, and the third
    // alone means nothing. Keys that can not be read give null, the same as no keys held.
    struct Case {
        std::optional<M> held;
        const char* reply;
    } cases[] = {
        {M{true, true, false}, R"("move")"},
        {M{true, false, false}, R"("move")"},
        {M{false, true, false}, R"("copy")"},
        {M{false, false, true}, "null"},
        {M{}, "null"},
        {std::nullopt, "null"},
    };
    ActionsRoad r;
    for (const auto& c : cases) {
        r.script.held = c.held;
        EXPECT_EQ(r.answer("drop_modifier", "{}"), c.reply);
    }
}

// --- the clipboard ------------------------------------------------------------------------------

TEST(OpenWith, CopyThumbnailAsPictureOrDataUrl) {
    ActionsRoad r;
    const auto id = r.road.library.add_item(named("a.jpg"));
    auto* rec = dynamic_cast<RecordingServices*>(&r.road.app.services());

    EXPECT_EQ(r.answer("copy_thumbnail", r.with_lib("\"id\":" + std::to_string(id))), "null");
    auto images = rec->calls("clipboard_set_image");
    ASSERT_EQ(images.size(), 1u);
    const auto bytes = *images[0].find("bytes")->as_u64();
    // Checked first, since the length compared further down would prove little for an empty
    // picture.
    EXPECT_GT(bytes, 0u);

    EXPECT_EQ(r.answer("copy_thumbnail", r.with_lib("\"id\":" + std::to_string(id) + ",\"base64\":true")),
              "null");
    auto texts = rec->calls("clipboard_set_text");
    ASSERT_EQ(texts.size(), 1u);
    const std::string text = *texts[0].find("text")->as_string();
    EXPECT_TRUE(text.starts_with("data:image/jpeg;base64,")) << text.substr(0, 40);
    // The same cached thumbnail both times.
    EXPECT_EQ(text.size(), 23 + 4 * ((bytes + 2) / 3));

    // A null `base64` is accepted as an argument; the call fails on the unknown id.
    EXPECT_EQ(r.answer("copy_thumbnail", r.with_lib("\"id\":424242,\"base64\":null")),
              "error: không tìm thấy ảnh");
}

// --- item windows --------------------------------------------------------------------------------

TEST(ItemWindows, EachOpeningGetsItsOwnLabelAndRecord) {
    ActionsRoad r;
    auto& lib = r.road.library;
    // A title of spaces counts as no title, so the window is named after the file. The other title
    // has text and is used unchanged, spaces around it included.
    const auto blank = lib.add_item(named("IMG_1.JPG", "   "));
    const auto titled = lib.add_item(named("IMG_2.jpg", "  Lễ cưới  "));

    EXPECT_EQ(r.answer("open_item_window", r.with_lib("\"id\":" + std::to_string(blank))), "null");
    // The same item again opens a second window, item-2, and does not return to the first.
    EXPECT_EQ(r.answer("open_item_window", r.with_lib("\"id\":" + std::to_string(blank))), "null");
    EXPECT_EQ(r.answer("open_item_window", r.with_lib("\"id\":" + std::to_string(titled))), "null");
    ASSERT_EQ(r.windows->opened.size(), 3u);
    const auto& spec = r.windows->opened[0];
    EXPECT_EQ(spec.label, "item-1");
    EXPECT_EQ(spec.title, "IMG_1.JPG");
    EXPECT_EQ(std::pair(spec.width, spec.height), std::pair(1100, 760));
    EXPECT_EQ(spec.min_size, std::pair(320, 240));
    EXPECT_EQ(r.windows->opened[1].label, "item-2");
    EXPECT_EQ(r.windows->opened[2].title, "  Lễ cưới  ");

    const std::string key = r.road.ctx->key;
    // The record is found by the label of the calling window, so the call needs no arguments. Name
    // and extension keep the file's capitals, and sizes the library does not know are null.
    EXPECT_EQ(r.answer("item_window_info", "{}", "item-1"),
              Road::J(R"({"id":)" + std::to_string(blank) + R"(,"lib":")" + key +
                      R"(","name":"IMG_1.JPG","ext":"JPG","width":null,"height":null})"));
    EXPECT_EQ(r.answer("item_window_info", "{}", "item-2"), r.answer("item_window_info", "{}", "item-1"));

    // Destroying the window drops its record, after which its label answers like item-99, which
    // was never opened.
    on_window_event(r.road.app, "item-1", WindowEvent{WindowEventKind::Destroyed, false});
    EXPECT_EQ(r.answer("item_window_info", "{}", "item-1"), "error: Cửa sổ không có ảnh");
    EXPECT_EQ(r.answer("item_window_info", "{}", "item-99"), "error: Cửa sổ không có ảnh");
    // The main window is turned away by the rule on which windows may call the command, hence a
    // different message.
    EXPECT_EQ(r.answer("item_window_info", "{}", "main"),
              "error: Command item_window_info not allowed by ACL");
}

TEST(ItemWindows, FailuresLeaveNoRecord) {
    ActionsRoad r;
    auto& lib = r.road.library;
    const auto id = lib.add_item();
    const auto locked = lib.add_item();
    lib.lock_in_vfolder({locked});

    // A locked item has a row and 424242 has none; both are refused, each with its own message.
    EXPECT_EQ(r.answer("open_item_window", r.with_lib("\"id\":" + std::to_string(locked))),
              "error: không tìm thấy ảnh");
    EXPECT_EQ(r.answer("open_item_window", r.with_lib("\"id\":424242")), "error: not found: item 424242");
    EXPECT_EQ(r.answer("open_item_window", "{\"lib\":\"other\",\"id\":1}"),
              "error: Kho ảnh vừa đổi, thao tác bị huỷ");
    // From here the host refuses to open a window. The refusals above used up no number, so this
    // attempt is item-1.
    r.windows->fail_with = "a window labelled item-1 exists already";
    EXPECT_EQ(r.answer("open_item_window", r.with_lib("\"id\":" + std::to_string(id))),
              "error: a window labelled item-1 exists already");
    // A record left behind by the failed opening would answer here.
    EXPECT_EQ(r.answer("item_window_info", "{}", "item-1"), "error: Cửa sổ không có ảnh");
    EXPECT_TRUE(r.windows->opened.empty());
    // The failed opening still used its number.
    EXPECT_EQ(item_windows(r.road.app)->next_label(), "item-2");
}

TEST(ItemWindows, HeadlessWindowsReportTheirClosing) {
    App app(std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>());
    use_headless_windows(app, std::make_shared<PluginPageEvents>());
    auto host = app.state<WindowHost>();
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(host->open_window(labelled("item-1")).has_value());
    // A label is unique among open windows, so opening it twice is an error and not a second
    // window.
    EXPECT_EQ(host->open_window(labelled("item-1")).error(), "a window labelled item-1 exists already");
    // Put in by hand, because no command opened this window; closing it has to remove the record.
    item_windows(app)->put("item-1", ItemWindowInfo{7, "", "", "", std::nullopt, std::nullopt});
    ASSERT_TRUE(app.services().window_op("item-1", WindowOp::Close).has_value());
    // The closing is reported through a task of the loop, so the record is still there until the
    // queue has run.
    static_cast<QueueLoop&>(app.loop()).drain();
    EXPECT_EQ(item_windows(app)->find("item-1"), std::nullopt);
    // Closing also frees the label for a new window.
    EXPECT_TRUE(host->open_window(labelled("item-1")).has_value());
}

// --- re-analysis ---------------------------------------------------------------------------------

struct CountingReaders {
    // Atomic, so the counts hold even if the readers run on a thread other than the test's.
    std::atomic<int> media{0}, meta{0};
    // Looked at on each read, not when `readers()` is called, because the lambdas hold `this`. For
    // the same reason the object must outlive every read.
    bool throws = false;
    std::shared_ptr<item_actions::Readers> readers() {
        return std::make_shared<item_actions::Readers>(
            item_actions::Readers{[this](const fs::path&) -> Result<core::MediaInfo, std::string> {
                                      ++media;
                                      if (throws)
                                          throw std::runtime_error("damaged");
                                      // A size of 40 by 30 differs from the width of 9 that the
                                      // test stores beforehand, so a new value can be told from an
                                      // old one.
                                      return core::MediaInfo{std::nullopt, std::nullopt, 40, 30};
                                  },
                                  [this](const fs::path&) -> Result<decode::Meta, decode::DecodeError> {
                                      ++meta;
                                      if (throws)
                                          throw 7; // not even a std::exception
                                      decode::Meta m;
                                      m.make = "SONY";
                                      m.model = "ILCE-7M3";
                                      m.iso = 200;
                                      return m;
                                  }});
    }
};

std::int64_t queued(testing::TestLibrary& lib) {
    // Querying a table that does not exist is an SQL error, so the table is looked up first;
    // without it nothing is queued.
    if (lib.core_lib.query_int("SELECT count(*) FROM sqlite_master WHERE name='iptc_state'") == 0)
        return 0;
    return lib.core_lib.query_int("SELECT count(*) FROM iptc_state WHERE done=0");
}

TEST(Reanalyze, LockedItemsUntouchedMissingFilesEmptiedNotCounted) {
    ActionsRoad r;
    CountingReaders readers;
    *r.readers = *readers.readers();
    auto& lib = r.road.library;
    const auto ok = lib.add_item();
    const auto locked = lib.add_item();
    const auto gone = lib.add_item();
    lib.lock_in_vfolder({locked});
    // All three items start alike, with an entry in both caches, a palette, a camera and a width
    // of 9, so differences afterwards come from the re-analysis.
    for (auto id : {ok, locked, gone}) {
        r.cache(id);
        lib.core_lib.exec("UPDATE items SET palette_json='[{\"rgb\":\"#fff\",\"ratio\":1}]', camera='Old', "
                          "width=9 WHERE id=" +
                          std::to_string(id));
    }
    // Removed only now, since filling the caches needed the file.
    fs::remove(r.file_of(gone));
    ASSERT_EQ(ActionsRoad::entries(*r.state->thumbs), 3u);

    const std::string ids =
        "[" + std::to_string(ok) + "," + std::to_string(locked) + "," + std::to_string(gone) + ",424242]";
    // Of four ids one is counted: the locked item, the missing file and the unknown id are not.
    EXPECT_EQ(r.answer("reanalyze_items", r.with_lib("\"ids\":" + ids)), "1");

    EXPECT_EQ(lib.text("palette_json", ok), "[]");
    EXPECT_EQ(r.column("width", ok), 40);
    EXPECT_EQ(lib.text("camera", ok), "Old"); // set_exif keeps a camera already there
    EXPECT_EQ(r.column("iso", ok), 200);
    EXPECT_EQ(lib.text("palette_json", locked), "[{\"rgb\":\"#fff\",\"ratio\":1}]");
    // The missing file's palette and cache entries are cleared all the same, but with nothing to
    // read its width stays 9 and it is not marked as checked.
    EXPECT_EQ(lib.text("palette_json", gone), "[]");
    EXPECT_EQ(r.column("width", gone), 9);
    EXPECT_EQ(r.column("media_checked", gone), 0);
    EXPECT_EQ(ActionsRoad::entries(*r.state->thumbs), 1u); // the locked item's
    EXPECT_EQ(ActionsRoad::entries(*r.state->large), 1u);
    // The reader ran once, so neither the locked item nor the missing file reached it.
    EXPECT_EQ(readers.media.load(), 1);

    const auto events = r.road.sink->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "detail-changed");
    // The event repeats the ids as they were asked for, including the locked and the unknown one.
    EXPECT_EQ(json::to_json(events[0].payload).value(), Road::J("{\"ids\":" + ids + "}"));
    EXPECT_EQ(events[1].name, "library-changed");
    EXPECT_EQ(queued(lib), 0); // the keyword option is off
}

TEST(Reanalyze, EmptyAndOverlongRequestsAndRequeue) {
    ActionsRoad r;
    CountingReaders readers;
    *r.readers = *readers.readers();
    // With the keyword option on, re-analysed items are queued for keywords again; the test before
    // this one has it off and finds none queued.
    ASSERT_TRUE(r.iptc->set_option(true, 0));

    // An empty request counts nothing but still sends both events.
    EXPECT_EQ(r.answer("reanalyze_items", r.with_lib("\"ids\":[]")), "0");
    EXPECT_EQ(r.road.event_names(), (std::vector<std::string>{"detail-changed", "library-changed"}));

    // 5001 real items and 999 ids without a row make 6000, of which the first 5000 are taken. All
    // of those are real, so the count is 5000 too.
    auto ids = r.road.library.add_items(5001);
    for (std::int64_t extra = 0; extra < 999; ++extra)
        ids.push_back(900000 + extra);
    EXPECT_EQ(r.answer("reanalyze_items", r.with_lib("\"ids\":" + ActionsRoad::ids_json(ids))), "5000");
    const auto events = r.road.sink->events();
    // Two events came from the empty request, so those of the long one are at index 2 and 3.
    ASSERT_EQ(events.size(), 4u);
    const auto* listed = events[2].payload.find("ids")->as_array();
    ASSERT_EQ(listed->size(), 5000u);
    EXPECT_EQ(json::to_json((*listed)[4999]).value(), std::to_string(ids[4999]));
    EXPECT_EQ(queued(r.road.library), 5000);
    // The item at index 5000 is the first past the limit. It exists, yet it was not read.
    EXPECT_EQ(r.column("media_checked", ids[5000]), 0);
}

TEST(Reanalyze, ThrowingReadersCountAsFailedReads) {
    ActionsRoad r;
    CountingReaders readers;
    // One reader throws a std::runtime_error and the other an int, so catching std::exception
    // alone would not be enough.
    readers.throws = true;
    *r.readers = *readers.readers();
    const auto id = r.road.library.add_item();
    EXPECT_EQ(r.answer("reanalyze_items", r.with_lib("\"ids\":[" + std::to_string(id) + "]")), "1");
    // A read that failed is still marked as checked, for the media data and the camera data alike.
    EXPECT_EQ(r.column("media_checked", id), 1);
    EXPECT_EQ(r.column("exif_checked", id), 1);
}

TEST(Reanalyze, RealReadersStoreTheCameraOfTheFile) {
    ActionsRoad r;
    const auto id = r.road.library.add_item(named("canon.jpg"));
    // Writes real camera tags with the exiftool program, which must be installed. The path stands
    // in single quotes for the shell.
    const std::string cmd = "exiftool -q -overwrite_original -Make=Canon '-Model=Canon EOS R5' '" +
                            r.file_of(id).string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(r.answer("reanalyze_items", r.with_lib("\"ids\":[" + std::to_string(id) + "]")), "1");
    // The columns are joined into one text. In SQL, joining with NULL gives NULL, so a camera that
    // was not stored would spoil the whole row and not just its end.
    auto row = r.road.library.core_lib.query_texts("SELECT palette_json || '|' || media_checked || '|' || "
                                                   "exif_checked || '|' || camera FROM items WHERE id=" +
                                                   std::to_string(id));
    ASSERT_EQ(row.size(), 1u);
    // The model begins with the make already, and the stored camera names "Canon" once.
    EXPECT_EQ(row[0], "[]|1|1|Canon EOS R5");
}

} // namespace
} // namespace kesta::app
