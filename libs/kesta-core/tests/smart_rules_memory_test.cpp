// The in-memory form of rule trees against their SQL form (node_sql's condition run as a query) on
// a generated library: every field and operator of the rule table, values that meet NULLs, groups
// whose NULLs decide a negation, and rows the in-memory form must decline.
#include "../src/smart_eval.hpp"
#include "query_fixture.hpp"
#include "rule_text.hpp"

#include "kesta/base/clock.hpp"
#include "kesta/base/try.hpp"
#include "kesta/core/folder_locks.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/smart_compile.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace kesta;
using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

// A tree that fails to parse marks the test failed but does not stop it: an empty group comes back
// instead, so the caller still has a tree to count.
SmartNode rules_of(std::string_view json) {
    auto node = parse_smart_rules(json);
    EXPECT_TRUE(node.has_value()) << json;
    return node.value_or(SmartNode{SmartGroup{}});
}

// A few hundred items whose columns cycle through NULLs, empty texts, Vietnamese texts, shapes,
// fractional focal lengths and colours, with tags of several spellings, comments of both sources,
// a folder tree with a closed lock, Dorsk albums and finished photos; and items in the Trash,
// missing and companions, which no count holds.
class SmartRulesInMemory : public ::testing::Test {
protected:
    SmartRulesInMemory() {
        // The INSERT below takes the smallest folder id, so a folder has to exist first. This item
        // also takes the first item id, which is why the loops further down treat ids 2 to 601 as
        // the 600 generated rows: row x has id x + 1.
        lib.item(); // the first folder
        const std::int64_t now = now_ms();
        // The columns cycle with different periods, so NULLs and values meet in many combinations.
        // Row x=10, for example, is 'Cô Dâu 10.JPG' with size 370, sides 100 by 100, duration 100,
        // rating 4, label red, focal length 35.5 and ISO 200. The times lie whole or half days
        // before now. fmt reads the braces in this text, so {0} is the clock and the braces of the
        // palette JSON are doubled.
        lib.exec(fmt::format(R"sql(
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<600)
INSERT INTO items(folder_id, rel_path, name, title, ext, size, mtime_ms, added_at_ms, width, height,
                  duration_ms, rating, label, note, url, camera, lens, focal_mm, iso, palette_json,
                  primary_rgb, trashed_at_ms, missing)
SELECT (SELECT MIN(id) FROM folders), 'gen/' || x,
       CASE x % 5 WHEN 0 THEN 'Cô Dâu ' || x || '.JPG' WHEN 1 THEN 'IMG_' || x || '.jpg'
                  WHEN 2 THEN 'đám cưới ' || x || '.png' WHEN 3 THEN 'x' || x || '.heic' ELSE 'DSC' || x || '.cr3' END,
       CASE x % 4 WHEN 0 THEN NULL WHEN 1 THEN '' WHEN 2 THEN 'ĐÁM CƯỚI' ELSE 'Studio ' || (x % 9) END,
       CASE x % 5 WHEN 0 THEN 'jpg' WHEN 1 THEN 'jpg' WHEN 2 THEN 'png' WHEN 3 THEN 'heic' ELSE 'cr3' END,
       (x * 37) % 5000, {0} - (x % 7) * 86400000, {0} - (x % 11) * 43200000,
       CASE x % 9 WHEN 0 THEN NULL WHEN 1 THEN 100 WHEN 2 THEN 300 WHEN 3 THEN 100 WHEN 4 THEN 400
                  WHEN 5 THEN 300 WHEN 6 THEN 0 WHEN 7 THEN 100 ELSE NULL END,
       CASE x % 9 WHEN 0 THEN NULL WHEN 1 THEN 100 WHEN 2 THEN 100 WHEN 3 THEN 300 WHEN 4 THEN 300
                  WHEN 5 THEN 400 WHEN 6 THEN 100 WHEN 7 THEN 0 ELSE 100 END,
       CASE WHEN x % 5 = 0 THEN x * 10 END, x % 6,
       CASE x % 10 WHEN 0 THEN 'red' WHEN 1 THEN 'orange' WHEN 2 THEN 'yellow' WHEN 3 THEN 'green'
                   WHEN 4 THEN 'aqua' WHEN 5 THEN 'blue' WHEN 6 THEN 'purple' WHEN 7 THEN 'pink' END,
       CASE x % 3 WHEN 0 THEN '' WHEN 1 THEN 'Làm sáng da' ELSE 'crop ' || x END,
       CASE x % 4 WHEN 0 THEN '' WHEN 1 THEN 'https://Đà.example/' || x ELSE 'https://x.test/' || (x % 3) END,
       CASE x % 4 WHEN 0 THEN NULL WHEN 1 THEN '' WHEN 2 THEN 'Canon EOS R5' ELSE 'SONY α7 IV' END,
       CASE x % 5 WHEN 0 THEN NULL WHEN 1 THEN '' WHEN 2 THEN 'EF 50mm' WHEN 3 THEN 'Đèn 85' ELSE 'X' END,
       CASE x % 3 WHEN 0 THEN NULL WHEN 1 THEN 35.5 ELSE 50 END,
       CASE WHEN x % 4 = 0 THEN NULL ELSE 100 * (x % 8) END,
       CASE WHEN x % 6 = 1 THEN '[{{"rgb":[250,10,10],"ratio":0.7}},{{"rgb":[10,10,250],"ratio":0.3}}]'
            WHEN x % 6 = 2 THEN 'not json' END,
       CASE WHEN x % 7 = 3 THEN '[20,200,20]' WHEN x % 7 = 4 THEN '[250,5,5]' END,
       CASE WHEN x % 23 = 0 THEN 1 END, CASE WHEN x % 29 = 0 THEN 1 ELSE 0 END
FROM n;
UPDATE items SET companion_of = id - 1 WHERE id % 31 = 0;
UPDATE items SET size = size + 0.5 WHERE id % 37 = 0;
)sql",
                             now));
        std::vector<std::int64_t> ids;
        for (std::int64_t id = 2; id <= 601; ++id)
            ids.push_back(id);
        // Tags and comments go by what divides the id, so they overlap: item 15 gets both
        // spellings of one tag and must still count once.
        for (const auto id : ids) {
            if (id % 3 == 0)
                lib.tag(id, "Été");
            if (id % 5 == 0)
                lib.tag(id, "ÉTÉ"); // another stored spelling of the same identity
            if (id % 7 == 0)
                lib.tag(id, "ngoc");
            if (id % 11 == 0)
                lib.tag(id, "Ngọc Anh");
            if (id % 13 == 0)
                lib.comment(id, "Làm sáng");
            if (id % 17 == 0)
                lib.comment(id, "crop here", "dorsk", true);
        }
        // c and shut lie under p, below lies under shut, and secret stands alone. An item can be
        // filed in several of them: 360 goes into p, c, shut and below, and a folder rule must
        // still count it once.
        parent = lib.vfolder("p");
        const auto child = lib.vfolder("c", parent);
        shut = lib.vfolder("shut", parent, false);
        const auto below_shut = lib.vfolder("below", shut);
        const auto secret = lib.vfolder("secret");
        for (const auto id : ids) {
            if (id % 8 == 0)
                lib.file(parent, id);
            if (id % 9 == 0)
                lib.file(child, id);
            if (id % 10 == 0)
                lib.file(shut, id);
            if (id % 12 == 0)
                lib.file(below_shut, id);
            if (id % 19 == 0)
                lib.file(secret, id);
        }
        // The SQL condition and the in-memory pass both take the library's lock view, so what this
        // lock hides has to drop out of both counts.
        lib.lock(secret);
        album = lib.album();
        const auto gone = lib.album("deleted");
        for (std::int64_t id = 20; id < 60; id += 4)
            lib.twin(lib.photo(album, id), id + 1);
        // A photo without an item id. In SQL, NOT IN over a set that holds a NULL gives NULL
        // instead of true, so a row like this can change what a negated album rule counts.
        lib.photo(album, std::nullopt);
        lib.photo(gone, 70);
        lib.final_photo(album, 80, 81, "changes");
        lib.final_photo(album, 82, std::nullopt, "ok");
        lib.final_photo(gone, 84, std::nullopt, "changes");
    }

    // The SQL form: the live items outside closed locks that node_sql's condition selects.
    Result<std::int64_t, CoreError> sql_count(const SmartNode& rules) {
        // KESTA_TRY hands back the first failure, whether it comes from writing the condition,
        // preparing, binding or stepping, so callers can compare errors as well as counts.
        // node_sql fills ctx.values while it writes the condition, so the values can be bound only
        // after it has run.
        return LibraryTesting::with_reader(*lib, [&](Connection& conn) -> Result<std::int64_t, CoreError> {
            RuleContext ctx;
            ctx.conn = &conn;
            KESTA_TRY(cond, node_sql(ctx, rules, 1));
            KESTA_TRY(st,
                      conn.prepare(fmt::format(
                          "SELECT COUNT(*) FROM items i WHERE i.missing=0 AND i.trashed_at_ms IS NULL AND "
                          "i.companion_of IS NULL AND {} AND ({})",
                          not_locked_clause(lib->lock_view()), cond)));
            KESTA_CHECK(bind_values(st, ctx.values));
            // COUNT(*) without GROUP BY yields one row even when nothing matches, so the step's
            // result needs no look; only its failure matters.
            KESTA_TRY(row, st.step());
            (void)row;
            return st.get_i64(0);
        });
    }
    // For rules whose SQL must work. A failure marks the test failed and gives -1, which no real
    // count can equal.
    std::int64_t by_sql(const SmartNode& rules) {
        auto n = sql_count(rules);
        EXPECT_TRUE(n.has_value()) << (n ? "" : n.error().text());
        return n.value_or(-1);
    }
    // The editor's count gives SQL's count, or fails as SQL does.
    void expect_sql_outcome(const std::string& json) {
        const SmartNode rules = rules_of(json);
        const auto want = sql_count(rules);
        const auto got = lib->listing().count_smart_rules(rules);
        // The assertion has to be fatal, because the lines below read a value or an error from
        // both results and need them to agree on which one they hold. The message is built only
        // when they disagree, so if SQL gave a count, the error to print is the listing's, and
        // otherwise SQL's.
        ASSERT_EQ(got.has_value(), want.has_value())
            << json << ": " << (want ? got.error() : want.error()).text();
        if (want)
            EXPECT_EQ(*got, *want) << json;
        else
            EXPECT_EQ(got.error().text(), want.error().text()) << json;
    }

    // The defaults stand for a run that failed: -1 is no possible count, so it cannot pass for a
    // library where nothing matched.
    struct Judged {
        std::int64_t count = -1;
        bool declined = false;
    };
    // The in-memory form alone, in one range.
    Judged in_memory(const SmartNode& rules) {
        // The tag ids are looked up first because compile needs them. The same columns object goes
        // through compile and then to count_pass, so the pass reads the columns this program was
        // compiled against. The span holds one program, hence index 0 in the results.
        auto j = LibraryTesting::with_reader(*lib, [&](Connection& conn) -> Result<Judged, CoreError> {
            KESTA_TRY(tags, tag_ids_for_keys(conn, rule_tag_keys(rules)));
            RowColumns columns;
            KESTA_TRY(program, RuleProgram::compile(conn, rules, tags, columns));
            KESTA_TRY(pass, count_pass(conn, nullptr, std::span(&program, 1), columns, lib->lock_view()));
            return Judged{pass.counts[0], pass.declined[0]};
        });
        EXPECT_TRUE(j.has_value()) << (j ? "" : j.error().text());
        return j.value_or(Judged{});
    }

    // SQL gives the expected count, and two results are held against it. The editor's count alone
    // would prove little: when the in-memory form declines, that count comes from SQL and agrees
    // anyway. So the in-memory form is also run directly and must not have declined.
    void expect_same(const std::string& json) {
        const SmartNode rules = rules_of(json);
        const std::int64_t want = by_sql(rules);
        const Judged got = in_memory(rules);
        EXPECT_FALSE(got.declined) << json;
        EXPECT_EQ(got.count, want) << json;
        auto counted = lib->listing().count_smart_rules(rules);
        ASSERT_TRUE(counted.has_value()) << json << ": " << counted.error().text();
        EXPECT_EQ(*counted, want) << json;
        ++compared;
        // A rule is selective when it counts some live items but not all of them. live stays 0 in
        // tests that do not set it, and then nothing is tallied here.
        if (want > 0 && want < live)
            ++selective;
    }

    QueryLibrary lib;
    std::int64_t parent = 0, shut = 0, album = 0;
    std::int64_t live = 0;
    int compared = 0, selective = 0;
};

