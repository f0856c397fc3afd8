// The five source folder commands through the command road, over a real library and real
// directories: answers, events, watchers and scans they start, and the failures that must start
// nothing.
#include "web-host/families.hpp"

#include "families_support.hpp"
#include "folder_road.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::error_of;
using kesta::app::testing::expect_family_registered;
using kesta::app::testing::FolderRoad;
using kesta::app::testing::int_of;
using kesta::app::testing::write_jpeg;

namespace {

std::string str_of(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m && m->as_string() ? *m->as_string() : std::string("<none>");
}

} // namespace

TEST(SourceFolder, FamilyRegistersTheFiveCommands) {
    FolderRoad road;
    CommandRouter fresh(road.app, road.pool);
    expect_family_registered(fresh, road.app,
                             {"list_folders", "add_folder", "remove_folder", "rescan_folder", "rescan_all"});
}

TEST(SourceFolder, AddFolderAnswersTheRecordThenWatchesAndScans) {
    FolderRoad road;
    auto src = road.source("Wedding");
    // The widths run 40, 41, 42 while the height stays 30, so the query on items below can tie
    // each row to its own file.
    for (int i = 0; i < 3; ++i)
        write_jpeg(src / fmt::format("img{}.jpg", i), 40 + i, 30);

    Reply r = road.add(src);
    ASSERT_TRUE(r.ok) << error_of(r);
    const std::int64_t id = int_of(r.body, "id");
    EXPECT_GT(id, 0);
    // The command stores the resolved path, so the expectation goes through canonical too; a plain
    // src would differ wherever the test directory itself sits behind a link.
    EXPECT_EQ(str_of(r.body, "path"), std::filesystem::canonical(src).string());
    EXPECT_EQ(str_of(r.body, "name"), "Wedding");
    EXPECT_EQ(str_of(r.body, "kind"), "dir");
    EXPECT_EQ(str_of(r.body, "volumeKind"), "local");
    EXPECT_EQ(*r.body.find("online"), json::Value(true));
    EXPECT_TRUE(road.watched(id));
    // The scan runs on its own threads. The watcher is checked before this join because it must be
    // in place when the reply arrives; the events and rows are read after it because they are
    // complete only then.
    road.threads.join_all();

    // library-changed from the command, then the scan: its folder, its result, its change, the
    // sizes, and thumbnails ending with done = total.
    auto names = road.names();
    // Four events have a fixed place and at least one warm-progress follows. The count is
    // asserted, not just expected, because the range begin() + 4 below needs those elements to
    // exist.
    ASSERT_GE(names.size(), 5u);
    EXPECT_EQ(
        std::vector<std::string>(names.begin(), names.begin() + 4),
        (std::vector<std::string>{"library-changed", "folders-status", "scan-done", "library-changed"}));
    // The folders-status payload is an array of folder records even when it reports a single
    // folder.
    auto status = road.payloads("folders-status").at(0);
    ASSERT_TRUE(status.as_array() && status.as_array()->size() == 1);
    EXPECT_EQ(int_of(status.as_array()->at(0), "itemCount"), 3);
    auto done = road.payloads("scan-done").at(0);
    EXPECT_EQ(int_of(done, "folderId"), id);
    EXPECT_EQ(int_of(*done.find("stats"), "added"), 3);
    EXPECT_EQ(int_of(*done.find("stats"), "filesSeen"), 3);
    // How many progress steps are sent is left open; only the last one is held to done 3 of total
    // 3.
    auto warm = road.payloads("warm-progress");
    ASSERT_FALSE(warm.empty());
    EXPECT_EQ(int_of(warm.back(), "done"), 3);
    EXPECT_EQ(int_of(warm.back(), "total"), 3);
    EXPECT_EQ(int_of(warm.back(), "folderId"), id);
    EXPECT_EQ(road.sql("select name, width, height from items order by name"),
              "img0.jpg|40|30\nimg1.jpg|41|30\nimg2.jpg|42|30");

    // The same directory again: its record, a scan, and no second watcher.
    Reply again = road.add(src);
    ASSERT_TRUE(again.ok) << error_of(again);
    EXPECT_EQ(int_of(again.body, "id"), id);
    EXPECT_EQ(int_of(again.body, "itemCount"), 3);
    road.threads.join_all();
    // Two adds of one directory give one watcher start but two scan passes, one for each call.
    EXPECT_EQ(road.watchers.starts(), 1);
    EXPECT_EQ(road.passes.load(), 2);
}

