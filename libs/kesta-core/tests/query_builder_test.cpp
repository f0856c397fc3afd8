/*
 * Covers the path from a JSON query to rows: where_conditions turns scope and filter into
 * conditions with bound values, order_by_sql picks the sort text, and prepare_query first looks up
 * what needs a read of its own, such as colour matches. The first tests compare SQL text and bound
 * values. The later ones fill a small library and compare the ids that come back, then look at
 * SQLite's query plans and at paging.
 */
#include "kesta/base/try.hpp"
#include "query_fixture.hpp"

#include "kesta/core/library_testing.hpp"
#include "kesta/core/query.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kesta;
using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

// The order is part of the contract, since extra() cuts these off by position. The unary plus on
// i.missing keeps SQLite from using an index for that term.
const std::vector<std::string> kBase = {"+i.missing=0", "i.companion_of IS NULL", "i.trashed_at_ms IS NULL"};

WhereSql where(std::string_view json, WhereContext ctx = {}) {
    return where_conditions(QueryLibrary::query(json), ctx);
}

// The conditions after the three that every query starts with.
std::vector<std::string> extra(const WhereSql& w) {
    // Needs at least three conditions and no lock clause: with exclude_locked a fourth one is
    // inserted at index 2, and the cut would then fall in the wrong place.
    return std::vector<std::string>(w.conditions.begin() + 3, w.conditions.end());
}

// Gives the expected values the same vector type as WhereSql::values, so that EXPECT_EQ can
// compare both the type and the content of each value.
std::vector<SqlValue> vals(std::initializer_list<SqlValue> v) {
    return v;
}

} // namespace

// SQL text is asserted only where its form is fixed; everything else is judged by the ids it selects.

TEST(QueryBuilderSql, ScopeAllWithoutFilterIsThePlainNewestFirstListing) {
    const ItemQuery q = QueryLibrary::query(R"({"scope":{"type":"all"}})");
    const WhereSql w = where_conditions(q, {});
    EXPECT_EQ(w.conditions, kBase);
    EXPECT_TRUE(w.values.empty());
    EXPECT_EQ(order_by_sql(q), "i.added_at_ms DESC, i.id DESC");

    WhereContext locked;
    locked.exclude_locked = true;
    const WhereSql wl = where_conditions(q, locked);
    ASSERT_EQ(wl.conditions.size(), 4u);
    // The lock clause goes in before the trash condition, not at the end.
    EXPECT_EQ(wl.conditions[2], NOT_LOCKED_CLAUSE);
}

// Without a filter the sort names the bare column, which an index can serve. With a filter it
// sorts by an expression of equal value, which SQLite cannot match to an index on that column, so
// the planner is left to start from the filter.
TEST(QueryBuilderSql, AFilterSwitchesToTheUnindexedSortForm) {
    const ItemQuery q = QueryLibrary::query(R"({"scope":{"type":"all"},"filter":{"ratings":[5]}})");
    const WhereSql w = where_conditions(q, {});
    EXPECT_EQ(extra(w), (std::vector<std::string>{"i.rating IN (SELECT value FROM json_each(?))"}));
    // The list travels as one JSON text that json_each unpacks, so [5] and a longer list need the
    // same single parameter.
    EXPECT_EQ(w.values, vals({std::string("[5]")}));
    EXPECT_EQ(order_by_sql(q), "(i.added_at_ms + 0) DESC, i.id DESC");

    // Numbers are wrapped with + 0 and text with || '', neither of which changes the value, so
    // both forms must order alike. The dimensions key has the same text in both columns.
    const struct {
        const char* sort;
        const char* plain;
        const char* wrapped;
    } forms[] = {
        {"name", "i.name COLLATE NOCASE ASC, i.id ASC", "(i.name || '') COLLATE NOCASE ASC, i.id ASC"},
        {"extension", "i.ext ASC, i.id ASC", "(i.ext || '') ASC, i.id ASC"},
        {"dimensions", "(COALESCE(i.width,0) * COALESCE(i.height,0)) ASC, i.id ASC",
         "(COALESCE(i.width,0) * COALESCE(i.height,0)) ASC, i.id ASC"},
        {"title", "COALESCE(NULLIF(i.title,''), i.name) COLLATE NOCASE ASC, i.id ASC",
         "(COALESCE(NULLIF(i.title,''), i.name) || '') COLLATE NOCASE ASC, i.id ASC"},
    };
    for (const auto& f : forms) {
        EXPECT_EQ(order_by_sql(QueryLibrary::query(
                      fmt::format(R"({{"scope":{{"type":"trash"}},"sort":"{}","asc":true}})", f.sort))),
                  f.plain);
        // A folder scope with a sub path counts as a filter here, although the query has no filter
        // object.
        EXPECT_EQ(order_by_sql(QueryLibrary::query(fmt::format(
                      R"({{"scope":{{"type":"folder","folderId":1,"subPath":"a"}},"sort":"{}","asc":true}})",
                      f.sort))),
                  f.wrapped);
    }
}

TEST(QueryBuilderSql, FolderSubPathCountsCharactersNotBytes) {
    // The slashes around the sub path are normalised to "Ảnh/2024/", which is 9 characters but 11
    // bytes in UTF-8. SQLite's substr counts characters in text, so the bound length must be 9.
    // The rest of the path starts at 10, and a direct child has no further slash there.
    WhereSql w = where(R"({"scope":{"type":"folder","folderId":4,"subPath":"/Ảnh/2024/","direct":true}})");
    EXPECT_EQ(extra(w), (std::vector<std::string>{"i.folder_id=?", "substr(i.rel_path,1,?)=?",
                                                  "instr(substr(i.rel_path,?),?)=0"}));
    EXPECT_EQ(w.values, vals({std::int64_t{4}, std::int64_t{9}, std::string("Ảnh/2024/"), std::int64_t{10},
                              std::string("/")}));

    // With no sub path there is no prefix to compare, so the search for a slash starts at
    // character 1.
    w = where(R"({"scope":{"type":"folder","folderId":4,"direct":true}})");
    EXPECT_EQ(extra(w), (std::vector<std::string>{"i.folder_id=?", "instr(substr(i.rel_path,?),?)=0"}));
    EXPECT_EQ(w.values, vals({std::int64_t{4}, std::int64_t{1}, std::string("/")}));
}