TEST_F(SmartRulesInMemory, EveryFieldAndOperatorCountsAsItsSqlForm) {
    // A group without rules filters nothing, so this is the whole countable library. At most 26
    // generated items are in the Trash, 20 missing, 19 companions and 31 filed in the locked
    // folder, which leaves well over 300.
    live = by_sql(rules_of(group("all", {})));
    ASSERT_GT(live, 300);
    std::vector<std::string> rules;
    // Seven values with four operators plus five ranges give 33 rules a field. Fractions are asked
    // of whole-number columns too, 35.5 is a stored focal length, a null end leaves a range open,
    // and [4,1] has its ends reversed.
    for (const char* field : {"rating", "iso", "focalLength", "width", "height", "size", "duration"}) {
        for (const char* value : {"0", "3", "100", "2.5", "35.5", "300", "-1"})
            for (const char* op : {"is", "isNot", "gt", "lt"})
                rules.push_back(rule(field, op, value));
        for (const char* ends : {"[1,4]", "[null,2]", "[35.5,null]", "[100,300]", "[4,1]"})
            rules.push_back(rule(field, "between", ends));
    }
    for (const char* field : {"dateAdded", "dateModified"}) {
        // The bound is worked out once and written into the rule text, so the runs being compared
        // use the same instant however long they take.
        const auto three_days = std::to_string(now_ms() - 3 * 86'400'000);
        rules.push_back(rule(field, "gt", three_days));
        rules.push_back(rule(field, "lt", three_days));
        rules.push_back(rule(field, "between", fmt::format("[{},null]", three_days)));
        // 2.5 asks for part of a day. The last value is the largest signed 64-bit number, which
        // would overflow if multiplied into milliseconds, so the two forms must also agree at that
        // extreme.
        for (const char* days : {"0", "2", "2.5", "9223372036854775807"})
            rules.push_back(rule(field, "withinDays", days));
    }
    for (const char* field : {"url", "note", "lens", "camera"}) {
        for (const char* value : {R"("")", R"("x")", R"("đà")", R"("CANON EOS R5")", R"("sáng")", R"("α7")"})
            for (const char* op : {"is", "isNot", "contains", "notContains"})
                rules.push_back(rule(field, op, value));
        rules.push_back(rule(field, "isEmpty"));
        rules.push_back(rule(field, "isNotEmpty"));
    }
    // "dam cuoi" is spelled without the marks of the stored 'đám cưới'. The underscore of "img_1"
    // is a wildcard in SQL's LIKE, so it is a value on which a pattern match and a plain search
    // could part.
    for (const char* value : {R"("cô dâu 5.jpg")", R"("dam cuoi")", R"("ĐÁM CƯỚI")", R"("img_1")", R"("")"})
        for (const char* op : {"is", "isNot", "contains", "notContains"})
            rules.push_back(rule("name", op, value));
    // The generated extensions are lower case without a dot, so capitals, spaces and leading dots
    // test how the value is normalised; no generated row has tif.
    for (const char* value : {R"("JPG")", R"(" .png ")", R"("..heic")", R"("tif")"})
        for (const char* op : {"is", "isNot"})
            rules.push_back(rule("ext", op, value));
    // "NGOC" is one whole tag and, once case and marks are folded, also part of "Ngọc Anh", which
    // separates is from contains. "nowhere" names no tag, so the lookup of ids has nothing to
    // find.
    for (const char* value : {R"("été")", R"(" ÉTÉ ")", R"("NGOC")", R"("ngọc anh")", R"("nowhere")"})
        for (const char* op : {"is", "isNot", "contains", "notContains"})
            rules.push_back(rule("tags", op, value));
    for (const char* value : {R"("lam sang")", R"("CROP")", R"("")"})
        for (const char* op : {"is", "isNot", "contains", "notContains"})
            rules.push_back(rule("comment", op, value));
    for (const char* field : {"tags", "comment", "label", "folders", "finalChanges", "clientNote"}) {
        rules.push_back(rule(field, "isEmpty"));
        rules.push_back(rule(field, "isNotEmpty"));
    }
    for (const char* value : {R"("red")", R"("pink")"})
        for (const char* op : {"is", "isNot"})
            rules.push_back(rule("label", op, value));
    // The generated sides cycle through 100x100, 300x100, 100x300, 400x300 and 300x400, then
    // 0x100, 100x0, a height without a width, and no sides at all. So the shape rules meet zero
    // and NULL sides as well as real ones.
    for (const char* shape : {"square", "portrait", "landscape", "panoramaH", "panoramaV"})
        for (const char* op : {"is", "isNot"})
            rules.push_back(rule("shape", op, fmt::format(R"("{}")", shape)));
    // The generated palettes hold [10,10,250] at ratio 0.3, between the two minRatio values asked
    // for here. Other rows have a palette that is not JSON, none at all, or only a primary colour.
    for (const char* colour : {R"({"rgb":[255,0,0]})", R"({"rgb":[0,0,255],"minRatio":0.5})",
                               R"({"rgb":[0,0,255],"minRatio":0.2})", R"({"rgb":[20,200,20],"tolerance":5})"})
        for (const char* op : {"is", "isNot"})
            rules.push_back(rule("color", op, colour));
    // The last id belongs to no folder, so its negation is tested against an empty set of filings.
    for (const auto folder : {parent, shut, std::int64_t{424242}})
        for (const char* op : {"is", "isNot"})
            rules.push_back(rule("folders", op, std::to_string(folder)));
    for (const char* field : {"dorskAlbum", "finalChanges"})
        for (const char* op : {"is", "isNot"}) {
            rules.push_back(rule(field, op, std::to_string(album)));
            rules.push_back(rule(field, op, "424242"));
        }
    for (const auto& r : rules)
        expect_same(r);
    // The library is varied enough that most rules split it.
    EXPECT_GT(selective * 3, compared);
}

