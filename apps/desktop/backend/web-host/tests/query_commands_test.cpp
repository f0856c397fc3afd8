// The read-only item commands through the command road, over a small library whose items differ
// in every way a query can look at: which ids each query answers and in which order, that the
// four query commands agree, the page bounds, the facet rows, folder locks, the search text as
// plain words, the directory tree, the plain listing and the capture times read from files.
#include "commands/query.hpp"
#include "web-host/families.hpp"

#include "families_support.hpp"
#include "family_context.hpp"
#include "json_support.hpp"
#include "library_commands_support.hpp"
#include "query_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace kesta::json {
// Failures show values as JSON text.
[[maybe_unused]] static void PrintTo(const Value& v, std::ostream* os) {
    *os << to_json(v).value_or("<unwritable>");
}
} // namespace kesta::json

using namespace kesta;
using namespace kesta::app;
using core::testing::QItem;
using core::testing::QueryLibrary;
using kesta::app::testing::error_of;
using kesta::app::testing::expect_family_registered;
using kesta::app::testing::ids_json;
using kesta::app::testing::J;
using kesta::app::testing::Road;

namespace {

using Ids = std::vector<std::int64_t>;

// Keeps the order of the rows, which the tests compare. The value must be an array of records with
// a non-negative id, since nothing is checked before it is dereferenced.
Ids ids_of_items(const json::Value& items) {
    Ids out;
    for (const auto& it : *items.as_array())
        out.push_back(static_cast<std::int64_t>(*it.find("id")->as_u64()));
    return out;
}

// The counterpart for answers that are bare ids, such as those of query_ids.
Ids ids_of_array(const json::Value& ids) {
    Ids out;
    for (const auto& v : *ids.as_array())
        out.push_back(static_cast<std::int64_t>(*v.as_u64()));
    return out;
}

// The road over a QueryLibrary, which the application state holds as its current library.
struct QueryRoad : Road {
    // The commands are registered before the library is put in place. That works because they look
    // up the current library at each call.
    QueryRoad() {
        EXPECT_TRUE(register_query_commands(router, kesta::app::testing::family_context(*this)));
        ctx = new_ctx(q.lib, "Query", q.dir / "library.sqlite");
        // `ctx` is the very object the state now holds, so a test can ask it which rows the
        // commands have remembered.
        state->replace_ctx(ctx);
    }

    // For calls that must succeed. The failure text names the command and its arguments, because
    // many callers run it from a loop or a helper.
    json::Value ok(std::string_view name, std::string_view args) {
        Reply r = call(name, args);
        EXPECT_TRUE(r.ok) << name << " " << args << ": " << (r.ok ? "" : error_of(r));
        return r.body;
    }
    // For calls that must be refused; gives the refusal's text without the "error: " prefix.
    std::string err(std::string_view name, std::string_view args) { return error_of(call(name, args)); }

    QueryLibrary q;
};

// Twenty items over two source folders; the names say what each is there for.
struct Gallery {
    // The order of the add calls matters: later items get higher ids, and many expected lists rest
    // on "newest first", with the id deciding between equal values.
    explicit Gallery(QueryLibrary& q) {
        f1 = q.folder("/photos");
        f2 = q.folder("/other");
        // Adds one item and notes its id under its name. A folder id of 0 means none was given,
        // and the item then goes to the first folder.
        auto add = [&](std::string name, QItem it) {
            it.name = name;
            if (it.folder_id == 0)
                it.folder_id = f1;
            id[name] = q.item(it);
        };
        // Six items are rated 5: a, c, g, h, j and k. Only a and c can be seen, since g is
        // trashed, h is missing, and j and k are locked below. Opening the lock therefore raises
        // that count from 2 to 4.
        add("a.jpg", {.size = 100, .width = 400, .height = 300, .rating = 5, .label = "red"});
        add("b.jpg", {.size = 200, .width = 300, .height = 400, .rating = 4, .label = "blue"});
        add("c.png", {.size = 300, .width = 500, .height = 500, .rating = 5});
        add("d.png", {.size = 400});
        add("e.jpg", {.size = 500, .width = 640, .height = 480, .rating = 3, .label = "red"});
        add("f.mp4", {.size = 600, .duration_ms = 1000});
        add("g.jpg", {.rating = 5, .trashed_at_ms = 5});
        add("h.jpg", {.rating = 5, .missing = true});
        // Must come after "a.jpg" was added. The map's [] would otherwise create an entry of 0 and
        // the companion would have no partner.
        add("i.mov", {.companion_of = id["a.jpg"]});
        add("j.jpg", {.rating = 5});
        add("k.jpg", {.rating = 5});
        add("l.jpg", {.rating = 2});
        // m lies directly in the second folder and n in its "sub" directory, which tells the plain
        // folder scope from its `subPath` and `direct` forms.
        add("m.jpg", {.rel_path = "m.jpg", .folder_id = f2, .rating = 1, .title = "Zebra crossing"});
        add("n.jpg", {.rel_path = "sub/n.jpg", .folder_id = f2});
        // Six items of the same size, so that sorting by size has ties to break.
        for (auto name : {"o.jpg", "p.jpg", "q.jpg", "r.jpg", "s.jpg", "t.jpg"})
            add(name, {.size = 50});

        // Among visible items "beach" is on a and b and "sunset" on b and c, so only b has both.
        // The tag on j shows up if a lock is ever ignored.
        q.tag(id["a.jpg"], "beach");
        q.tag(id["b.jpg"], "beach");
        q.tag(id["b.jpg"], "sunset");
        q.tag(id["c.png"], "sunset");
        q.tag(id["j.jpg"], "beach");

        // A closed lock on "private" hides j, and k through the sub-folder.
        locked = q.vfolder("private");
        q.file(locked, id["j.jpg"]);
        q.file(q.vfolder("inner", locked), id["k.jpg"]);
        q.lock(locked);
        // A second folder without a lock, so l is a filed item that can still be seen.
        trip = q.vfolder("trip");
        q.file(trip, id["l.jpg"]);
    }

