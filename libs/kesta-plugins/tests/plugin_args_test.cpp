/*
 * Tests both directions of the plugin call layer: reading typed arguments out of a JSON array, and
 * writing core records as JSON text. The argument tests need no library; they parse literals and
 * compare values or the exact wording of errors. The result tests fill a CallLibrary, partly by
 * raw SQL, read records back through the core and compare the text from to_json. Because that text
 * has its keys in byte order, whole strings can be compared.
 */
#include "kesta/plugins/args.hpp"
#include "kesta/plugins/results.hpp"

#include "kesta/core/listing.hpp"
#include "kesta/core/vfolders.hpp"

#include <gtest/gtest.h>

#include "plugin_call_support.hpp"

namespace {
namespace args_test {

using namespace kesta::plugin;
using kesta::json::Array;
using kesta::json::Value;
using kesta::plugin::testing::CallLibrary;
namespace core = kesta::core;

// Takes only literals that hold a JSON array, since the result is dereferenced whatever the check
// says. The check is EXPECT because gtest's ASSERT macros cannot be used in a function that
// returns a value.
Array parse(std::string_view text) {
    auto v = kesta::json::parse_value(text);
    EXPECT_TRUE(v) << text;
    return *v->as_array();
}

// The value read, or the error's display text.
template <ArgKind T>
std::string read(std::string_view args, std::size_t position, std::string_view name) {
    // Success is reduced to "ok", so these cases check acceptance and error wording; the values
    // themselves are checked in the tests that follow.
    auto r = arg<T>(parse(args), position, name);
    return r ? "ok" : r.error().text();
}

// The wording tells two failures apart. "invalid type" means another kind of JSON value, such as
// true for an integer, while "invalid value" means an integer outside the range of the target. The
// position picks the array element, and the name only appears in the message.
TEST(PluginArgs, ReaderMessagesByKind) {
    using namespace arg_kind;
    // The first number too large for i64 is 9223372036854775808, and both ends of the range are
    // accepted in the "ok" case. 1.0 and 1e3 are refused although they are whole, because they are
    // written as floating point. A rating of 6 passes and 256 does not: the reader checks the
    // range of u8 and nothing narrower. A region has separate messages for too few and too many
    // elements.
    const struct {
        std::string got;
        const char* want;
    } cases[] = {
        {read<IdList>("[]", 0, "ids"), "invalid: argument ids: invalid type: null, expected a sequence"},
        {read<IdList>("[[1, true]]", 0, "ids"),
         "invalid: argument ids: invalid type: boolean `true`, expected i64"},
        {read<IdList>("[[9223372036854775808]]", 0, "ids"),
         "invalid: argument ids: invalid value: integer `9223372036854775808`, expected i64"},
        {read<IdList>("[[1.0]]", 0, "ids"),
         "invalid: argument ids: invalid type: floating point `1.0`, expected i64"},
        {read<IdList>("[[-9223372036854775808, 9223372036854775807]]", 0, "ids"), "ok"},
        {read<Id>("[1e3]", 0, "id"),
         "invalid: argument id: invalid type: floating point `1000.0`, expected i64"},
        {read<Id>("[\"5\"]", 0, "id"), "invalid: argument id: invalid type: string \"5\", expected i64"},
        {read<TextList>("[0, [\"a\", 2]]", 1, "tags"),
         "invalid: argument tags: invalid type: integer `2`, expected a string"},
        {read<TextList>("[0, {}]", 1, "tags"),
         "invalid: argument tags: invalid type: map, expected a sequence"},
        {read<Rating>("[0, 6]", 1, "rating"), "ok"},
        {read<Rating>("[0, 256]", 1, "rating"),
         "invalid: argument rating: invalid value: integer `256`, expected u8"},
        {read<Rating>("[0, -1]", 1, "rating"),
         "invalid: argument rating: invalid value: integer `-1`, expected u8"},
        {read<Region>("[0, \"t\", [0, 0, 1]]", 2, "rect"),
         "invalid: argument rect: invalid length 3, expected an array of length 4"},
        {read<Region>("[0, \"t\", [0, 0, 1, 1, 1]]", 2, "rect"),
         "invalid: argument rect: invalid length 5, expected fewer elements in array"},
        {read<Region>("[0, \"t\", [0, 0, \"1\", 1]]", 2, "rect"),
         "invalid: argument rect: invalid type: string \"1\", expected f32"},
        {read<Region>("[0, \"t\", {}]", 2, "rect"),
         "invalid: argument rect: invalid type: map, expected an array of length 4"},
        {read<OptText>("[0, 3]", 1, "title"),
         "invalid: argument title: invalid type: integer `3`, expected a string"},
        {read<Text>("[]", 0, "key"), "invalid: argument key: invalid type: null, expected a string"},
        {read<Text>("[\"\"]", 0, "key"), "ok"},
        {read<Unsigned>("[1, -1]", 1, "offset"),
         "invalid: argument offset: invalid value: integer `-1`, expected u64"},
        {read<Unsigned>("[1, 18446744073709551615]", 1, "offset"), "ok"},
        {read<OptInt>("[{}, -1]", 1, "offset"), "ok"},
        {read<OptInt>("[{}, true]", 1, "offset"),
         "invalid: argument offset: invalid type: boolean `true`, expected i64"},
    };
    // EXPECT lets the loop go on after a mismatch, so one run shows each wrong message.
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

// An argument that is null and one past the end of the array must read alike: as no value for the
// optional kinds, and as JSON null for Any. A plugin can therefore leave out trailing arguments.
TEST(PluginArgs, AbsentAndNullValues) {
    using namespace arg_kind;
    // Four elements, at positions 0 to 3, so the reads at 4, 5 and 9 below lie past the end.
    const Array args = parse(R"([null, 7, "x", {"k": [1]}])");
    EXPECT_EQ(*arg<OptText>(args, 0, "title"), std::nullopt);
    EXPECT_EQ(*arg<OptText>(args, 9, "title"), std::nullopt) << "past the end reads as null";
    EXPECT_EQ(*arg<OptInt>(args, 1, "limit"), 7);
    EXPECT_EQ(*arg<OptInt>(args, 5, "limit"), std::nullopt);
    EXPECT_EQ(*arg<Region>(args, 0, "rect"), std::nullopt);
    EXPECT_EQ(*arg<Region>(args, 4, "rect"), std::nullopt);
    // Any hands the element through unchanged, here the nested object.
    EXPECT_EQ(*arg<Any>(args, 3, "value"), args[3]);
    EXPECT_EQ(*arg<Any>(args, 4, "value"), Value(nullptr));
    EXPECT_EQ(*arg<Text>(args, 2, "text"), "x") << "elements after it are ignored";

    // The result holds an optional, so there are two things to test before the double dereference:
    // that reading worked and that a region was given.
    auto rect = arg<Region>(parse("[[0, 0, 1, 1]]"), 0, "rect");
    ASSERT_TRUE(rect && *rect);
    EXPECT_EQ(**rect, (core::CommentRect{0, 0, 1, 1}));
    // Numbers are rounded to the nearest float: 0.30000001 gives the same float as 0.3f, and 1e-50
    // is below the smallest float and becomes 0 instead of an error.
    rect = arg<Region>(parse("[[0.1, 0.2, 0.30000001, 1e-50]]"), 0, "rect");
    ASSERT_TRUE(rect && *rect);
    EXPECT_EQ(**rect, (core::CommentRect{0.1f, 0.2f, 0.3f, 0.0f})) << "each the nearest float";
}

// A query can be given as an object with named members or as an array in the order scope, filter,
// sort, asc. The table covers refusals in both forms, and the checks after it cover what a good
// query turns into.
TEST(PluginArgs, ItemQuery) {
    using arg_kind::Query;
    // Wraps the text in brackets so that the query becomes argument 0: {} is read from [{}]. The
    // argument must be one JSON value.
    auto query = [](std::string_view one) { return arg<Query>(parse(fmt::format("[{}]", one)), 0, "query"); };
    auto text = [&](std::string_view one) {
        auto r = query(one);
        return r ? "ok" : r.error().text();
    };
    // In the object form sort, filter and asc may be left out but may not be null, unlike the
    // optional arguments above. The array form may be shorter than four elements but needs the
    // scope, so [] fails with length 0 and five elements are too many.
    const struct {
        const char* query;
        const char* want;
    } cases[] = {
        {"{}", "invalid: argument query: missing field `scope`"},
        {"null", "invalid: argument query: invalid type: null, expected struct ItemQuery"},
        {"\"all\"", "invalid: argument query: invalid type: string \"all\", expected struct ItemQuery"},
        {"[]", "invalid: argument query: invalid length 0, expected struct ItemQuery with 4 elements"},
        {R"([{"type":"all"}, {}, "name", true, 5])",
         "invalid: argument query: invalid length 5, expected fewer elements in array"},
        {R"({"scope":{"type":"all"},"asc":null})",
         "invalid: argument query: invalid type: null, expected a boolean"},
        {R"({"scope":{"type":"all"},"filter":null})",
         "invalid: argument query: invalid type: null, expected struct ItemFilter"},
        {R"({"scope":{"type":"all"},"sort":null})",
         "invalid: argument query: invalid type: null, expected string or map"},
        {R"({"scope":{"type":"all"},"sort":"colour"})",
         "invalid: argument query: unknown variant `colour`, expected one of `name`, `dateAdded`, "
         "`dateModified`, "
         "`dateCreated`, `size`, `rating`, `extension`, `dimensions`, `title`, `duration`, `random`"},
        // Members are read in key order, and a missing scope is reported only after them.
        {R"({"sort":"bad","asc":1})",
         "invalid: argument query: invalid type: integer `1`, expected a boolean"},
        {R"({"filter":null})", "invalid: argument query: invalid type: null, expected struct ItemFilter"},
        {R"({"scope":{"type":"nowhere"}})",
         "invalid: argument query: unknown variant `nowhere`, expected one of `all`, `uncategorized`, "
         "`untagged`, "
         "`recentlyUsed`, `random`, `trash`, `folder`, `vFolder`, `tag`, `smartFolder`"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(c.query), c.want) << c.query;

    // The limit member is not part of the query and is passed over without an error, as the
    // comparison with a query that has only its scope set shows.
    auto plain = query(R"({"scope":{"type":"all"},"limit":5})");
    ASSERT_TRUE(plain) << plain.error().text();
    core::ItemQuery all;
    all.scope = core::scope::All{};
    // Compares against a default-built query, and the two checks after it pin down what those
    // defaults are; otherwise a changed default would alter both sides and go unnoticed.
    EXPECT_EQ(*plain, all) << "dateAdded, descending, no condition";
    EXPECT_EQ(plain->sort, core::SortKey::DateAdded);
    EXPECT_FALSE(plain->asc);
    // An array with just the scope leaves the other three at their defaults and so equals the
    // object form.
    EXPECT_EQ(*query(R"([{"type":"all"}])"), *plain);

    // All four places filled, each with something other than the default, so that a mix-up of
    // positions would show.
    auto full = query(R"([{"type":"vFolder","id":4}, {"ratings":[5]}, "name", true])");
    ASSERT_TRUE(full) << full.error().text();
    EXPECT_EQ(full->scope, core::Scope(core::scope::VFolder{4}));
    EXPECT_EQ(full->filter.ratings, std::vector<std::uint8_t>{5});
    EXPECT_EQ(full->sort, core::SortKey::Name);
    EXPECT_TRUE(full->asc);
}

// Gives the compact text that the comparisons below are made on.
std::string text_of(const Value& v) {
    return kesta::json::write_value(v);
}

// Two extremes of one record: an item with nothing optional set, and one with each optional column
// filled. Both must give the same keys, with null in the first where the second has a value. Plain
// fields fall back to 0, an empty string or an empty list.
TEST(PluginResults, ItemWithoutOptionalFactsHasEveryKey) {
    CallLibrary lib;
    const std::int64_t bare = lib.item("bare.jpg");
    auto detail = lib->listing().item_detail(bare);
    // The outer check is for a failed read, the inner one for an item that was not found.
    ASSERT_TRUE(detail && *detail);
    // In a format string {{ and }} stand for single braces, and the lone {} take the folder and
    // item ids, which are known only at run time.
    EXPECT_EQ(
        text_of(to_json(PluginItem::from(**detail))),
        fmt::format(R"({{"addedAtMs":0,"durationMs":null,"ext":"jpg","fileId":"","folderId":{},"hash":null,)"
                    R"("height":null,"id":{},"label":null,"missing":false,"mtimeMs":0,"name":"bare.jpg",)"
                    R"("note":"","rating":0,"size":0,"tags":[],"title":null,"trashed":false,"url":"",)"
                    R"("width":null}})",
                    lib.folder, bare));

    // The values differ from column to column, so two swapped fields cannot cancel out. The trash
    // time 9 and the missing flag 1 both come out as true, and rel_path does not appear in the
    // expected text.
    const std::int64_t full = lib.insert("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, "
                                         "added_at_ms, file_id, quick_hash, width, "
                                         "height, rating, label, title, note, url, duration_ms, "
                                         "trashed_at_ms, missing) VALUES(?, 'v/clip.mp4', "
                                         "'clip.mp4', 'mp4', 2048, 5, 7, 'f-1', 'abc', 640, 480, 3, 'red', "
                                         "'Clip', 'n', 'https://x.test', 1500, 9, 1)",
                                         lib.folder);
    const std::int64_t one[] = {full};
    const std::string tags[] = {"Beach", "sunset"};
    ASSERT_TRUE(lib->tags().add_tags(one, tags));
    detail = lib->listing().item_detail(full);
    ASSERT_TRUE(detail && *detail);
    EXPECT_EQ(text_of(to_json(PluginItem::from(**detail))),
              fmt::format(R"({{"addedAtMs":7,"durationMs":1500,"ext":"mp4","fileId":"f-1","folderId":{},)"
                          R"("hash":"abc","height":480,"id":{},"label":"red","missing":true,"mtimeMs":5,)"
                          R"("name":"clip.mp4","note":"n","rating":3,"size":2048,"tags":["Beach","sunset"],)"
                          R"("title":"Clip","trashed":true,"url":"https://x.test","width":640}})",
                          lib.folder, full));
}

// Walks the remaining record types through one library, and later steps build on earlier ones: the
// tag put on the item gives the count of 1, and its group gives the id listed in groupIds.
TEST(PluginResults, FoldersTagsCommentsAndEvents) {
    CallLibrary lib;
    const std::int64_t item = lib.item();
    auto sources = lib->folders().folders();
    ASSERT_TRUE(sources);
    // The whole text is compared, so a further key, such as a path, would make this fail.
    EXPECT_EQ(
        text_of(to_json(PluginSourceFolder::from(sources->at(0)))),
        fmt::format(R"({{"id":{},"itemCount":1,"kind":"dir","name":"photos","online":true}})", lib.folder))
        << "no path, no volume";

    // 0.25 and 0.5 are exact in binary and come out as typed, while 0.1f shows its float error
    // once written as a double. The second comment has no region and must give null.
    ASSERT_TRUE(lib->edits().add_comment(item, "look", core::CommentRect{0.1f, 0.25f, 0.5f, 0.25f}));
    ASSERT_TRUE(lib->edits().add_comment(item, "plain", std::nullopt));
    auto comments = lib->edits().comments(item, false);
    ASSERT_TRUE(comments);
    // Only parts are searched for, because ids and creation times vary. rect and text stand side
    // by side as they are neighbours in key order.
    const std::string written = text_of(to_json(*comments));
    EXPECT_NE(written.find(R"("rect":[0.10000000149011612,0.25,0.5,0.25],"text":"look")"), std::string::npos)
        << written;
    EXPECT_NE(written.find(R"("rect":null,"text":"plain")"), std::string::npos) << written;

    const std::int64_t one[] = {item};
    const std::string tags[] = {"Beach"};
    ASSERT_TRUE(lib->tags().add_tags(one, tags));
    auto group = lib->groups().create_tag_group("Places", std::nullopt);
    ASSERT_TRUE(group);
    // Grouping needs the id from create_tag_group, and the same tag name is used for the item and
    // for the group.
    ASSERT_TRUE(lib->groups().add_tags_to_group(group->id, tags));
    EXPECT_EQ(text_of(to_json(*lib->tags().tag_infos())),
              fmt::format(R"([{{"count":1,"groupIds":[{}],"name":"Beach","starred":false}}])", group->id));
    EXPECT_EQ(text_of(to_json(*lib->groups().tag_groups())),
              fmt::format(R"([{{"color":null,"id":{},"name":"Places","sortOrder":0}}])", group->id));

    // A limit of 1 must give exactly one event, here the adding of the tag. The time and payload
    // are taken from the event itself, so this checks that they are passed through, not what they
    // contain.
    auto events = lib->edits().item_events(item, 1);
    ASSERT_TRUE(events && events->size() == 1);
    EXPECT_EQ(text_of(to_json(events->at(0))),
              fmt::format(R"({{"actor":"local","atMs":{},"kind":"tags_added","payload":{}}})",
                          events->at(0).at_ms, text_of(events->at(0).payload)));

    // A new folder without a parent shows the starting values: no colour or icon as null, the
    // description as an empty string, and subfolder content switched on.
    auto vf = lib->vfolders().create_vfolder(std::nullopt, "Album");
    ASSERT_TRUE(vf);
    EXPECT_EQ(
        text_of(to_json(*vf)),
        fmt::format(R"({{"autoTags":[],"color":null,"description":"","icon":null,"id":{},"itemCount":0,)"
                    R"("name":"Album","parentId":null,"quickAccess":false,"showSubfolderContent":true,)"
                    R"("sortOrder":0}})",
                    vf->id));
    EXPECT_EQ(text_of(to_json(std::vector<std::string>{"a", "b"})), R"(["a","b"])");
    // An empty list must be written as [] and not as null.
    EXPECT_EQ(text_of(to_json(std::vector<core::VFolder>{})), "[]");
}

// Covers the three states of the rules member: a nested tree written in full, stored text that
// cannot be parsed, and a plain group that has none. The last two both give null.
TEST(PluginResults, SmartFoldersWithWholeTreesOrNoRules) {
    CallLibrary lib;
    // Three groups inside one another, with all and any and both settings of negate, so a level
    // that is lost or flattened shows. The rule value lists min before b on purpose: the written
    // text must have b first.
    const char* tree = R"({"kind":"group","mode":"all","negate":false,"children":[)"
                       R"({"kind":"group","mode":"any","negate":true,"children":[)"
                       R"({"kind":"group","mode":"all","negate":false,"children":[)"
                       R"({"kind":"rule","field":"rating","op":"gte","value":{"min":3,"b":[1]}}]}]},)"
                       R"({"kind":"rule","field":"ext","op":"is","value":"jpg"}]})";
    lib.insert("INSERT INTO smart_folders(name, rules_json, created_ms) VALUES('Deep', ?, 0)",
               std::string(tree));
    // The stored rules break off after the first key. Reading the list must still succeed and keep
    // this folder, only without rules.
    lib.insert("INSERT INTO smart_folders(name, rules_json, created_ms) VALUES('Broken', '{\"kind\":', 0)");
    lib.insert("INSERT INTO smart_folders(name, is_group, created_ms) VALUES('Group', 1, 0)");
    auto folders = lib->vfolders().smart_folders();
    ASSERT_TRUE(folders);
    // Collected by name so that the checks do not depend on the order in which folders are
    // returned. The size check shows that none of the three is missing; after that the lookups by
    // name find real entries.
    std::map<std::string, std::string> by_name;
    for (const auto& f : *folders)
        by_name[f.name] = text_of(to_json(f));
    ASSERT_EQ(by_name.size(), 3u);
    EXPECT_NE(by_name["Broken"].find(R"("rules":null)"), std::string::npos) << by_name["Broken"];
    EXPECT_NE(
        by_name["Group"].find(R"("isGroup":true,"itemCount":0,"name":"Group","parentId":null,"rules":null)"),
        std::string::npos)
        << by_name["Group"];
    EXPECT_NE(
        by_name["Deep"].find(
            R"("rules":{"children":[{"children":[{"children":[{"field":"rating","kind":"rule","op":"gte",)"
            R"("value":{"b":[1],"min":3}}],"kind":"group","mode":"all","negate":false}],"kind":"group",)"
            R"("mode":"any","negate":true},{"field":"ext","kind":"rule","op":"is","value":"jpg"}],)"
            R"("kind":"group","mode":"all","negate":false})"),
        std::string::npos)
        << by_name["Deep"];
}

} // namespace args_test
} // namespace
