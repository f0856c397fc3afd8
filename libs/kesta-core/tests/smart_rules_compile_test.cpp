/*
 * Checks how a smart rule tree, given as JSON, becomes a SQL condition with bound values, and
 * which items that condition selects from a library. The tests without a fixture compile the tree
 * alone and compare SQL text, values and error messages. The fixture tests store items, run the
 * same rules through the editor's count, a saved folder's listing and the sidebar counts, and
 * require these to agree. The last tests use tens of thousands of rows, where a count may be the
 * sum of several id ranges. Expected id lists are written in the order the items were created.
 */
#include "query_fixture.hpp"
#include "rule_text.hpp"

#include "kesta/base/clock.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/smart_compile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <vector>

using namespace kesta;
using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

// The outcome of one compilation. The two members belong together: the n-th value fills the n-th
// question mark of the SQL, so tests compare the values as an ordered list.
struct Compiled {
    std::string sql;
    std::vector<SqlValue> values;
};

// Parses the JSON and records a test failure if it is refused. It still returns an empty group
// then, so the caller carries on without reading a missing value; the failure message holds the
// JSON that caused it.
SmartNode tree(std::string_view json) {
    auto node = parse_smart_rules(json);
    EXPECT_TRUE(node.has_value()) << json << ": " << (node ? "" : node.error().message);
    return node.value_or(SmartNode{SmartGroup{}});
}

// Compiled without a connection, as validation does.
Result<Compiled, CoreError> compile(std::string_view json) {
    // The context gathers bound values as a side effect while node_sql builds the text, so it has
    // to outlive that call, and its values are moved out only once the SQL is known to be good.
    RuleContext ctx;
    // The last argument is the level of the root node. Counting starts at 1, which is what makes
    // eight nested levels pass and nine fail in DepthAndSizeLimits.
    auto sql = node_sql(ctx, tree(json), 1);
    if (!sql)
        return fail(sql.error());
    return Compiled{*sql, std::move(ctx.values)};
}

// Gives the bare message of a refused tree, without the "invalid argument: " prefix that text()
// puts in front. A tree that compiles yields "(compiled)", which equals none of the expected
// messages, so an unexpected success shows up as a plain mismatch.
std::string error_of(std::string_view json) {
    auto c = compile(json);
    if (c)
        return "(compiled)";
    // Refusals have to be of the invalid argument kind. If another kind turns up, this line fails
    // and the full text is returned below, so the report still says what happened.
    EXPECT_EQ(c.error().kind(), CoreError::Kind::InvalidArgument);
    const auto* e = c.error().get<InvalidArgument>();
    return e ? e->message : c.error().text();
}

} // namespace

TEST(SmartRulesCompile, GroupsJoinNegateAndEmptyGroups) {
    // A group without children puts no condition on the items, so it is true in both modes. For
    // "any" this differs from the usual reading of an empty disjunction, which would be false.
    // Negation turns the constant into 0.
    for (const char* mode : {"all", "any"}) {
        EXPECT_EQ(compile(group(mode, {}))->sql, "1");
        EXPECT_EQ(compile(group(mode, {}, true))->sql, "0");
    }
    // Children keep their document order, in the SQL as well as in the values. The number is bound
    // as an integer, and the extension is lowered from JPG to jpg before it is bound.
    auto c = compile(group("all", {rule("rating", "gt", "3"), rule("ext", "is", R"("JPG")")}));
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->sql, "(i.rating>? AND i.ext=?)");
    EXPECT_EQ(c->values, (std::vector<SqlValue>{std::int64_t{3}, std::string("jpg")}));

    // An item without a label makes i.label=? NULL, and NOT NULL is still NULL, which would drop
    // the row. COALESCE turns that NULL into 0 first, so the negated group keeps unlabelled items.
    c = compile(group("any", {rule("label", "is", R"("red")")}, true));
    EXPECT_EQ(c->sql, "NOT COALESCE((i.label=?), 0)");
    EXPECT_EQ(c->values, (std::vector<SqlValue>{std::string("red")}));
}

TEST(SmartRulesCompile, DepthAndSizeLimits) {
    std::string deep = rule("rating", "gt", "1");
    // The rule is one level by itself and the loop wraps it in seven groups, for levels 2 to 8.
    // That is exactly the limit, so a further group around it must be refused.
    for (int level = 2; level <= 8; ++level)
        deep = group("all", {deep});
    EXPECT_TRUE(compile(deep).has_value());
    EXPECT_EQ(error_of(group("all", {deep})), "rules nested deeper than 8 levels");

    // The enclosing group counts towards the limit too: 499 rules and one group make 500 nodes and
    // pass. One more rule makes 501, which is refused although the group holds just 500 rules.
    std::vector<std::string> children(499, rule("rating", "is", "1"));
    EXPECT_EQ(compile(group("any", children))->values.size(), 499u);
    children.push_back(rule("rating", "is", "1"));
    EXPECT_EQ(error_of(group("any", children)), "more than 500 rules");
}

