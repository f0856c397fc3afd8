/*
 * Runs the read tools on one small library and compares ids, single fields or the exact JSON text.
 * Fixture fills the database in a temporary data folder, and its kesta() gives the object that
 * library_info, list_folders, list_tags, search and get_item are called on. The rule behind much
 * of what is expected is that an item in a locked virtual folder, or in one below it, stays out of
 * counts, searches and lookups. The last test checks iso_utc alone.
 */
#include "state_support.hpp"

#include "kesta/core/fts.hpp"
#include "kesta/core/new_library.hpp"
#include "kesta/mcp/read_tools.hpp"

#include <gtest/gtest.h>

#include <climits>

namespace {

using namespace kesta;
using namespace kesta::mcp;
using namespace kesta::mcp::testing;
using json::Value;

// A small library: two source folders; a locked virtual folder (its lock marked unlocked in the
// database) with a sub-folder, and a public one; trashed, missing and companion items; case twins
// among the tags; local and client comments; a smart-folder group.
//
//   id folder name               notes
//    1 1      IMG_1.jpg          title "cô dâu", 5 stars, red, 4000x3000, in "Public", comments
//    2 1      IMG_2.arw          title "", 4 stars, in "Public"
//    3 1      IMG_3.jpg          nothing set
//    4 2      inner.jpg          in "Inner", below the locked "Private"
//    5 2      trashed.jpg        trashed
//    6 2      missing.jpg        missing
//    7 2      IMG_1.xmp          companion of 1
//    8 2      private.jpg        in "Private"
struct Fixture {
    // A Kesta from kesta() is given only the path of this folder, so the Fixture has to stay alive
    // while the Kesta is in use.
    DataDir data;

    explicit Fixture(bool locked = true) {
        auto lib = kesta::core::testing::open_new_library(data / "library.sqlite");
        EXPECT_TRUE(lib.has_value()) << lib.error().text();
        auto w = core::LibraryTesting::transaction(**lib).value();
        // Some values are there for what becomes of them later. Added times rise with the id, so
        // newest first means descending ids; 1.25 and 35.04 have more decimals than get_item
        // shows; and 1500 ms is no whole second.
        std::string sql = R"sql(
INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, '/a', 'a', 0), (2, '/b', 'b', 1);
INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, rating, label, title, width, height,
                  aperture, focal_mm, palette_json, note, url, camera)
  VALUES(1, 1, 'IMG_1.jpg', 'IMG_1.jpg', 'jpg', 100, 1500, 1000, 5, 'red', 'cô dâu', 4000, 3000,
         1.25, 35.04, '[{"rgb":[10,27,255],"ratio":0.5}]', 'n', 'https://x.example/1', 'Cam');
INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, rating, title)
  VALUES(2, 1, 'IMG_2.arw', 'IMG_2.arw', 'arw', 200, 0, 2000, 4, '');
INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms)
  VALUES(3, 1, 'IMG_3.jpg', 'IMG_3.jpg', 'jpg', 300, 0, 3000),
        (4, 2, 'inner.jpg', 'inner.jpg', 'jpg', 1, 0, 4000),
        (5, 2, 'trashed.jpg', 'trashed.jpg', 'jpg', 1, 0, 5000),
        (6, 2, 'missing.jpg', 'missing.jpg', 'jpg', 1, 0, 6000),
        (7, 2, 'IMG_1.xmp', 'IMG_1.xmp', 'xmp', 1, 0, 7000),
        (8, 2, 'private.jpg', 'private.jpg', 'jpg', 1, 0, 8000);
UPDATE items SET trashed_at_ms = 1 WHERE id = 5;
UPDATE items SET missing = 1 WHERE id = 6;
UPDATE items SET companion_of = 1 WHERE id = 7;
INSERT INTO vfolders(id, parent_id, name, sort_order, description, created_ms)
  VALUES(10, NULL, 'Private', 0, 'secret things', 0), (11, 10, 'Inner', 0, '', 0), (12, NULL, 'Public', 1, 'd', 0);
INSERT INTO vfolder_items(vfolder_id, item_id) VALUES(11, 4), (10, 8), (12, 1), (12, 2);
INSERT INTO tags(id, name) VALUES(1, 'áo'), (2, 'Áo'), (3, 'cưới'), (4, 'secret'), (5, 'gone');
INSERT INTO item_tags(item_id, tag_id) VALUES(2, 1), (1, 2), (1, 3), (2, 3), (3, 3), (4, 4), (8, 4), (5, 5);
INSERT INTO comments(item_id, text, x, y, w, h, created_ms, source)
  VALUES(1, 'local', 0.1, 0.2, 0.3, 0.4, 10, 'local'), (1, 'client', NULL, NULL, NULL, NULL, 20, 'dorsk'),
        (1, 'half', 0.5, NULL, NULL, NULL, 30, 'local');
