// copy_into_library through the command road: the storage folder added (or not) before the copy,
// the events around it, the scan of a new folder only after a finished copy, and the failures of
// the destination step, which copy nothing.
#include "drop_road.hpp"

#include "background_support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::DropRoad;
using kesta::app::testing::error_of;
using kesta::app::testing::Gate;
using kesta::app::testing::int_of;
using kesta::app::testing::obj;
using kesta::app::testing::progress_of;
using kesta::app::testing::ScriptedVolumes;
using kesta::app::testing::stepping_clock;
using kesta::app::testing::texts;
using kesta::app::testing::write_media;
namespace fs = std::filesystem;

namespace {

json::Value copy_args(const DropRoad& road, const fs::path& dest, const std::vector<fs::path>& paths) {
    return obj({{"lib", road.ctx->key}, {"dest", dest.string()}, {"paths", texts(paths)}});
}

std::size_t dir_entries(const fs::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
        ++n;
    return n;
}

} // namespace

TEST(CopyIntoLibrary, NewDestIsAddedAnnouncedCopiedThenScanned) {
    DropRoad road;
    road.gate = std::make_shared<Gate>(); // the scan waits until the command's own events are in
    const fs::path dest = road.outside("Storage");
    const fs::path card = road.outside("card");
    const fs::path a = write_media(card / "a.jpg", 100);
    const fs::path b = write_media(card / "b.mp4", 50);
    const fs::path note = card / "note.txt";
    std::ofstream(note) << "x";

    Reply r = road.call("copy_into_library", copy_args(road, dest, {a, note, b}));
    ASSERT_TRUE(r.ok) << error_of(r);
    EXPECT_EQ(json::to_json(*r.body.find("copied")).value(),
              json::to_json(texts({dest / "a.jpg", dest / "b.mp4"})).value());
    EXPECT_EQ(int_of(r.body, "bytes"), 150);
    // A file that is not media is reported and does not fail the copy.
    const json::Array* errors = r.body.find("errors")->as_array();
    ASSERT_TRUE(errors && errors->size() == 1u);
    EXPECT_TRUE(errors->front().as_string()->ends_with("note.txt: not a media file"));
    ASSERT_EQ(r.body.find("itemIds")->as_array()->size(), 2u);

    const std::string folder_id = road.sql("SELECT id FROM folders WHERE path='" + dest.string() + "'");
    EXPECT_EQ(road.sql("SELECT kind FROM folders WHERE path='" + dest.string() + "'"), "dir");
    EXPECT_TRUE(road.watched(std::stoll(folder_id)));

    // Added at once, then the copy's progress ending at done = total, then the reload.
    auto names = road.names();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.front(), "library-changed");
    EXPECT_EQ(names.back(), "library-changed");
    for (std::size_t i = 1; i + 1 < names.size(); ++i)
        EXPECT_EQ(names[i], "copy-progress") << i;
    EXPECT_EQ(progress_of(road).back(), (std::pair<std::int64_t, std::int64_t>{3, 3}));

    road.gate->open();
    road.threads.join_all();
    auto done = road.payloads("scan-done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(int_of(done[0], "folderId"), std::stoll(folder_id));
    EXPECT_TRUE(fs::exists(a) && fs::exists(b)); // originals stay
}

TEST(CopyIntoLibrary, DestCoveredByAFolderAddsNothing) {
    DropRoad road;
    const fs::path card = road.outside("card");
    const fs::path a = write_media(card / "a.jpg");

    // Inside the ordinary folder: no first event, no scan, the copy and one reload.
    const fs::path sub = road.dir_path / "2026" / "June";
    fs::create_directories(sub);
    Reply r = road.call("copy_into_library", copy_args(road, sub, {a}));
    ASSERT_TRUE(r.ok) << error_of(r);
    EXPECT_EQ(road.names(), (std::vector<std::string>{"copy-progress", "library-changed"}));
    EXPECT_TRUE(fs::exists(sub / "a.jpg"));
    road.threads.join_all();
    EXPECT_TRUE(road.threads.names().empty());

    // Inside the import folder: covered too, so nothing is added, and the copy itself refuses it.
    Reply imp = road.call("copy_into_library", copy_args(road, road.import_path, {a}));
    EXPECT_EQ(error_of(imp), "invalid argument: destination is not inside an online source folder: " +
                                 road.import_path.string());
    EXPECT_EQ(road.sql("SELECT count(*) FROM folders"), "2");
    EXPECT_EQ(road.names().size(), 2u);
}