TEST(SmartRulesCompile, RefusalsAndTheirMessages) {
    // One character past the limit; ValueForms holds the matching case with exactly 1000
    // characters that is accepted.
    const std::string long_text = "\"" + std::string(1001, 'x') + "\"";
    // The messages are compared in full. Field names and colours are matched exactly, so "Rating"
    // and "Red" are unknown, and " red" is not trimmed, which explains the two spaces in its
    // message. Number limits depend on the written form: 1e16 is refused here, while the integer
    // 10000000000000000 compiles in ValueForms. 18446744073709551615 does not fit a signed 64-bit
    // integer and is refused as well. For a colour condition, the reader's own message follows the
    // fixed prefix.
    const struct {
        std::string json;
        const char* message;
    } cases[] = {
        {rule("colour", "is", "1"), "unknown field colour"},
        {rule("Rating", "is", "1"), "unknown field Rating"},
        {rule("rating", "contains", "1"), "operator contains is not valid for field rating"},
        {rule("dateAdded", "is", "5"), "operator is is not valid for field dateAdded"},
        {rule("iso", "withinDays", "3"), "operator withinDays is not valid for field iso"},
        {rule("clientNote", "is", "\"x\""), "operator is is not valid for field clientNote"},
        {rule("rating", "gt", R"("3")"), "rating gt: value must be a number"},
        {rule("rating", "gt", "1e16"), "rating gt: value must be a number"},
        {rule("rating", "gt", "18446744073709551615"), "rating gt: value must be a number"},
        {rule("size", "between", "[null,null]"), "size between: both ends are empty"},
        {rule("size", "between", "[1]"), "size between: value must be [min, max]"},
        {rule("size", "between", "5"), "size between: value must be [min, max]"},
        {rule("size", "between", R"([1,"2"])"), "size between: value must be a number"},
        {rule("dateModified", "withinDays", "-1"), "dateModified withinDays: days must be >= 0"},
        {rule("note", "contains", long_text), "note contains: text longer than 1000 characters"},
        {rule("url", "is", "3"), "url is: value must be text"},
        {rule("label", "is", R"("Red")"), "label: unknown colour Red"},
        {rule("label", "is", R"(" red")"), "label: unknown colour  red"},
        {rule("shape", "is", R"("circle")"), "shape: unknown shape"},
        {rule("folders", "is", R"("7")"), "folders is: value must be a number"},
        {rule("color", "is", R"("red")"), "color: value must be {rgb, tolerance, minRatio}: invalid type: "
                                          "string \"red\", expected struct ColorCond"},
        // The operator is judged before the value.
        {rule("ext", "contains", "3"), "operator contains is not valid for field ext"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(c.json), c.message) << c.json;
}

TEST(SmartRulesCompile, ValueForms) {
    // An entry with a blank sql has just its bound values compared. The ends of "between" are
    // bound as written, so [100,-5] is not swapped, and a null end drops its half of the
    // condition. An extension loses outer spaces and leading dots, whereas "contains" text keeps
    // its spaces and is folded to "  da ". A folder id of 2.9 is cut to 2. The finalChanges query
    // is a union of two selects, so its album id is bound twice.
    const struct {
        std::string json;
        const char* sql;
        std::vector<SqlValue> values;
    } cases[] = {
        {rule("size", "between", "[null,1000]"), "(i.size<=?)", {std::int64_t{1000}}},
        {rule("size", "between", "[10,null]"), "(i.size>=?)", {std::int64_t{10}}},
        {rule("iso", "between", "[100,-5]"),
         "(i.iso>=? AND i.iso<=?)",
         {std::int64_t{100}, std::int64_t{-5}}},
        {rule("iso", "isNot", "400"), "(i.iso IS NULL OR i.iso<>?)", {std::int64_t{400}}},
        {rule("rating", "gt", "10000000000000000"), "i.rating>?", {std::int64_t{10000000000000000}}},
        // Fractional numbers stay reals, so lt, is and REAL columns compare exactly.
        {rule("rating", "gt", "2.7"), "i.rating>?", {2.7}},
        {rule("focalLength", "lt", "35.5"), "i.focal_mm<?", {35.5}},
        {rule("ext", "is", R"(" .JPEG ")"), "i.ext=?", {std::string("jpeg")}},
        {rule("ext", "isNot", R"("..tar")"), "i.ext<>?", {std::string("tar")}},
        {rule("url", "isEmpty", "7"), "(i.url IS NULL OR i.url='')", {}},
        {rule("camera", "contains", R"("  Đà ")"), "instr(vfold(i.camera),?)>0", {std::string("  da ")}},
        // Tag names resolve to ids only when the condition runs, as colours do.
        {rule("tags", "is", R"(" NGOC ")"), "1", {}},
        {rule("finalChanges", "isNotEmpty"),
         "i.id IN (SELECT item_id FROM dorsk_finals WHERE client_state='changes' AND item_id IS NOT NULL\n"
         "UNION SELECT source_item_id FROM dorsk_finals WHERE client_state='changes' AND source_item_id IS "
         "NOT NULL)",
         {}},
        {rule("finalChanges", "is", "12"),
         "i.id IN (SELECT item_id FROM dorsk_finals WHERE client_state='changes' AND item_id IS NOT NULL AND "
         "album_id=?\nUNION SELECT source_item_id FROM dorsk_finals WHERE client_state='changes' AND "
         "source_item_id "
         "IS NOT NULL AND album_id=?)",
         {std::int64_t{12}, std::int64_t{12}}},
        {rule("folders", "is", "2.9"), "", {std::int64_t{2}}},
        {rule("color", "is", R"({"rgb":[1,2,3]})"), "1", {}},
        {rule("shape", "isNot", R"({"square":null})"),
         "NOT COALESCE((i.height>0 AND i.width*100 BETWEEN i.height*95 AND i.height*105), 0)",
         {}},
        {rule("note", "is", "\"" + std::string(1000, 'x') + "\""),
         "vfold(i.note)=?",
         {std::string(1000, 'x')}},
    };
    for (const auto& c : cases) {
        auto r = compile(c.json);
        ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error().text();
        // Tests the first character of the C string, so an empty expected text skips the SQL
        // comparison and leaves the comparison of values below in force.
        if (*c.sql) {
            EXPECT_EQ(r->sql, c.sql) << c.json;
        }
        EXPECT_EQ(r->values, c.values) << c.json;
    }
    // A thousand characters are counted as characters, not bytes.
    std::string wide;
    // This letter takes two bytes in UTF-8, so the text has 1000 characters but 2000 bytes. A
    // limit counted in bytes would refuse it.
    for (int i = 0; i < 1000; ++i)
        wide += "đ";
    EXPECT_TRUE(compile(rule("note", "contains", "\"" + wide + "\"")).has_value());
}

TEST(SmartRulesCompile, WithinDaysCountsBackFromNowAndSaturates) {
    // The clock is read on both sides of the compilation. With 0 days the bound is the current
    // time itself, so it must lie between the two readings, and no tolerance is needed.
    const std::int64_t before = now_ms();
    auto zero = compile(rule("dateAdded", "withinDays", "0"));
    const std::int64_t after = now_ms();
    ASSERT_TRUE(zero.has_value());
    EXPECT_EQ(zero->sql, "i.added_at_ms>=?");
    const auto bound = std::get<std::int64_t>(zero->values.at(0));
    EXPECT_GE(bound, before);
    EXPECT_LE(bound, after);

    auto two = compile(rule("dateModified", "withinDays", "2"));
    // Two days are 172,800,000 ms. The clock is read again here, after the compilation, so the
    // comparison allows 5000 ms for the time that passed in between.
    EXPECT_NEAR(static_cast<double>(std::get<std::int64_t>(two->values.at(0))),
                static_cast<double>(now_ms() - 2 * 86'400'000), 5000.0);
    // Half a day must give 43,200,000 ms. Cutting the number of days to an integer first would
    // give 0 and put the bound at the present.
    auto half = compile(rule("dateModified", "withinDays", "0.5"));
    EXPECT_NEAR(static_cast<double>(std::get<std::int64_t>(half->values.at(0))),
                static_cast<double>(now_ms() - 43'200'000), 5000.0);

    // Either number of days, multiplied by 86,400,000 ms, is far beyond a signed 64-bit integer:
    // the second gives about 7.8e23 against a maximum near 9.2e18. A product that wrapped round
    // could land in the future and select nothing.
    for (const char* huge : {"9223372036854775807", "8999999999999999.0"}) {
        auto r = compile(rule("dateAdded", "withinDays", huge));
        ASSERT_TRUE(r.has_value()) << huge;
        // With the span held at the largest integer, the bound is the current time minus that
        // maximum, a hugely negative number. Since the clock is positive, this subtraction does
        // not overflow itself.
        EXPECT_LE(std::get<std::int64_t>(r->values.at(0)),
                  now_ms() - std::numeric_limits<std::int64_t>::max() + 1);
    }
}

// Runs rules against stored items. GoogleTest builds a new fixture object for each test, so ids,
// folders and locks do not carry over from one test to the next.
class SmartRulesCompileLibrary : public ::testing::Test {
protected:
    // The live items the tree selects, through the count and through a smart folder's listing.
    std::vector<std::int64_t> select(const std::string& json) {
        // Counts the tree directly, without saving it, as the rule editor does. The folder saved
        // below takes the same JSON through storage, so a difference between the two paths shows
        // up here.
        auto count = lib->listing().count_smart_rules(tree(json));
        EXPECT_TRUE(count.has_value()) << json << ": " << (count ? "" : count.error().text());
        const auto folder = lib.smart_folder(json);
        // The ids are sorted so that callers can compare them with lists in creation order,
        // whatever order the listing returns.
        auto ids = sorted(lib.ids(fmt::format(R"({{"scope":{{"type":"smartFolder","id":{}}}}})", folder)));
        // A failed count is replaced by -1, which no list size can equal, so an error is not
        // mistaken for an empty result.
        EXPECT_EQ(count.value_or(-1), static_cast<std::int64_t>(ids.size())) << json;
        // The sidebar counts every saved folder in one pass; each must match its own listing.
        for (const auto& listed : lib->vfolders().smart_folders().value_or(std::vector<SmartFolder>{})) {
            // Each call to select saves another folder, so the list also holds folders of earlier
            // calls with other rules. Just the newest one belongs to the ids at hand.
            if (listed.id == folder) {
                EXPECT_EQ(listed.item_count, static_cast<std::int64_t>(ids.size())) << json;
            }
        }
        return ids;
    }
    // Shorthand for a tree that is a single rule. The value defaults to JSON null for operators
    // such as isEmpty that need none.
    std::vector<std::int64_t> select(std::string_view field, std::string_view op,
                                     std::string_view value = "null") {
        return select(rule(field, op, value));
    }

    QueryLibrary lib;
};

TEST_F(SmartRulesCompileLibrary, FractionalNumbersCompareExactly) {
    // The vector index equals the rating, so by_rating[3] is the item rated 3.
    std::vector<std::int64_t> by_rating;
    for (int r = 0; r <= 5; ++r)
        by_rating.push_back(lib.item({.rating = r}));
    const auto f35 = lib.item({.focal_mm = 35.2});
    const auto f50 = lib.item({.focal_mm = 50});
    using V = std::vector<std::int64_t>;
    // Bounds that were rounded or cut would change these results. Rounding 2.7 up to 3 would lose
    // the item rated 3 here, cutting 2.5 to 2 would lose rating 2 in the next check, and cutting
    // 2.7 would make "is" find rating 2.
    EXPECT_EQ(select("rating", "gt", "2.7"), (V{by_rating[3], by_rating[4], by_rating[5]}));
    EXPECT_EQ(select("rating", "lt", "2.5").size(), 5u); // ratings 0 to 2, and the two focal items
    EXPECT_EQ(select("rating", "is", "2.7"), V{});
    EXPECT_EQ(select("rating", "between", "[1.5,3]"), (V{by_rating[2], by_rating[3]}));
    EXPECT_EQ(select("focalLength", "gt", "35.5"), (V{f50}));
    EXPECT_EQ(select("focalLength", "between", "[35,35.2]"), (V{f35}));
}

TEST_F(SmartRulesCompileLibrary, TextNameTagAndCommentFields) {
    // Three states of the lens are needed: not set, set to an empty string, and filled. The
    // negative operators and isEmpty have to treat the first two alike, though in SQL a comparison
    // with NULL is neither true nor false.
    const auto no_lens = lib.item({.name = "Cô Dâu.jpg"});
    const auto empty_lens = lib.item({.name = "b.jpg", .title = "ĐÁM CƯỚI", .lens = ""});
    const auto x_lens = lib.item({.name = "c.jpg", .lens = "X"});
    using V = std::vector<std::int64_t>;
    EXPECT_EQ(select("lens", "isNot", R"("x")"), (V{no_lens, empty_lens}));
    EXPECT_EQ(select("lens", "isEmpty"), (V{no_lens, empty_lens}));
    EXPECT_EQ(select("lens", "isNotEmpty"), (V{x_lens}));
    EXPECT_EQ(select("lens", "notContains", R"("x")"), (V{no_lens, empty_lens}));
    EXPECT_EQ(select("name", "is", R"("co dau.jpg")"), (V{no_lens}));
    // This item is named b.jpg; the words stand in its title, so the name field searches the title
    // too. Case and diacritics are folded, which lets "dam cuoi" find "ĐÁM CƯỚI".
    EXPECT_EQ(select("name", "contains", R"("dam cuoi")"), (V{empty_lens}));
    EXPECT_EQ(select("name", "notContains", R"("dam")"), (V{no_lens, x_lens}));

    lib.tag(no_lens, "ngoc");
    lib.tag(empty_lens, "Ngọc Anh");
    // "is" compares tags without regard to case but keeps diacritics, so "ngọc" finds nothing: the
    // stored tags are "ngoc" and "Ngọc Anh". "contains" folds diacritics as well and therefore
    // finds both. "isNot" also returns the item that has no tag.
    EXPECT_EQ(select("tags", "is", R"("NGOC")"), (V{no_lens}));
    EXPECT_EQ(select("tags", "is", R"("ngọc")"), V{});
    EXPECT_EQ(select("tags", "contains", R"("NGOC")"), (V{no_lens, empty_lens}));
    EXPECT_EQ(select("tags", "isNot", R"("ngoc")"), (V{empty_lens, x_lens}));
    EXPECT_EQ(select("tags", "isEmpty"), (V{x_lens}));

    lib.comment(no_lens, "Làm sáng");
    // The extra arguments make this comment a client note. The comment field finds both comments,
    // whereas clientNote finds this one alone.
    lib.comment(x_lens, "crop here", "dorsk", true);
    EXPECT_EQ(select("comment", "is", R"("lam sang")"), (V{no_lens}));
    EXPECT_EQ(select("comment", "contains", R"("CROP")"), (V{x_lens}));
    EXPECT_EQ(select("comment", "notContains", R"("crop")"), (V{no_lens, empty_lens}));
    EXPECT_EQ(select("comment", "isNotEmpty"), (V{no_lens, x_lens}));
    EXPECT_EQ(select("clientNote", "isNotEmpty"), (V{x_lens}));
    EXPECT_EQ(select("clientNote", "isEmpty"), (V{no_lens, empty_lens}));
}

// A tag rule names every stored tag of the name's identity (full Unicode lower case, trimmed),
// as the tag filters and scopes do; diacritics still tell tags apart.
TEST_F(SmartRulesCompileLibrary, TagRulesFollowTheStoreTagIdentity) {
    const auto ete = lib.item(), ete_upper = lib.item(), dong = lib.item(), grosse = lib.item(),
               bride = lib.item(), bare = lib.item();
    lib.tag(ete, "Été");
    lib.tag(ete_upper, "ÉTÉ"); // a second stored spelling of the same identity
    lib.tag(dong, "ĐÔNG");
    lib.tag(grosse, "Größe");
    lib.tag(bride, "Bride");
    using V = std::vector<std::int64_t>;
    const V all{ete, ete_upper, dong, grosse, bride, bare};
    // Builds the complement of a list in creation order. The "isNot" cases use it, because the
    // expected answer includes the items with other tags and the bare item without tags.
    auto except = [&](const V& gone) {
        V out;
        for (auto id : all)
            if (std::find(gone.begin(), gone.end(), id) == gone.end())
                out.push_back(id);
        return out;
    };
    // "is" and "isNot" must treat both stored spellings of été as one tag, or "isNot" would return
    // the item that carries the other spelling. "GRÖẞE" matches because the capital ẞ lowers to ß;
    // it is not expanded to ss. A name that no tag has selects nothing with "is" and everything
    // with "isNot".
    const struct {
        std::string json;
        V want;
    } cases[] = {
        {rule("tags", "is", R"("été")"), {ete, ete_upper}},
        {rule("tags", "is", R"(" ÉTÉ ")"), {ete, ete_upper}},
        {rule("tags", "isNot", R"("été")"), except({ete, ete_upper})},
        {rule("tags", "is", R"("ete")"), {}},
        {rule("tags", "is", R"("đông")"), {dong}},
        {rule("tags", "isNot", R"("Đông")"), except({dong})},
        {rule("tags", "is", R"("dong")"), {}},
        {rule("tags", "is", R"("GRÖẞE")"), {grosse}},
        {rule("tags", "isNot", R"("größe")"), except({grosse})},
        {rule("tags", "is", R"("bRIDE")"), {bride}},
        {rule("tags", "isNot", R"("BRIDE")"), except({bride})},
        {rule("tags", "is", R"("nowhere")"), {}},
        {rule("tags", "isNot", R"("nowhere")"), all},
        {group("any", {rule("tags", "is", R"("ÉTÉ")"), rule("tags", "is", R"("größe")")}),
         {ete, ete_upper, grosse}},
        {group("any", {rule("tags", "isNot", R"("été")"), rule("tags", "is", R"("ĐÔNG")")}),
         except({ete, ete_upper})},
        {group("all", {rule("tags", "isNot", R"("Été")"), rule("tags", "isNot", R"("bride")")}),
         except({ete, ete_upper, bride})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(select(c.json), c.want) << c.json;
}

TEST_F(SmartRulesCompileLibrary, LabelShapeAndColour) {
    // The three items cover a square with label and colour, a 3:1 picture with a label but no
    // colour, and an item with none of these. The last one has to appear in each "isNot" result,
    // since a missing value is not equal to the one asked for.
    const auto red = lib.item({.width = 100, .height = 100, .label = "red", .primary_rgb = "[250,5,5]"});
    const auto wide = lib.item({.width = 300, .height = 100, .label = "blue"});
    const auto bare = lib.item();
    using V = std::vector<std::int64_t>;
    EXPECT_EQ(select("label", "isNot", R"("red")"), (V{wide, bare}));
    EXPECT_EQ(select("label", "isEmpty"), (V{bare}));
    EXPECT_EQ(select("shape", "is", R"("panoramaH")"), (V{wide}));
    EXPECT_EQ(select("shape", "isNot", R"("square")"), (V{wide, bare}));
    // The stored colour [250,5,5] is 5 away from [255,0,0] in each channel and matches without a
    // tolerance in the rule; the default is 20.
    EXPECT_EQ(select("color", "is", R"({"rgb":[255,0,0]})"), (V{red}));
    EXPECT_EQ(select("color", "is", R"({"rgb":[0,255,0]})"), V{});
    EXPECT_EQ(select("color", "isNot", R"({"rgb":[0,255,0]})"), (V{red, wide, bare}));
}

TEST_F(SmartRulesCompileLibrary, FoldersAlbumsAndFinals) {
    const auto parent = lib.vfolder("p");
    const auto child = lib.vfolder("c", parent);
    // The third argument marks a folder whose subfolders are not included when it is searched.
    // Items filed directly in it still count.
    const auto closed = lib.vfolder("closed", parent, false);
    const auto below_closed = lib.vfolder("below", closed);
    const auto a = lib.item(), b = lib.item(), c = lib.item(), d = lib.item(), loose = lib.item();
    lib.file(parent, a);
    lib.file(child, b);
    lib.file(closed, c);
    lib.file(below_closed, d);
    using V = std::vector<std::int64_t>;
    // The search goes down from the parent to its child and to the closed folder, but stops there,
    // so d in the folder below is left out. For the same reason d turns up in the "isNot" result.
    // An unknown folder id selects nothing and is not an error.
    EXPECT_EQ(select("folders", "is", std::to_string(parent)), (V{a, b, c}));
    EXPECT_EQ(select("folders", "is", std::to_string(closed)), (V{c}));
    EXPECT_EQ(select("folders", "isNot", std::to_string(parent)), (V{d, loose}));
    EXPECT_EQ(select("folders", "is", "424242"), V{});
    EXPECT_EQ(select("folders", "isEmpty"), (V{loose}));

    const auto album = lib.album();
    const auto gone = lib.album("deleted");
    // The photo belongs to a and has b as its twin, so an album rule has to find both.
    lib.twin(lib.photo(album, a), b);
    // A photo without an item leaves a NULL id among the album's photos. In SQL, NOT IN over a
    // list that holds NULL is not true for a single row, so the "isNot" check below would come
    // back empty if that NULL were let in.
    lib.photo(album, std::nullopt);
    lib.photo(gone, c);
    EXPECT_EQ(select("dorskAlbum", "is", std::to_string(album)), (V{a, b}));
    EXPECT_EQ(select("dorskAlbum", "is", std::to_string(gone)), V{});
    EXPECT_EQ(select("dorskAlbum", "isNot", std::to_string(album)), (V{c, d, loose}));

    // A final photo can name both an item and the source it was made from; c and a are then both
    // selected. The one in the deleted album still counts for isNotEmpty, unlike dorskAlbum, which
    // finds nothing there. The state "ok" does not count as a request for changes.
    lib.final_photo(album, c, a, "changes");
    lib.final_photo(gone, d, std::nullopt, "changes");
    lib.final_photo(album, loose, std::nullopt, "ok");
    EXPECT_EQ(select("finalChanges", "is", std::to_string(album)), (V{a, c}));
    EXPECT_EQ(select("finalChanges", "isNot", std::to_string(album)), (V{b, d, loose}));
    EXPECT_EQ(select("finalChanges", "isNotEmpty"), (V{a, c, d}));
    EXPECT_EQ(select("finalChanges", "isEmpty"), (V{b, loose}));
}

TEST_F(SmartRulesCompileLibrary, CountCoversLiveItemsOutsideClosedLocks) {
    const auto locked_folder = lib.vfolder("private");
    const auto below = lib.vfolder("below", locked_folder);
    const auto hidden = lib.item({.rating = 4});
    const auto hidden_below = lib.item({.rating = 4});
    lib.file(locked_folder, hidden);
    lib.file(below, hidden_below);
    lib.lock(locked_folder);
    // The one item that is expected while the lock is closed. The trashed, missing and companion
    // items after it have the same rating, so only their state can keep them out of the count.
    lib.item({.rating = 4});
    lib.item({.rating = 4, .trashed_at_ms = 1});
    lib.item({.rating = 4, .missing = true});
    lib.item({.rating = 4, .companion_of = hidden});
    // A closed lock hides its folder and every folder below it, as the saved folder's listing does.
    const auto saved = lib.smart_folder(rule("rating", "is", "4"));
    const std::string scope = fmt::format(R"({{"scope":{{"type":"smartFolder","id":{}}}}})", saved);
    EXPECT_EQ(lib->listing().count_smart_rules(tree(rule("rating", "is", "4"))).value(), 1);
    EXPECT_EQ(lib.ids(scope).size(), 1u);
    // An empty group matches whatever is allowed to be counted, so the result of 1 shows that
    // locks and item state apply even without a rule.
    EXPECT_EQ(lib->listing().count_smart_rules(tree(group("all", {}))).value(), 1);

    // Opening the lock brings back the two filed items, which makes 3. The trashed, missing and
    // companion items stay out. The saved folder is listed again unchanged, so the lock is looked
    // up at query time.
    lib.exec("UPDATE vfolder_locks SET unlocked=1");
    EXPECT_EQ(lib->listing().count_smart_rules(tree(rule("rating", "is", "4"))).value(), 3);
    EXPECT_EQ(lib.ids(scope).size(), 3u);

    // The number of idle readers must be the same after a refused count as before it, so a failing
    // rule has to give back the reader it borrowed.
    const std::size_t idle = LibraryTesting::idle_readers(*lib);
    auto bad = lib->listing().count_smart_rules(tree(rule("rating", "is", R"("4")")));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text(), "invalid argument: rating is: value must be a number");
    EXPECT_EQ(LibraryTesting::idle_readers(*lib), idle);
}

// More folders than one pass counts, with rules of every cheap family, folders that cannot be
// compiled between them and a closed lock: each listed count is the folder's own count.
TEST_F(SmartRulesCompileLibrary, ListingCountsEveryFolderAsItsOwnQueryDoes) {
    const auto locked = lib.vfolder("private");
    // The attributes repeat with different periods, so missing values, trashed items (3, 14, 25
    // and 36) and filed items (0, 9, 18, 27 and 36) fall together in varied ways.
    for (int i = 0; i < 40; ++i) {
        const auto id =
            lib.item({.name = fmt::format("Ảnh {}.jpg", i),
                      .rating = i % 6,
                      .label = i % 3 ? std::optional<std::string>("red") : std::nullopt,
                      .lens = i % 4 ? std::optional<std::string>(fmt::format("L{}", i % 5)) : std::nullopt,
                      .focal_mm = i % 2 ? std::optional<double>(20.5 + i) : std::nullopt,
                      .primary_rgb = i % 7 ? std::nullopt : std::optional<std::string>("[250,5,5]"),
                      .trashed_at_ms = i % 11 == 3 ? std::optional<std::int64_t>(1) : std::nullopt});
        if (i % 5 == 0)
            lib.tag(id, fmt::format("Khách {}", i % 3));
        if (i % 9 == 0)
            lib.file(locked, id);
    }
    lib.lock(locked);
    const std::string kinds[] = {
        rule("rating", "gt", "2"),
        rule("focalLength", "between", "[30,null]"),
        rule("lens", "isEmpty"),
        rule("lens", "notContains", R"("l1")"),
        rule("name", "contains", R"("anh 1")"),
        rule("label", "isNot", R"("red")"),
        rule("tags", "contains", R"("khach")"),
        rule("tags", "isNot", R"("khách 1")"),
        rule("color", "is", R"({"rgb":[255,0,0]})"),
        group("any", {rule("rating", "is", "5"), rule("lens", "is", R"("l2")")}),
        group("all", {rule("rating", "lt", "3")}, true),
    };
    std::vector<std::int64_t> folders;
    // Folders 5, 42, 79 and 116 get the text "{", which is not valid JSON; the rest cycle through
    // the eleven kinds. The broken ones stand between good ones, so a mistake in matching counts
    // to folders would shift the numbers.
    for (int i = 0; i < 150; ++i)
        folders.push_back(i % 37 == 5 ? lib.smart_folder("{")
                                      : lib.smart_folder(kinds[i % std::size(kinds)]));
    std::map<std::int64_t, std::int64_t> listed;
    const auto all = lib->vfolders().smart_folders().value_or(std::vector<SmartFolder>{});
    // Broken folders must still be listed. Without this check a dropped one would read as 0 from
    // the map below and could go unnoticed.
    ASSERT_EQ(all.size(), folders.size());
    for (const auto& f : all)
        listed[f.id] = f.item_count;
    for (const auto id : folders) {
        ItemQuery own_scope;
        own_scope.scope = scope::SmartFolder{id};
        const auto own = lib.count(own_scope);
        // A folder whose own count fails is taken as 0, and the listing has to show 0 for it too.
        EXPECT_EQ(listed[id], own.value_or(0)) << "folder " << id;
    }
}

// A library large enough for the listing to split its pass into id ranges counted side by side:
// the ranges' sums are the folders' own counts, also with gaps in the ids.
TEST_F(SmartRulesCompileLibrary, ListingCountsOfALargeLibraryAddUpAcrossRanges) {
    lib.item();
    // The rows get sizes and names from x, and every thirteenth is trashed. The delete then
    // removes 301 ids out of each thousand, which leaves about 42,000 rows with regular gaps.
    lib.exec(R"sql(
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<60000)
INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, rating, trashed_at_ms)
SELECT (SELECT MIN(id) FROM folders), 'big/' || x || '.jpg', x || '.jpg', 'jpg', x, 0, 0, x % 6,
       CASE WHEN x % 13 = 0 THEN 1 END FROM n;
DELETE FROM items WHERE id % 1000 BETWEEN 100 AND 400;
)sql");
    // The size equals x and so grows with the id. The "between" rule therefore selects one long
    // stretch in the middle, whereas the rating rules match rows spread over the entire table.
    const std::string kinds[] = {
        rule("rating", "gt", "3"), rule("size", "between", "[20000,45000]"),
        group("any", {rule("rating", "is", "1"), rule("name", "contains", R"("77")")})};
    std::vector<std::int64_t> folders;
    for (const auto& k : kinds)
        folders.push_back(lib.smart_folder(k));
    const auto all = lib->vfolders().smart_folders().value_or(std::vector<SmartFolder>{});
    ASSERT_EQ(all.size(), folders.size());
    for (const auto& f : all) {
        ItemQuery own_scope;
        own_scope.scope = scope::SmartFolder{f.id};
        const auto own = lib.count(own_scope);
        // A count above 1000 shows that the rule really selects many rows; otherwise two wrong
        // zeros could agree.
        EXPECT_GT(own.value_or(0), 1000);
        EXPECT_EQ(f.item_count, own.value_or(-1)) << "folder " << f.id;
    }
}

