// classify_drop, disk_free and import_dropped through the command road, over a real library with
// a "dir" and an "import" source folder and files written by the test.
#include "web-host/families.hpp"

#include "drop_road.hpp"
#include "families_support.hpp"

#include "log/file_log.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::DropRoad;
using kesta::app::testing::error_of;
using kesta::app::testing::expect_family_registered;
using kesta::app::testing::obj;
using kesta::app::testing::Road;
using kesta::app::testing::texts;
using kesta::app::testing::write_media;
namespace fs = std::filesystem;

namespace {

// A refusal becomes text with an "error: " prefix, so one string comparison covers both outcomes
// and a failed check prints the reason.
std::string json_of(const Reply& r) {
    return r.ok ? json::to_json(r.body).value() : "error: " + error_of(r);
}

// A file that can't be opened gives an empty string, which then fails the searches in the test
// instead of stopping it here.
std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(DropCommands, FamiliesRegisterTheirCommands) {
    DropRoad road;
    // A second router over the same App and pool, so that the registration is checked on a router
    // the road has not set up.
    CommandRouter fresh(road.app, road.pool);
    expect_family_registered(
        fresh, road.app,
        {"classify_drop", "disk_free", "import_dropped", "copy_into_library", "transfer_items"});
}

TEST(DropCommands, EmptyDropAnswersTheWholePlanAndIgnoresLib) {
    DropRoad road;
    // A `lib` of another library is not compared: classify_drop takes none.
    Reply r =
        road.call("classify_drop", obj({{"paths", json::Value(json::Array{})}, {"lib", "0000000000000000"}}));
    // The whole object is compared, so a key added to the plan or dropped from it fails here. With
    // no parent to count, the suggestion is "inplace".
    EXPECT_EQ(json_of(r),
              Road::J(R"({"newDirs":[],"knownDirs":[],"inSource":[],"newFiles":[],"newBytes":0,"ignored":0,
        "parent":null,"parentName":null,"parentMedia":0,"parentCapped":false,"volumeKind":"",
        "downloadsOrDesktop":false,"suggest":"inplace"})"));
    EXPECT_TRUE(road.events().empty());
}

TEST(DropCommands, ClassifySortsEachPathAndSuggestsByTheParentCount) {
    DropRoad road;
    // The 500th media file beside the first new one still suggests reading in place; the 501st a copy.
    for (int n : {500, 501}) {
        SCOPED_TRACE(n);
        const fs::path parent = road.outside(fmt::format("card{}", n));
        // Files 0 to n-1 make n in all, and the dropped IMG_0000.jpg is one of them, so
        // `parentMedia` is exactly n.
        for (int i = 0; i < n; ++i)
            write_media(parent / fmt::format("IMG_{:04}.jpg", i), 8);
        Reply r = road.call("classify_drop", obj({{"paths", texts({parent / "IMG_0000.jpg"})}}));
        ASSERT_TRUE(r.ok) << error_of(r);
        EXPECT_EQ(app::testing::int_of(r.body, "parentMedia"), n);
        // The limit is inclusive: 500 files still give "inplace", 501 give "copy".
        EXPECT_EQ(*r.body.find("suggest"), json::Value(n > 500 ? "copy" : "inplace"));
        EXPECT_EQ(*r.body.find("parent"), json::Value(parent.string()));
        EXPECT_EQ(*r.body.find("parentName"), json::Value(parent.filename().string()));
        EXPECT_EQ(*r.body.find("volumeKind"), json::Value("local"));
    }

    // One path per list: the text file and the missing path are only counted.
    const fs::path in_source = write_media(road.dir_path / "a.jpg");
    // A folder below a source folder, not a source itself; it has to exist on disk to be sorted as
    // a folder.
    const fs::path known_dir = road.dir_path / "sub";
    fs::create_directories(known_dir);
    const fs::path new_dir = road.outside("fresh");
    // Ten bytes here are the whole of `newBytes` below: the picture already in a source folder
    // adds nothing to it.
    const fs::path new_file = write_media(road.outside("loose") / "b.heic", 10);
    const fs::path text = road.outside("loose") / "notes.txt";
    std::ofstream(text) << "not a picture";
    // Seven paths go in: one file in a source, two known folders, one new folder, one new file,
    // and two that are ignored.
    Reply r =
        road.call("classify_drop", obj({{"paths", texts({in_source, known_dir, text, new_dir, new_file,
                                                         road.dir / "missing.jpg", road.import_path})}}));
    ASSERT_TRUE(r.ok) << error_of(r);
    auto list = [&](std::string_view key) { return json::to_json(*r.body.find(key)).value(); };
    EXPECT_EQ(list("inSource"), json::to_json(texts({in_source})).value());
    // The root of a source folder is known just as a folder inside one is, and the list keeps the
    // order of the drop.
    EXPECT_EQ(list("knownDirs"), json::to_json(texts({known_dir, road.import_path})).value());
    EXPECT_EQ(list("newDirs"), json::to_json(texts({new_dir})).value());
    EXPECT_EQ(list("newFiles"), json::to_json(texts({new_file})).value());
    EXPECT_EQ(app::testing::int_of(r.body, "newBytes"), 10);
    EXPECT_EQ(app::testing::int_of(r.body, "ignored"), 2);
}

TEST(DropCommands, DiskFreeAnswersAnIntegerOrNull) {
    DropRoad road;
    Reply here = road.call("disk_free", obj({{"path", road.dir.path().string()}}));
    ASSERT_TRUE(here.ok) << error_of(here);
    EXPECT_TRUE(here.body.as_u64() || here.body.as_i64()) << json_of(here);

    // The second path is an existing folder followed by a NUL byte. A C call would stop at the NUL
    // and report on the folder, so null shows that the path isn't silently cut short.
    for (const std::string& path :
         {(road.dir / "missing").string(), road.dir.path().string() + std::string(1, '\0')}) {
        Reply r = road.call("disk_free", obj({{"path", path}}));
        EXPECT_EQ(json_of(r), "null") << path;
    }
    // A missing key is an error of the call, unlike a path that can't be measured, which is a
    // normal null answer.
    EXPECT_EQ(
        json_of(road.call("disk_free", obj({}))),
        "error: invalid args `path` for command `disk_free`: command disk_free missing required key path");
}

TEST(DropCommands, ImportDroppedAnswersEachItemOnceAndLogsWhatItSkips) {
    DropRoad road;
    const fs::path a = write_media(road.dir_path / "a.jpg");
    const fs::path b = write_media(road.import_path / "b.png");
    // The same file twice, once through a relative part: one id, in first-import order.
    Reply twice =
        road.call("import_dropped", obj({{"paths", texts({b, a, road.dir_path / "sub" / ".." / "a.jpg"})}}));
    ASSERT_TRUE(twice.ok) << error_of(twice);
    ASSERT_TRUE(twice.body.as_array() && twice.body.as_array()->size() == 2) << json_of(twice);
    // The ids follow the order of the paths given, b before a, not the order of the names.
    EXPECT_EQ(road.sql("SELECT group_concat(name, ',') FROM (SELECT name FROM items ORDER BY id)"),
              "b.png,a.jpg");
    // The ids are looked up by name, so the check doesn't depend on which numbers the library
    // hands out.
    EXPECT_EQ(json_of(twice),
              Road::J(fmt::format("[{},{}]", road.sql("SELECT id FROM items WHERE name='b.png'"),
                                  road.sql("SELECT id FROM items WHERE name='a.jpg'"))));

    // Files outside every source folder: nothing, and one WARN line each in the day's log.
    kesta::TempDir logs;
    // A fixed clock and a zero offset settle the name of the day's log file, which is read by name
    // further down.
    auto log = std::make_shared<app::FileLog>(logs.path(), 0, [] { return std::int64_t(1'797'379'200'000); });
    // The sink is global to the process. It is set just before the call and cleared right after
    // it, so that no other line enters the count and no later test writes to this log.
    kesta::log::set_sink(app::FileLog::sink(log));
    const fs::path x = write_media(road.outside("drop") / "x.jpg");
    const fs::path y = write_media(road.outside("drop") / "y.jpg");
    Reply outside = road.call("import_dropped", obj({{"paths", texts({x, y})}}));
    kesta::log::set_sink({});
    // Files outside the sources don't fail the command: it succeeds with an empty list, and the
    // log is where the reason is found.
    EXPECT_EQ(json_of(outside), "[]");
    const std::string text = read_text(logs / "zelvik-2026-12-16.log");
    for (const fs::path& p : {x, y})
        EXPECT_NE(text.find("WARN  zelvik_kesta_lib: import_dropped " + p.string() + ": "), std::string::npos)
            << text;
    // Two newlines mean one line per skipped file and nothing else logged during the call.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;

    // Another library's key: nothing imported.
    const fs::path c = write_media(road.dir_path / "c.jpg");
    Reply stale = road.call("import_dropped", obj({{"paths", texts({c})}, {"lib", "0123456789abcdef"}}));
    EXPECT_EQ(json_of(stale), "error: Kho ảnh vừa đổi, thao tác bị huỷ");
    // The file lies in a source folder and would have been imported, so zero rows are due to the
    // library key alone.
    EXPECT_EQ(road.sql("SELECT count(*) FROM items WHERE name='c.jpg'"), "0");
    // Covers all three imports above, the successful one included: the command itself sends no
    // event.
    EXPECT_TRUE(road.events().empty());
}
