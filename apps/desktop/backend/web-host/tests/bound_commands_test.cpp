// The table of plain library commands through the road: every row is plugged in by its family's
// registration, reads its keys in the listed order with the road's texts, checks `lib` and hidden
// items where the row says so, and answers what its area operation gives. Expectations for the
// refusals come from the rows themselves; each row has one fixture of good arguments with the
// answer that command gave on a small seeded library.
#include "commands/item_fields.hpp"
#include "commands/item_info.hpp"
#include "commands/library_facts.hpp"
#include "commands/merge.hpp"
#include "commands/query.hpp"
#include "commands/quick_access.hpp"
#include "commands/smart_folders.hpp"
#include "commands/tags.hpp"
#include "commands/vfolders.hpp"
#include "commands/xmp.hpp"
#include "road/binder.hpp"

#include "families_support.hpp"
#include "family_context.hpp"
#include "library_commands_support.hpp"

#include "kesta/core/library/groups.hpp"
#include "kesta/core/library/vfolders.hpp"
#include "kesta/core/library_core.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::kSwitched;
using kesta::app::testing::Road;

namespace {

using cmd::BoundRow;
using cmd::RowGroup;

// Good arguments ("$other": a second library file's path as JSON), the answer they got, and for
// answers that say nothing (null) a read that shows the operation got the fields it was given.
struct BoundFixture {
    // JSON text of the arguments. The row test wants exactly the row's keys here, optional ones
    // included.
    std::string_view args;
    std::string_view answer;
    // Called with "{}" after the good call, so it has to be a command without required keys. Left
    // empty, no second read is made.
    std::string_view then_command = {};
    std::string_view then_answer = {};
};

// Looked up by row name: a row without an entry fails the row test, but an entry without a row
// goes unnoticed, since the test walks the rows. The ids follow from what BoundRoad creates:
// virtual folders 1 and 2 exist, so a created or duplicated one answers id 3, and a new tag group
// gets id 2. Each row runs on a road of its own, so no entry sees the changes of another.
const std::map<std::string_view, BoundFixture> kBoundFixtures = {
    {"list_tags", {"{}", "[]"}},
    {"list_tag_infos", {"{}", "[]"}},
    {"set_tag_starred", {R"({"names":["A"],"starred":true})", "null"}},
    {"list_tag_groups", {"{}", R"([{"color":null,"id":1,"name":"G","sortOrder":0}])"}},
    {"create_tag_group",
     {R"({"name":"H","color":"red"})", R"({"color":"red","id":2,"name":"H","sortOrder":1})"}},
    {"rename_tag_group",
     {R"({"id":1,"name":"G2"})", "null", "list_tag_groups",
      R"([{"color":null,"id":1,"name":"G2","sortOrder":0}])"}},
    {"set_tag_group_color",
     {R"({"id":1,"color":"blue"})", "null", "list_tag_groups",
      R"([{"color":"blue","id":1,"name":"G","sortOrder":0}])"}},
    {"delete_tag_group", {R"({"id":1})", "null", "list_tag_groups", "[]"}},
    {"add_tags_to_group", {R"({"id":1,"names":["A"]})", "null"}},
    {"remove_tags_from_group", {R"({"id":1,"names":["A"]})", "null"}},
    {"create_vfolder",
     {R"({"parentId":1,"name":"X"})",
      R"({"autoTags":[],"color":null,"description":"","icon":null,"id":3,"itemCount":0,"name":"X","parentId":1,)"
      R"("quickAccess":false,"showSubfolderContent":true,"sortOrder":0})"}},
    {"rename_vfolder", {R"({"id":1,"name":"V2"})", "null"}},
    {"move_vfolder",
     {R"({"id":2,"parentId":1,"index":0})", "null", "list_vfolders",
      R"([{"autoTags":[],"color":null,"description":"","icon":null,"id":1,"itemCount":0,"name":"V","parentId":null,)"
      R"("quickAccess":false,"showSubfolderContent":true,"sortOrder":0},)"
      R"({"autoTags":[],"color":null,"description":"","icon":null,"id":2,"itemCount":0,"name":"W","parentId":1,)"
      R"("quickAccess":false,"showSubfolderContent":true,"sortOrder":0}])"}},
    {"sort_vfolders", {R"({"parentId":null,"recursive":true,"asc":false})", "null"}},
    {"duplicate_vfolder",
     {R"({"id":1})",
      R"({"autoTags":[],"color":null,"description":"","icon":null,"id":3,"itemCount":0,"name":"V","parentId":null,)"
      R"("quickAccess":false,"showSubfolderContent":true,"sortOrder":1})"}},
    {"set_vfolder_props", {R"({"id":1,"props":{"color":"aqua"}})", "null"}},
    {"list_smart_folders",
     {"{}",
      R"([{"id":1,"isGroup":false,"itemCount":1,"name":"S","parentId":null,"rules":null,"sortOrder":0}])"}},
    {"create_smart_folder",
     {R"({"parentId":null,"name":"T","isGroup":false,"rules":{"kind":"rule","field":"rating","op":"gt","value":3}})",
      R"({"id":2,"isGroup":false,"itemCount":0,"name":"T","parentId":null,)"
      R"("rules":{"field":"rating","kind":"rule","op":"gt","value":3},"sortOrder":1})"}},
    {"update_smart_folder",
     {R"({"id":1,"name":"S2","rules":{"kind":"rule","field":"rating","op":"is","value":5}})", "null",
      "list_smart_folders",
      R"([{"id":1,"isGroup":false,"itemCount":0,"name":"S2","parentId":null,)"
      R"("rules":{"field":"rating","kind":"rule","op":"is","value":5},"sortOrder":0}])"}},
    {"move_smart_folder", {R"({"id":1,"parentId":null,"index":0})", "null"}},
    {"count_smart_rules", {R"({"rules":{"kind":"rule","field":"rating","op":"is","value":0}})", "1"}},
    {"delete_smart_folder", {R"({"id":1})", "null", "list_smart_folders", "[]"}},
    {"count_query", {R"({"query":{"scope":{"type":"all"}}})", "1"}},
    {"query_ids", {R"({"query":{"scope":{"type":"all"}}})", "[1]"}},
    {"filter_counts",
     {R"({"query":{"scope":{"type":"all"}},"facet":"rating"})", R"([{"count":1,"key":"0"}])"}},
    {"dir_tree",
     {R"({"folderId":1})",
      R"({"children":[{"children":[],"itemCount":1,"name":"1","relPath":"1"}],"itemCount":1,"name":"photos",)"
      R"("relPath":""})"}},
    {"count_items", {R"({"folderId":1})", "1"}},
    {"sidebar_counts",
     {"{}", R"({"all":1,"recentlyUsed":0,"tags":0,"trash":0,"uncategorized":1,"untagged":1})"}},
    {"list_cameras", {"{}", "[]"}},
    {"list_lenses", {"{}", "[]"}},
    {"unhashed_count", {"{}", "1"}},
    {"list_quick_access", {"{}", "[]"}},
    {"get_xmp_settings", {"{}", R"({"read":true,"write":false})"}},
    {"set_xmp_settings",
     {R"({"settings":{"read":false,"write":true}})", "null", "get_xmp_settings",
      R"({"read":false,"write":true})"}},
    {"touch_viewed",
     {R"({"id":1})", "null", "sidebar_counts",
      R"({"all":1,"recentlyUsed":1,"tags":0,"trash":0,"uncategorized":1,"untagged":1})"}},
    {"merge_library_preview", {R"({"path":$other})", R"({"folders":0,"items":0,"vfolders":0})"}},
};

// Each group's family registration, as the families' own tests use them.
Result<void, std::string> register_row_group(RowGroup group, Road& road) {
    CommandRouter& router = road.router;
    // One registration for each group, so that the caller can see a row answered by its own family
    // and no other.
    switch (group) {
    case RowGroup::Tags:
        return register_tag_commands(router, kesta::app::testing::family_context(road));
    case RowGroup::VFolders:
        return register_vfolder_commands(router, kesta::app::testing::family_context(road));
    case RowGroup::SmartFolders:
        return register_smart_folder_commands(router, kesta::app::testing::family_context(road));
    case RowGroup::Query:
        return register_query_commands(router, kesta::app::testing::family_context(road));
    case RowGroup::ItemInfo:
        return register_item_info_commands(router, kesta::app::testing::family_context(road));
    case RowGroup::LibraryFacts:
        return register_library_fact_commands(router, kesta::app::testing::family_context(road));
    case RowGroup::QuickAccess:
        return register_quick_access_commands(router, kesta::app::testing::family_context(road));
    case RowGroup::Xmp:
        return register_xmp_commands(router, kesta::app::testing::family_context(road));
    case RowGroup::ItemFields:
        return register_item_field_commands(router, kesta::app::testing::family_context(road));
    case RowGroup::Merge:
        return register_merge_commands(router, kesta::app::testing::family_context(road));
    }
    // Reached when the group matches no case, such as an enumerator added to RowGroup alone. The
    // failed result then stops the test at the ASSERT_TRUE around the call.
    return fail(std::string("unknown group"));
}

// Every family registered over a library with one item (id 1) in folder 1, tag group 1 "G",
// virtual folders 1 "V" and 2 "W" and smart folder 1 "S".
struct BoundRoad : Road {
    // The order of creation matters: the fixtures name these objects by id, and "V" has to come
    // before "W" to be 1 and 2.
    BoundRoad() {
        auto registered = kesta::app::testing::register_families(*this);
        // EXPECT and not ASSERT: the ASSERT macros return from the function they stand in, which a
        // constructor does not allow.
        EXPECT_TRUE(registered) << (registered ? "" : registered.error());
        library.add_item();
        core::Library& lib = *library.core_lib.lib;
        EXPECT_TRUE(lib.groups().create_tag_group("G", std::nullopt));
        EXPECT_TRUE(lib.vfolders().create_vfolder(std::nullopt, "V"));
        EXPECT_TRUE(lib.vfolders().create_vfolder(std::nullopt, "W"));
        // A smart folder without rules counts the one item, hence the itemCount of 1 beside null
        // rules in the list_smart_folders fixture.
        EXPECT_TRUE(lib.vfolders().create_smart_folder(std::nullopt, "S", false, std::nullopt));
    }