TEST(SourceFolder, AddFolderStoresTheResolvedPathOfALink) {
    FolderRoad road;
    auto real = road.source("real");
    auto link = road.dir / "link";
    std::filesystem::create_directory_symlink(real, link);
    // The command is given the link, yet the answer must carry the path of the directory behind
    // it.
    Reply r = road.add(link);
    ASSERT_TRUE(r.ok) << error_of(r);
    EXPECT_EQ(str_of(r.body, "path"), std::filesystem::canonical(real).string());
}

TEST(SourceFolder, AddFolderRefusalsStartNothing) {
    FolderRoad road;
    auto src = road.source("outer");
    ASSERT_TRUE(road.add(src).ok);
    // The first scan has to finish before the baselines are taken. Otherwise its late events would
    // be counted against the refused calls below.
    road.threads.join_all();
    const auto events_before = road.events().size();
    const int passes_before = road.passes.load();

    auto inner = road.source("outer/inner");
    auto file = road.dir / "file.jpg";
    write_jpeg(file, 4, 4);
    // A missing path cannot be resolved, so its error repeats the path as given, while the error
    // for a plain file shows the canonical path.
    const std::string missing = (road.dir / "missing").string();
    const std::string canonical_src = std::filesystem::canonical(src).string();
    // The last two cases are the two directions of overlap: outer/inner lies below the folder
    // already held and src lies above it. Both errors name the folder in the library, not the one
    // being added.
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {missing, missing + ": No such file or directory (os error 2)"},
        {file.string(), "không phải thư mục: " + std::filesystem::canonical(file).string()},
        {inner.string(), "invalid argument: overlaps a folder already in the library: " + canonical_src},
        {(road.dir / "src").string(),
         "invalid argument: overlaps a folder already in the library: " + canonical_src},
    };
    for (const auto& c : cases) {
        Reply r = road.add(c.path);
        EXPECT_EQ(error_of(r), c.error) << c.path;
    }
    // No thread is expected here, but joining gives a wrongly started scan the time to show up in
    // the counts that follow.
    road.threads.join_all();
    EXPECT_EQ(road.events().size(), events_before);
    EXPECT_EQ(road.passes.load(), passes_before);
    EXPECT_EQ(road.sql("select count(*) from folders"), "1");
    EXPECT_EQ(road.watchers.starts(), 1);
}

TEST(SourceFolder, NetworkFolderIsScannedNotWatchedAndBecomesANetworkRoot) {
    FolderRoad road(/*scripted_volumes=*/true);
    auto share = road.source("share");
    // The state is set under the canonical path and before the add, because the command settles
    // the volume kind while it answers.
    road.volumes.set(std::filesystem::canonical(share), kesta::app::testing::ScriptedVolumes::State::Network);
    Reply r = road.add(share);
    ASSERT_TRUE(r.ok) << error_of(r);
    EXPECT_EQ(str_of(r.body, "volumeKind"), "network");
    // The roots are in place before the scan starts.
    EXPECT_TRUE(road.ctx->on_net_root(std::filesystem::canonical(share) / "a.jpg"));
    EXPECT_FALSE(road.watched(int_of(r.body, "id")));
    // A start count of zero also rules out a watcher that was started and then stopped again,
    // which watched() alone would not show.
    EXPECT_EQ(road.watchers.starts(), 0);
    road.threads.join_all();
    EXPECT_EQ(road.passes.load(), 1);

    // list_folders refreshes the roots from what the library holds, whatever `lib` says.
    road.ctx->refresh_net_roots({});
    // The roots were emptied just above, so the ones checked at the end can only come from this
    // call and not from the earlier add_folder.
    Reply listed = road.call("list_folders", "lib", json::Value("not-this-library"));
    ASSERT_TRUE(listed.ok) << error_of(listed);
    ASSERT_EQ(listed.body.as_array()->size(), 1u);
    EXPECT_EQ(road.ctx->net_roots(), std::vector<std::filesystem::path>{std::filesystem::canonical(share)});
}