INSERT INTO smart_folders(id, parent_id, name, is_group, rules_json, sort_order, created_ms)
  VALUES(20, NULL, 'Group', 1, NULL, 0, 0), (21, 20, 'Inside', 0, NULL, 0, 0);
)sql";
        // The row says unlocked = 1, yet the folder is expected to stay closed: that flag does not
        // open it to the tools. Without the row nothing in the library is locked.
        if (locked)
            sql += "INSERT INTO vfolder_locks(vfolder_id, hash, unlocked) VALUES(10, 'h', 1);";
        EXPECT_TRUE(w->execute_batch(sql)) << "fixture";
        // The rows went in as raw SQL, so the full-text index is rebuilt from them in the same
        // transaction, ready for the word searches.
        EXPECT_TRUE(core::rebuild_fts(*w));
        EXPECT_TRUE(w.commit());
    }

    std::shared_ptr<const Kesta> kesta(bool comments = false) const {
        KestaOptions o;
        o.data_dir = data.path();
        o.allow_client_comments = comments;
        return std::make_shared<const Kesta>(std::move(o));
    }
};

// Gives results and errors one text form, so either can be compared with a string and an
// unexpected error shows its message in the test output.
std::string text(const Result<Value, ToolError>& r) {
    return r ? json::write_value(*r) : "error: " + r.error().message();
}

std::vector<std::int64_t> ids(const Result<Value, ToolError>& r) {
    std::vector<std::int64_t> out;
    // An error gives the same empty list as a search without hits, so a test that expects no rows
    // has to check the result itself first.
    if (!r)
        return out;
    for (const Value& row : *r->find("items")->as_array())
        out.push_back(static_cast<std::int64_t>(*row.find("id")->as_u64()));
    return out;
}

TEST(McpReadTools, LockedFoldersHideTheirItemsFromEveryCount) {
    Fixture f;
    auto k = f.kesta();
    // Of the eight items, 5 is trashed, 6 is missing, 7 is a companion, and 4 and 8 are behind the
    // lock. That leaves 1, 2 and 3.
    EXPECT_EQ(text(library_info(*k)),
              R"({"clientCommentsAllowed":false,"editsNeedConfirmationInApp":false,)"
              R"("imagesAllowed":false,"items":3,"library":"Zelvik","otherLibraries":[],)"
              R"("readOnly":true})");
    // Inner has no lock row of its own but is locked through its parent. A locked folder shows its
    // name without count or description. Source folder 2 has 0 items because each of its five is
    // hidden, trashed, missing or a companion. The group 20 is not listed, only the smart folder
    // inside it, and that one carries no count here.
    EXPECT_EQ(
        text(list_folders(*k)),
        R"({"smartFolders":[{"id":21,"name":"Inside"}],)"
        R"("sourceFolders":[{"id":1,"items":3,"name":"a","path":"/a"},{"id":2,"items":0,"name":"b","path":"/b"}],)"
        R"("virtualFolders":[{"id":10,"locked":true,"name":"Private","parentId":null},)"
        R"({"description":"d","id":12,"items":2,"name":"Public","parentId":null},)"
        R"({"id":11,"locked":true,"name":"Inner","parentId":10}]})");
    // "secret" is only on the hidden items 4 and 8 and "gone" only on the trashed item 5, so
    // neither tag is listed nor part of total. The case twins stay two tags with a count each.
    EXPECT_EQ(
        text(list_tags(*k, std::nullopt)),
        R"({"tags":[{"items":3,"tag":"cưới"},{"items":1,"tag":"Áo"},{"items":1,"tag":"áo"}],"total":3})");
}