    // Turns a fixture's text into the value to call with. A second library is created only when
    // the text asks for its path.
    json::Value args(std::string_view text) {
        std::string filled(text);
        if (auto at = filled.find("$other"); at != std::string::npos) {
            if (!other)
                other.emplace();
            // The 6 is the length of "$other". The path goes in as a JSON string, with its quotes
            // and escapes, which is why the fixture writes the placeholder without quotes. Only
            // the first occurrence is replaced.
            filled.replace(at, 6, json::to_json(json::Value(other->file().string())).value());
        }
        auto v = json::from_json<json::Value>(filled);
        EXPECT_TRUE(v && v->as_object()) << filled;
        // A text that does not parse has already failed the EXPECT above; the empty object lets
        // the test go on without reading an empty result.
        return v ? std::move(*v) : json::Value(json::Object{});
    }
    // Folds both outcomes into one string, "error: " with the text of a refusal or the body as
    // JSON, so that a single comparison covers either. It takes a value and not text, for the
    // calls the row test puts together key by key.
    std::string answer_value(std::string_view name, json::Value args) {
        Reply r = call_value(name, std::move(args));
        if (!r.ok)
            return "error: " + kesta::app::testing::error_of(r);
        return json::to_json(r.body).value();
    }

    // A member, so that the second library's file is still there when the command opens the path
    // that args() has filled in.
    std::optional<core::testing::TestLibrary> other;
};

// Both the command and the key appear twice in the text. For key id of rename_vfolder the part
// after the colon reads "command rename_vfolder missing required key id".
std::string bound_missing_text(std::string_view name, std::string_view key) {
    return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, name,
                       name, key);
}

