// The embedded-keyword queue of a library: which items wait, applying one file, marking and
// requeueing.
#include "core_support.hpp"
#include "iptc_support.hpp"
#include "kesta/core/iptc.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fmt/core.h>

namespace kesta::core {
namespace {

using namespace testing;
using Keywords = std::vector<std::string>;

// Drives a library's keyword queue through lib->iptc() and checks the outcome in its database.
// iptc_state holds at most one row per item: done=1 takes the item off the list, done=0 puts it
// there whatever its age, and without a row the item waits when its added time is at or after the
// given start. Items that are missing, trashed or in an offline folder stay off the list.
// iptc_apply reads a file, stores the cleaned keywords as tags and marks the item done, or on
// failure leaves tags and queue as they were.
class Iptc : public ::testing::Test {
protected:
    std::int64_t item_added_at(std::int64_t at_ms, ItemSpec spec = {}) {
        const std::int64_t id = lib.add_item(spec);
        lib.exec(fmt::format("UPDATE items SET added_at_ms={} WHERE id={}", at_ms, id));
        return id;
    }
    // Keeps the order of iptc_todo, so comparisons with the result check order as well as content.
    // A failed call is recorded as a test failure and gives an empty list.
    std::vector<std::int64_t> todo_ids(std::int64_t since, std::int64_t limit = 200) {
        auto todo = lib->iptc().iptc_todo(since, limit);
        EXPECT_TRUE(todo.has_value()) << (todo ? "" : todo.error().text());
        std::vector<std::int64_t> ids;
        for (const auto& t : todo.value_or(std::vector<IptcTodo>{}))
            ids.push_back(t.id);
        return ids;
    }
    // The done flag, or -1 without a row.
    std::int64_t done_of(std::int64_t id) {
        // The SELECT below would fail in a library where no queue operation has created the table
        // yet.
        EXPECT_TRUE(iptc::ensure_table(*lib).has_value());
        return lib.query_int(
            fmt::format("SELECT coalesce((SELECT done FROM iptc_state WHERE item_id={}), -1)", id));
    }
    // Sorted by name, so the result says nothing about the order in which the tags were added.
    Keywords tags_of(std::int64_t id) {
        return lib.query_texts(fmt::format("SELECT t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id "
                                           "WHERE it.item_id={} ORDER BY t.name",
                                           id));
    }
    std::filesystem::path file(const std::string& name, const ByteVec& bytes) {
        const auto p = lib.dir / name;
        write_bytes(p, bytes);
        return p;
    }