TEST(QueryBuilderSql, SearchBuildsFullTextAndAlternatives) {
    WhereSql w = where(R"({"scope":{"type":"all"},"filter":{"search":"Đà Lạt 2024"}})");
    EXPECT_EQ(extra(w),
              (std::vector<std::string>{"(i.id IN (SELECT rowid FROM items_fts WHERE items_fts MATCH ?))"}));
    // The words are folded to plain lower case, so "Đà" becomes "da". Each is quoted and followed
    // by a star, which makes it a prefix search in which FTS5 reads no operators.
    EXPECT_EQ(w.values, vals({std::string(R"("da"* "lat"* "2024"*)")}));

    // Field keys are trimmed and lowered before use. Folder names are not in the full-text table,
    // so this search is built from LIKE alone; the pattern is bound twice because there are two
    // kinds of folder to look in.
    w = where(R"({"scope":{"type":"all"},"filter":{"search":"lat","searchFields":[" FolderName "]}})");
    ASSERT_EQ(extra(w).size(), 1u);
    EXPECT_EQ(extra(w)[0].find("items_fts"), std::string::npos);
    EXPECT_EQ(w.values, vals({std::string("%lat%"), std::string("%lat%")}));

    w = where(
        R"({"scope":{"type":"all"},"filter":{"search":"da lat","searchFields":["foldername","name","NAME"]}})");
    ASSERT_EQ(extra(w).size(), 1u);
    EXPECT_TRUE(extra(w)[0].starts_with(
        "(i.id IN (SELECT rowid FROM items_fts WHERE items_fts MATCH ?) OR (i.id IN"));
    // "name" and "NAME" count once, and the key covers the title column as well. The two words are
    // then bound for each of the two folder kinds, which gives the four LIKE values after the
    // MATCH text.
    EXPECT_EQ(w.values,
              vals({std::string(R"({name_folded title_folded} : ("da"* "lat"*))"), std::string("%da%"),
                    std::string("%lat%"), std::string("%da%"), std::string("%lat%")}));

    // Keys outside the list select nothing, so every column is searched.
    w = where(R"({"scope":{"type":"all"},"filter":{"search":"x","searchFields":["bogus"]}})");
    EXPECT_EQ(w.values, vals({std::string(R"("x"*)")}));

    // Punctuation alone leaves no words, so no condition is added; an empty MATCH text would be an
    // error in FTS5.
    EXPECT_EQ(where(R"({"scope":{"type":"all"},"filter":{"search":" -- !? "}})").conditions, kBase);
}

TEST(QueryBuilderSql, SharedConditionBuilders) {
    // An emptiness test ignores the value, so "x" is neither in the text nor bound.
    SqlPart p = text_cond_sql("i.note", TextCond{TextOp::IsEmpty, "x"});
    EXPECT_EQ(p, (SqlPart{"i.note=''", {}}));
    // Both sides are folded: the value here in C++ and the column by vfold in SQL. The two have to
    // agree or accented text would stop matching.
    p = text_cond_sql("i.url", TextCond{TextOp::Contains, "ĐÀ"});
    EXPECT_EQ(p, (SqlPart{"(i.url<>'' AND instr(vfold(i.url),?)>0)", {std::string("da")}}));

    // Both ends are inclusive and come as separate parts. An open end adds nothing, so a range
    // with neither end gives no part at all.
    const auto r = range_sql("i.iso", RangeI64{100, 200});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], (SqlPart{"i.iso>=?", {std::int64_t{100}}}));
    EXPECT_EQ(r[1], (SqlPart{"i.iso<=?", {std::int64_t{200}}}));
    EXPECT_TRUE(range_sql("i.iso", RangeI64{}).empty());

    const std::vector<std::string> tokens = {"da", "lat"};
    EXPECT_EQ(like_all_tokens(tokens, "v.name", LikePattern::Contains),
              (SqlPart{"vfold(v.name) LIKE ? AND vfold(v.name) LIKE ?",
                       {std::string("%da%"), std::string("%lat%")}}));
    // The prefix form leaves out the leading percent sign, so "da" matches at the start only.
    EXPECT_EQ(like_all_tokens(tokens, "i.ext", LikePattern::Prefix).params,
              vals({std::string("da%"), std::string("lat%")}));

    // "Name" gives two columns, "ext" gives none because it is not in the full-text table, and
    // "comment" adds nothing after "comments". The order follows the first mention.
    EXPECT_EQ(
        fts_columns(std::vector<std::string>{"note", "comments", "Name", "comment", "url", "ext", "tags"}),
        (std::vector<std::string_view>{"note_folded", "comments_folded", "name_folded", "title_folded",
                                       "url_folded", "tags_folded"}));
}

TEST(QueryBuilderSql, ListOrderFacetSkippingAndSeed) {
    WhereSql w = where(R"({"scope":{"type":"all"},"filter":{"clientMarks":["notes","x","regions"]}})");
    ASSERT_EQ(extra(w).size(), 1u);
    // The clauses come in a fixed order, not the requested one: "regions" is asked for last but
    // its test on cm.x comes first. The unknown "x" is dropped.
    EXPECT_LT(extra(w)[0].find("cm.x IS NOT NULL"), extra(w)[0].find("cm.x IS NULL"));
    EXPECT_EQ(where(R"({"scope":{"type":"all"},"filter":{"clientMarks":["x"]}})").conditions, kBase);

    const std::string_view tagged =
        R"({"scope":{"type":"all"},"filter":{"tags":["a","b"],"excludeTags":["c"],"ratings":[1]}})";
    // One condition is the rating; the other three come from tags and excludeTags. Skipping the
    // tag facet must drop those three together and keep the rating.
    EXPECT_EQ(extra(where(tagged)).size(), 4u);
    WhereContext skip;
    skip.skip_facet = Facet::Tag;
    EXPECT_EQ(extra(where(tagged, skip)),
              (std::vector<std::string>{"i.rating IN (SELECT value FROM json_each(?))"}));

    // Blank names add nothing; the statement text does not depend on how many tags tagsAny lists.
    EXPECT_EQ(where(R"({"scope":{"type":"all"},"filter":{"tags":[" ",""]}})").conditions, kBase);
    EXPECT_EQ(where(R"({"scope":{"type":"all"},"filter":{"tags":["a"],"tagsAny":true}})").conditions,
              where(R"({"scope":{"type":"all"},"filter":{"tags":["a","b","c"],"tagsAny":true}})").conditions);

    // The random scope overrides the requested name sort and keeps only its direction.
    const ItemQuery r1 =
        QueryLibrary::query(R"({"scope":{"type":"random","seed":1},"sort":"name","asc":true})");
    // For seed 1 the added constant is 2246822519 % 2147483647 = 99338872, so item 1 gets x =
    // 2753774633 % 2147483647 = 606290986. For positive ids x stays below 2147483647, so its
    // square is below 2^62 and fits SQLite's signed integers.
    const std::string x = "((i.id * 2654435761 + 99338872) % 2147483647)";
    EXPECT_EQ(order_by_sql(r1), "((" + x + " * " + x + ") % 2147483647) ASC, i.id ASC");
    // The product is about 9.65e18, above the signed 64-bit maximum of about 9.22e18, so it has to
    // be computed unsigned. Only the reduced value goes into the SQL.
    const ItemQuery big = QueryLibrary::query(R"({"scope":{"type":"random","seed":4294967295}})");
    // 4294967295 * 2246822519 needs 64 bits before the modulus.
    EXPECT_NE(order_by_sql(big).find(std::to_string((4294967295ULL * 2246822519ULL) % 2147483647ULL)),
              std::string::npos);
}

