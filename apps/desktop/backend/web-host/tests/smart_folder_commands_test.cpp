// The smart-folder commands through the command road over a 50-item library: the live counts of
// rule trees (edited and saved alike), the rule and tree errors as the interface sees them, and
// that a failed change stores nothing, no change sends an event or writes an event row, and `lib`
// is ignored.
#include "commands/query.hpp"
#include "commands/smart_folders.hpp"
#include "web-host/families.hpp"

#include "families_support.hpp"
#include "family_context.hpp"
#include "library_commands_support.hpp"
#include "rule_text.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kesta;
using namespace kesta::app;
using core::testing::group;
using core::testing::ItemSpec;
using core::testing::rule;
using kesta::app::testing::error_of;
using kesta::app::testing::expect_family_registered;
using kesta::app::testing::Road;

namespace {

// Milliseconds in one day. The library's added_at_ms values and the dateAdded rule are both
// multiples of it, so a limit of 20 * kDay falls exactly on item 20 and tests the strict side of
// gt.
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kItems = 50;
constexpr std::int64_t kLive = 45; // 45 and 46 in the trash, 47 missing, 48 and 49 companions

// A group in mode "all" with no children is true for every item, so it counts all 45 live ones. It
// is also the smallest valid tree, used wherever a test needs rules that are correct in
// themselves.
const std::string kEmptyGroup = R"({"kind":"group","mode":"all","children":[]})";

// Item k of the library (k = 0 … 49): rating k % 6; label red (k % 4 == 0), blue (k % 4 == 1) or
// none; "Cô dâu" when k % 5 == 0, "Chú rể" when k % 7 == 0; square, portrait or landscape by
// k % 3; a red primary colour when k % 10 == 0, a red palette when k % 10 == 5; added k days
// after the epoch; "img_k.jpg" for even k, "img_k.cr3" for odd.
struct SmartRoad : Road {
    // Registers the query family next to the smart folders because one test opens a folder through
    // query_items. Everything else the constructor does fills the library, so each test starts
    // from the same 50 items.
    SmartRoad() {
        EXPECT_TRUE(register_smart_folder_commands(router, kesta::app::testing::family_context(*this)));
        EXPECT_TRUE(register_query_commands(router, kesta::app::testing::family_context(*this)));
        auto& lib = library.core_lib;
        // One transaction spans all 50 inserts and their updates. The tags are added after the
        // COMMIT, through the library's own tag call instead of SQL.
        lib.exec("BEGIN");
        for (std::int64_t k = 0; k < kItems; ++k) {
            ItemSpec spec;
            spec.folder_id = library.folder_id;
            spec.name = fmt::format("img_{}.{}", k, k % 2 ? "cr3" : "jpg");
            spec.rating = k % 6;
            // Remainders 2 and 3 leave the label unset. Among items 0 to 44 that gives 12 red, 11
            // blue and 22 without a label.
            if (k % 4 < 2)
                spec.label = k % 4 == 0 ? "red" : "blue";
            if (k == 45 || k == 46)
                spec.trashed_at_ms = 1;
            spec.missing = k == 47;
            // Items 48 and 49 become companions of items 0 and 1, whose ids are already in the
            // list because they were added earlier in this loop. Both owners stay live.
            if (k >= 48)
                spec.companion_of = ids[static_cast<std::size_t>(k - 48)];
            ids.push_back(lib.add_item(spec));
            // Three sizes in turn make k % 3 decide the shape: 0 is 100x100, 1 is taller than
            // wide, 2 is wider than tall. Each shape gets 15 of the 45 live items.
            const auto [w, h] = k % 3 == 0   ? std::pair{100, 100}
                                : k % 3 == 1 ? std::pair{100, 150}
                                             : std::pair{150, 100};
            // These columns are set by SQL on the row just added, found through ids.back(). Items
            // that get no colour hold NULL, and such items must still match a colour "isNot" rule.
            lib.exec(fmt::format("UPDATE items SET added_at_ms={}, width={}, height={}, primary_rgb={}, "
                                 "palette_json={} WHERE id={}",
                                 k * kDay, w, h, k % 10 == 0 ? "'[250,10,10]'" : "NULL",
                                 k % 10 == 5 ? R"('[{"rgb":[230,20,20],"ratio":0.1}]')" : "NULL",
                                 ids.back()));
        }
        lib.exec("COMMIT");
        // The two lists overlap: items 0 and 35 are divisible by both 5 and 7 and carry both tags.
        // Counts over tags therefore have to count an item once, not once per tag.
        std::vector<std::int64_t> bride, groom;
        for (std::int64_t k = 0; k < kItems; ++k) {
            if (k % 5 == 0)
                bride.push_back(ids[static_cast<std::size_t>(k)]);
            if (k % 7 == 0)
                groom.push_back(ids[static_cast<std::size_t>(k)]);
        }
        const std::vector<std::string> bride_tag{"Cô dâu"}, groom_tag{"Chú rể"};
        EXPECT_TRUE(lib->tags().add_tags(bride, bride_tag).has_value());
        EXPECT_TRUE(lib->tags().add_tags(groom, groom_tag).has_value());
        // Taken last, so any event rows written while the library was being filled belong to the
        // baseline and expect_quiet measures just what the test's commands add.
        events_before = library.count_events();
    }