    TestLibrary lib;
};

TEST_F(Iptc, TableIsCreatedByEveryOperationWithItsExactStatement) {
    // Has to come before the first done_of, which would create the table itself.
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM sqlite_master WHERE name='iptc_state'"), 0);
    ASSERT_TRUE(lib->iptc().iptc_mark_done(12345).has_value()); // unknown id: nothing written
    // SQLite keeps the text of the column list as it was written, so even a change of spacing in
    // the statement fails here.
    EXPECT_EQ(
        lib.query_texts("SELECT sql FROM sqlite_master WHERE name='iptc_state'"),
        Keywords{
            "CREATE TABLE iptc_state(item_id INTEGER PRIMARY KEY REFERENCES items(id) ON DELETE CASCADE, "
            "done INTEGER NOT NULL)"});
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM iptc_state"), 0);

    // Deleting the item deletes its row.
    const auto id = lib.add_item();
    ASSERT_TRUE(lib->iptc().iptc_mark_done(id).has_value());
    EXPECT_EQ(done_of(id), 1);
    // The row goes through ON DELETE CASCADE, which SQLite carries out only while foreign keys are
    // enabled on the connection.
    lib.exec(fmt::format("DELETE FROM items WHERE id={}", id));
    EXPECT_EQ(done_of(id), -1);
}

TEST_F(Iptc, TodoFollowsTheSinceTimeAndTheQueue) {
    const std::int64_t since = 1'700'000'000'000;
    const auto before = item_added_at(since - 1);
    const auto at = item_added_at(since);
    const auto after = item_added_at(since + 5);
    const auto missing = item_added_at(since, {.missing = true});
    const auto trashed = item_added_at(since, {.trashed_at_ms = 1});
    // The start time is inclusive: the item added exactly then is listed, the one a millisecond
    // earlier is not. The missing and trashed items have a fitting time, so only their state keeps
    // them out.
    EXPECT_EQ(todo_ids(since), (std::vector<std::int64_t>{at, after}));

    auto todo = lib->iptc().iptc_todo(since, 1);
    ASSERT_TRUE(todo.has_value());
    EXPECT_EQ(*todo, (std::vector<IptcTodo>{{at, "/photos/2/img.jpg"}}));
    // SQLite takes a negative LIMIT as no limit, so a value passed straight through would list
    // both items.
    EXPECT_TRUE(todo_ids(since, -3).empty());

    // Done items stop waiting; requeued ones wait whatever their age; unknown ids write nothing.
    ASSERT_TRUE(lib->iptc().iptc_mark_done(at).has_value());
    const std::int64_t unknown = 999;
    ASSERT_TRUE(
        lib->iptc().iptc_requeue(std::vector<std::int64_t>{before, unknown, missing, trashed}).has_value());
    // The item added before the start now waits through its done=0 row. The missing and trashed
    // ones were requeued too and still stay off the list.
    EXPECT_EQ(todo_ids(since), (std::vector<std::int64_t>{before, after}));
    EXPECT_EQ(done_of(unknown), -1);
    EXPECT_EQ(done_of(before), 0);
    ASSERT_TRUE(lib->iptc().iptc_requeue(std::vector<std::int64_t>{at}).has_value());
    EXPECT_EQ(todo_ids(since), (std::vector<std::int64_t>{before, at, after}));
}

TEST_F(Iptc, OfflineFoldersAreLeftOutUntilTheyReturn) {
    const auto a = lib.add_folder("/a");
    const auto b = lib.add_folder("/b");
    const auto c = lib.add_folder("/c");
    const auto in_a = item_added_at(10, {.folder_id = a});
    const auto in_b = item_added_at(10, {.folder_id = b});
    const auto in_c = item_added_at(10, {.folder_id = c});
    lib->folders().set_folder_online(a, false);
    lib->folders().set_folder_online(c, false);
    EXPECT_EQ(todo_ids(0), (std::vector<std::int64_t>{in_b}));
    // More offline folders than SQLite takes parameters.
    for (std::int64_t id = 1000; id < 41'000; ++id)
        lib->folders().set_folder_online(id, false);
    // The loop adds 40,000 ids, 1000 to 40,999, which with folders a and c makes 40,002 offline
    // folders. The ids belong to no item here, so the answer must stay the same.
    EXPECT_EQ(todo_ids(0), (std::vector<std::int64_t>{in_b}));
    lib->folders().set_folder_online(a, true);
    lib->folders().set_folder_online(c, true);
    EXPECT_EQ(todo_ids(0), (std::vector<std::int64_t>{in_a, in_b, in_c}));
}

TEST_F(Iptc, RequeueIsAllOrNothing) {
    const auto a = item_added_at(0);
    const auto b = item_added_at(0);
    ASSERT_TRUE(lib->iptc().iptc_mark_done(a).has_value());
    ASSERT_TRUE(lib->iptc().iptc_mark_done(b).has_value());
    // Refuses only the requeueing of b; marking it done would pass. The table must exist by now,
    // which the two calls above ensure, and a TEMP trigger fires only on the connection that
    // created it.
    lib.exec(fmt::format("CREATE TEMP TRIGGER refuse_b BEFORE INSERT ON iptc_state WHEN NEW.item_id={} AND "
                         "NEW.done=0 BEGIN SELECT RAISE(ABORT, 'refused'); END",
                         b));
    // With a listed first, its change can already be made when b is refused, and has to be rolled
    // back.
    auto r = lib->iptc().iptc_requeue(std::vector<std::int64_t>{a, b});
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text().find("refused"), std::string::npos);
    EXPECT_EQ(done_of(a), 1);
    EXPECT_EQ(done_of(b), 1);
}

TEST(IptcApply, JpegApp1BeforeApp13) {
    TestLibrary lib;
    const auto id = lib.add_item();
    const auto path = lib.dir / "bride.jpg";
    write_bytes(path, bride_wedding_jpeg());

    auto kept = lib->iptc().iptc_apply(id, path);
    ASSERT_TRUE(kept.has_value()) << kept.error().text();
    // The file holds Bride, Wedding and wedding; the last repeats the second in another case and
    // is dropped.
    EXPECT_EQ(*kept, (Keywords{"Bride", "Wedding"}));
    EXPECT_EQ(lib.query_texts(fmt::format("SELECT t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id "
                                          "WHERE it.item_id={} ORDER BY t.id",
                                          id)),
              (Keywords{"Bride", "Wedding"}));
    // One event carries both tags, in file order.
    EXPECT_EQ(lib.events(),
              Keywords{std::to_string(id) + R"(|tags_added|{"tags":["Bride","Wedding"]}|local)"});
    // Read without done_of, so the table and the row must both come from iptc_apply.
    EXPECT_EQ(lib.query_int(fmt::format("SELECT done FROM iptc_state WHERE item_id={}", id)), 1);
}

TEST_F(Iptc, FilesWithoutKeywordsAreMarkedDone) {
    ByteVec png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    put(png, app1_xmp(xmp_packet({"Hidden"}))); // keywords outside the places read
    ByteVec heif{0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c'};
    put(heif, app13(resource(0x0404, iim_keyword("Hidden"))));
    const ByteVec whole = bride_wedding_jpeg();
    // Start of image, the APP1 marker, its two length bytes and one byte of payload: the segment
    // claims far more than the file holds.
    const ByteVec seven(whole.begin(), whole.begin() + 7);
    const std::vector<std::pair<std::string, std::filesystem::path>> cases = {
        {"PNG", file("a.png", png)},
        {"HEIF", file("b.heic", heif)},
        {"7 bytes", file("c.jpg", seven)},
        {"no keywords", file("d.jpg", jpeg({}))},
        {"missing file", lib.dir / "nowhere.jpg"},
        {"a directory", lib.dir.path()},
    };
    for (const auto& [what, path] : cases) {
        const auto id = lib.add_item();
        // A path that cannot be read as a file counts as having no keywords, not as an error, so
        // the item does not come back to the queue.
        auto kept = lib->iptc().iptc_apply(id, path);
        ASSERT_TRUE(kept.has_value()) << what;
        EXPECT_TRUE(kept->empty()) << what;
        EXPECT_EQ(done_of(id), 1) << what;
    }
    EXPECT_TRUE(lib.events().empty());
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM tags"), 0);
}

TEST_F(Iptc, KeywordLimitsApply) {
    std::string long_kw(300, 'x');
    ByteVec many;
    for (int i = 0; i < 250; ++i)
        put(many, iim_keyword("kw" + std::to_string(i)));
    const auto id = lib.add_item();
    auto kept = lib->iptc().iptc_apply(id, file("many.jpg", jpeg({app13(resource(0x0404, many))})));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->size(), 200u);
    EXPECT_EQ(lib.query_int(fmt::format("SELECT count(*) FROM item_tags WHERE item_id={}", id)), 200);

    const auto other = lib.add_item();
    // The 300 characters are cut to 255. The second keyword consists of spaces and controls, so
    // cleaning leaves nothing of it and no tag is made.
    kept = lib->iptc().iptc_apply(
        other,
        file("long.jpg",
             jpeg({app13(resource(0x0404, cat({iim_keyword(long_kw), iim_keyword(" \x01\x02 \t")})))})));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, Keywords{std::string(255, 'x')});
    EXPECT_EQ(tags_of(other), Keywords{std::string(255, 'x')});
}

TEST_F(Iptc, FailedTagWriteLeavesTheItemWaiting) {
    const auto id = item_added_at(5);
    const auto path = file("bride.jpg", bride_wedding_jpeg());
    lib.fail_event_inserts();
    auto r = lib->iptc().iptc_apply(id, path);
    ASSERT_FALSE(r.has_value());
    // No row at all, rather than done=0: the item still waits because its added time, 5, is past
    // the start of 0.
    EXPECT_EQ(done_of(id), -1);
    EXPECT_TRUE(tags_of(id).empty());
    EXPECT_EQ(todo_ids(0), std::vector<std::int64_t>{id});

    lib.exec("DROP TRIGGER fail_event_inserts");
    ASSERT_TRUE(lib->iptc().iptc_apply(id, path).has_value());
    EXPECT_TRUE(todo_ids(0).empty());
}

// A real JPEG keyworded by exiftool, as another program would leave it.
TEST_F(Iptc, ExiftoolKeywordsCrossCheck) {
    const auto ppm = lib.dir / "in.ppm";
    {
        std::string img = "P6\n4 4\n255\n" + std::string(4 * 4 * 3, '\x80');
        // The temporary stream closes at the end of this statement, so the picture is complete on
        // disk before cjpeg opens it.
        std::ofstream(ppm, std::ios::binary) << img;
    }
    const auto jpg = lib.dir / "exif.jpg";
    // Both programs must be installed, or the test fails rather than being skipped. The && passes
    // on a failure of cjpeg as well as of exiftool.
    const std::string cmd = fmt::format("cjpeg -outfile '{}' '{}' && exiftool -q -overwrite_original "
                                        "-Keywords=Wedding -Keywords=Bride '{}'",
                                        jpg.string(), ppm.string(), jpg.string());
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const auto id = lib.add_item();
    auto kept = lib->iptc().iptc_apply(id, jpg);
    ASSERT_TRUE(kept.has_value());
    // The order exiftool was given, while tags_of below sorts by name.
    EXPECT_EQ(*kept, (Keywords{"Wedding", "Bride"}));
    EXPECT_EQ(tags_of(id), (Keywords{"Bride", "Wedding"}));
}

} // namespace
} // namespace kesta::core