// GoogleTest builds a new fixture object for each test, so a test starts with its own library and
// sees no items from another.
class QueryBuilder : public ::testing::Test {
protected:
    QueryLibrary lib;
};

TEST_F(QueryBuilder, OnlyLiveItemsOutsideTheTrashUnlessTheScopeIsTheTrash) {
    const auto a = lib.item();
    const auto b = lib.item();
    const auto trashed = lib.item({.trashed_at_ms = 5});
    lib.item({.missing = true});
    // A companion is left out of the listing even though it is neither missing nor trashed.
    lib.item({.companion_of = a});
    // The default direction is newest first, with the higher id first on a tie, so b comes before
    // a.
    EXPECT_EQ(lib.ids(R"({"scope":{"type":"all"}})"), (std::vector<std::int64_t>{b, a}));
    EXPECT_EQ(lib.ids(R"({"scope":{"type":"all"},"asc":true})"), (std::vector<std::int64_t>{a, b}));
    EXPECT_EQ(lib.ids(R"({"scope":{"type":"trash"}})"), (std::vector<std::int64_t>{trashed}));
    EXPECT_EQ(lib.count(QueryLibrary::query(R"({"scope":{"type":"all"}})")).value(), 2);
}

TEST_F(QueryBuilder, FolderScopeWithSubPathsAndDirect) {
    const auto f = lib.folder("/shoot");
    const auto top = lib.item({.rel_path = "top.jpg", .folder_id = f});
    const auto in_a = lib.item({.rel_path = "Ảnh/x.jpg", .folder_id = f});
    const auto deep = lib.item({.rel_path = "Ảnh/2024/y.jpg", .folder_id = f});
    // The name starts with the same three letters as the wanted folder. Only the slash kept at the
    // end of the prefix tells "Ảnh/" from "Ảnh2/".
    lib.item({.rel_path = "Ảnh2/z.jpg", .folder_id = f});
    lib.item({.rel_path = "Ảnh/other.jpg"}); // another folder

    const auto all = lib.ids(fmt::format(R"({{"scope":{{"type":"folder","folderId":{}}}}})", f));
    // These are JSON strings inside raw C++ strings, so the last one reads as a backslash and a
    // slash. All three trim to nothing and must equal the scope without a sub path.
    for (const char* sub : {R"("/")", R"("")", R"("\\/")"})
        EXPECT_EQ(
            lib.ids(fmt::format(R"({{"scope":{{"type":"folder","folderId":{},"subPath":{}}}}})", f, sub)),
            all)
            << sub;
    // Backslashes are accepted as separators at both ends, so the three spellings must select the
    // same two files, at both depths.
    for (const char* sub : {R"("Ảnh")", R"("/Ảnh/")", R"("\\Ảnh\\")"})
        EXPECT_EQ(sorted(lib.ids(
                      fmt::format(R"({{"scope":{{"type":"folder","folderId":{},"subPath":{}}}}})", f, sub))),
                  (std::vector<std::int64_t>{in_a, deep}))
            << sub;
    // The direct flag drops the file in the nested 2024 folder and keeps the one right inside.
    EXPECT_EQ(lib.ids(fmt::format(
                  R"({{"scope":{{"type":"folder","folderId":{},"subPath":"Ảnh","direct":true}}}})", f)),
              (std::vector<std::int64_t>{in_a}));
    EXPECT_EQ(lib.ids(fmt::format(R"({{"scope":{{"type":"folder","folderId":{},"direct":true}}}})", f)),
              (std::vector<std::int64_t>{top}));
}

TEST_F(QueryBuilder, VirtualFoldersFollowOnlyShownSubFolders) {
    const auto root = lib.vfolder("root");
    const auto shown = lib.vfolder("shown", root);
    // With show_sub off, this folder still shows its own items to its parent but passes nothing on
    // from the folders below it.
    const auto hidden_parent = lib.vfolder("closed", root, /*show_sub=*/false);
    const auto below_hidden = lib.vfolder("below", hidden_parent);
    const auto in_root = lib.item(), in_shown = lib.item(), in_hidden = lib.item(), in_below = lib.item();
    const auto loose = lib.item();
    lib.file(root, in_root);
    lib.file(shown, in_shown);
    lib.file(hidden_parent, in_hidden);
    lib.file(below_hidden, in_below);

    EXPECT_EQ(sorted(lib.ids(fmt::format(R"({{"scope":{{"type":"vFolder","id":{}}}}})", root))),
              (std::vector<std::int64_t>{in_root, in_shown, in_hidden}));
    // Folders in the filter list are alternatives. The folder below the closed one can still be
    // selected when it is named itself.
    EXPECT_EQ(sorted(lib.ids(fmt::format(R"({{"scope":{{"type":"all"}},"filter":{{"vfolders":[{},{}]}}}})",
                                         shown, below_hidden))),
              (std::vector<std::int64_t>{in_shown, in_below}));
    // Exclusion follows the same rule as inclusion: leaving out the closed folder drops its own
    // item, but not the one in the folder below, which it does not show. The unfiled item stays.
    EXPECT_EQ(sorted(lib.ids(fmt::format(
                  R"({{"scope":{{"type":"all"}},"filter":{{"excludeVfolders":[{}]}}}})", hidden_parent))),
              (std::vector<std::int64_t>{in_root, in_shown, in_below, loose}));
    EXPECT_EQ(lib.ids(R"({"scope":{"type":"uncategorized"}})"), (std::vector<std::int64_t>{loose}));
}