    std::int64_t count(const std::string& sql) { return library.core_lib.query_int(sql); }
    // The new folder's id, from a create that must succeed.
    std::int64_t create(std::string_view args) {
        // A refused create fails the test with its arguments and error text, then gives -1 so the
        // test can run on. The error is read only from a failed reply.
        Reply r = call("create_smart_folder", args);
        EXPECT_TRUE(r.ok) << args << ": " << (r.ok ? "" : error_of(r));
        return r.ok ? field(r.body, "id") : -1;
    }
    // The smart_folders table as "id:parent:name:sort" rows by id.
    std::vector<std::string> rows() {
        // A top-level folder has a NULL parent, and joining text with NULL gives NULL in SQLite,
        // so coalesce writes "-" to keep the whole row from vanishing.
        return library.core_lib.query_texts(
            "SELECT id || ':' || coalesce(parent_id, '-') || ':' || name || ':' || "
            "sort_order FROM smart_folders ORDER BY id");
    }
    static std::int64_t field(const json::Value& v, std::string_view key) {
        // A key that is absent and one that holds another type both end as -1, a value no real id
        // or count can have, so a comparison with an expected number fails visibly.
        const json::Value* f = v.find(key);
        // Counts and ids are never negative: they arrive as unsigned integers.
        const std::uint64_t* n = f ? f->as_u64() : nullptr;
        return n ? static_cast<std::int64_t>(*n) : -1;
    }
    // The listed itemCount of the folder with this id.
    std::int64_t item_count(std::int64_t id) {
        // Asks for the whole list each time, so the count is the one the interface would show at
        // that moment. An id that is not listed is a test failure of its own, not just a wrong
        // number.
        Reply r = call("list_smart_folders", "{}");
        EXPECT_TRUE(r.ok);
        if (const json::Array* all = r.body.as_array())
            for (const auto& f : *all)
                if (field(f, "id") == id)
                    return field(f, "itemCount");
        ADD_FAILURE() << "smart folder " << id << " not listed";
        return -1;
    }
    // Nothing the commands do leaves an event or an event row.
    void expect_quiet() {
        // The sink and the started effects must be empty outright, while the event rows are
        // compared with the baseline from the constructor. Call it after the last command of a
        // test, since it looks at everything up to then.
        EXPECT_TRUE(sink->events().empty());
        EXPECT_EQ(library.count_events(), events_before);
        EXPECT_TRUE(effects.started.empty());
    }

    // Indexed by k, so ids[k] is the row id of item k. Tests must go through it instead of
    // assuming that ids and k are related.
    std::vector<std::int64_t> ids;
    std::int64_t events_before = 0;
};

// The rules go in as raw JSON, not as a quoted string, so the caller must pass a complete JSON
// value.
std::string rules_arg(std::string_view rules) {
    return fmt::format(R"({{"rules":{}}})", rules);
}

// Pure red with tolerance 20. It has to match both the primary colour [250,10,10] and the palette
// entry [230,20,20] that the library holds: 5 live items by the first and 4 by the second, 9 in
// all.
const std::string kRed = R"({"rgb":[255,0,0],"tolerance":20})";

} // namespace

TEST(SmartFolderCommands, FamilyRegistersAllSix) {
    // A plain Road is enough here, as only the registration is examined and no library content is
    // needed.
    Road road;
    expect_family_registered(road, {"list_smart_folders", "create_smart_folder", "update_smart_folder",
                                    "move_smart_folder", "count_smart_rules", "delete_smart_folder"});
}