TEST(CopyIntoLibrary, DestinationStepFailuresCopyNothing) {
    DropRoad road;
    const fs::path a = write_media(road.outside("card") / "a.jpg");
    const fs::path file = write_media(road.outside("other") / "f.jpg");
    const fs::path parent = road.dir_path.parent_path(); // holds both source folders
    const std::size_t before = dir_entries(parent);
    struct Case {
        std::string dest;
        std::string lib;
        std::string error;
    };
    const std::string missing = (road.dir / "nowhere").string();
    const Case cases[] = {
        {missing, road.ctx->key, missing + ": No such file or directory (os error 2)"},
        {file.string(), road.ctx->key, "không phải thư mục: " + file.string()},
        {parent.string(), road.ctx->key, "invalid argument: overlaps a folder already in the library: "},
        {road.dir_path.string(), "", "Kho ảnh vừa đổi, thao tác bị huỷ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dest);
        Reply r =
            road.call("copy_into_library", obj({{"lib", c.lib}, {"dest", c.dest}, {"paths", texts({a})}}));
        EXPECT_TRUE(error_of(r).starts_with(c.error)) << error_of(r);
    }
    EXPECT_EQ(dir_entries(parent), before);
    EXPECT_FALSE(fs::exists(road.dir_path / "a.jpg"));
    EXPECT_EQ(road.sql("SELECT count(*) FROM folders"), "2");
    EXPECT_EQ(road.sql("SELECT count(*) FROM items"), "0");
    EXPECT_TRUE(road.events().empty());
}

TEST(CopyIntoLibrary, AddedFolderJoinsTheNetworkRootsAndStaysWhenTheCopyFails) {
    DropRoad road(true);
    const fs::path a = write_media(road.outside("card") / "a.jpg");

    // A new folder on a network volume: a network root at once, and no watcher.
    const fs::path nas = road.outside("nas");
    road.volumes.set(nas, ScriptedVolumes::State::Network);
    Reply r = road.call("copy_into_library", copy_args(road, nas, {a}));
    ASSERT_TRUE(r.ok) << error_of(r);
    EXPECT_TRUE(road.ctx->on_net_root(nas / "a.jpg"));
    const std::int64_t nas_id =
        std::stoll(road.sql("SELECT id FROM folders WHERE path='" + nas.string() + "'"));
    EXPECT_FALSE(road.watched(nas_id));
    road.threads.join_all();
    EXPECT_EQ(road.threads.names(), (std::vector<std::string>{fmt::format("scan-{}", nas_id)}));

    // A new folder that disappears once added: announced, but the copy fails, so there is
    // neither a scan nor a second reload, and the folder stays in the library.
    const fs::path gone = road.outside("gone");
    road.seams().copy_clock = stepping_clock(1, [&](std::int64_t n) {
        if (n == 0)
            fs::remove(gone);
    });
    const std::size_t events_before = road.names().size();
    Reply failed = road.call("copy_into_library", copy_args(road, gone, {a}));
    EXPECT_EQ(error_of(failed), "io: No such file or directory (os error 2)");
    const std::string gone_id =
        road.sql("SELECT id FROM folders WHERE path='" + gone.string() + "' AND kind='dir'");
    ASSERT_FALSE(gone_id.empty());
    auto names = road.names();
    EXPECT_EQ(
        std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(events_before), names.end()),
        (std::vector<std::string>{"library-changed"}));
    road.threads.join_all();
    EXPECT_EQ(road.threads.names(),
              (std::vector<std::string>{fmt::format("scan-{}", nas_id), "watch-" + gone_id}));
}