// Rules that are NULL for some rows (no ISO, no label, no size) inside groups of both modes,
// negated and nested, where SQL's three-valued logic decides what a negation counts.
TEST_F(SmartRulesInMemory, GroupsJudgeNullsAsSqlDoes) {
    const std::string iso = rule("iso", "gt", "300");
    const std::string label = rule("label", "is", R"("red")");
    const std::string square = rule("shape", "is", R"("square")");
    const std::string short_clip = rule("duration", "lt", "2000");
    const std::string tagged = rule("tags", "is", R"("été")");
    const std::string named = rule("name", "contains", R"("cuoi")");
    // Take the negated all-group of iso and label. Row x=16 has no ISO and is purple: NULL AND
    // false is false, so the negation counts it. Row x=20 has no ISO and is red: NULL AND true
    // stays NULL, and so does its negation, so it is not counted. Treating NULL as false would
    // count both.
    const std::string trees[] = {
        group("all", {}),
        group("any", {}),
        group("all", {}, true),
        group("any", {}, true),
        group("all", {iso, label}),
        group("all", {iso, label}, true),
        group("any", {iso, label}),
        group("any", {iso, label}, true),
        group("any", {square, short_clip}, true),
        group("all", {group("any", {iso, square}, true), group("any", {label, short_clip})}),
        group("any", {group("all", {named, iso}), group("all", {tagged, square}, true), short_clip}),
        group("all", {group("all", {group("any", {iso}, true)}, true), named}, true),
        group("any", {rule("rating", "is", "9"), group("all", {}, true), label}),
        group("all", {rule("color", "is", R"({"rgb":[255,0,0]})"), named, iso}),
    };
    // expect_same also requires that nothing was declined: a NULL is a value the in-memory form
    // has to judge itself.
    for (const auto& t : trees)
        expect_same(t);
}

