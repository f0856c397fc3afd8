// The opening commands through the command road: which paths, links and files reach the shell
// services (recorded), the texts of every refusal, and with the real desktop services and a
// desktop of our own that launches leave no zombie behind.
#include "commands/open.hpp"
#include "desktop/desktop_services.hpp"
#include "web-host/families.hpp"

#include "families_support.hpp"
#include "family_context.hpp"
#include "launch_support.hpp"
#include "library_commands_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

using namespace kesta;
using namespace kesta::app;
using core::testing::ItemSpec;
using kesta::app::testing::expect_family_registered;
using kesta::app::testing::ids_json;
using kesta::app::testing::kNotFound;
using kesta::app::testing::Road;

namespace fs = std::filesystem;

namespace {

// These carry the "error: " prefix because they are compared with what answer() gives for a
// refusal. error_of() gives the text without the prefix, as the link test shows.
const std::string kNotOpenable = "error: Không mở loại file này";
const std::string kNoApp = "error: App chưa được cài";
const std::string kOutside = "error: Đường dẫn không thuộc kho ảnh";

// A road with only the opening commands registered on it. Without an argument the App's services
// are the recording ones, which recorded() and calls() rely on. A test that passes its own
// services must look at the launches some other way.
struct OpenRoad : Road {
    explicit OpenRoad(std::shared_ptr<ShellServices> services = nullptr)
        : Road(true, true, std::move(services)) {
        // The same context object is kept here and handed to the commands, so a seam changed after
        // registration still takes effect at the next call.
        context = kesta::app::testing::family_context(*this);
        EXPECT_TRUE(register_open_commands(router, context));
    }

    // The cast is unchecked, so this holds only for a road built without services of its own.
    RecordingServices& recorded() { return static_cast<RecordingServices&>(app.services()); }
    // The recorded calls of one operation as JSON texts.
    std::vector<std::string> calls(std::string_view op) {
        // As texts in the order recorded, one vector comparison checks the number, order and
        // arguments of the calls at once.
        std::vector<std::string> out;
        for (const auto& v : recorded().calls(op))
            out.push_back(json::to_json(v).value());
        return out;
    }
    // One shape serves two uses: the arguments sent to reveal_path, and the record expected from
    // the services for open_path and reveal.
    static std::string path_call(const fs::path& p) {
        return json::to_json(json::Value(json::Object{{"path", json::Value(p.string())}})).value();
    }

    // The file of the n-th added item ("{n}/{name}" in the source folder).
    fs::path file_of(std::int64_t id) {
        // The id must belong to an existing row, since front() of an empty result is undefined.
        // The tests therefore never ask for the file of the unknown id 987654.
        return library.source /
               library.core_lib.query_texts("SELECT rel_path FROM items WHERE id=" + std::to_string(id))
                   .front();
    }
    // An item whose folder was renamed away, as when its drive is gone.
    std::int64_t add_unreachable() {
        // The row stays in the library while its file can no longer be reached. Each item has a
        // numbered folder of its own, so the rename touches no other item, and file_of() still
        // gives the old path that the refusal quotes.
        const auto id = library.add_item({.name = "gone.jpg"});
        const fs::path file = file_of(id);
        fs::rename(file.parent_path(), file.parent_path().string() + "-moved");
        return id;
    }
    std::string id_args(std::int64_t id) { return "{\"id\":" + std::to_string(id) + "}"; }
    // Installs a finder that knows one editor. The key must match exactly, and app_id is handed
    // back as the thing to launch. Both strings are captured by value because the finder outlives
    // this call.
    void find_editors_with(std::string key, std::string app_id) {
        context->seams.find_studio_app = [key, app_id](std::string_view k) {
            return k == key ? std::optional<fs::path>(app_id) : std::nullopt;
        };
    }
    // The families' context, whose seams a test may change before its calls.
    std::shared_ptr<LibraryContext> context;
};

// The record expected for one launch: a single call with the application and all its files. The
// list keeps its order, so files passed in another order fail the comparison.
std::string launch_call(std::string_view app, const std::vector<fs::path>& files) {
    json::Array list;
    for (const auto& f : files)
        list.emplace_back(f.string());
    return json::to_json(
               json::Value(json::Object{{"app", json::Value(app)}, {"files", json::Value(std::move(list))}}))
        .value();
}

} // namespace