// The same text is expected for an item in a closed lock as for an item that does not exist.
const std::string kNotFoundItem1 = "not found: item 1";

} // namespace

// Each row gets a fresh road with one family on it, so a row listed under the wrong group shows up
// as not registered. The last step then puts all families on one road, where a name claimed twice
// would show.
TEST(BoundCommands, EachFamilyPlugsInTheRowsOfItsGroupAndTheTableKnowsThem) {
    for (const BoundRow& row : cmd::bound_rows()) {
        SCOPED_TRACE(row.name);
        const auto idx = find_command(row.name);
        ASSERT_TRUE(idx);
        // The family's registration alone answers for the row.
        Road road;
        ASSERT_TRUE(register_row_group(row.group, road));
        EXPECT_TRUE(road.router.registered(row.name));
        // Keys are read after `lib`, never instead of it, and are distinct.
        for (std::size_t i = 0; i < row.keys.size(); ++i) {
            EXPECT_NE(row.keys[i].name, "lib");
            // Compares a key with those before it only, which is enough to meet each pair once:
            // three keys take three comparisons.
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_NE(row.keys[i].name, row.keys[j].name);
        }
    }
    // A row whose name another family registers too would fail the whole registration.
    Road road;
    // The road is a new one, because those in the loop already carry a family.
    auto all = kesta::app::testing::register_families(road);
    EXPECT_TRUE(all) << (all ? "" : all.error());
}