// Values SQL judges by its own rules, or fails on, make the in-memory form decline, whatever
// order it would have read the rules in; the count, or the failure, is then SQL's.
TEST_F(SmartRulesInMemory, RowsItCannotJudgeLeaveTheCountToSql) {
    const std::string by_rating = rule("rating", "gt", "2");
    const std::string named = rule("name", "contains", R"("x")");
    // Text in a number column sorts above every number in SQL.
    lib.exec("UPDATE items SET rating='many' WHERE id=42");
    EXPECT_TRUE(in_memory(rules_of(by_rating)).declined);
    expect_sql_outcome(by_rating);
    expect_same(named); // a column the tree does not read is no reason
    // The rules tried next read the rating too, so item 42 needs a number again; otherwise it
    // could be the cause of their declining.
    lib.exec("UPDATE items SET rating=2 WHERE id=42");

    // vfold fails on a blob where SQL reaches it, and which rows SQL reaches depends on its plan:
    // whatever the order of the rules, the outcome is SQL's.
    lib.exec("UPDATE items SET name=X'FF00' WHERE id=43");
    // No generated rating is 9 and every generated size is above -1, so stopping early at either
    // rule would skip the name and miss the blob. The form has to decline in both orders.
    const std::string tries[] = {named, group("all", {named, rule("rating", "is", "9")}),
                                 group("all", {rule("rating", "is", "9"), named}),
                                 group("any", {rule("size", "gt", "-1"), named})};
    for (const auto& t : tries) {
        EXPECT_TRUE(in_memory(rules_of(t)).declined) << t;
        expect_sql_outcome(t);
    }
    // expect_sql_outcome is content when both sides succeed or both fail. This pins down that the
    // plain name rule does fail, and as an SQLite error.
    auto failed = lib->listing().count_smart_rules(rules_of(named));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), CoreError::Kind::Sqlite);

    // A sub-query that fails (a tag name vfold cannot read) declines too.
    lib.exec("UPDATE items SET name='back.jpg' WHERE id=43; INSERT INTO tags(name) VALUES (X'FE');"
             "INSERT INTO item_tags(item_id, tag_id) VALUES (2, last_insert_rowid())");
    const std::string tag_text = rule("tags", "contains", R"("ngoc")");
    EXPECT_TRUE(in_memory(rules_of(tag_text)).declined);
    expect_sql_outcome(tag_text);
    EXPECT_FALSE(lib->listing().count_smart_rules(rules_of(tag_text)).has_value());

    // Sides past what multiplies exactly.
    lib.exec(
        "DELETE FROM tags WHERE typeof(name)='blob'; UPDATE items SET width=4611686018427387904 WHERE id=44");
    const std::string wide = rule("shape", "is", R"("panoramaH")");
    EXPECT_TRUE(in_memory(rules_of(wide)).declined);
    expect_sql_outcome(wide);
}