// The editor's count and the saved folder's itemCount agree for every tree.
TEST(SmartFolderCommands, CountsOfRuleTrees) {
    // All cases share one library. Each adds another folder named "f" at the top level, which is
    // allowed and changes no item, so the cases do not influence each other.
    SmartRoad road;
    // Expected numbers follow from items 0 to 44. Rating 5 is 5, 11 up to 41, so 7. Text matching
    // ignores case and accents: "CO" finds "Cô dâu" on 9 items, and "u" finds either tag, 9 + 7 -
    // 2 shared = 14. Rating 5 is odd and red is even, so "any" of them is 7 + 12 = 19 and its
    // negation 45 - 19 = 26. Of 15 square items, 0, 15, 21, 30 and 42 are tagged, which leaves 10
    // without a tag.
    struct Case {
        std::string rules;
        std::int64_t expected;
    } cases[] = {
        {kEmptyGroup, kLive},
        {group("all", {}, true), 0},
        {group("any", {}), kLive},
        {rule("rating", "is", "5"), 7},
        {rule("rating", "gt", "3"), 14},
        {rule("rating", "between", "[2,3]"), 15},
        {rule("rating", "between", "[null,0]"), 8},
        {rule("label", "is", R"("red")"), 12},
        {rule("label", "isNot", R"("red")"), kLive - 12},
        {rule("label", "isEmpty"), 22},
        {rule("tags", "is", R"("Cô dâu")"), 9},
        {rule("tags", "contains", R"("CO")"), 9},
        {rule("tags", "contains", R"("u")"), 14},
        {rule("tags", "isEmpty"), 31},
        {rule("shape", "is", R"("square")"), 15},
        {rule("shape", "isNot", R"("portrait")"), 30},
        {rule("color", "is", kRed), 9},
        {rule("color", "isNot", kRed), kLive - 9},
        {rule("dateAdded", "gt", std::to_string(20 * kDay)), 24},
        {rule("ext", "is", R"(".CR3")"), 22},
        {rule("name", "contains", R"("IMG_4")"), 6}, // 4 and 40 to 44
        {group("all", {rule("rating", "gt", "3"), rule("label", "is", R"("red")")}), 4},
        {group("any", {rule("rating", "is", "5"), rule("label", "is", R"("red")")}), 19},
        {group("any", {rule("rating", "is", "5"), rule("label", "is", R"("red")")}, true), 26},
        {group("all", {rule("shape", "is", R"("square")"), group("any", {rule("tags", "isNotEmpty")}, true)}),
         10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rules);
        // The same tree takes two paths: first counted straight from the arguments, then stored by
        // the create below, read back and counted by the list. A difference in storing or reading
        // the rules would show as two different numbers.
        EXPECT_EQ(road.answer("count_smart_rules", rules_arg(c.rules)), std::to_string(c.expected));
        const auto id = road.create(R"({"name":"f","isGroup":false,"rules":)" + c.rules + "}");
        EXPECT_EQ(road.item_count(id), c.expected);
    }
    road.expect_quiet();
}

TEST(SmartFolderCommands, RuleErrorsAfterInvalidArgument) {
    SmartRoad road;
    // Starts as one group and is wrapped eight more times, which makes nine levels, one more than
    // the limit of 8.
    std::string nine = kEmptyGroup;
    for (int depth = 1; depth < 9; ++depth)
        nine = group("all", {nine});
    // The group around the rules counts as a node too: 500 rules and their group are 501 nodes,
    // one over the limit.
    std::vector<std::string> many(500, rule("rating", "is", "1"));
    struct Case {
        std::string rules;
        std::string error;
    } cases[] = {
        {rule("zzz", "is", "1"), "unknown field zzz"},
        {rule("rating", "contains", "1"), "operator contains is not valid for field rating"},
        {rule("camera", "is", "5"), "camera is: value must be text"},
        {rule("camera", "is", '"' + std::string(1001, 'a') + '"'),
         "camera is: text longer than 1000 characters"},
        {rule("rating", "is", R"("4")"), "rating is: value must be a number"},
        {rule("rating", "gt", "1e300"), "rating gt: value must be a number"},
        {rule("rating", "between", "[1]"), "rating between: value must be [min, max]"},
        {rule("rating", "between", "[null,null]"), "rating between: both ends are empty"},
        {rule("dateAdded", "withinDays", "-1"), "dateAdded withinDays: days must be >= 0"},
        {rule("label", "is", R"("crimson")"), "label: unknown colour crimson"},
        {rule("shape", "is", R"("round")"), "shape: unknown shape"},
        {group("all", {rule("rating", "is", "1"), rule("zzz", "is", "1")}), "unknown field zzz"},
        {nine, "rules nested deeper than 8 levels"},
        {group("any", many), "more than 500 rules"},
    };
    for (const auto& c : cases) {
        // Cut to 200 characters because the tree of 500 rules would otherwise flood the message of
        // a failure.
        SCOPED_TRACE(c.rules.substr(0, 200));
        EXPECT_EQ(road.answer("count_smart_rules", rules_arg(c.rules)),
                  "error: invalid argument: " + c.error);
        // Creating must refuse with the same words as counting, so the editor and the save report
        // a fault identically.
        EXPECT_EQ(
            road.answer("create_smart_folder", R"({"name":"f","isGroup":false,"rules":)" + c.rules + "}"),
            "error: invalid argument: " + c.error);
    }
    // 500 nodes are still one tree.
    many.pop_back();
    // With one rule removed, 499 rules and their group make exactly 500 nodes. All rules ask for
    // rating 1, which items 1, 7 up to 43 have, so the count is 8 however often the rule is
    // repeated.
    EXPECT_EQ(road.answer("count_smart_rules", rules_arg(group("any", many))), "8");
    // The rest of this message comes from reading the colour value, so only the fixed beginning is
    // compared.
    EXPECT_TRUE(
        road.answer("count_smart_rules", rules_arg(rule("color", "is", R"({"rgb":[1,2]})")))
            .starts_with("error: invalid argument: color: value must be {rgb, tolerance, minRatio}: "));
    // Every create above was refused, so the table must still be empty; a row here would mean
    // something was stored before its rules were checked.
    EXPECT_EQ(road.count("SELECT count(*) FROM smart_folders"), 0);
    road.expect_quiet();
}