TEST(McpReadTools, WithoutLocksEverythingLiveCounts) {
    Fixture f(false);
    auto k = f.kesta();
    auto info = library_info(*k);
    // Items 4 and 8 now join 1, 2 and 3.
    EXPECT_EQ(*info->find("items"), Value(5));
    auto folders = list_folders(*k);
    ASSERT_TRUE(folders) << folders.error().message();
    EXPECT_EQ(*(*folders->find("sourceFolders")->as_array())[1].find("items"), Value(2));
    // With no lock the smart folder has a count; in the locked listing the key is left out
    // altogether.
    EXPECT_NE((*folders->find("smartFolders")->as_array())[0].find("items"), nullptr);
    // The count takes in sub-folders: only item 8 is directly in Private, and item 4 comes from
    // Inner.
    EXPECT_EQ(json::write_value((*folders->find("virtualFolders")->as_array())[0]),
              R"({"description":"secret things","id":10,"items":2,"name":"Private","parentId":null})");
    auto tags = list_tags(*k, std::nullopt);
    EXPECT_EQ(*tags->find("total"), Value(4)); // "secret" now counts; "gone" (trashed only) never
}

TEST(McpReadTools, TagLimitsAreHeldToOneToAThousand) {
    Fixture f;
    auto k = f.kesta();
    // Limits below 1 act as 1. The total does not follow the limit: it stays 3 even when a single
    // tag is returned.
    const std::pair<std::optional<std::int64_t>, std::size_t> cases[] = {
        {std::nullopt, 3}, {0, 1}, {-5, 1}, {1, 1}, {2, 2}, {5000, 3}};
    for (auto [limit, n] : cases) {
        auto r = list_tags(*k, limit);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->find("tags")->as_array()->size(), n) << limit.value_or(-999);
        EXPECT_EQ(*r->find("total"), Value(3));
    }
}

TEST(McpReadTools, AnEmptyDataFolderHasNoDatabaseYet) {
    DataDir empty;
    KestaOptions o;
    o.data_dir = empty.path();
    Kesta k(std::move(o));
    EXPECT_EQ(text(library_info(k)), "error: library \"Zelvik\" has no database yet: open Zelvik Ateln once");
    // Compared with the other tool's answer and not with a literal, so the two must fail in the
    // same words.
    EXPECT_EQ(text(search(k, SearchArgs{})), text(library_info(k)));
}