// For each row the steps build on one another: the good call, the read after it, missing and
// mistyped keys, each key left out alone, a foreign lib, and the lock last. The lock has to stay
// last, since it hides item 1 and the good call no longer succeeds after it.
TEST(BoundCommands, EveryRowAnswersItsGoodCallAndRefusesBadArgumentsWithTheRoadsTexts) {
    for (const BoundRow& row : cmd::bound_rows()) {
        SCOPED_TRACE(row.name);
        auto fixture = kBoundFixtures.find(row.name);
        ASSERT_NE(fixture, kBoundFixtures.end()) << "a row without a fixture";
        const BoundFixture& f = fixture->second;
        // find_command gives an index into commands; that table's row tells below whether the
        // command takes lib.
        const CommandRow& table_row = commands[*find_command(row.name)];

        BoundRoad road;
        const json::Value good = road.args(f.args);
        // A reference into good, which is the template for the altered calls below. They copy it,
        // and answer_value takes its argument by value, so it stays as the fixture wrote it.
        const json::Object& given = *good.as_object();
        // The fixture gives every key of the row and nothing else.
        ASSERT_EQ(given.size(), row.keys.size());
        for (const auto& k : row.keys)
            ASSERT_TRUE(given.contains(std::string(k.name))) << k.name;

        EXPECT_EQ(road.answer_value(row.name, good), Road::J(f.answer));
        // For commands that answer null: delete_tag_group says nothing of its effect, but
        // list_tag_groups must then give an empty list.
        if (!f.then_command.empty()) {
            EXPECT_EQ(road.answer(f.then_command, "{}"), Road::J(f.then_answer));
        }

        // Refusals happen before the job, so the library above is not touched by them.
        const auto first_required =
            std::find_if(row.keys.begin(), row.keys.end(), [](const cmd::ArgKey& k) { return !k.optional; });
        // With no arguments at all, the refusal names the first required key in the row's order
        // and passes over optional ones before it. A row without required keys, such as list_tags,
        // has nothing to check here.
        if (first_required != row.keys.end()) {
            EXPECT_EQ(road.answer(row.name, "{}"),
                      "error: " + bound_missing_text(row.name, first_required->name));
        }
        if (!row.keys.empty()) {
            // Every key of the wrong type: the first key listed is the one refused.
            json::Object wrong;
            // The wrong value is [[true]]. A bare array could still pass as far as its elements
            // for a list key such as names, but the inner array is no string either. It is wrapped
            // in an object because args() expects one.
            for (const auto& k : row.keys)
                wrong.emplace(std::string(k.name), road.args(R"({"v":[[true]]})").as_object()->at("v"));
            // Only the start is compared, as the rest of the text depends on the type the key
            // wants.
            EXPECT_TRUE(road.answer_value(row.name, json::Value(wrong))
                            .starts_with(fmt::format(
                                "error: invalid args `{}` for command `{}`: ", row.keys[0].name, row.name)));
        }
        for (const auto& k : row.keys) {
            json::Object without = given;
            without.erase(std::string(k.name));
            // Without an optional key the command runs for real, on a library the good call has
            // already changed. Its answer may be anything but an argument refusal.
            const std::string answer = road.answer_value(row.name, json::Value(without));
            if (k.optional)
                EXPECT_FALSE(answer.starts_with("error: invalid args")) << k.name << ": " << answer;
            else
                EXPECT_EQ(answer, "error: " + bound_missing_text(row.name, k.name));
        }

        json::Object other_lib = given;
        // All other keys are good, so lib alone decides. A command that takes it must refuse with
        // kSwitched; for the others the key must make no such difference, whatever else they
        // answer.
        other_lib["lib"] = json::Value("0000000000000000");
        const std::string answer = road.answer_value(row.name, json::Value(other_lib));
        if (table_row.takes_lib)
            EXPECT_EQ(answer, "error: " + kSwitched);
        else
            EXPECT_NE(answer, "error: " + kSwitched);

        // Only rows that name an item key are held to the visibility check.
        if (!row.item_key.empty()) {
            // From here on item 1 sits in a closed lock. The good call that worked above must now
            // be refused as if the item did not exist.
            road.library.lock_in_vfolder({1});
            EXPECT_EQ(road.answer_value(row.name, good), "error: " + kNotFoundItem1);
            json::Object unknown = given;
            // No item 99 was ever added, and the other keys keep their good values, so the item
            // look-up is what refuses the call.
            unknown[std::string(row.item_key)] = json::Value(std::int64_t{99});
            EXPECT_EQ(road.answer_value(row.name, json::Value(unknown)), "error: not found: item 99");
        }
    }
}

// Here the arguments read well and the library operation itself fails; its text must come through
// the road with nothing added but the prefix of answer().
TEST(BoundCommands, AnAreaFailureIsAnsweredWithItsText) {
    BoundRoad road;
    // The ids seeded by BoundRoad end at 2, so 99 is free in both tables. The name of two blanks
    // shows that a blank name counts as empty.
    for (auto [name, args, error] : {
             std::tuple{"rename_tag_group", R"({"id":99,"name":"x"})", "not found: tag group 99"},
             std::tuple{"duplicate_vfolder", R"({"id":99})", "not found: vfolder 99"},
             std::tuple{"create_tag_group", R"({"name":"  "})", "invalid argument: name is empty"},
         }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(road.answer(name, args), std::string("error: ") + error);
    }
}