// A tree that does not read is refused by the road before any job; so are arguments of the wrong type.
TEST(SmartFolderCommands, ArgumentsTheRoadRefuses) {
    SmartRoad road;
    // The road's own refusals begin with "invalid args" and name the argument and the command,
    // unlike the "invalid argument:" of a command that has run. Here null is not a tree for
    // count_smart_rules, whereas create_smart_folder accepts null rules.
    const std::string count = "invalid args `rules` for command `count_smart_rules`: ";
    struct Case {
        const char* name;
        std::string args;
        std::string error;
    } cases[] = {
        {"count_smart_rules", "{}", count + "command count_smart_rules missing required key rules"},
        {"count_smart_rules", R"({"rules":null})",
         count + "invalid type: null, expected internally tagged enum SmartNode"},
        {"count_smart_rules", R"({"rules":{"kind":"group","children":[]}})", count + "missing field `mode`"},
        {"create_smart_folder", R"({"name":"f","isGroup":false,"rules":{"kind":"group","children":[]}})",
         "invalid args `rules` for command `create_smart_folder`: missing field `mode`"},
        {"create_smart_folder", R"({"name":"f","isGroup":1})",
         "invalid args `isGroup` for command `create_smart_folder`: invalid type: integer `1`, expected a "
         "boolean"},
        {"move_smart_folder", R"({"id":1,"index":1.5})",
         "invalid args `index` for command `move_smart_folder`: invalid type: floating point `1.5`, expected "
         "i64"},
        {"delete_smart_folder", R"({"id":"1"})",
         "invalid args `id` for command `delete_smart_folder`: invalid type: string \"1\", expected i64"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(road.answer(c.name, c.args), "error: " + c.error) << c.name << " " << c.args;
    // The creates among the cases must leave no row, because their arguments are refused before
    // anything could be written.
    EXPECT_EQ(road.count("SELECT count(*) FROM smart_folders"), 0);
}

TEST(SmartFolderCommands, CreateChecksNameThenRulesThenTree) {
    SmartRoad road;
    const auto before = road.count("SELECT count(*) FROM smart_folders");
    // Even rules that match everything are refused on a group: what counts is that rules are given
    // at all, not what they say.
    EXPECT_EQ(
        road.answer("create_smart_folder", R"({"name":"G","isGroup":true,"rules":)" + kEmptyGroup + "}"),
        "error: invalid argument: a group cannot have rules");
    EXPECT_EQ(road.count("SELECT count(*) FROM smart_folders"), before);

    // A group without rules counts nothing; a folder without rules counts every live item.
    EXPECT_EQ(road.answer("create_smart_folder", R"({"name":"  Cưới 2026 ","isGroup":true,"rules":null})"),
              SmartRoad::J(R"({"id":1,"parentId":null,"name":"Cưới 2026","isGroup":true,"rules":null,
                               "sortOrder":0,"itemCount":0})"));
    // The ids are written out as 1, 2 and 3, so these must stay the first creates that store a row
    // in this test. Sort orders run per parent: the first child of group 1 gets 0 and the next
    // gets 1.
    EXPECT_EQ(road.answer("create_smart_folder", R"({"parentId":1,"name":"All","isGroup":false})"),
              SmartRoad::J(R"({"id":2,"parentId":1,"name":"All","isGroup":false,"rules":null,
                               "sortOrder":0,"itemCount":45})"));
    // The rules come back as stored, negate written out.
    EXPECT_EQ(road.answer("create_smart_folder",
                          R"({"parentId":1,"name":"Five","isGroup":false,"lib":"elsewhere","rules":
                              {"children":[{"value":5,"op":"is","field":"rating","kind":"rule"}],"mode":"any",
                               "kind":"group"}})"),
              SmartRoad::J(R"({"id":3,"parentId":1,"name":"Five","isGroup":false,"sortOrder":1,"itemCount":7,
                               "rules":{"kind":"group","mode":"any","children":[
                                   {"kind":"rule","field":"rating","op":"is","value":5}],"negate":false}})"));
    // The stored text has its keys in a fixed order and negate filled in, although the request
    // gave them in another order and without negate. The comparison is by exact text, so a change
    // in how trees are written out shows up here.
    EXPECT_EQ(
        road.library.core_lib.query_texts("SELECT rules_json FROM smart_folders WHERE id=3"),
        std::vector<std::string>{
            R"({"kind":"group","mode":"any","children":[{"kind":"rule","field":"rating","op":"is","value":5}],"negate":false})"});

    // Each case holds more than one fault where it can, and the error shows which check comes
    // first: the blank name beats the group's rules, the group's rules beat the unknown field and
    // the missing parent 999, and the unknown field beats parent 2, which is no group.
    struct Case {
        std::string args;
        std::string error;
    } cases[] = {
        {R"({"name":" \t ","isGroup":true,"rules":)" + kEmptyGroup + "}", "invalid argument: name is empty"},
        {R"({"parentId":999,"name":"g","isGroup":true,"rules":)" + rule("zzz", "is") + "}",
         "invalid argument: a group cannot have rules"},
        {R"({"parentId":2,"name":"g","isGroup":false,"rules":)" + rule("zzz", "is") + "}",
         "invalid argument: unknown field zzz"},
        {R"({"parentId":2,"name":"g","isGroup":false})", "invalid argument: parent must be a group"},
        {R"({"parentId":999,"name":"g","isGroup":false})", "not found: smart folder 999"},
    };
    // Holds the three folders stored above. Comparing whole rows afterwards also catches a refused
    // create that disturbed the name or order of an existing folder.
    const auto rows = road.rows();
    for (const auto& c : cases)
        EXPECT_EQ(road.answer("create_smart_folder", c.args), "error: " + c.error) << c.args;
    EXPECT_EQ(road.rows(), rows);
    road.expect_quiet();
}

TEST(SmartFolderCommands, UpdateChangesOnlyWhatIsGiven) {
    SmartRoad road;
    const auto g = road.create(R"({"name":"G","isGroup":true})");
    const auto f = road.create(R"({"name":"F","isGroup":false,"rules":)" + rule("rating", "is", "5") + "}");
    // Reads the row directly instead of through the list, so it sees the exact stored text. The
    // coalesce keeps a folder without rules from turning the whole result into NULL.
    const auto stored = [&] {
        return road.library.core_lib.query_texts(
            fmt::format("SELECT name || '|' || coalesce(rules_json, '-') FROM smart_folders WHERE id={}", f));
    };
    const std::string five = R"(F|{"kind":"rule","field":"rating","op":"is","value":5})";

    // A null and an absent key mean the same: leave that column alone. Because of this, null
    // cannot be used to clear a folder's rules.
    EXPECT_EQ(road.answer("update_smart_folder", fmt::format(R"({{"id":{},"name":null,"rules":null}})", f)),
              "null");
    EXPECT_EQ(road.answer("update_smart_folder", fmt::format(R"({{"id":{}}})", f)), "null");
    EXPECT_EQ(stored(), std::vector<std::string>{five});
    // The name is trimmed before it is stored, and the rules beside it must stay as they were.
    EXPECT_EQ(road.answer("update_smart_folder", fmt::format(R"({{"id":{},"name":"  Năm sao "}})", f)),
              "null");
    EXPECT_EQ(stored(),
              std::vector<std::string>{R"(Năm sao|{"kind":"rule","field":"rating","op":"is","value":5})"});
    EXPECT_EQ(road.answer("update_smart_folder",
                          fmt::format(R"({{"id":{},"rules":{}}})", f, rule("label", "is", R"("red")"))),
              "null");
    EXPECT_EQ(stored(),
              std::vector<std::string>{R"(Năm sao|{"kind":"rule","field":"label","op":"is","value":"red"})"});
    // The count follows the new rule at once: 12 live items are red, where the old rule for rating
    // 5 gave 7.
    EXPECT_EQ(road.item_count(f), 12);

    // Covers both rows, the group as well as the folder, since the cases below aim at each of
    // them.
    const auto before = road.library.core_lib.query_texts("SELECT name || '|' || coalesce(rules_json, '-') "
                                                          "FROM smart_folders ORDER BY id");
    // Id 999 does not exist, yet it is reported only once the name and the rules have passed. The
    // case on the group also carries a valid new name, which must not be stored when its rules are
    // refused.
    struct Case {
        std::string args;
        std::string error;
    } cases[] = {
        // The name first, then the rules, then the database.
        {R"({"id":999,"name":" ","rules":)" + rule("zzz", "is") + "}", "invalid argument: name is empty"},
        {R"({"id":999,"name":"x","rules":)" + rule("zzz", "is") + "}", "invalid argument: unknown field zzz"},
        {R"({"id":999,"name":"x","rules":)" + kEmptyGroup + "}", "not found: smart folder 999"},
        {fmt::format(R"({{"id":{},"name":"x","rules":{}}})", g, kEmptyGroup),
         "invalid argument: a group cannot have rules"},
        {fmt::format(R"({{"id":{},"name":""}})", f), "invalid argument: name is empty"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(road.answer("update_smart_folder", c.args), "error: " + c.error) << c.args;
    EXPECT_EQ(road.library.core_lib.query_texts("SELECT name || '|' || coalesce(rules_json, '-') "
                                                "FROM smart_folders ORDER BY id"),
              before);
    // A group may be renamed.
    EXPECT_EQ(road.answer("update_smart_folder", fmt::format(R"({{"id":{},"name":"H","rules":null}})", g)),
              "null");
    road.expect_quiet();
}

TEST(SmartFolderCommands, MoveClampsAndRenumbersTheNewSiblings) {
    SmartRoad road;
    // Creation order fixes the ids the row texts rely on: top 1, inner 2, a 3, b 4, c 5 and loose
    // 6. Within top, the children start with sort orders 0 to 3.
    const auto top = road.create(R"({"name":"top","isGroup":true})");
    const auto inner = road.create(fmt::format(R"({{"parentId":{},"name":"inner","isGroup":true}})", top));
    std::vector<std::int64_t> kids;
    for (const char* name : {"a", "b", "c"})
        kids.push_back(
            road.create(fmt::format(R"({{"parentId":{},"name":"{}","isGroup":false}})", top, name)));
    const auto loose = road.create(R"({"name":"loose","isGroup":false})");
    // The parent is passed as JSON text, so a call can give either a number or the word null for
    // the top level.
    const auto move = [&](std::int64_t id, std::string_view parent, std::int64_t index) {
        return road.answer("move_smart_folder",
                           fmt::format(R"({{"id":{},"parentId":{},"index":{}}})", id, parent, index));
    };
    const std::string into_top = std::to_string(top);

    // A negative index is clamped to 0, so loose becomes the first child of top and inner, a, b
    // and c each move up by one.
    EXPECT_EQ(move(loose, into_top, -5), "null");
    EXPECT_EQ(road.rows(), (std::vector<std::string>{"1:-:top:0", "2:1:inner:1", "3:1:a:2", "4:1:b:3",
                                                     "5:1:c:4", "6:1:loose:0"}));
    // Out to the top level, past the end: last there; the old siblings keep their numbers.
    EXPECT_EQ(move(kids[0], "null", 999), "null");
    // Only the list a folder enters is renumbered. Taking a out of top leaves a gap between inner
    // at 1 and b at 3, so sort orders give an order but need not be consecutive.
    EXPECT_EQ(road.rows(), (std::vector<std::string>{"1:-:top:0", "2:1:inner:1", "3:-:a:1", "4:1:b:3",
                                                     "5:1:c:4", "6:1:loose:0"}));
    // Within the same list; parentId absent means the top level.
    EXPECT_EQ(road.answer("move_smart_folder", fmt::format(R"({{"id":{},"index":0}})", kids[0])), "null");
    // Moving a to index 0 of its own list pushes top from 0 to 1, while the children of top keep
    // their numbers.
    EXPECT_EQ(road.rows(), (std::vector<std::string>{"1:-:top:1", "2:1:inner:1", "3:-:a:0", "4:1:b:3",
                                                     "5:1:c:4", "6:1:loose:0"}));
    // A group moves into a group.
    EXPECT_EQ(move(inner, std::to_string(top), 2), "null");

    // Taken after inner has moved, so the refused moves below are measured against that last
    // accepted state.
    const auto rows = road.rows();
    // In turn: a group into itself, a group into its own child, a parent that is a plain folder, a
    // parent that does not exist, and a moved folder that does not exist.
    struct Case {
        std::int64_t id;
        std::string parent;
        std::string error;
    } cases[] = {
        {top, into_top, "invalid argument: cannot move a folder into itself or its descendant"},
        {top, std::to_string(inner), "invalid argument: cannot move a folder into itself or its descendant"},
        {inner, std::to_string(kids[1]), "invalid argument: parent must be a group"},
        {inner, "999", "not found: smart folder 999"},
        {999, into_top, "not found: smart folder 999"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(move(c.id, c.parent, 0), "error: " + c.error) << c.id << " into " << c.parent;
    EXPECT_EQ(road.rows(), rows);

    // Two groups that hold each other, off the tree: the walk up from either never ends.
    road.library.core_lib.exec("INSERT INTO smart_folders(id, parent_id, name, is_group, created_ms) "
                               "VALUES(100, NULL, 'x', 1, 0), (101, 100, 'y', 1, 0)");
    // Row 101 already lies under 100, so hanging 100 under 101 closes the loop 100, 101, 100.
    // Neither has a way up to a NULL parent any more.
    road.library.core_lib.exec("UPDATE smart_folders SET parent_id=101 WHERE id=100");
    // The check for descendants climbs from the new parent and would here meet neither the moved
    // folder nor a root. It has to notice the loop and refuse, or the command would not return.
    EXPECT_EQ(move(kids[1], "100", 0), "error: invalid argument: smart folder tree is corrupt (cycle)");
    // The refused move must leave b where it was, under top.
    EXPECT_EQ(road.count(fmt::format("SELECT parent_id FROM smart_folders WHERE id={}", kids[1])), top);
    road.expect_quiet();
}

TEST(SmartFolderCommands, DeleteTakesTheSubtreeAndItsQuickAccessEntries) {
    SmartRoad road;
    const auto top = road.create(R"({"name":"top","isGroup":true})");
    const auto inner = road.create(fmt::format(R"({{"parentId":{},"name":"inner","isGroup":true}})", top));
    const auto deep = road.create(fmt::format(R"({{"parentId":{},"name":"deep","isGroup":false}})", inner));
    const auto other = road.create(R"({"name":"other","isGroup":false})");
    // The last entry has the same number as the deleted folder but another kind. Ids of the two
    // kinds are independent, so the cleanup must match on kind as well as on target_id.
    road.library.core_lib.exec(
        fmt::format("INSERT INTO quick_access(kind, target_id, sort_order) VALUES"
                    "('smart', {}, 0), ('smart', {}, 1), ('smart', {}, 2), ('vfolder', {}, 3)",
                    deep, inner, other, deep));

    EXPECT_EQ(road.answer("delete_smart_folder", fmt::format(R"({{"id":{}}})", top)), "null");
    // The folder left over keeps sort order 1: a delete does not renumber the siblings that stay.
    EXPECT_EQ(road.rows(), std::vector<std::string>{fmt::format("{}:-:other:1", other)});
    // The entries of deep and inner go, though only top was named in the call, so the cleanup
    // covers the whole subtree and not just its root.
    EXPECT_EQ(
        road.library.core_lib.query_texts("SELECT kind || target_id FROM quick_access ORDER BY sort_order"),
        (std::vector<std::string>{fmt::format("smart{}", other), fmt::format("vfolder{}", deep)}));
    // A second delete of the same id is an error and not a silent success.
    EXPECT_EQ(road.answer("delete_smart_folder", fmt::format(R"({{"id":{}}})", top)),
              fmt::format("error: not found: smart folder {}", top));
    road.expect_quiet();
}

TEST(SmartFolderCommands, ListOrderAndBrokenStoredRules) {
    SmartRoad road;
    // Inserted out of order: the list puts the top level first, then by parent, sort order and id.
    road.library.core_lib.exec(
        "INSERT INTO smart_folders(id, parent_id, name, is_group, rules_json, sort_order, created_ms) VALUES"
        "(1, NULL, 'g2', 1, NULL, 1, 0), (2, NULL, 'g1', 1, NULL, 0, 0), (3, 2, 'c', 0, NULL, 0, 0),"
        "(4, 1, 'd', 0, '{\"kind\":\"group\",\"children\":[]}', 0, 0), (5, 2, 'b', 0, NULL, 0, 0),"
        "(6, NULL, 'e', 0, 'not json', 1, 0)");
    // Equal sort orders fall back to the id, so c (3) comes before b (5) despite the names.
    // Folders 4 and 6 hold rules that cannot be read: they are listed with null rules and a count
    // of 0, so one bad row does not fail the whole list. A folder that truly has no rules counts
    // all 45, which keeps the two apart by their counts.
    EXPECT_EQ(road.answer("list_smart_folders", R"({"lib":"elsewhere"})"), SmartRoad::J(R"([
                {"id":2,"parentId":null,"name":"g1","isGroup":true,"rules":null,"sortOrder":0,"itemCount":0},
                {"id":1,"parentId":null,"name":"g2","isGroup":true,"rules":null,"sortOrder":1,"itemCount":0},
                {"id":6,"parentId":null,"name":"e","isGroup":false,"rules":null,"sortOrder":1,"itemCount":0},
                {"id":4,"parentId":1,"name":"d","isGroup":false,"rules":null,"sortOrder":0,"itemCount":0},
                {"id":3,"parentId":2,"name":"c","isGroup":false,"rules":null,"sortOrder":0,"itemCount":45},
                {"id":5,"parentId":2,"name":"b","isGroup":false,"rules":null,"sortOrder":0,"itemCount":45}])"));
    // Opening such a folder names the fault.
    const std::string opened =
        road.answer("query_items", R"({"query":{"scope":{"type":"smartFolder","id":4}},)"
                                   R"("offset":0,"limit":10})");
    // The text after this beginning comes from reading the stored rules, so it is not compared,
    // but it is printed when the test fails.
    EXPECT_TRUE(opened.starts_with("error: invalid argument: smart folder 4: broken rules: ")) << opened;
    road.expect_quiet();
}

// The editor's count leaves out items of closed locks, as the saved folder does; only the running
// application's unlocked flag opens them.
TEST(SmartFolderCommands, CountOfTheEditorEqualsTheSavedCountUnderLocks) {
    SmartRoad road;
    auto& lib = road.library.core_lib;
    lib.exec("INSERT INTO vfolders(id, name, created_ms) VALUES(50, 'private', 0), (51, 'below', 0)");
    // Puts folder 51 under 50. Only 50 gets a lock below, so hiding the item in 51 proves that a
    // lock covers the folders beneath it.
    lib.exec("UPDATE vfolders SET parent_id=50 WHERE id=51");
    // Three live items (one below the locked folder) and one in the trash.
    lib.exec(fmt::format("INSERT INTO vfolder_items(vfolder_id, item_id) VALUES(50, {}), (50, {}), (51, {}), "
                         "(50, {})",
                         road.ids[1], road.ids[2], road.ids[3], road.ids[45]));
    // What closes the folder is this row with unlocked at 0. The test gives no password, so the
    // hash is just a filled column.
    lib.exec("INSERT INTO vfolder_locks(vfolder_id, hash, hint, unlocked) VALUES(50, '$argon2id$x', '', 0)");
    const auto saved = road.create(R"({"name":"all","isGroup":false})");

    // Four items lie in the locked folders, but item 45 is in the trash and was not counted to
    // begin with. Subtracting it again would give 41 instead of 45 - 3 = 42.
    EXPECT_EQ(road.answer("count_smart_rules", rules_arg(kEmptyGroup)), std::to_string(kLive - 3));
    EXPECT_EQ(road.item_count(saved), kLive - 3);
    // Item 2 has rating 2, item 3 rating 3: both hidden.
    EXPECT_EQ(road.answer("count_smart_rules", rules_arg(rule("rating", "between", "[2,3]"))), "13");

    // Sets the flag on every lock, which here is the single row for folder 50. The saved folder
    // needs no new save, as its count is worked out when it is listed.
    lib.exec("UPDATE vfolder_locks SET unlocked=1");
    EXPECT_EQ(road.answer("count_smart_rules", rules_arg(kEmptyGroup)), std::to_string(kLive));
    EXPECT_EQ(road.item_count(saved), kLive);
    road.expect_quiet();
}