    // Turns names into ids in the order given. at() throws on a misspelt name instead of quietly
    // adding an id of 0.
    Ids operator()(std::initializer_list<const char*> names) {
        Ids out;
        for (auto n : names)
            out.push_back(id.at(n));
        return out;
    }

    std::map<std::string, std::int64_t> id;
    std::int64_t f1 = 0, f2 = 0, locked = 0, trip = 0;
};

} // namespace

TEST(ItemQueryCommands, FamilyRegistersEveryCommand) {
    Road road;
    expect_family_registered(road, {"query_items", "count_query", "query_ids", "filter_counts", "dir_tree",
                                    "taken_dates", "list_items", "count_items", "search_items"});
}

// Each query answers exactly these items in this order, and the four commands agree on them.
TEST(ItemQueryCommands, QueriesSelectAndOrderItems) {
    QueryRoad road;
    Gallery g(road.q);
    const std::string f2 = std::to_string(g.f2);
    // A smart folder without rules selects the same items as the whole library.
    const std::string smart_all = std::to_string(road.q.smart_folder(std::nullopt));
    struct Case {
        std::string query;
        Ids expected;
    };
    // Fifteen of the twenty items: g is trashed, h missing, i a companion, and j and k are locked.
    const Ids live_desc = g({"t.jpg", "s.jpg", "r.jpg", "q.jpg", "p.jpg", "o.jpg", "n.jpg", "m.jpg", "l.jpg",
                             "f.mp4", "e.jpg", "d.png", "c.png", "b.jpg", "a.jpg"});
    // Different conditions must all hold, and so must several tags unless `tagsAny` is set. Size
    // bounds are inclusive: a, with exactly 100 bytes, passes a maximum of 100. An empty `onlyIds`
    // selects nothing instead of being ignored, and a locked folder's own scope answers an empty
    // list instead of an error.
    const std::vector<Case> cases = {
        // Missing, trashed, companion and locked items never appear; newest added first.
        {R"({"scope":{"type":"all"}})", live_desc},
        {R"({"scope":{"type":"smartFolder","id":)" + smart_all + "}}", live_desc},
        {R"({"scope":{"type":"all"},"sort":"name","asc":true})",
         g({"a.jpg", "b.jpg", "c.png", "d.png", "e.jpg", "f.mp4", "l.jpg", "m.jpg", "n.jpg", "o.jpg", "p.jpg",
            "q.jpg", "r.jpg", "s.jpg", "t.jpg"})},
        // Equal sizes fall back to the id, in the same direction.
        {R"({"scope":{"type":"all"},"sort":"size","asc":true,"filter":{"size":{"max":100}}})",
         g({"o.jpg", "p.jpg", "q.jpg", "r.jpg", "s.jpg", "t.jpg", "a.jpg"})},
        {R"({"scope":{"type":"all"},"sort":"size","filter":{"size":{"max":100}}})",
         g({"a.jpg", "t.jpg", "s.jpg", "r.jpg", "q.jpg", "p.jpg", "o.jpg"})},
        {R"({"scope":{"type":"trash"}})", g({"g.jpg"})},
        {R"({"scope":{"type":"all"},"filter":{"ratings":[5]}})", g({"c.png", "a.jpg"})},
        {R"({"scope":{"type":"all"},"filter":{"ratings":[5],"tags":["beach"]}})", g({"a.jpg"})},
        {R"({"scope":{"type":"all"},"filter":{"tags":["beach","sunset"]}})", g({"b.jpg"})},
        {R"({"scope":{"type":"all"},"filter":{"tags":["BEACH","sunset"],"tagsAny":true}})",
         g({"c.png", "b.jpg", "a.jpg"})},
        {R"({"scope":{"type":"tag","name":"sunset"}})", g({"c.png", "b.jpg"})},
        {R"({"scope":{"type":"all"},"filter":{"labels":["red"]}})", g({"e.jpg", "a.jpg"})},
        {R"({"scope":{"type":"all"},"filter":{"excludeLabels":["red"],"exts":["png","mp4"]}})",
         g({"f.mp4", "d.png", "c.png"})},
        {R"({"scope":{"type":"all"},"filter":{"shapes":["portrait"]}})", g({"b.jpg"})},
        {R"({"scope":{"type":"all"},"filter":{"shapes":["square","landscape"]}})",
         g({"e.jpg", "c.png", "a.jpg"})},
        {R"({"scope":{"type":"all"},"filter":{"size":{"min":200,"max":400}}})",
         g({"d.png", "c.png", "b.jpg"})},
        {R"({"scope":{"type":"all"},"filter":{"durationMs":{"min":1}}})", g({"f.mp4"})},
        {R"({"scope":{"type":"folder","folderId":)" + f2 + "}}", g({"n.jpg", "m.jpg"})},
        {R"({"scope":{"type":"folder","folderId":)" + f2 + R"(,"subPath":"sub"}})", g({"n.jpg"})},
        {R"({"scope":{"type":"folder","folderId":)" + f2 + R"(,"direct":true}})", g({"m.jpg"})},
        {R"({"scope":{"type":"vFolder","id":)" + std::to_string(g.trip) + "}}", g({"l.jpg"})},
        {R"({"scope":{"type":"vFolder","id":)" + std::to_string(g.locked) + "}}", {}},
        {R"({"scope":{"type":"uncategorized"},"filter":{"ratings":[2,5]}})", g({"c.png", "a.jpg"})},
        {R"({"scope":{"type":"untagged"},"filter":{"ratings":[4,5]}})", {}},
        {R"({"scope":{"type":"all"},"filter":{"onlyIds":)" +
             ids_json(g({"a.jpg", "j.jpg", "g.jpg", "m.jpg"})) + R"(,"notIds":)" + ids_json(g({"m.jpg"})) +
             "}}",
         g({"a.jpg"})},
        {R"({"scope":{"type":"all"},"filter":{"onlyIds":[]}})", {}},
        {R"({"scope":{"type":"all"},"filter":{"search":"zebra"}})", g({"m.jpg"})},
        // The array form of the query.
        {R"([{"type":"all"},{"ratings":[4]},"name",true])", g({"b.jpg"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // The limit of 100 is above the fifteen items there can be, so the page is the whole
        // answer and can be compared with the ids and the count.
        const json::Value page =
            road.ok("query_items", R"({"query":)" + c.query + R"(,"offset":0,"limit":100})");
        EXPECT_EQ(ids_of_items(page), c.expected);
        EXPECT_EQ(ids_of_array(road.ok("query_ids", R"({"query":)" + c.query + "}")), c.expected);
        EXPECT_EQ(road.ok("count_query", R"({"query":)" + c.query + "}"),
                  json::Value(static_cast<std::int64_t>(c.expected.size())));
    }
}

TEST(ItemQueryCommands, ItemRecordsCarryTheNineteenFields) {
    QueryRoad road;
    const auto folder = road.q.folder("/photos");
    // Every value differs from the others where it can, so two swapped fields would show. The
    // library is new, which makes both the folder's id and the item's id 1.
    road.q.item({.name = "a.jpg",
                 .rel_path = "x/a.jpg",
                 .folder_id = folder,
                 .size = 7,
                 .mtime_ms = 9,
                 .added_at_ms = 11,
                 .width = 4,
                 .height = 3,
                 .rating = 2,
                 .label = "red"});
    const json::Value page =
        road.ok("query_items", R"({"query":{"scope":{"type":"all"}},"offset":0,"limit":1})");
    // The whole array is compared, so a field added, dropped or renamed fails here. The path joins
    // the folder's path and the relative path. Most unset values are null, but an unset `fileId`
    // is an empty string.
    EXPECT_EQ(page,
              J(R"([{"id":1,"folderId":1,"path":"/photos/x/a.jpg","name":"a.jpg","ext":"jpg","size":7,)"
                R"("mtimeMs":9,"width":4,"height":3,"rating":2,"label":"red","fileId":"","missing":false,)"
                R"("title":null,"addedAtMs":11,"trashed":false,"durationMs":null,"companionOf":null,)"
                R"("quickHash":null}])"));
}

// Offsets below 0 read from the start, limits are held within 1..20,000, and pages of one query
// neither overlap nor leave gaps, also when every item has the same sort value.
TEST(ItemQueryCommands, PagesAreClampedAndTotal) {
    QueryRoad road;
    const auto folder = road.q.folder("/bulk");
    // One statement makes 20,005 rows, five more than the largest page. All of them have the same
    // added time, so only the id can order them.
    road.q.insert("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20005) "
                  "INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms) "
                  "SELECT ?, 'b/' || i || '.jpg', i || '.jpg', 'jpg', 1, 0, 0 FROM n",
                  folder);
    const std::string all = R"({"scope":{"type":"all"}})";
    // Takes the numbers as text pasted into the JSON, negative ones included.
    auto page = [&](std::string offset, std::string limit) {
        return ids_of_items(road.ok("query_items", R"({"query":)" + all + R"(,"offset":)" + offset +
                                                       R"(,"limit":)" + limit + "}"));
    };

    // The offset -5 is read as 0 and the limit 50,000 as 20,000.
    const Ids big = page("-5", "50000");
    ASSERT_EQ(big.size(), 20000u);
    EXPECT_EQ(big.front(), 20005); // equal added times: the id decides, descending
    // A limit of 0 or less is held at 1, so the answer is the newest item alone and not an empty
    // page.
    EXPECT_EQ(page("0", "0"), Ids{20005});
    EXPECT_EQ(page("-1", "-3"), Ids{20005});
    // The offset equals the number of items, which is just past the last one: an empty page, not
    // an error.
    EXPECT_TRUE(page("20005", "10").empty());

    // The gallery's paging: 2,000 first, then 10,000 at a time.
    Ids joined = page("0", "2000");
    // The first page covers offsets 0 to 1,999, the next 2,000 to 11,999, and the last starts at
    // 12,000 with the 8,005 rows that remain.
    for (std::int64_t offset = 2000; offset < 20005; offset += 10000) {
        const Ids next = page(std::to_string(offset), "10000");
        joined.insert(joined.end(), next.begin(), next.end());
    }
    // query_ids has no page bound and answers all 20,005 ids, so it serves as the reference for
    // the joined pages. Equality rules out a gap, a repeat and a changed order together.
    const Ids ids = ids_of_array(road.ok("query_ids", R"({"query":)" + all + "}"));
    EXPECT_EQ(joined, ids);
    EXPECT_EQ(road.ok("count_query", R"({"query":)" + all + "}"), json::Value(std::int64_t{20005}));

    // list_items holds the same bounds.
    EXPECT_EQ(
        ids_of_items(road.ok("list_items", R"({"sort":"name","asc":true,"offset":-5,"limit":50000})")).size(),
        20000u);
    EXPECT_EQ(
        ids_of_items(road.ok("list_items", R"({"sort":"name","asc":true,"offset":0,"limit":0})")).size(), 1u);
}

TEST(ItemQueryCommands, ArgumentErrorsComeFromTheReaders) {
    QueryRoad road;
    Gallery g(road.q);
    // Only the member, without the outer braces, so that each case can add its own arguments after
    // it.
    const std::string q = R"("query":{"scope":{"type":"all"}})";
    struct Case {
        std::string name, args, error;
    };
    // The texts are compared whole. Each names the argument and the command, then the reason: a
    // wrong type with the value found, or a missing key. Text such as "10" is not converted to a
    // number, and 1.5 is not rounded.
    const std::vector<Case> cases = {
        {"query_items", "{" + q + R"(,"offset":1.5,"limit":10})",
         "invalid args `offset` for command `query_items`: invalid type: floating point `1.5`, expected i64"},
        {"query_items", "{" + q + R"(,"offset":0,"limit":"10"})",
         "invalid args `limit` for command `query_items`: invalid type: string \"10\", expected i64"},
        {"query_items", R"({"offset":0,"limit":10})",
         "invalid args `query` for command `query_items`: command query_items missing required key query"},
        {"count_query", R"({"query":{"filter":{}}})",
         "invalid args `query` for command `count_query`: missing field `scope`"},
        {"list_items", R"({"sort":"name","asc":true,"offset":0})",
         "invalid args `limit` for command `list_items`: command list_items missing required key limit"},
        {"search_items", R"({"query":5,"limit":1})",
         "invalid args `query` for command `search_items`: invalid type: integer `5`, expected a string"},
        {"taken_dates", R"({"ids":[1.5]})",
         "invalid args `ids` for command `taken_dates`: invalid type: floating point `1.5`, expected i64"},
        {"dir_tree", R"({})",
         "invalid args `folderId` for command `dir_tree`: command dir_tree missing required key folderId"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(road.err(c.name, c.args), c.error) << c.name << " " << c.args;
    // Only the start is compared, up to the rejected name; the rest of the message is left open.
    EXPECT_TRUE(
        road.err("filter_counts", "{" + q + R"(,"facet":"color"})")
            .starts_with("invalid args `facet` for command `filter_counts`: unknown variant `color`"));
    // Nothing was listed, so nothing was remembered.
    EXPECT_FALSE(road.ctx->known_cached(g.id["a.jpg"]));
}

TEST(ItemQueryCommands, SmartFolderScopeErrorsReachEveryCommand) {
    QueryRoad road;
    Gallery g(road.q);
    // Stored as it stands, the text is not valid JSON, so the error appears only when a query
    // reads the rules.
    const std::string broken = std::to_string(road.q.smart_folder("{not rules"));
    // Each command gets the further arguments it requires. Without them the refusal would be about
    // a missing argument and never reach the scope.
    for (auto [name, extra] : {std::pair{"query_items", R"(,"offset":0,"limit":10)"},
                               {"count_query", ""},
                               {"query_ids", ""},
                               {"filter_counts", R"(,"facet":"rating")"}}) {
        SCOPED_TRACE(name);
        // No smart folder has the id 99, and all four commands must answer this in the same words.
        EXPECT_EQ(
            road.err(name, R"({"query":{"scope":{"type":"smartFolder","id":99}})" + std::string(extra) + "}"),
            "not found: smart folder 99");
        // What follows the last colon is the reason the rules could not be read, and it is not
        // compared.
        EXPECT_TRUE(road.err(name, R"({"query":{"scope":{"type":"smartFolder","id":)" + broken + "}}" +
                                       std::string(extra) + "}")
                        .starts_with("invalid argument: smart folder " + broken + ": broken rules: "));
    }
}

// Each facet's own conditions are left out of its counts; keys are strings.
TEST(ItemQueryCommands, FilterCountsPerFacet) {
    QueryRoad road;
    Gallery g(road.q);
    // Gives the rating counts a third group: beach is now on a (5), b (4) and e (3).
    road.q.tag(g.id["e.jpg"], "beach");
    // Ends right after the facet's key, so each call adds the facet's name and the closing brace.
    const std::string narrowed =
        R"({"query":{"scope":{"type":"all"},"filter":{"ratings":[5],"tags":["beach"]}},"facet":)";
    // Every rating among the beach items (a 5, b 4, e 3), not only the chosen 5; j is locked.
    EXPECT_EQ(road.ok("filter_counts", narrowed + R"("rating"})"),
              J(R"([{"key":"3","count":1},{"key":"4","count":1},{"key":"5","count":1}])"));
    // And the tags among the items rated 5 (a and c), whatever tags were chosen.
    EXPECT_EQ(road.ok("filter_counts", narrowed + R"("tag"})"),
              J(R"([{"key":"beach","count":1},{"key":"sunset","count":1}])"));
    // Red is on a and e, blue on b. Items without a label get no row.
    EXPECT_EQ(road.ok("filter_counts", R"({"query":{"scope":{"type":"all"}},"facet":"label"})"),
              J(R"([{"key":"red","count":2},{"key":"blue","count":1}])"));
    // A facet may also be written as an object with a null value. The three counts add up to the
    // fifteen visible items: 12, 2 and 1.
    EXPECT_EQ(road.ok("filter_counts", R"({"query":{"scope":{"type":"all"}},"facet":{"ext":null}})"),
              J(R"([{"key":"jpg","count":12},{"key":"png","count":2},{"key":"mp4","count":1}])"));
    // The key is the folder's id as a string. Neither the locked folder nor its sub-folder gets a
    // row.
    EXPECT_EQ(road.ok("filter_counts", R"({"query":{"scope":{"type":"all"}},"facet":"vFolder"})"),
              J(R"([{"key":")" + std::to_string(g.trip) + R"(","count":1}])"));
    // Items without pixel sizes have no shape.
    EXPECT_EQ(road.ok("filter_counts",
                      R"({"query":{"scope":{"type":"all"},"filter":{"exts":["mp4"]}},"facet":"shape"})"),
              J("[]"));
}

// Locked items stay out of every answer until the lock opens; a `lib` naming another library does
// not stop these commands, which read whatever library is current.
TEST(ItemQueryCommands, LockedFolderItemsNeverReturned) {
    QueryRoad road;
    Gallery g(road.q);
    // j is filed in the locked folder itself and k only in its sub-folder, so both the lock and
    // its reach downwards are tested.
    const Ids hidden = g({"j.jpg", "k.jpg"});
    const std::string query = R"({"scope":{"type":"all"},"filter":{"ratings":[5]}})";
    // Joins the answers of four commands into one list without removing repeats. An id that every
    // command returns once therefore occurs four times, and one that is properly hidden not at
    // all.
    auto answers = [&] {
        Ids seen = ids_of_items(road.ok("query_items", R"({"lib":"0000000000000000","query":)" + query +
                                                           R"(,"offset":0,"limit":50})"));
        for (auto id : ids_of_array(road.ok("query_ids", R"({"query":)" + query + "}")))
            seen.push_back(id);
        for (auto id :
             ids_of_items(road.ok("list_items", R"({"sort":"name","asc":true,"offset":0,"limit":50})")))
            seen.push_back(id);
        // The word "jpg" is found through the file names, which makes this search match j and k as
        // soon as they may be seen.
        for (auto id : ids_of_items(road.ok("search_items", R"({"query":"jpg","limit":50})")))
            seen.push_back(id);
        return seen;
    };
    for (auto id : answers())
        EXPECT_EQ(std::count(hidden.begin(), hidden.end(), id), 0) << id;
    // Only a and c are left of the items rated 5.
    EXPECT_EQ(road.ok("count_query", R"({"query":)" + query + "}"), json::Value(std::int64_t{2}));

    // Opens the lock straight in the table, without a command. The next calls must see it, so an
    // answer kept from before would fail.
    road.q.exec("UPDATE vfolder_locks SET unlocked=1");
    const Ids after = answers();
    // Exactly four: fewer means a command still hides the item, more means one returned it twice.
    for (auto id : hidden)
        EXPECT_EQ(std::count(after.begin(), after.end(), id), 4) << id;
    // j and k join a and c. The trashed g and the missing h are rated 5 too, but stay out whatever
    // the lock does.
    EXPECT_EQ(road.ok("count_query", R"({"query":)" + query + "}"), json::Value(std::int64_t{4}));
}

// The rows handed out are remembered, so their files are served without a read.
TEST(ItemQueryCommands, ReturnedRowsAreRemembered) {
    QueryRoad road;
    Gallery g(road.q);
    // Of the two visible items rated 5, c was added later than a, so a page of one row holds c
    // alone.
    road.ok("query_items",
            R"({"query":{"scope":{"type":"all"},"filter":{"ratings":[5]}},"offset":0,"limit":1})");
    auto known = road.ctx->known_cached(g.id["c.png"]);
    ASSERT_TRUE(known);
    // The remembered path is the full one. The item was added without a relative path and got one
    // in a numbered folder; c is the third item, hence "3".
    EXPECT_EQ(known->path, std::filesystem::path("/photos/3/c.png"));
    EXPECT_EQ(known->size, 300u);
    EXPECT_FALSE(road.ctx->known_cached(g.id["a.jpg"])); // not on that page

    // m is the only item with "zebra" in its title.
    road.ok("search_items", R"({"query":"zebra","limit":5})");
    EXPECT_TRUE(road.ctx->known_cached(g.id["m.jpg"]));
    // A null folder means the whole library, and a comes first by name. This is the same item that
    // was still unknown after the first query.
    road.ok("list_items", R"({"folderId":null,"sort":"name","asc":true,"offset":0,"limit":1})");
    EXPECT_TRUE(road.ctx->known_cached(g.id["a.jpg"]));
    // Counting and ids hand out no rows.
    road.ok("query_ids", R"({"query":{"scope":{"type":"all"}}})");
    // t was among the ids just answered and is still not remembered.
    EXPECT_FALSE(road.ctx->known_cached(g.id["t.jpg"]));
}

// The search text is the user's words, never query syntax: quotes, NEAR, column filters, ^ and
// the like only add words to look for, and nothing makes the query fail.
TEST(ItemQueryCommands, SearchTextIsPlainWords) {
    QueryRoad road;
    std::map<std::string, std::int64_t> id;
    // An empty title in this list stands for no title at all. The order counts, because expected
    // matches are given with the newest first.
    for (auto [name, title] : {std::pair{"beach.jpg", ""},
                               {"beach_name.jpg", ""},
                               {"dusk.jpg", "sunset near beach"},
                               {"sunset.jpg", "beach sunset"},
                               {"say.jpg", R"(say "hi" or not)"}})
        id[name] =
            road.q.item({.name = name, .title = *title ? std::optional<std::string>(title) : std::nullopt});
    struct Case {
        std::string text;
        std::vector<std::string> expected; // newest added first
    };
    // All words must be found, in the name or the title. "name:beach" asks for "name" and "beach",
    // which only beach_name.jpg has. "beach NEAR sunset" needs the word "near" as well, which
    // dusk.jpg has and sunset.jpg lacks. "-sunset" requires the word instead of excluding it.
    // Letter case and accents make no difference, and text without any word matches nothing.
    const std::vector<Case> cases = {
        {"beach", {"sunset.jpg", "dusk.jpg", "beach_name.jpg", "beach.jpg"}},
        {"name:beach", {"beach_name.jpg"}},
        {"beach NEAR sunset", {"dusk.jpg"}},
        {"NEAR(beach sunset)", {"dusk.jpg"}},
        {"^beach", {"sunset.jpg", "dusk.jpg", "beach_name.jpg", "beach.jpg"}},
        {"\"beach", {"sunset.jpg", "dusk.jpg", "beach_name.jpg", "beach.jpg"}},
        {"\"hi\" OR", {"say.jpg"}},
        {"beach -sunset", {"sunset.jpg", "dusk.jpg"}},
        {"beach* {name}", {"beach_name.jpg"}},
        {"beach AND sunset", {}}, // "and" is a word no item has
        {"BEÂCH", {"sunset.jpg", "dusk.jpg", "beach_name.jpg", "beach.jpg"}},
        {"!!!", {}},
        {"", {}},
        {" \" ^ : ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Written as JSON first, since several texts hold quotes that would otherwise break the
        // arguments.
        const std::string text = json::to_json(json::Value(c.text)).value();
        Ids expected;
        for (const auto& n : c.expected)
            expected.push_back(id.at(n));
        EXPECT_EQ(ids_of_items(road.ok("search_items", R"({"query":)" + text + R"(,"limit":10})")), expected);
        // The same words as a query filter; words-free text is no condition there.
        if (!c.expected.empty()) {
            // Texts that expect no match are skipped here, because those without words would
            // select every item when used as a filter.
            EXPECT_EQ(ids_of_items(
                          road.ok("query_items", R"({"query":{"scope":{"type":"all"},"filter":{"search":)" +
                                                     text + R"(}},"offset":0,"limit":10})")),
                      expected);
        }
    }
    // A limit below 1 still answers the newest match.
    EXPECT_EQ(ids_of_items(road.ok("search_items", R"({"query":"beach","limit":0})")), Ids{id["sunset.jpg"]});
}

// ---- Folder listing ----

TEST(FolderListing, DirTreeCountsLiveItemsPerDirectory) {
    QueryRoad road;
    const auto folder = road.q.folder("/photos/shoot", "shoot");
    // x is the first item of the new library, so it has the id 1 that the companion refers to.
    // Each kind of item that must not count lies in a directory of its own.
    for (auto [rel, spec] : {std::pair{"a/b/x.jpg", QItem{}},
                             {"a/y.jpg", QItem{}},
                             {"t/gone.jpg", QItem{.trashed_at_ms = 1}},
                             {"m/gone.jpg", QItem{.missing = true}},
                             {"c/pair.mov", QItem{.companion_of = 1}}})
        road.q.item([&] {
            // Starts from the flags of the case and fills in what follows from the path, with the
            // name being its last part.
            QItem it = spec;
            it.rel_path = rel;
            it.folder_id = folder;
            it.name = std::filesystem::path(rel).filename().string();
            return it;
        }());
    // A directory counts its own items and those further down: "a" has y itself and x through "b",
    // which makes 2. The directories "t", "m" and "c" hold no item that counts and are left out of
    // the tree altogether.
    EXPECT_EQ(
        road.ok("dir_tree", R"({"folderId":)" + std::to_string(folder) + "}"),
        J(R"({"relPath":"","name":"shoot","itemCount":2,"children":[{"relPath":"a","name":"a","itemCount":2,)"
          R"("children":[{"relPath":"a/b","name":"b","itemCount":1,"children":[]}]}]})"));
    // An item under a closed lock counts in no directory, as in every other count.
    const auto vf = road.q.vfolder("private");
    // Item 1 is a/b/x.jpg. With it locked, "b" has nothing left and disappears, and the counts of
    // "a" and the root drop from 2 to 1.
    road.q.file(vf, 1);
    road.q.lock(vf);
    EXPECT_EQ(
        road.ok("dir_tree", R"({"folderId":)" + std::to_string(folder) + "}"),
        J(R"({"relPath":"","name":"shoot","itemCount":1,"children":[{"relPath":"a","name":"a","itemCount":1,)"
          R"("children":[]}]})"));

    // Files lying directly in the folder count at the root and create no children. The folder was
    // given no name, and the answer uses the last part of its path.
    const auto flat = road.q.folder("/flat");
    road.q.item({.name = "1.jpg", .rel_path = "1.jpg", .folder_id = flat});
    road.q.item({.name = "2.jpg", .rel_path = "2.jpg", .folder_id = flat});
    EXPECT_EQ(road.ok("dir_tree", R"({"folderId":)" + std::to_string(flat) + "}"),
              J(R"({"relPath":"","name":"flat","itemCount":2,"children":[]})"));

    // Written as SQL because the row needs the kind 'import'.
    const auto import =
        road.q.insert("INSERT INTO folders(path, name, added_at_ms, kind) VALUES('/in', 'Inbox', 0, "
                      "'import')");
    road.q.item({.name = "z.jpg", .rel_path = "d/z.jpg", .folder_id = import});
    // An import folder is shown flat: the root alone, counting its live items.
    EXPECT_EQ(road.ok("dir_tree", R"({"folderId":)" + std::to_string(import) + "}"),
              J(R"({"relPath":"","name":"Inbox","itemCount":1,"children":[]})"));

    // An unknown folder is an error, unlike a folder without items.
    EXPECT_EQ(road.err("dir_tree", R"({"folderId":999})"), "not found: folder 999");
}

// Trashed, missing and companion items are left out before the page is cut, locked ones after it.
// By name the rows are a to f, then j, k, l, so offset 6 with limit 3 covers j, k and l and
// answers l alone. This differs from query_items, whose pages are not shortened by locked rows.
TEST(FolderListing, ListItemsSortsPagesAndDropsLockedRows) {
    QueryRoad road;
    Gallery g(road.q);
    auto list = [&](std::string args) { return ids_of_items(road.ok("list_items", args)); };

    // Unknown sort names, "title" and "dateCreated" included, list by name.
    const Ids by_name = list(R"({"sort":"name","asc":true,"offset":0,"limit":100})");
    // A name that is not a known sort order is not refused; the list must be exactly the one
    // sorted by name.
    for (auto sort : {"title", "dateCreated", "random", "nonsense"})
        EXPECT_EQ(list(R"({"sort":")" + std::string(sort) + R"(","asc":true,"offset":0,"limit":100})"),
                  by_name)
            << sort;
    EXPECT_EQ(by_name.front(), g.id["a.jpg"]);
    EXPECT_EQ(list(R"({"sort":"dateAdded","asc":false,"offset":0,"limit":1})"), g({"t.jpg"}));
    // n and m were given no size and share the fixture's default, so the higher id comes first in
    // a descending list.
    EXPECT_EQ(list(R"({"sort":"size","asc":false,"offset":0,"limit":2})"), g({"n.jpg", "m.jpg"}));
    // The four rated 5 are k, j, c, a; k and j are locked and leave a short page.
    EXPECT_EQ(list(R"({"sort":"rating","asc":false,"offset":0,"limit":4})"), g({"c.png", "a.jpg"}));

    // The whole library without a folder, one folder with it.
    EXPECT_EQ(list(R"({"folderId":null,"sort":"name","asc":true,"offset":0,"limit":100})"), by_name);
    // The negative offset is read as 0 here too. The folder's listing includes n although it lies
    // in a sub-directory.
    EXPECT_EQ(list(R"({"folderId":)" + std::to_string(g.f2) +
                   R"(,"sort":"name","asc":true,"offset":-5,"limit":100})"),
              g({"m.jpg", "n.jpg"}));

    // j and k sit on the page of names i..l but are dropped after paging: a short page.
    EXPECT_EQ(list(R"({"sort":"name","asc":true,"offset":6,"limit":3})"), g({"l.jpg"}));
    // count_items leaves them out too, as count_query does.
    EXPECT_EQ(road.ok("count_items", "{}"), json::Value(std::int64_t{15}));
    // m and n are the second folder's items, and neither is locked.
    EXPECT_EQ(road.ok("count_items", R"({"folderId":)" + std::to_string(g.f2) + "}"),
              json::Value(std::int64_t{2}));

    // Everything on the page locked: an empty page, not an error.
    EXPECT_EQ(list(R"({"sort":"name","asc":true,"offset":6,"limit":2})"), Ids{});
}

namespace {

// A little-endian TIFF holding IFD0 text tags and an Exif IFD of text tags, as an APP1 payload.
std::vector<unsigned char> exif_block(const std::vector<std::pair<std::uint16_t, std::string>>& ifd0,
                                      const std::vector<std::pair<std::uint16_t, std::string>>& exif) {
    // The TIFF header: "II" for little-endian, the number 42, and the offset 8 of the first
    // directory, which follows right after these eight bytes.
    std::vector<unsigned char> t = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // Both writers store the low byte first, as "II" announces, and overwrite bytes that must
    // already exist.
    auto u16 = [&](std::size_t at, std::uint32_t v) {
        t[at] = v & 0xff;
        t[at + 1] = (v >> 8) & 0xff;
    };
    auto u32 = [&](std::size_t at, std::uint32_t v) {
        u16(at, v & 0xffff);
        u16(at + 2, v >> 16);
    };
    // IFD0 needs one entry more than its text tags when there is an Exif directory, for the
    // pointer to it.
    const std::size_t n0 = ifd0.size() + (exif.empty() ? 0 : 1);
    // A directory takes 2 bytes for its count, 12 for each entry and 4 for the next directory's
    // offset. With one text tag and the pointer, n0 is 2 and the Exif directory starts at 8 + 2 +
    // 24 + 4 = 38.
    const std::size_t ifd0_at = 8, exif_at = ifd0_at + 2 + 12 * n0 + 4;
    // The texts follow the last directory. With two Exif tags after the example above, that is 38
    // + 2 + 24 + 4 = 68.
    std::size_t data_at = exif_at + (exif.empty() ? 0 : 2 + 12 * exif.size() + 4);
    // Makes room for both directories, filled with zeros, before any entry is written. From here
    // on data_at equals the size of the block, and each text appended has to keep it so.
    t.resize(data_at);
    // Fills in one directory at a fixed place and appends its texts to the end of the block.
    // `link` adds the pointer to the Exif directory.
    auto write_ifd = [&](std::size_t at, std::vector<std::pair<std::uint16_t, std::string>> tags, bool link) {
        u16(at, static_cast<std::uint32_t>(tags.size() + (link ? 1 : 0)));
        std::size_t e = at + 2;
        for (auto& [tag, text] : tags) {
            // The closing NUL belongs to the value and is counted: "2024:05:06 07:08:09" has 19
            // characters and is stored as 20.
            const std::string value = text + '\0';
            u16(e, tag);
            u16(e + 2, 2); // ASCII
            u32(e + 4, static_cast<std::uint32_t>(value.size()));
            u32(e + 8, static_cast<std::uint32_t>(data_at));
            // This may move the block in memory. The writers go by index and not by pointer, so
            // they are not affected.
            t.insert(t.end(), value.begin(), value.end());
            data_at += value.size();
            e += 12;
        }
        if (link) {
            // The standard tag that points to the Exif directory. It is written last because
            // entries go in rising order of their tags and it is higher than the date tag used in
            // IFD0.
            u16(e, 0x8769);
            u16(e + 2, 4); // LONG
            u32(e + 4, 1);
            u32(e + 8, static_cast<std::uint32_t>(exif_at));
            e += 12;
        }
        // An offset of 0 says that no further directory follows.
        u32(e, 0);
    };
    write_ifd(ifd0_at, ifd0, !exif.empty());
    if (!exif.empty())
        write_ifd(exif_at, exif, false);
    // The mark that opens an Exif APP1 segment. All offsets inside count from the TIFF header
    // after it, so it is put in front only once the block is finished.
    std::vector<unsigned char> out = {'E', 'x', 'i', 'f', 0, 0};
    out.insert(out.end(), t.begin(), t.end());
    return out;
}

// Writes a plain grey picture of 8 by 8 pixels that carries the given block. An empty block gives
// a valid JPEG without Exif data.
void write_exif_jpeg(const std::filesystem::path& file, const std::vector<unsigned char>& app1) {
    std::filesystem::create_directories(file.parent_path());
    FILE* out = std::fopen(file.c_str(), "wb");
    // ASSERT leaves only this helper; the calling test goes on after it.
    ASSERT_NE(out, nullptr) << file;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    // The error handler has to be in place before the compressor is created, since creating it can
    // already report an error. `jerr` must live as long as `cinfo`, which points to it.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = 8;
    cinfo.image_height = 8;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    // The defaults depend on the colour space, so that is set first.
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // libjpeg accepts extra markers only between the start of compression and the first row of
    // pixels.
    if (!app1.empty())
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
    std::vector<JSAMPLE> row(8, 128);
    // jpeg_write_scanlines moves next_scanline on, which ends the loop after eight rows.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Finishing writes out what is still buffered, so it must come before fclose. libjpeg does not
    // close the file itself.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(out);
}

// The standard Exif tags for the file's date and time (in IFD0), the moment of capture, and that
// moment's offset from UTC (both in the Exif directory).
constexpr std::uint16_t kDateTime = 0x0132, kOriginal = 0x9003, kOffset = 0x9011;

} // namespace

TEST(FolderListing, TakenDatesReadCaptureTimesFromFiles) {
    QueryRoad road;
    const std::filesystem::path dir = road.q.dir / "shots";
    // The folder's path is a real directory here, unlike in the other tests, because this command
    // opens the files.
    const auto folder = road.q.folder(dir.string());
    struct Case {
        std::string name;
        std::vector<unsigned char> app1;
        std::optional<std::string> expected;
    };
    // The capture time wins over the plain date: zoned.jpg has both and answers 2024, not 2020. A
    // zone that is not complete, such as "+7", is dropped and the time kept. A time that is all
    // zeros, cut short or has letters in it counts as absent.
    const std::vector<Case> cases = {
        {"zoned.jpg",
         exif_block({{kDateTime, "2020:01:01 00:00:00"}},
                    {{kOriginal, "2024:05:06 07:08:09"}, {kOffset, "+07:00"}}),
         "2024-05-06T07:08:09+07:00"},
        {"bad-zone.jpg", exif_block({}, {{kOriginal, "2024:05:06 07:08:09"}, {kOffset, "+7"}}),
         "2024-05-06T07:08:09"},
        {"plain.jpg", exif_block({{kDateTime, "2019:12:31 23:59:58"}}, {}), "2019-12-31T23:59:58"},
        {"unset-clock.jpg", exif_block({}, {{kOriginal, "0000:00:00 00:00:00"}}), std::nullopt},
        {"short.jpg", exif_block({}, {{kOriginal, "2024:05:06 07:08"}}), std::nullopt},
        {"letters.jpg", exif_block({}, {{kOriginal, "2024:0x:06 07:08:09"}}), std::nullopt},
        // A broken original falls back to the plain date and time.
        {"fallback.jpg",
         exif_block({{kDateTime, "2018:02:03 04:05:06"}}, {{kOriginal, "    :  :     :  :  "}}),
         "2018-02-03T04:05:06"},
        {"no-exif.jpg", {}, std::nullopt},
    };
    Ids ids;
    for (const auto& c : cases) {
        write_exif_jpeg(dir / c.name, c.app1);
        // Added in the order of the cases, so the answers can be matched to them by index.
        ids.push_back(road.q.item({.name = c.name, .rel_path = c.name, .folder_id = folder}));
    }
    // A file that is not a picture, and one that is gone.
    {
        std::FILE* f = std::fopen((dir / "broken.jpg").c_str(), "wb");
        std::fputs("not a jpeg", f);
        std::fclose(f);
    }
    const auto broken = road.q.item({.name = "broken.jpg", .rel_path = "broken.jpg", .folder_id = folder});
    // This item has a row, but no file was ever written for it.
    const auto gone = road.q.item({.name = "gone.jpg", .rel_path = "gone.jpg", .folder_id = folder});

    const json::Value dates = road.ok("taken_dates", R"({"ids":)" + ids_json(ids) + "}");
    // ASSERT, because the loop reads one answer for every case.
    ASSERT_EQ(dates.as_array()->size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const json::Value& v = (*dates.as_array())[i];
        if (cases[i].expected)
            EXPECT_EQ(v, json::Value(*cases[i].expected));
        else
            EXPECT_TRUE(v.is_null()) << json::to_json(v).value();
    }

    // One element per id, in order, repeats included; unknown, unreadable and locked are null.
    const auto zoned = ids[0];
    // The id 999 has no row, the broken file has no Exif data to read and the last file does not
    // exist. Each gives null in its own place, without failing the call or shifting the others.
    EXPECT_EQ(road.ok("taken_dates", R"({"ids":)" + ids_json({zoned, 999, zoned, broken, gone}) + "}"),
              J(R"(["2024-05-06T07:08:09+07:00",null,"2024-05-06T07:08:09+07:00",null,null])"));
    EXPECT_EQ(road.ok("taken_dates", R"({"ids":[]})"), J("[]"));
    const auto vf = road.q.vfolder("private");
    // The same item answered its date a moment ago, so an answer kept from before the lock would
    // show here. The other id is plain.jpg, which stays readable.
    road.q.file(vf, zoned);
    road.q.lock(vf);
    EXPECT_EQ(road.ok("taken_dates", R"({"ids":)" + ids_json({zoned, ids[2]}) + "}"),
              J(R"([null,"2019-12-31T23:59:58"])"));
}