TEST_F(QueryBuilder, TagsAreFoundByTheStoresLowerCaseIdentity) {
    const auto summer = lib.item(), winter = lib.item(), both = lib.item(), none = lib.item();
    lib.tag(summer, "Été");
    lib.tag(winter, "Đông");
    lib.tag(both, "ÉTÉ"); // NOCASE leaves É apart from é, so this is a row of its own
    lib.tag(both, "đông");
    const auto q = [&](std::string_view filter) {
        return sorted(lib.ids(fmt::format(R"({{"scope":{{"type":"all"}},"filter":{}}})", filter)));
    };
    // The name is trimmed and lowered beyond ASCII, so one name finds both stored spellings, "Été"
    // and "ÉTÉ", and with them both items.
    EXPECT_EQ(sorted(lib.ids(R"({"scope":{"type":"tag","name":"  été "}})")),
              (std::vector<std::int64_t>{summer, both}));
    // By default an item needs all the listed tags. Here `both` qualifies through either spelling
    // of the first tag and its own second tag.
    EXPECT_EQ(q(R"({"tags":["été","ĐÔNG"]})"), (std::vector<std::int64_t>{both}));
    EXPECT_EQ(q(R"({"tags":["été","ĐÔNG"],"tagsAny":true})"),
              (std::vector<std::int64_t>{summer, winter, both}));
    EXPECT_EQ(q(R"({"excludeTags":["ÉTÉ"]})"), (std::vector<std::int64_t>{winter, none}));
    // An unknown tag matches nothing, whereas the blank one in the next check is ignored and
    // leaves all four items.
    EXPECT_EQ(q(R"({"tags":["unknown"]})"), (std::vector<std::int64_t>{}));
    EXPECT_EQ(q(R"({"tags":[" "]})").size(), 4u);
    EXPECT_EQ(lib.ids(R"({"scope":{"type":"untagged"}})"), (std::vector<std::int64_t>{none}));
}

TEST_F(QueryBuilder, ListAndRangeFilters) {
    // The three items differ in which fields are left unset: b has no label, lens or ISO, and c
    // has no camera, lens or dimensions. Several checks below depend on how unset fields behave.
    const auto a = lib.item({.name = "a.JPG",
                             .width = 4000,
                             .height = 3000,
                             .rating = 5,
                             .label = "red",
                             .camera = "X-T5",
                             .lens = "23mm",
                             .focal_mm = 35.2,
                             .iso = 400});
    const auto b = lib.item({.name = "b.cr3", .width = 3000, .height = 4000, .rating = 3, .camera = "R5"});
    const auto c = lib.item({.name = "c.png", .size = 50, .rating = 0, .label = "blue"});
    const auto q = [&](std::string_view filter) {
        return sorted(lib.ids(fmt::format(R"({{"scope":{{"type":"all"}},"filter":{}}})", filter)));
    };
    // The test file names keep their case in ext; the filter lowers what it is given.
    lib.exec("UPDATE items SET ext=lower(ext)");
    // Spaces and leading dots are stripped and the case is lowered, so " .JPG " becomes jpg and
    // "..CR3" becomes cr3.
    EXPECT_EQ(q(R"({"exts":[" .JPG ","..CR3"]})"), (std::vector<std::int64_t>{a, b}));
    EXPECT_EQ(q(R"({"excludeExts":["jpg"]})"), (std::vector<std::int64_t>{b, c}));
    // Rating 0 is an ordinary value that can be asked for, not a sign for no filter.
    EXPECT_EQ(q(R"({"ratings":[5,0]})"), (std::vector<std::int64_t>{a, c}));
    EXPECT_EQ(q(R"({"excludeRatings":[5]})"), (std::vector<std::int64_t>{b, c}));
    EXPECT_EQ(q(R"({"labels":[" red "]})"), (std::vector<std::int64_t>{a}));
    // b has no label and must still pass; excluding a value must not also drop the items that have
    // none.
    EXPECT_EQ(q(R"({"excludeLabels":["red"]})"), (std::vector<std::int64_t>{b, c}));
    EXPECT_EQ(q(R"({"cameras":["R5"]})"), (std::vector<std::int64_t>{b}));
    EXPECT_EQ(q(R"({"excludeCameras":["R5"]})"), (std::vector<std::int64_t>{a, c}));
    EXPECT_EQ(q(R"({"excludeLenses":["23mm"]})"), (std::vector<std::int64_t>{b, c}));
    // The upper bound is inclusive, so ISO 400 passes. Items with no ISO never match a range.
    EXPECT_EQ(q(R"({"iso":{"min":100,"max":400}})"), (std::vector<std::int64_t>{a}));
    EXPECT_EQ(q(R"({"focalMm":{"min":35}})"), (std::vector<std::int64_t>{a}));
    // A range may also be written as a two-element array, where null leaves that end open.
    EXPECT_EQ(q(R"({"size":[null,100]})"), (std::vector<std::int64_t>{c}));
    // A range whose minimum is above its maximum selects nothing; the ends are not swapped.
    EXPECT_EQ(q(R"({"width":{"min":5000,"max":1}})"), (std::vector<std::int64_t>{}));
    // c has no dimensions, so it has no shape to match and is left out.
    EXPECT_EQ(q(R"({"shapes":["landscape","portrait"]})"), (std::vector<std::int64_t>{a, b}));
    // Items without dimensions pass an excluded shape.
    EXPECT_EQ(q(R"({"excludeShapes":["landscape"]})"), (std::vector<std::int64_t>{b, c}));
    // An empty onlyIds selects nothing, while an empty notIds further down excludes nothing.
    // Treating an empty onlyIds as absent would return the whole library.
    EXPECT_EQ(q(R"({"onlyIds":[]})"), (std::vector<std::int64_t>{}));
    EXPECT_EQ(q(fmt::format(R"({{"onlyIds":[{},{},999]}})", a, c)), (std::vector<std::int64_t>{a, c}));
    EXPECT_EQ(q(R"({"notIds":[]})"), (std::vector<std::int64_t>{a, b, c}));
    EXPECT_EQ(q(fmt::format(R"({{"notIds":[{}]}})", b)), (std::vector<std::int64_t>{a, c}));
}