// The editor's count of a large library splits a tree of many rules into id ranges too: for that
// tree and small ones of every kind, with a closed lock and gaps in the ids, it is the saved
// rules' single-pass count, and a row that fails in one range fails the whole count.
TEST_F(SmartRulesCompileLibrary, EditorCountOfALargeLibraryAddsUpAcrossRanges) {
    lib.item();
    lib.exec(R"sql(
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<60000)
INSERT INTO items(folder_id, rel_path, name, title, ext, size, mtime_ms, added_at_ms, rating, width, height,
                  label, trashed_at_ms)
SELECT (SELECT MIN(id) FROM folders), 'big/' || x || '.jpg', CASE x % 5 WHEN 0 THEN 'Cưới ' ELSE 'IMG_' END || x
       || '.jpg', CASE WHEN x % 9 = 0 THEN 'ĐÁM ' || x END, 'jpg', x, 0, 0, x % 6, 4000 + x % 3 * 2000, 4000,
       CASE x % 4 WHEN 0 THEN 'red' WHEN 1 THEN 'blue' END, CASE WHEN x % 13 = 0 THEN 1 END FROM n;
DELETE FROM items WHERE id % 1000 BETWEEN 100 AND 400;
INSERT INTO tags(name) VALUES ('Cưới'), ('Studio');
INSERT INTO item_tags(item_id, tag_id) SELECT id, (SELECT id FROM tags WHERE name='Cưới') FROM items WHERE id % 7 = 0;
INSERT INTO item_tags(item_id, tag_id) SELECT id, (SELECT id FROM tags WHERE name='Studio') FROM items WHERE id % 11 = 0;
)sql");
    const auto locked = lib.vfolder("private");
    // The hidden ids form one solid block of the table, so the lock affects some id ranges and
    // leaves others alone.
    lib.exec(fmt::format("INSERT INTO vfolder_items(vfolder_id, item_id) SELECT {}, id FROM items WHERE id "
                         "BETWEEN 30000 AND 33000",
                         locked));
    lib.lock(locked);
    // Only a tree of many rules is worth the split.
    std::vector<std::string> many;
    // Builds six groups of three rules, 18 rules in total. For k=5 the group asks for a rating of
    // at least 1, a name without "8", and no "Cưới" tag.
    for (int k = 0; k < 6; ++k) {
        many.push_back(group("all", {rule("rating", "between", fmt::format("[{},null]", k % 4)),
                                     rule("name", "notContains", fmt::format(R"("{}")", k + 3)),
                                     rule("tags", "isNot", k % 2 ? R"("Cưới")" : R"("Studio")")}));
    }
    const std::string big_tree = group("any", many);
    // Besides the large tree, the list has a rule that folds names, nested and negated groups, and
    // a rating of 9 that the inserted rows do not have, so a sum of zero is covered too.
    const std::string trees[] = {
        rule("rating", "gt", "3"),
        rule("name", "contains", R"("cuoi 7")"),
        group("any",
              {group("all", {rule("rating", "between", "[2,null]"), rule("tags", "isNot", R"("Cưới")"),
                             rule("name", "notContains", R"("9")")}),
               group("all", {rule("label", "isNot", R"("blue")"), rule("shape", "isNot", R"("landscape")"),
                             rule("name", "contains", R"("dam")")})}),
        group("all", {rule("tags", "is", R"("Studio")"), rule("size", "lt", "50000")}, true),
        rule("rating", "is", "9"),
        big_tree,
    };
    for (const auto& json : trees) {
        auto count = lib->listing().count_smart_rules(tree(json));
        ASSERT_TRUE(count.has_value()) << json << ": " << count.error().text();
        ItemQuery own_scope;
        own_scope.scope = scope::SmartFolder{lib.smart_folder(json)};
        EXPECT_EQ(*count, lib.count(own_scope).value_or(-1)) << json;
    }

    // The byte ff is not valid UTF-8, so folding this name fails. It is given to the row with the
    // highest id, which means that the error arises in the last range and has to reach the caller
    // although the other ranges succeed.
    lib.exec("UPDATE items SET name=CAST(x'ff' AS TEXT) WHERE id=(SELECT MAX(id) FROM items)");
    // The name rule makes the query fold the names, and the large tree beside it provides enough
    // rules for the split.
    auto bad =
        lib->listing().count_smart_rules(tree(group("all", {rule("name", "contains", R"("x")"), big_tree})));
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().text().find("vfold"), std::string::npos) << bad.error().text();
}