TEST(ItemOpening, FamilyRegistersAllFive) {
    // A plain Road, because OpenRoad's constructor already registers these commands itself.
    Road road;
    expect_family_registered(road,
                             {"reveal_path", "open_url", "open_default", "open_with", "reveal_in_finder"});
}

TEST(ItemOpening, OpenUrlPassesOnlyWebLinks) {
    OpenRoad road;
    const std::string longest = "https://x.test/" + std::string(4096 - 15, 'a');
    struct Case {
        std::string url;
        bool opens;
    } cases[] = {
        {"HTTP://x", true},
        {"http://", true},
        {"hTtPs://ví-dụ.vn/ảnh?a=1", true},
        {longest, true},
        {longest + "a", false},
        {"ftp://x.test/a", false},
        {"mailto:a@b.test", false},
        {"http://a b", false},
        {"http://a\nb", false},
        {"http://a\u00A0b", false},
        {"https:/x", false},
        {"", false},
    };
    std::vector<std::string> opened;
    for (const auto& c : cases) {
        auto args = json::Object{{"url", json::Value(c.url)}};
        auto reply = road.call_value("open_url", json::Value(args));
        EXPECT_EQ(reply.ok, c.opens) << c.url.substr(0, 40);
        if (c.opens)
            opened.push_back(json::to_json(json::Value(args)).value());
        else
            EXPECT_EQ(kesta::app::testing::error_of(reply), "Chỉ mở được link http/https")
                << c.url.substr(0, 40);
    }
    // Refused links must leave no record at all, so the whole list is compared and not only the
    // accepted entries.
    EXPECT_EQ(road.calls("open_url"), opened);
    // A missing link is the argument reader's refusal.
    EXPECT_NE(road.answer("open_url", "{}"), "null");
    EXPECT_EQ(road.calls("open_url").size(), opened.size());
}

// The kind is judged by the extension regardless of letter case, so "x.JPG" and "track.FLAC" open.
// "README" and ".jpg" are refused: a name that is only a dot and letters has no extension.
TEST(ItemOpening, OpenDefaultOpensOnlyKnownKindsOfReachableItems) {
    OpenRoad road;
    const auto jpg = road.library.add_item({.name = "x.JPG"});
    const auto locked = road.library.add_item({.name = "secret.jpg"});
    road.library.lock_in_vfolder({locked});
    const auto gone = road.add_unreachable();
    // A locked item answers the same text as an id that does not exist, so the refusal does not
    // tell that a locked item is there.
    struct Case {
        std::int64_t id;
        std::string answer;
    } cases[] = {
        {jpg, "null"},
        {road.library.add_item({.name = "doc.pdf"}), kNotOpenable},
        {road.library.add_item({.name = "notes.txt"}), kNotOpenable},
        {road.library.add_item({.name = "README"}), kNotOpenable},
        {road.library.add_item({.name = ".jpg"}), kNotOpenable},
        {road.library.add_item({.name = "track.FLAC"}), "null"},
        {road.library.add_item({.name = "face.woff2"}), "null"},
        {locked, "error: " + kNotFound},
        {987654, "error: " + kNotFound},
        {gone, fmt::format("error: Không thấy file {} (ổ chưa gắn?)", road.file_of(gone).string())},
    };
    std::vector<std::string> opened;
    for (const auto& c : cases) {
        EXPECT_EQ(road.answer("open_default", road.id_args(c.id)), c.answer) << c.id;
        if (c.answer == "null")
            opened.push_back(OpenRoad::path_call(road.file_of(c.id)));
    }
    // The services see this command as open_path with the item's file. Nothing is recorded under
    // the command's own name.
    EXPECT_EQ(road.calls("open_default").size(), 0u);
    EXPECT_EQ(road.calls("open_path"), opened);

    // `lib` is compared when given.
    EXPECT_EQ(road.answer("open_default", road.with_lib("\"id\":" + std::to_string(jpg))), "null");
    // The id is valid here and only the library differs, so the refusal comes from the comparison
    // of `lib`. The count below grows by one, for the matching call alone.
    EXPECT_EQ(road.answer("open_default", R"({"lib":"0123456789abcdef","id":)" + std::to_string(jpg) + "}"),
              "error: Kho ảnh vừa đổi, thao tác bị huỷ");
    EXPECT_EQ(road.calls("open_path").size(), opened.size() + 1);
}