TEST(SourceFolder, RemoveFolderDropsTheWatcherOnlyAfterSuccess) {
    FolderRoad road;
    auto src = road.source("a");
    write_jpeg(src / "x.jpg", 8, 8);
    Reply added = road.add(src);
    ASSERT_TRUE(added.ok) << error_of(added);
    const std::int64_t id = int_of(added.body, "id");
    road.threads.join_all();
    ASSERT_TRUE(road.watched(id));

    // An unknown id: the failure, no event, the table untouched.
    auto before = road.events().size();
    EXPECT_EQ(error_of(road.call("remove_folder", "folderId", json::Value(id + 100))),
              fmt::format("not found: folder {}", id + 100));
    EXPECT_TRUE(road.watched(id));
    EXPECT_EQ(road.events().size(), before);

    // A removal the database refuses keeps the folder watched.
    {
        // The trigger is made through a second connection to the same database file. It belongs to
        // the schema, so the library's own connection meets it too, and RAISE(ABORT) fails the
        // delete with the text 'kept'.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((road.dir / "library.sqlite").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(
                      db,
                      "CREATE TRIGGER keep BEFORE DELETE ON folders BEGIN SELECT RAISE(ABORT, 'kept'); END",
                      nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    Reply refused = road.call("remove_folder", "folderId", json::Value(id));
    EXPECT_NE(error_of(refused).find("kept"), std::string::npos);
    // Were the watcher dropped before the delete, this refusal would leave a folder in the table
    // that nobody watches.
    EXPECT_TRUE(road.watched(id));
    EXPECT_EQ(road.events().size(), before);
    EXPECT_EQ(road.sql("select count(*) from folders"), "1");

    // With the trigger gone, the same call on the same id must now succeed.
    road.sql("DROP TRIGGER keep");
    Reply removed = road.call("remove_folder", "folderId", json::Value(id));
    ASSERT_TRUE(removed.ok) << error_of(removed);
    EXPECT_TRUE(removed.body.is_null());
    EXPECT_FALSE(road.watched(id));
    EXPECT_EQ(road.names().back(), "library-changed");
    // The item found by the scan goes together with its folder, so both counts are zero.
    EXPECT_EQ(road.sql("select count(*) from folders; select count(*) from items"), "0\n0");
}

TEST(SourceFolder, RescanAllStartsOneScanPerFolder) {
    FolderRoad road;
    // With no folders the command still succeeds with null and starts no pass.
    Reply none = road.call("rescan_all", json::Value(json::Object{}));
    ASSERT_TRUE(none.ok) << error_of(none);
    EXPECT_TRUE(none.body.is_null());
    road.threads.join_all();
    EXPECT_EQ(road.passes.load(), 0);

    // The folders go straight into the library, not through the add_folder command, so no scan of
    // an add is mixed into the two passes counted below.
    const auto a = kesta::app::testing::add_folder(*road.lib, road.source("a"));
    const auto b = kesta::app::testing::add_folder(*road.lib, road.source("b"));
    Reply r = road.call("rescan_all", json::Value(json::Object{}));
    ASSERT_TRUE(r.ok) << error_of(r);
    EXPECT_TRUE(r.body.is_null());
    road.threads.join_all();
    // The thread name carries the folder id. Counting by name shows one scan for each folder,
    // where a total of two could also mean the same folder twice.
    EXPECT_EQ(road.threads.count(fmt::format("scan-{}", a)), 1);
    EXPECT_EQ(road.threads.count(fmt::format("scan-{}", b)), 1);
    EXPECT_EQ(road.passes.load(), 2);
}