// The smart-folder listing counts every folder in one pass of the in-memory form; a folder it
// declines, one it cannot compile and a group keep the answers they had.
TEST_F(SmartRulesInMemory, ListingCountsMatchEachFoldersOwnQuery) {
    lib.exec("UPDATE items SET lens=X'00FF' WHERE id=50");
    const std::string folders[] = {
        rule("rating", "gt", "2"),
        rule("lens", "contains", R"("ef")"), // declined: a blob in the column
        group("any", {rule("tags", "isNot", R"("Été")"), rule("shape", "is", R"("square")")}, true),
        rule("color", "isNot", R"({"rgb":[255,0,0]})"),
        rule("folders", "is", std::to_string(parent)),
        rule("nonsense", "is", "1"),
    };
    std::vector<std::int64_t> ids;
    for (const auto& f : folders)
        ids.push_back(lib.smart_folder(f));
    ids.push_back(lib.smart_folder(std::nullopt));
    ids.push_back(lib.smart_folder(std::nullopt, true));
    // Counts are looked up by folder id, so the order of the listing does not matter. Comparing
    // sizes first catches a folder left out or listed in excess, since looking up an absent id in
    // the map would quietly give 0.
    std::map<std::int64_t, std::int64_t> listed;
    const auto all = lib->vfolders().smart_folders();
    ASSERT_TRUE(all.has_value());
    for (const auto& f : *all)
        listed[f.id] = f.item_count;
    ASSERT_EQ(listed.size(), ids.size());
    for (const auto id : ids) {
        ItemQuery own;
        own.scope = scope::SmartFolder{id};
        // The expected value comes from querying the folder as a scope of its own. Where that
        // query fails, 0 is what the listing has to show.
        EXPECT_EQ(listed[id], lib.count(own).value_or(0)) << "folder " << id;
    }
}

} // namespace