TEST(ItemOpening, OpenWithLaunchesTheFoundEditorOnceWithTheKeptFiles) {
    OpenRoad road;
    // All 250 items share one name but lie in different folders, so their paths still tell them
    // apart.
    auto ids = road.library.add_items(250, {.name = "p.jpg"});
    const auto pdf = road.library.add_item({.name = "doc.pdf"});
    const auto locked = road.library.add_item({.name = "secret.jpg"});
    road.library.lock_in_vfolder({locked});

    // Without a finder, as on Linux: no editor is installed, whatever is asked.
    EXPECT_EQ(road.answer("open_with", R"({"ids":[],"app":"captureOne"})"), kNoApp);

    // From here on one editor can be found. The earlier call had no ids and was still refused,
    // which shows that the editor is looked up before the ids matter.
    road.find_editors_with("captureOne", "fake-viewer.desktop");
    // The finder compares exactly, so "captureone" being refused also shows that the command
    // passes the key on without changing its case.
    for (auto app : {"photoshop", "Photoshop", "captureone", ""})
        EXPECT_EQ(road.answer("open_with", fmt::format(R"({{"ids":{},"app":"{}"}})", ids_json(ids), app)),
                  kNoApp)
            << app;
    // With an editor found, an empty list is a success that launches nothing.
    EXPECT_EQ(road.answer("open_with", R"({"ids":[],"app":"captureOne"})"), "null");
    EXPECT_TRUE(road.calls("launch_with").empty());

    // The first 200 ids, in the order given; the PDF is left out without a word.
    std::ranges::reverse(ids);
    // The PDF goes first and uses up one of the 200 places, though it is not passed on. Of the 251
    // ids given, the first 200 are the PDF and 199 pictures, hence 199 expected files.
    std::vector<std::int64_t> given{pdf};
    given.insert(given.end(), ids.begin(), ids.end());
    std::vector<fs::path> expected;
    for (std::size_t i = 0; i < 199; ++i)
        expected.push_back(road.file_of(ids[i]));
    EXPECT_EQ(road.answer("open_with", fmt::format(R"({{"ids":{},"app":"captureOne"}})", ids_json(given))),
              "null");
    EXPECT_EQ(road.calls("launch_with"),
              std::vector<std::string>{launch_call("fake-viewer.desktop", expected)});

    // One unreachable id refuses the whole call; only files of other kinds answer that.
    const auto gone = road.add_unreachable();
    // Each refused list but the last starts with a picture that could open, so a command that
    // launched what it had gathered so far would show up in the count below.
    struct Case {
        std::vector<std::int64_t> ids;
        std::string answer;
    } cases[] = {
        {{ids[0], locked, ids[1]}, "error: " + kNotFound},
        {{ids[0], 987654}, "error: " + kNotFound},
        {{ids[0], gone}, fmt::format("error: Không thấy file {} (ổ chưa gắn?)", road.file_of(gone).string())},
        {{pdf, pdf}, kNotOpenable},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            road.answer("open_with", fmt::format(R"({{"ids":{},"app":"captureOne"}})", ids_json(c.ids))),
            c.answer)
            << ids_json(c.ids);
    EXPECT_EQ(road.calls("launch_with").size(), 1u);

    // Ids past the 200th are not looked at, so a locked one there changes nothing.
    std::vector<std::int64_t> tail(ids.begin(), ids.begin() + 200);
    tail.push_back(locked);
    EXPECT_EQ(road.answer("open_with", fmt::format(R"({{"ids":{},"app":"captureOne"}})", ids_json(tail))),
              "null");
    EXPECT_EQ(road.calls("launch_with").size(), 2u);
}