TEST(McpSearch, ArgumentsBecomeTheQuery) {
    Fixture f;
    auto k = f.kesta();
    // Changes only the fields a case is about and leaves the others at their defaults.
    auto with = [](auto change) {
        SearchArgs a;
        change(a);
        return a;
    };
    using Ids = std::vector<std::int64_t>;
    struct Case {
        const char* what;
        SearchArgs args;
        Ids want;
    };
    // Only items 1 to 3 can turn up, and narrowed lists keep the newest-first order. A limit below
    // 1 acts as 1, and a negative offset as 0. "..JPG" is matched without its leading dots and in
    // any case. Sorting by rating puts the highest first and the unrated item last: 5, 4, none
    // gives 1, 2, 3.
    const Case cases[] = {
        {"no arguments: newest first", {}, {3, 2, 1}},
        {"limit 0", with([](SearchArgs& a) { a.limit = 0; }), {3}},
        {"limit -5", with([](SearchArgs& a) { a.limit = -5; }), {3}},
        {"limit 1000", with([](SearchArgs& a) { a.limit = 1000; }), {3, 2, 1}},
        {"offset -3", with([](SearchArgs& a) { a.offset = -3; }), {3, 2, 1}},
        {"offset beyond", with([](SearchArgs& a) { a.offset = 10; }), {}},
        {"folded words", with([](SearchArgs& a) { a.query = "co dau"; }), {1}},
        {"blank words", with([](SearchArgs& a) { a.query = "   "; }), {3, 2, 1}},
        {"extensions", with([](SearchArgs& a) { a.extensions = {"..JPG"}; }), {3, 1}},
        {"extension case", with([](SearchArgs& a) { a.extensions = {"Arw"}; }), {2}},
        {"label case", with([](SearchArgs& a) { a.labels = {"Red"}; }), {1}},
        {"min rating", with([](SearchArgs& a) { a.min_rating = 4; }), {2, 1}},
        {"min rating 5", with([](SearchArgs& a) { a.min_rating = 5; }), {1}},
        {"by name", with([](SearchArgs& a) { a.sort = "name"; }), {1, 2, 3}},
        {"by rating", with([](SearchArgs& a) { a.sort = "rating"; }), {1, 2, 3}},
        {"virtual folder", with([](SearchArgs& a) { a.virtual_folder_id = 12; }), {2, 1}},
        {"virtual before source",
         with([](SearchArgs& a) {
             // Source folder 2 alone finds nothing, so getting 2 and 1 shows that the source
             // folder is ignored when a virtual one is given, and not combined with it.
             a.virtual_folder_id = 12;
             a.source_folder_id = 2;
         }),
         {2, 1}},
        {"source folder", with([](SearchArgs& a) { a.source_folder_id = 2; }), {}},
        {"unknown folder", with([](SearchArgs& a) { a.virtual_folder_id = 999; }), {}},
        // The store finds a tag by its lower-case identity, so "Áo" also finds the twin "áo".
        {"tags all of", with([](SearchArgs& a) { a.tags = {"cưới", "Áo"}; }), {2, 1}},
        {"locked tag", with([](SearchArgs& a) { a.tags = {"secret"}; }), {}},
    };
    for (const auto& c : cases) {
        auto r = search(*k, c.args, 10'000);
        ASSERT_TRUE(r) << c.what << ": " << r.error().message();
        EXPECT_EQ(ids(r), c.want) << c.what;
    }
    // The total counts the matches and not the page, so it is still 3 with an offset past the end.
    // The reply states the offset in force: 10 stays 10, while -3 comes back as 0.
    auto page = search(*k, with([](SearchArgs& a) { a.offset = 10; }), 0);
    EXPECT_EQ(*page->find("total"), Value(3));
    EXPECT_EQ(*page->find("offset"), Value(10));
    EXPECT_EQ(*search(*k, with([](SearchArgs& a) { a.offset = -3; }), 0)->find("offset"), Value(0));
}

TEST(McpSearch, AddedWithinHoursCountsBackFromTheClock) {
    Fixture f;
    auto k = f.kesta();
    SearchArgs a;
    a.added_within_hours = 1;
    // One hour is 3,600,000 ms, so the cut-off falls at exactly 2000. Item 2, added at 2000, is in
    // and item 1, added at 1000, is out: the bound is inclusive.
    EXPECT_EQ(ids(search(*k, a, 2000 + 3'600'000)), (std::vector<std::int64_t>{3, 2}));
    // Zero is a real limit and not the lack of one. The cut-off is then the clock itself, 3000,
    // and only item 3, added at that very moment, is left.
    a.added_within_hours = 0;
    EXPECT_EQ(ids(search(*k, a, 3000)), (std::vector<std::int64_t>{3}));
}

TEST(McpSearch, FailuresInTheirOrder) {
    Fixture f;
    auto k = f.kesta();
    auto with = [](auto change) {
        SearchArgs a;
        change(a);
        return a;
    };
    // Cases with several wrong arguments pin down the order of the checks: the locked folder
    // first, then minRating, then sort. Folder 11 is refused through its parent's lock, whereas
    // the unknown folder 999 merely finds nothing. Sort names must match exactly, and an empty one
    // is an error and not the default order.
    const std::pair<SearchArgs, const char*> cases[] = {
        {with([](SearchArgs& a) { a.virtual_folder_id = 11; }), "this virtual folder is password-protected"},
        {with([](SearchArgs& a) {
             a.virtual_folder_id = 10;
             a.source_folder_id = 1;
             a.min_rating = 0;
         }),
         "this virtual folder is password-protected"},
        {with([](SearchArgs& a) {
             a.min_rating = 0;
             a.sort = "x";
         }),
         "minRating must be 1-5"},
        {with([](SearchArgs& a) { a.min_rating = 6; }), "minRating must be 1-5"},
        {with([](SearchArgs& a) { a.sort = "Name"; }), "unknown sort \"Name\""},
        {with([](SearchArgs& a) { a.sort = ""; }), "unknown sort \"\""},
    };
    for (const auto& [args, message] : cases)
        EXPECT_EQ(text(search(*k, args, 0)), std::string("error: ") + message);
}

TEST(McpSearch, RowsLeaveOutWhatTheItemDoesNotHave) {
    Fixture f;
    auto r = search(*f.kesta(), SearchArgs{}, 0);
    ASSERT_TRUE(r);
    const auto& rows = *r->find("items")->as_array();
    EXPECT_EQ(json::write_value(rows[0]),
              R"({"added":"1970-01-01T00:00:03Z","ext":"jpg","id":3,"name":"IMG_3.jpg"})");
    // The title of item 2 is stored as an empty string and not as NULL, and the row leaves it out
    // all the same.
    EXPECT_EQ(json::write_value(rows[1]),
              R"({"added":"1970-01-01T00:00:02Z","ext":"arw","id":2,"name":"IMG_2.arw","rating":4})");
    EXPECT_EQ(
        json::write_value(rows[2]),
        R"({"added":"1970-01-01T00:00:01Z","ext":"jpg","height":3000,"id":1,"label":"red","name":"IMG_1.jpg",)"
        R"("rating":5,"title":"cô dâu","width":4000})");
}

TEST(McpGetItem, HiddenItemsAreAnsweredLikeMissingOnes) {
    Fixture f;
    auto k = f.kesta();
    // No item 999 exists, 4 and 8 are behind the lock and 7 is a companion. The same words for all
    // four keep the answer from telling that a hidden item exists.
    for (std::int64_t id : {999, 4, 8, 7})
        EXPECT_EQ(text(get_item(*k, id)), "error: no item " + std::to_string(id));
    // Trashed and missing items are absent from searches but can still be looked up by id, each
    // with a flag for its state.
    EXPECT_EQ(*get_item(*k, 5)->find("inTrash"), Value(true));
    EXPECT_EQ(*get_item(*k, 6)->find("offline"), Value(true));
    // Unlike a search row, the details tell an empty title from none: "" for item 2 and null for
    // item 3.
    EXPECT_EQ(*get_item(*k, 2)->find("title"), Value(""));
    EXPECT_EQ(*get_item(*k, 3)->find("title"), Value());
}

TEST(McpGetItem, TheDetailsAndTheCommentsThePermissionAllows) {
    Fixture f;
    auto local = get_item(*f.kesta(false), 1);
    ASSERT_TRUE(local) << local.error().message();
    // Absent values are written as null and not left out, as iso, lens and takenAt show, so a new
    // key in the reply changes this number.
    EXPECT_EQ(local->as_object()->size(), 29u);
    // Aperture 1.25 and focal length 35.04 are rounded to one decimal, 1.3 and 35.0. The region
    // numbers show 32-bit floats widened to double, so 0.1 prints as 0.10000000149011612. The
    // comment "half" has an x but no y, w or h, and so gets a null region. The comment whose
    // source is not 'local' is left out, which clientCommentsHidden reports. The colour 10, 27,
    // 255 becomes #0a1bff.
    EXPECT_EQ(
        json::write_value(*local),
        R"({"added":"1970-01-01T00:00:01Z","aperture":1.3,"camera":"Cam","clientCommentsHidden":true,)"
        R"("comments":[{"at":"1970-01-01T00:00:00Z","region":[0.10000000149011612,0.20000000298023224,)"
        R"(0.30000001192092896,0.4000000059604645],"text":"local"},)"
        R"({"at":"1970-01-01T00:00:00Z","region":null,"text":"half"}],)"
        R"("durationMs":null,"ext":"jpg","focalMm":35.0,"height":3000,"id":1,"inTrash":false,"iso":null,)"
        R"("label":"red","lens":null,"modified":"1970-01-01T00:00:01Z","name":"IMG_1.jpg","note":"n",)"
        R"("offline":false,"palette":["#0a1bff"],"path":"/a/IMG_1.jpg","rating":5,"shutter":null,)"
        R"("sizeBytes":100,"sourceUrl":"https://x.example/1","tags":["cưới","Áo"],"takenAt":null,)"
        R"("title":"cô dâu","virtualFolders":[{"id":12,"name":"Public"}],"width":4000})");
    auto all = get_item(*f.kesta(true), 1);
    ASSERT_TRUE(all);
    // With the permission all three comments come back and the hidden mark turns false.
    EXPECT_EQ(all->find("comments")->as_array()->size(), 3u);
    EXPECT_EQ(*all->find("clientCommentsHidden"), Value(false));
}

TEST(McpIsoUtc, CivilTimesOfMilliseconds) {
    // Part seconds go toward the past: 1999 ms is still second 1, and -1 ms is the last second of
    // 1969. Day -719468 is 1 March of year 0; 366 days earlier, across that leap year's 29
    // February, lies 1 March of year -1, where the minus sign takes one of the four places.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {951782400000, "2000-02-29T00:00:00Z"},
        {1999, "1970-01-01T00:00:01Z"},
        {-719468LL * 86'400'000, "0000-03-01T00:00:00Z"},
        {-(719468LL + 366) * 86'400'000, "-001-03-01T00:00:00Z"},
        {LLONG_MAX, "292278994-08-17T07:12:55Z"},
    };
    for (auto [ms, want] : cases)
        EXPECT_EQ(iso_utc(ms), want) << ms;
    // LLONG_MIN has no positive counterpart in 64 bits, so this end of the range is the hardest
    // for the arithmetic. Only some text is asked for here, not a particular date.
    EXPECT_FALSE(iso_utc(LLONG_MIN).empty());
}

} // namespace