TEST_F(QueryBuilder, ListsOfAnyLengthAreOneBoundValue) {
    const auto a = lib.item({.name = "a.jpg", .label = "red"});
    const auto b = lib.item({.name = "b.cr3"});
    const auto c = lib.item({.name = "c.png", .label = "blue"});
    // Far past SQLite's 32,766 parameters.
    std::string many;
    // The trailing comma lets the tests append the one real value. It stands last, so a list that
    // was cut short would lose it and fail the check.
    for (int i = 0; i < 40'000; ++i)
        many += fmt::format(R"("x{}",)", i);
    const auto q = [&](std::string_view filter) {
        return sorted(lib.ids(fmt::format(R"({{"scope":{{"type":"all"}},"filter":{}}})", filter)));
    };
    EXPECT_EQ(q(fmt::format(R"({{"exts":[{}"cr3"]}})", many)), (std::vector<std::int64_t>{b}));
    EXPECT_EQ(q(fmt::format(R"({{"excludeExts":[{}"JPG"]}})", many)), (std::vector<std::int64_t>{b, c}));
    // Two long lists in one statement still mean two bound values, not about 80,000.
    EXPECT_EQ(q(fmt::format(R"({{"labels":[{}"red"],"excludeLabels":[{}"blue"]}})", many, many)),
              (std::vector<std::int64_t>{a}));
    const auto pngs = fmt::format(R"({{"scope":{{"type":"all"}},"filter":{{"exts":[{}"png"]}}}})", many);
    EXPECT_EQ(lib.count(QueryLibrary::query(pngs)).value(), 1);

    // One statement text whatever the lengths, so lists never crowd the statement cache.
    const auto text = [](std::string_view filter) {
        // Without a prepared context only the statement text is built; the bound values, which do
        // differ between the two calls below, are left out of the comparison.
        return where(fmt::format(R"({{"scope":{{"type":"all"}},"filter":{}}})", filter)).joined();
    };
    EXPECT_EQ(text(R"({"exts":["a"],"ratings":[1],"cameras":["x"],"vfolders":[1]})"),
              text(R"({"exts":["a","b","c"],"ratings":[1,2],"cameras":["x","y"],"vfolders":[1,2,3]})"));
}

TEST_F(QueryBuilder, TextConditionsCommentsAndClientMarks) {
    const auto noted = lib.item({.note = "Cô dâu đẹp", .url = "https://x.test"});
    const auto plain = lib.item();
    const auto commented = lib.item();
    const auto client_region = lib.item(), client_note = lib.item();
    lib.comment(commented, "Chỉnh sáng");
    // The last two arguments mark a client's comment and whether it has a region. The comment
    // before it has neither and must not count as a client mark.
    lib.comment(client_region, "crop", "dorsk", true);
    lib.comment(client_note, "warmer", "dorsk", false);
    const auto q = [&](std::string_view filter) {
        return sorted(lib.ids(fmt::format(R"({{"scope":{{"type":"all"}},"filter":{}}})", filter)));
    };
    // Matching ignores accents as well as case: "Cô dâu" and "CO DAU" both fold to "co dau".
    EXPECT_EQ(q(R"({"note":{"op":"contains","value":"CO DAU"}})"), (std::vector<std::int64_t>{noted}));
    // With no value, contains means that there is some text, so the four items without a note drop
    // out.
    EXPECT_EQ(q(R"({"note":{"op":"contains"}})"), (std::vector<std::int64_t>{noted}));
    // A condition may also be an array of operator and value. Items with an empty note do not
    // contain the word either, so four of the five pass.
    EXPECT_EQ(q(R"({"note":["notContains","dep"]})").size(), 4u);
    EXPECT_EQ(q(R"({"url":{"op":"isNotEmpty"}})"), (std::vector<std::int64_t>{noted}));
    EXPECT_EQ(q(R"({"url":{"op":"isEmpty"}})").size(), 4u);
    EXPECT_EQ(q(R"({"comment":{"op":"contains"}})"),
              (std::vector<std::int64_t>{commented, client_region, client_note}));
    EXPECT_EQ(q(R"({"comment":{"op":"contains","value":"sang"}})"), (std::vector<std::int64_t>{commented}));
    // Items with no comments at all pass too; only the one whose comment holds the word is
    // dropped.
    EXPECT_EQ(q(R"({"comment":{"op":"notContains","value":"sang"}})"),
              (std::vector<std::int64_t>{noted, plain, client_region, client_note}));
    EXPECT_EQ(q(R"({"comment":{"op":"isEmpty"}})"), (std::vector<std::int64_t>{noted, plain}));
    EXPECT_EQ(q(R"({"clientMarks":["regions"]})"), (std::vector<std::int64_t>{client_region}));
    // Marks are alternatives: an item with either kind is selected once.
    EXPECT_EQ(q(R"({"clientMarks":["notes","regions"]})"),
              (std::vector<std::int64_t>{client_region, client_note}));
}

TEST_F(QueryBuilder, SearchOverFieldsFoldersAndExtensions) {
    const auto f = lib.folder("/work/Đà Lạt trip", "Đà Lạt trip");
    const auto by_name = lib.item({.name = "Cô Dâu.jpg"});
    const auto by_title = lib.item({.name = "x.heic", .title = "cô dâu"});
    const auto by_tag = lib.item({.name = "y.png"});
    lib.tag(by_tag, "Cô dâu");
    const auto in_source = lib.item({.name = "z.png", .folder_id = f});
    const auto in_vfolder = lib.item({.name = "w.png"});
    lib.file(lib.vfolder("Cưới", {}, true, "tiệc cưới ở Đà Lạt"), in_vfolder);
    const auto q = [&](std::string_view filter) {
        return sorted(lib.ids(fmt::format(R"({{"scope":{{"type":"all"}},"filter":{}}})", filter)));
    };
    // The words are prefixes, so "da" finds "Dâu", and both must match. With no field list, a
    // name, a title and a tag are all searched.
    EXPECT_EQ(q(R"({"search":"co da"})"), (std::vector<std::int64_t>{by_name, by_title, by_tag}));
    EXPECT_EQ(q(R"({"search":"co da","searchFields":["name"]})"),
              (std::vector<std::int64_t>{by_name, by_title}));
    EXPECT_EQ(q(R"({"search":"co da","searchFields":["tags"]})"), (std::vector<std::int64_t>{by_tag}));
    // An extension matches from its start and in either case, so "HE" finds heic.
    EXPECT_EQ(q(R"({"search":"HE","searchFields":["ext"]})"), (std::vector<std::int64_t>{by_title}));
    // The word is found in the middle of the source folder's name. The virtual folder has it too,
    // but only in its description, which this field does not cover.
    EXPECT_EQ(q(R"({"search":"lat","searchFields":["foldername"]})"), (std::vector<std::int64_t>{in_source}));
    EXPECT_EQ(q(R"({"search":"cuoi","searchFields":["foldername"]})"),
              (std::vector<std::int64_t>{in_vfolder}));
    // The fields are joined with OR: no extension starts with "da" or "lat", yet the description
    // match alone is enough.
    EXPECT_EQ(q(R"({"search":"da lat","searchFields":["folderdesc","ext"]})"),
              (std::vector<std::int64_t>{in_vfolder}));
    EXPECT_EQ(q(R"({"search":"dau","searchFields":["name","foldername"]})"),
              (std::vector<std::int64_t>{by_name, by_title}));
    // Quotes and FTS syntax are separators, never syntax.
    EXPECT_EQ(q(R"({"search":"\"co* (da:"})"), (std::vector<std::int64_t>{by_name, by_title, by_tag}));
    // The percent sign is no word, so the search is dropped and all five items return. It must not
    // act as a LIKE wildcard.
    EXPECT_EQ(q(R"({"search":"%"})").size(), 5u);
}

TEST_F(QueryBuilder, EverySortKeyGivesOneTotalOrderInBothForms) {
    std::vector<std::int64_t> ids;
    // The values repeat on purpose so that the id has to break ties. Names run through six forms,
    // so items 0 and 6 are both c.png. Several fields are unset on some items, which also tests
    // where NULL sorts.
    for (int i = 0; i < 12; ++i)
        ids.push_back(lib.item({.name = fmt::format("{}.{}", "cba"[i % 3], i % 2 ? "jpg" : "png"),
                                .size = 100 - i % 4,
                                .mtime_ms = i % 5,
                                .created_ms = i % 3 ? std::optional<std::int64_t>(i) : std::nullopt,
                                .width = i % 4 ? std::optional<std::int64_t>(i) : std::nullopt,
                                .height = 10,
                                .duration_ms = i % 2 ? std::optional<std::int64_t>(i % 3) : std::nullopt,
                                .rating = i % 3,
                                .title = i % 4 == 1 ? std::optional<std::string>("A title") : std::nullopt}));
    for (const char* sort : {"name", "dateAdded", "dateModified", "dateCreated", "size", "rating",
                             "extension", "dimensions", "title", "duration", "random"}) {
        for (const char* asc : {"true", "false"}) {
            const auto plain =
                lib.ids(fmt::format(R"({{"scope":{{"type":"all"}},"sort":"{}","asc":{}}})", sort, asc));
            // Excluding id -1 removes nothing but counts as a filter, so the same rows are sorted
            // by the wrapped form. A difference from the plain list would mean that the two forms
            // do not order alike.
            const auto wrapped = lib.ids(
                fmt::format(R"({{"scope":{{"type":"all"}},"sort":"{}","asc":{},"filter":{{"notIds":[-1]}}}})",
                            sort, asc));
            EXPECT_EQ(plain, wrapped) << sort;
            // Checks that the order neither drops nor repeats an item, NULL sort values included.
            EXPECT_EQ(sorted(plain), sorted(ids)) << sort;
        }
    }
    const auto by_size = lib.ids(R"({"scope":{"type":"all"},"sort":"size","asc":true})");
    // Sizes 97..100; ties broken by id in the same direction.
    EXPECT_EQ(std::vector<std::int64_t>(by_size.begin(), by_size.begin() + 3),
              (std::vector<std::int64_t>{ids[3], ids[7], ids[11]}));
}

TEST_F(QueryBuilder, RandomOrdersRepeatAndDependOnTheSeed) {
    for (int i = 0; i < 40; ++i)
        lib.item();
    // The order is computed from id and seed alone, so the same seed must repeat it on the same
    // items.
    const auto one = lib.ids(R"({"scope":{"type":"random","seed":1}})");
    EXPECT_EQ(lib.ids(R"({"scope":{"type":"random","seed":1}})"), one);
    EXPECT_NE(lib.ids(R"({"scope":{"type":"random","seed":2}})"), one);
    auto reversed = lib.ids(R"({"scope":{"type":"random","seed":1},"asc":true})");
    std::reverse(reversed.begin(), reversed.end());
    // Ascending is the exact mirror of the default descending order, since the id tie-break turns
    // round as well.
    EXPECT_EQ(reversed, one);
    // Sorting by random in another scope carries no seed and acts as seed 0.
    EXPECT_EQ(lib.ids(R"({"scope":{"type":"all"},"sort":"random"})"),
              lib.ids(R"({"scope":{"type":"random","seed":0}})"));
}

TEST_F(QueryBuilder, RecentlyUsedOrdersByLastView) {
    const auto a = lib.item({.viewed_at_ms = 30});
    const auto b = lib.item({.viewed_at_ms = 10});
    // An item that was never viewed is not in this scope, and sorting by name must not bring it
    // back.
    lib.item();
    EXPECT_EQ(lib.ids(R"({"scope":{"type":"recentlyUsed"}})"), (std::vector<std::int64_t>{a, b}));
    EXPECT_EQ(lib.ids(R"({"scope":{"type":"recentlyUsed"},"sort":"name","asc":true})").size(), 2u);
}

TEST_F(QueryBuilder, SmartFolderScopeAndItsFailures) {
    const auto high = lib.item({.rating = 5});
    const auto low = lib.item({.rating = 1});
    const auto scope = [](std::int64_t id) {
        return fmt::format(R"({{"scope":{{"type":"smartFolder","id":{}}}}})", id);
    };
    const auto rated = lib.smart_folder(R"({"kind":"rule","field":"rating","op":"gt","value":3})");
    EXPECT_EQ(lib.ids(scope(rated)), (std::vector<std::int64_t>{high}));
    // Absent rules select all items, and so do rules made only of white space; neither is a parse
    // error.
    EXPECT_EQ(lib.ids(scope(lib.smart_folder(std::nullopt))), (std::vector<std::int64_t>{low, high}));
    EXPECT_EQ(lib.ids(scope(lib.smart_folder(" \n "))), (std::vector<std::int64_t>{low, high}));
    EXPECT_TRUE(lib.ids(scope(lib.smart_folder(std::nullopt, true))).empty());

    std::string deep = R"({"kind":"rule","field":"rating","op":"gt","value":1})";
    // Eight groups around one rule make nine levels, because the rule itself counts as one. That
    // is one more than the limit of 8 named in the message.
    for (int i = 0; i < 8; ++i)
        deep = R"({"kind":"group","mode":"all","children":[)" + deep + "]}";
    const struct {
        std::int64_t id;
        CoreError::Kind kind;
        std::string text;
    } failures[] = {
        {9999, CoreError::Kind::NotFound, "not found: smart folder 9999"},
        {lib.smart_folder("{"), CoreError::Kind::InvalidArgument,
         "invalid argument: smart folder {}: broken rules: "},
        {lib.smart_folder(deep), CoreError::Kind::InvalidArgument,
         "invalid argument: smart folder {}: invalid argument: rules nested deeper than 8 levels"},
        {lib.smart_folder(R"({"kind":"rule","field":"rating","op":"is","value":"3"})"),
         CoreError::Kind::InvalidArgument,
         "invalid argument: smart folder {}: invalid argument: rating is: value must be a number"},
    };
    for (const auto& f : failures) {
        auto r = lib->listing().query_items(QueryLibrary::query(scope(f.id)), 0, 10);
        ASSERT_FALSE(r.has_value()) << f.id;
        EXPECT_EQ(r.error().kind(), f.kind);
        EXPECT_TRUE(r.error().text().starts_with(fmt::format(fmt::runtime(f.text), f.id)))
            << r.error().text();
        auto c = lib.count(QueryLibrary::query(scope(f.id)));
        ASSERT_FALSE(c.has_value());
        // The count must report the very same error as the listing, not a total of 0.
        EXPECT_EQ(c.error(), r.error());
    }
    // The failed reads gave their connection back.
    EXPECT_GE(LibraryTesting::idle_readers(*lib), 1u);
}

TEST_F(QueryBuilder, ColourPrepassMatchesPrimaryBeforePalette) {
    const auto red_primary = lib.item({.primary_rgb = "[250,10,10]"});
    // This item has no primary colour, so it can match only through its palette: blue with a share
    // of 0.7 and red with 0.2.
    const auto red_in_palette =
        lib.item({.palette_json = R"([{"rgb":[0,0,255],"ratio":0.7},{"rgb":[255,0,0],"ratio":0.2}])"});
    // Here the palette is in the array form, a colour followed by its share, which must be read
    // like the object form.
    const auto blue = lib.item({.palette_json = R"([[[0,0,255],1.0]])", .primary_rgb = "[0,0,250]"});
    // The palette does not parse and 300 is outside the range of a colour channel. Such a row
    // matches nothing and must not fail the query for the others.
    lib.item({.palette_json = "not json", .primary_rgb = "[300,0,0]"});
    lib.item({.primary_rgb = "[255,0,0]", .trashed_at_ms = 1});
    const auto q = [&](std::string_view colors) {
        return sorted(
            lib.ids(fmt::format(R"({{"scope":{{"type":"all"}},"filter":{{"colors":{}}}}})", colors)));
    };
    EXPECT_EQ(q(R"([{"rgb":[255,0,0]}])"), (std::vector<std::int64_t>{red_primary, red_in_palette}));
    // The palette share must reach minRatio; the primary colour always does.
    EXPECT_EQ(q(R"([{"rgb":[255,0,0],"minRatio":0.5}])"), (std::vector<std::int64_t>{red_primary}));
    // Colours are alternatives. The second one, with tolerance 0, brings in `blue` by the exact
    // [0,0,255] in its palette, as its primary is [0,0,250]. It also brings back the red palette
    // item, whose palette holds the same blue.
    EXPECT_EQ(q(R"([{"rgb":[255,0,0],"minRatio":0.5},{"rgb":[0,0,255],"tolerance":0}])"),
              (std::vector<std::int64_t>{red_primary, red_in_palette, blue}));
    EXPECT_EQ(q(R"([{"rgb":[0,255,0]}])"), (std::vector<std::int64_t>{}));

    auto prep = LibraryTesting::with_reader(*lib, [&](Connection& conn) {
        return prepare_query(
            conn, QueryLibrary::query(R"({"scope":{"type":"all"},"filter":{"colors":[[[0,255,0]]]}})"));
    });
    // No match is kept as an empty list, not as an absent one, so the filter still applies and
    // selects nothing.
    ASSERT_TRUE(prep.has_value());
    EXPECT_EQ(prep->color_ids, "[]");
}

// A sort that falls back to sorting the whole library shows "USE TEMP B-TREE FOR ORDER BY".
TEST_F(QueryBuilder, EverySortButRandomReadsAnIndexWhenNothingIsFiltered) {
    for (int i = 0; i < 30; ++i)
        lib.item(
            {.name = fmt::format("{}.jpg", i), .created_ms = i, .width = i, .height = 2, .duration_ms = i});
    const auto folder = lib.folder("/other");
    // Builds the same statement as a real page, prepared context included, and returns the plan as
    // one line. Errors are passed on so that the test can print them.
    const auto plan = [&](const ItemQuery& q) {
        return LibraryTesting::with_reader(*lib, [&](Connection& conn) -> Result<std::string, CoreError> {
            auto prep = prepare_query(conn, q);
            if (!prep)
                return fail(prep.error());
            auto st = conn.prepare("EXPLAIN QUERY PLAN " +
                                   item_page_sql(q, where_conditions(q, WhereContext::from(*prep))));
            if (!st)
                return fail(st.error());
            // Column 3 of EXPLAIN QUERY PLAN holds the readable detail text; the columns before it
            // are numbers.
            auto rows = collect_rows(*st, [](const Statement& row) { return row.get_text(3); });
            if (!rows)
                return fail(rows.error());
            return fmt::format("{}", fmt::join(*rows, "; "));
        });
    };
    const std::string all = R"({"type":"all"})";
    const std::string scopes[] = {all, R"({"type":"trash"})",
                                  fmt::format(R"({{"type":"folder","folderId":{}}})", folder)};
    // Libraries are never analysed by the app; the benchmarks' are.
    for (const char* stats : {"none", "analysed"}) {
        // "none" must run first: ANALYZE writes its statistics into the database, and they stay
        // for the rest of the test.
        if (std::string_view(stats) == "analysed")
            lib.exec("ANALYZE");
        // Goes over the enum's own list of names, so a new sort key is tested without changing
        // this loop.
        for (const auto& [key, name] : json::Enum<SortKey>::variants) {
            for (const char* asc : {"true", "false"}) {
                for (const auto& scope : scopes) {
                    const std::string json =
                        fmt::format(R"({{"scope":{},"sort":"{}","asc":{}}})", scope, name, asc);
                    SCOPED_TRACE(fmt::format("{} ({})", json, stats));
                    const auto text = plan(QueryLibrary::query(json));
                    ASSERT_TRUE(text.has_value()) << text.error().text();
                    const bool sorts = text->find("TEMP B-TREE") != std::string::npos;
                    // "SCAN i USING" means that an index is walked; a bare "SCAN i" reads the
                    // whole table.
                    const bool scans = text->find("SCAN i") != std::string::npos &&
                                       text->find("SCAN i USING") == std::string::npos;
                    // The whole-library scope must never sort. Trash and folder may sort the rows
                    // that an index has already narrowed down, so only a sort after a full table
                    // scan fails there.
                    if (key == SortKey::Random)
                        EXPECT_TRUE(sorts) << *text; // proves the probe sees a sort
                    else if (scope == all)
                        EXPECT_FALSE(sorts) << *text;
                    else
                        EXPECT_FALSE(sorts && scans) << *text;
                }
            }
        }
    }
}

// A filter that keeps a third of the library walks the date index for a first page (no sort of
// every match); one that keeps a few items sorts them from its own index. `walks_sort_index`
// chooses; the plan shows what SQLite then does.
TEST_F(QueryBuilder, ABroadFilterWalksTheDateIndexAndASelectiveOneSortsItsMatches) {
    const auto tagged = lib.item({.rating = 5});
    lib.tag(tagged, "rare");
    // Every third item gets rating 4, which is 100 of the 299. With the one item of rating 5, the
    // first case below matches 101 of 300 and the second just 1.
    for (int i = 0; i < 299; ++i)
        lib.item({.rating = i % 3 == 0 ? 4 : 1});
    const auto plan = [&](const ItemQuery& q, bool walk) {
        return LibraryTesting::with_reader(*lib, [&](Connection& conn) -> Result<std::string, CoreError> {
            KESTA_TRY(prep, prepare_query(conn, q));
            KESTA_TRY(st,
                      conn.prepare("EXPLAIN QUERY PLAN " +
                                   item_page_sql(q, where_conditions(q, WhereContext::from(prep)), walk)));
            KESTA_TRY(rows, collect_rows(st, [](const Statement& row) { return row.get_text(3); }));
            return fmt::format("{}", fmt::join(rows, "; "));
        });
    };
    const struct {
        const char* filter;
        bool walks;
    } cases[] = {
        {R"({"ratings":[4,5]})", true},
        {R"({"ratings":[5]})", false},
        {R"({"tags":["rare"]})", false},
        {R"({"exts":["jpg"]})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        const ItemQuery q =
            QueryLibrary::query(fmt::format(R"({{"scope":{{"type":"all"}},"filter":{}}})", c.filter));
        const auto matches = lib.count(q).value();
        // Checks the choice first, for a first page of ten rows. The plan below is then built with
        // the expected choice, so a wrong decision and a wrong plan fail separately.
        EXPECT_EQ(walks_sort_index(matches, 300, 10), c.walks) << matches;
        const auto text = plan(q, c.walks);
        ASSERT_TRUE(text.has_value()) << text.error().text();
        EXPECT_EQ(text->find("TEMP B-TREE") == std::string::npos, c.walks) << *text;
    }
    // Deep pages and sparse matches sort.
    EXPECT_FALSE(walks_sort_index(100, 300, 200));
    // A tenth of the library is still too sparse to walk, even for a single row.
    EXPECT_FALSE(walks_sort_index(30, 300, 1));
    // With no matches a walk would read the whole index and find nothing.
    EXPECT_FALSE(walks_sort_index(0, 300, 1));
    // The same third of the library is walked for the first 50 rows, but sorted when the page ends
    // 90,000 rows further on.
    EXPECT_TRUE(walks_sort_index(33'333, 100'000, 50));
    EXPECT_FALSE(walks_sort_index(33'333, 100'000, 90'050));
}

// The count and page read together give the rows, the order and the pages the plain listing gives,
// whichever form each page took, with a locked virtual folder's items left out.
TEST_F(QueryBuilder, CountedPagesAreTheListingsPagesInEveryForm) {
    const auto locked = lib.vfolder("closed");
    lib.lock(locked);
    const auto album = lib.vfolder("album");
    // Being filed and tagged by different divisors makes the groups overlap: item 10 is in both
    // the locked folder and the album, and item 20 is also tagged. The album and tag queries
    // therefore meet locked items too.
    for (int i = 0; i < 240; ++i) {
        // Pairs share an added time, so the id breaks ties.
        const auto id = lib.item({.added_at_ms = 1000 + i / 2,
                                  .rating = i % 3 == 0   ? 4
                                            : i % 7 == 0 ? 5
                                                         : 1});
        if (i % 5 == 0)
            lib.file(locked, id);
        if (i % 2 == 0)
            lib.file(album, id);
        if (i % 4 == 0)
            lib.tag(id, "cưới");
    }
    // The mix covers broad and narrow filters, a virtual folder scope, both directions, a sort by
    // name and a query with no filter, so that pages are not all read in one way.
    const std::string queries[] = {
        R"({"scope":{"type":"all"},"filter":{"ratings":[4,5]}})",
        R"({"scope":{"type":"all"},"filter":{"ratings":[4,5]},"asc":true})",
        R"({"scope":{"type":"all"},"filter":{"ratings":[5]}})",
        R"({"scope":{"type":"all"},"filter":{"tags":["cưới"]}})",
        fmt::format(R"({{"scope":{{"type":"vFolder","id":{}}}}})", album),
        R"({"scope":{"type":"all"},"filter":{"ratings":[4,5]},"sort":"name","asc":true})",
        R"({"scope":{"type":"all"}})",
    };
    for (const auto& json : queries) {
        SCOPED_TRACE(json);
        const ItemQuery q = QueryLibrary::query(json);
        const auto all = lib.ids(q);
        // Guards against an empty listing, for which the comparisons below would prove little.
        ASSERT_FALSE(all.empty());
        for (const std::int64_t limit : {1, 7, 50, 200}) {
            std::vector<std::int64_t> paged;
            // The <= asks for one page at the very end when the size is a multiple of the limit,
            // as it always is for limit 1. That page has no items but must still report the full
            // total.
            for (std::int64_t offset = 0; offset <= static_cast<std::int64_t>(all.size()); offset += limit) {
                auto page = lib->listing().counted_page(q, offset, limit);
                ASSERT_TRUE(page.has_value()) << page.error().text();
                EXPECT_EQ(page->total, static_cast<std::int64_t>(all.size()));
                for (const auto& it : page->items)
                    paged.push_back(it.id);
            }
            // Comparing the joined pages with the listing shows a row that was skipped, repeated
            // or moved at a page border.
            EXPECT_EQ(paged, all) << "limit " << limit;
        }
    }
}

TEST_F(QueryBuilder, PagesCountsAndListingsAgree) {
    // The ratings run 0, 1, 2, 0, 1, 2, 0, so four items match. The loop below reads two pages of
    // two and stops at the first empty one.
    for (int i = 0; i < 7; ++i)
        lib.item({.rating = i % 3});
    const ItemQuery q =
        QueryLibrary::query(R"({"scope":{"type":"all"},"filter":{"ratings":[1,2]},"sort":"rating"})");
    const auto all = lib.ids(q);
    std::vector<std::int64_t> paged;
    for (std::int64_t offset = 0;; offset += 2) {
        auto page = lib->listing().query_items(q, offset, 2);
        ASSERT_TRUE(page.has_value());
        if (page->empty())
            break;
        for (const auto& it : *page)
            paged.push_back(it.id);
    }
    EXPECT_EQ(paged, all);
    EXPECT_EQ(lib.count(q).value(), static_cast<std::int64_t>(all.size()));
    EXPECT_TRUE(lib->listing().query_items(q, 0, 0).value().empty());
    // SQLite takes a negative LIMIT as no limit, so it has to be caught or this call would return
    // all rows.
    EXPECT_TRUE(lib->listing().query_items(q, 0, -5).value().empty());
    // A negative offset counts as 0 and gives the first row.
    EXPECT_EQ(lib->listing().query_items(q, -3, 1).value().front().id, all.front());
}