TEST(ItemOpening, RevealPathShowsOnlyPathsInsideSourceFolders) {
    OpenRoad road;
    const fs::path source = road.library.source;
    const auto id = road.library.add_item({.name = "a.jpg"});
    const fs::path inside = road.file_of(id);
    // A real folder beside the source folder, so its refusal is about where it lies and not about
    // a missing path.
    const fs::path outside = road.library.core_lib.dir / "elsewhere";
    fs::create_directories(outside);
    // This folder's path begins with the text of the source path, as "/x/src2" does with "/x/src".
    // Comparing plain text prefixes would let it through; the comparison has to go by path
    // components.
    fs::create_directories(source.string() + "2");
    // The two links cross the border in opposite directions. The one outside leads to a file
    // inside and is shown; the one inside leads outside and is refused. So the resolved target
    // decides, not the place of the link.
    fs::create_symlink(inside, outside / "link-in.jpg");
    fs::create_symlink(outside, source / "link-out");

    auto reveal = [&](const fs::path& p) { return road.answer("reveal_path", OpenRoad::path_call(p)); };
    const fs::path missing = source / "nothing.jpg";
    // `shown` is the path the services must receive, with links and dots resolved. For example
    // source/./1/../1 is shown as source/1, the folder of the first item added.
    struct Case {
        fs::path path;
        std::string answer;
        fs::path shown;
    } cases[] = {
        {source, "null", source},
        {inside, "null", inside},
        {source / "." / inside.parent_path().filename() / ".." / "1", "null", inside.parent_path()},
        {outside / "link-in.jpg", "null", inside},
        {source / "link-out", kOutside, {}},
        {outside, kOutside, {}},
        {source.string() + "2", kOutside, {}},
        {"/", kOutside, {}},
        {missing, "error: " + missing.string() + ": No such file or directory", {}},
    };
    std::vector<std::string> shown;
    for (const auto& c : cases) {
        EXPECT_EQ(reveal(c.path), c.answer) << c.path;
        // Refusals have an empty `shown` and so expect no record.
        if (!c.shown.empty())
            shown.push_back(OpenRoad::path_call(c.shown));
    }
    EXPECT_EQ(road.calls("reveal"), shown);
}

TEST(ItemOpening, RevealInFinderShowsTheItemsFile) {
    OpenRoad road;
    const auto id = road.library.add_item({.name = "b.jpg"});
    const auto locked = road.library.add_item({.name = "secret.jpg"});
    road.library.lock_in_vfolder({locked});
    const auto gone = road.add_unreachable();

    EXPECT_EQ(road.answer("reveal_in_finder", road.with_lib("\"id\":" + std::to_string(id))), "null");
    EXPECT_EQ(road.answer("reveal_in_finder", road.id_args(locked)), "error: " + kNotFound);
    EXPECT_EQ(road.answer("reveal_in_finder", road.id_args(gone)),
              fmt::format("error: Không thấy file {} (ổ chưa gắn?)", road.file_of(gone).string()));
    // The id is text instead of a number, which fails while the arguments are read. Only the
    // prefix is checked here.
    EXPECT_EQ(road.answer("reveal_in_finder", R"({"id":"1"})").starts_with("error: "), true);
    EXPECT_EQ(road.calls("reveal"), std::vector<std::string>{OpenRoad::path_call(road.file_of(id))});
}

TEST(ItemOpening, RealLaunchesLeaveNoZombie) {
    platform::testing::FakeDesktop desk; // before anything asks GIO about the desktop
    // These services really start processes and record nothing, so calls() cannot be used on this
    // road; the fake desktop reports the runs instead.
    OpenRoad road(std::make_shared<DesktopServices>());
    const auto id = road.library.add_item({.name = "x.JPG"});
    road.find_editors_with("captureOne", "fake-viewer.desktop");
    const std::string with = fmt::format(R"({{"ids":[{}],"app":"captureOne"}})", id);
    // Two launches a round make the 200 runs that are waited for below. ASSERT ends the test at
    // the first refusal instead of waiting for runs that never come.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(road.answer("open_default", road.id_args(id)), "null") << i;
        ASSERT_EQ(road.answer("open_with", with), "null") << i;
    }
    const std::string states = platform::testing::child_states();
    EXPECT_FALSE(platform::testing::has_zombie(states)) << states;
    // Both ways of opening must pass the viewer exactly one argument, the item's path.
    for (const auto& run : desk.runs(200))
        EXPECT_EQ(run, std::vector<std::string>{road.file_of(id).string()});

    // An editor whose entry is gone answers the launch helper's text.
    road.context->seams.find_studio_app = [](std::string_view) { return fs::path("gone.desktop"); };
    EXPECT_EQ(road.answer("open_with", with), "error: gone.desktop: no such application");
}

TEST(ShellHelpers, FindStudioAppFindsNothingHere) {
    // The function is called directly, without a road or a seam, and knows none of the keys, not
    // even the two that name editors.
    for (auto key : {"photoshop", "captureOne", "other"})
        EXPECT_EQ(app::find_studio_app(key), std::nullopt);
}
