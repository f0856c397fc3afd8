// The hand-off of a run's files to the library: ids for the view (with the running-destination
// check on resolved paths) and burst groups as virtual folders.
#include "ingest/handoff.hpp"
#include "ingest_support.hpp"

#include "kesta/ingest/local_time.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/core.h>
#include <string>
#include <vector>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::IngestCardRoad;

namespace {

namespace fs = std::filesystem;
namespace ing = kesta::app::ingest;
namespace ingt = kesta::app::testing;

// Checks how the files of a copy run become library item ids and virtual burst folders. Each test
// puts a RunResult or a Running entry straight into the ingest state under a card root, calls the
// command, and compares its reply with what SQL finds in the library. This root serves as the map
// key and command argument; the files themselves are written below the library's source folder. A
// finished run is read from `results`, while a run still going is read from `running`, whose first
// destination limits which paths are accepted.
constexpr const char* kHandoffRoot = "/media/u/CARD";

std::int64_t handoff_item_id(IngestCardRoad& road, const fs::path& file) {
    // An item's full path is its folder's path, a slash and its relative path. The coalesce turns
    // a missing row into 0, so "not imported" can be compared like an id.
    return road.library.core_lib.query_int(
        "SELECT coalesce((SELECT i.id FROM items i JOIN folders f ON f.id=i.folder_id WHERE f.path || '/' || "
        "i.rel_path='" +
        file.string() + "'), 0)");
}

// Call this after the command under test, since a file has no id until it is imported and would be
// listed as 0. The size is 1 while only the bracket is there, so the first id gets no comma and an
// empty list gives "[]".
std::string handoff_ids_json(IngestCardRoad& road, const std::vector<fs::path>& files) {
    std::string out = "[";
    for (const auto& f : files)
        out += (out.size() > 1 ? "," : "") + std::to_string(handoff_item_id(road, f));
    return out + "]";
}

TEST(IngestHandoff, LibraryIdsOfAFinishedRunInPathOrder) {
    IngestCardRoad road;
    const std::string args = std::string(R"({"root":")") + kHandoffRoot + R"("})";
    // With no result kept for the root the reply is an empty list, not an error as it is for the
    // burst command.
    EXPECT_EQ(road.reply_json("ingest_library_ids", args), "[]");
    const fs::path dest = road.library.source / "shoot";
    const std::vector<fs::path> files = {dest / "b" / "1.jpg", dest / "a.jpg", dest / "b.jpg"};
    for (const auto& f : files)
        ingt::write_jpeg(f, 8, 8);
    ing::RunResult result;
    result.show = "An";
    result.files.insert(files.begin(), files.end());
    road.ingest->results.lock()->emplace(kHandoffRoot, result);

    const std::string ids = road.reply_json("ingest_library_ids", args);
    // Component by component: "b/1.jpg" comes before "b.jpg".
    EXPECT_EQ(ids, handoff_ids_json(road, {dest / "a.jpg", dest / "b" / "1.jpg", dest / "b.jpg"}));
    // Asking again gives the same ids, so files already in the library are not added a second
    // time.
    EXPECT_EQ(road.reply_json("ingest_library_ids", args), ids);
    const auto names = road.event_names();
    // The first call added rows, yet no "library-changed" event may come from this command.
    EXPECT_EQ(std::find(names.begin(), names.end(), "library-changed"), names.end());
}

TEST(IngestHandoff, DuringARunOnlyRegularFilesInsideTheFirstDestinationPass) {
    IngestCardRoad road;
    const fs::path d1 = road.library.source / "d1";
    const fs::path d2 = road.library.source / "d2";
    ingt::write_jpeg(d1 / "in.jpg", 8, 8);
    ingt::write_jpeg(d1 / "sub" / "deep.jpg", 8, 8);
    ingt::write_jpeg(d2 / "second.jpg", 8, 8);
    // Outside the destination, but inside the library's source folder, so only the check keeps it out.
    ingt::write_jpeg(road.library.source / "private.jpg", 8, 8);
    // The link's own path lies inside d1 while its target does not, so a check on the unresolved
    // path would let it through.
    fs::create_symlink(road.library.source / "private.jpg", d1 / "escape.jpg");
    fs::create_symlink(d1 / "in.jpg", d1 / "alias.jpg");
    ing::Running running;
    running.root = kHandoffRoot;
    running.dests = {d1.string(), d2.string()};
    road.ingest->running.lock()->emplace(kHandoffRoot, running);

    struct Case {
        const char* what;
        fs::path path;
        bool kept;
    };
    // The case with ".." names a file that would be accepted by its plain path, which shows that
    // the ".." itself is refused even when it leads back inside.
    const Case cases[] = {
        {"a file in the first destination", d1 / "in.jpg", true},
        {"one below it", d1 / "sub" / "deep.jpg", true},
        {"the second destination", d2 / "second.jpg", false},
        {"a way out and back with ..", d1 / "sub" / ".." / "in.jpg", false},
        {"a directory", d1 / "sub", false},
        {"a missing file", d1 / "gone.jpg", false},
        {"a link pointing outside", d1 / "escape.jpg", false},
        {"another root's run", d1 / "in.jpg", false},
    };
    for (const auto& c : cases) {
        // The last case reuses a path accepted in the first one under a root with no running
        // entry, so only the root can make the difference.
        const std::string root =
            std::string(c.what) == "another root's run" ? "/media/u/OTHER" : kHandoffRoot;
        EXPECT_EQ(ing::in_running_dest(*road.ingest, root, c.path).has_value(), c.kept) << c.what;
    }
    // A link inside that resolves inside is imported as its target.
    EXPECT_EQ(ing::in_running_dest(*road.ingest, kHandoffRoot, d1 / "alias.jpg"),
              fs::canonical(d1 / "in.jpg"));

    const std::string args = std::string(R"({"root":")") + kHandoffRoot + R"(","paths":[")" +
                             (d2 / "second.jpg").string() + R"(",")" + (d1 / "escape.jpg").string() +
                             R"(",")" + (d1 / "sub" / "deep.jpg").string() + R"(",")" +
                             (d1 / "in.jpg").string() + R"("]})";
    const std::string ids = road.reply_json("ingest_library_ids", args);
    // Refused paths are left out without failing the call, and the rest keep the order of the
    // request: path order would put "in.jpg" before "sub/deep.jpg".
    EXPECT_EQ(ids, handoff_ids_json(road, {d1 / "sub" / "deep.jpg", d1 / "in.jpg"}));
    EXPECT_EQ(handoff_item_id(road, road.library.source / "private.jpg"), 0);
    EXPECT_EQ(handoff_item_id(road, d2 / "second.jpg"), 0);
}

TEST(IngestHandoff, BurstFoldersOnePerGroupUnderTheShow) {
    IngestCardRoad road;
    const std::string args = std::string(R"({"root":")") + kHandoffRoot +
                             R"(","parent":"Bursts – {show}","child":"{i} · {time} · {n} photos"})";
    EXPECT_EQ(road.reply_json("ingest_group_bursts", args), "error: Không còn kết quả lượt chép");
    // A kept result without bursts answers 0 and makes no parent folder, unlike a root with no
    // result, which is an error.
    ing::RunResult empty;
    empty.show = "An";
    road.ingest->results.lock()->emplace(kHandoffRoot, empty);
    EXPECT_EQ(road.reply_json("ingest_group_bursts", args), "0");
    EXPECT_EQ(road.library.core_lib.query_int("SELECT count(*) FROM vfolders"), 0);

    ing::RunResult result;
    result.show = "Cưới An";
    const fs::path dest = road.library.source / "shoot";
    const std::int64_t t0 = 1714550400000;
    // Groups start a minute apart and their photos a second apart: G03_2 is taken at t0 + 3 *
    // 60000 + 2 * 1000, or t0 + 182000 ms. Twelve groups take the child number from 01 into real
    // two-digit values.
    for (int g = 0; g < 12; ++g) {
        auto& group = result.bursts.emplace_back();
        for (int m = 0; m < 5; ++m) {
            const fs::path f = dest / fmt::format("G{:02}_{}.jpg", g, m);
            ingt::write_jpeg(f, 8, 8);
            group.push_back({f.string(), t0 + g * 60'000 + m * 1000});
        }
    }
    // The empty result is still stored under this root, and emplace would leave it in place.
    road.ingest->results.lock()->insert_or_assign(kHandoffRoot, result);
    EXPECT_EQ(road.reply_json("ingest_group_bursts", args), "12");

    EXPECT_EQ(road.library.core_lib.query_texts("SELECT name FROM vfolders WHERE parent_id IS NULL"),
              std::vector<std::string>{"Bursts – Cưới An"});
    const auto children = road.library.core_lib.query_texts(
        "SELECT c.name FROM vfolders c JOIN vfolders p ON p.id=c.parent_id ORDER BY c.sort_order, c.id");
    ASSERT_EQ(children.size(), 12u);
    for (int g = 0; g < 12; ++g) {
        // The expected time is that of the group's first photo, converted with local_time so that
        // the test holds in whatever time zone it runs.
        const auto t = kesta::ingest::local_time(t0 + g * 60'000);
        EXPECT_EQ(children[g],
                  fmt::format("{:02} · {:02}:{:02}:{:02} · 5 photos", g + 1, t.hour, t.minute, t.second));
    }
    EXPECT_EQ(road.library.core_lib.query_int("SELECT count(*) FROM vfolder_items"), 60);
    const auto names = road.event_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "library-changed"), names.end());
    // The result stays: a second call makes a second set.
    EXPECT_EQ(road.reply_json("ingest_group_bursts", args), "12");
    EXPECT_EQ(road.library.core_lib.query_int("SELECT count(*) FROM vfolders WHERE parent_id IS NULL"), 2);
}

TEST(IngestHandoff, ChildNamesPadTheNumberToTwoDigitsAtLeast) {
    const auto t = kesta::ingest::local_time(0);
    const std::string time = fmt::format("{:02}:{:02}:{:02}", t.hour, t.minute, t.second);
    // Each occurrence of a token is replaced. The two digits are a minimum width, so 3 becomes 03
    // and 123 is not cut; a token the template does not know, such as {x} below, stays as written.
    EXPECT_EQ(ing::burst_child_name("{i}-{i}", 3, 0, 1), "03-03");
    EXPECT_EQ(ing::burst_child_name("{i}", 123, 0, 1), "123");
    EXPECT_EQ(ing::burst_child_name("{time} {n}{x}", 1, 0, 7), time + " 7{x}");
}

} // namespace
