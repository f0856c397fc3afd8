// Type descriptions: the TypeScript each C++ shape prints as, from either side, and the checker
// that holds a written value to its type.
#include "kesta/base/json.hpp"
#include "kesta/base/json_type.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace json = kesta::json;

namespace shapes {

enum class Mode { All, Any };

// The members between them cover the presence rules that the Record specialization assigns:
// required, defaulted, optional, omitted when none or empty, and three-state. Changing a member or
// its default shifts the expected strings in the record, checker and writer tests.
struct Tag {
    std::string name;
    std::uint32_t count = 0;
    std::optional<std::int64_t> group_id;
    std::optional<std::string> color;
    // The two layers keep three states apart: an empty outer optional means no key, an engaged
    // outer with an empty inner means null, and both engaged means a string.
    std::optional<std::optional<std::string>> icon;
    std::vector<std::string> aliases;
    Mode mode = Mode::All;
};

struct Error {
    std::string message;
};
struct Report {
    std::int64_t id = 0;
    Error error;
};

struct Beside {};
// As an alternative of Dest its key sits beside the tag, so a folder reads
// {"kind":"folder","path":"/x"} with no nested object.
struct Folder {
    std::filesystem::path path;
};
using Dest = std::variant<Beside, Folder>;

struct Anyone {};
struct Emails {
    std::vector<std::string> list;
};
using Share = std::variant<Anyone, Emails>;

// A tree: the record names itself through its children.
struct Node {
    std::string label;
    // A vector of the still incomplete Node is legal as a member since C++17, which is what lets
    // the record contain itself by value.
    std::vector<Node> children;
};

// Two different types that both call themselves "Tag".
namespace other {
struct Tag {
    bool on = false;
};
} // namespace other

} // namespace shapes

template <>
struct json::Enum<shapes::Mode> {
    static constexpr std::string_view name = "Mode";
    static constexpr auto variants =
        names<shapes::Mode>({{shapes::Mode::All, "all"}, {shapes::Mode::Any, "any"}});
};
template <>
struct json::Record<shapes::Tag> {
    using T = shapes::Tag;
    static constexpr std::string_view name = "Tag";
    // The descriptor picks what each side sees. A plain `opt` is written as null when empty, so
    // answers must carry groupId, while `omit_none` drops the key, so color may be missing but not
    // null. `dflt` lets arguments leave the key out yet keeps it required in answers, unless
    // `omit_empty` also allows the writer to skip it.
    static constexpr auto fields = StaticList{
        req("name", &T::name),        dflt("count", &T::count),
        opt("groupId", &T::group_id), opt("color", &T::color).omit_none(),
        tri("icon", &T::icon),        dflt("aliases", &T::aliases).omit_empty(),
        dflt("mode", &T::mode),
    };
};
template <>
struct json::Record<shapes::Error> {
    static constexpr std::string_view name = "Error";
    static constexpr auto fields = StaticList{req("message", &shapes::Error::message)};
};
template <>
struct json::Record<shapes::Report> {
    static constexpr std::string_view name = "Report";
    // `flat` takes no key of its own: the keys of Error are merged into the report, giving
    // {"id":1,"message":"m"} rather than an object under "error".
    static constexpr auto fields = StaticList{req("id", &shapes::Report::id), flat(&shapes::Report::error)};
};
template <>
struct json::Record<shapes::Folder> {
    static constexpr std::string_view name = "Dest::Folder";
    static constexpr auto fields = StaticList{req("path", &shapes::Folder::path)};
};
template <>
struct json::Enum<shapes::Dest> {
    static constexpr std::string_view name = "Dest";
    // Internal tagging puts "kind" among the alternative's own keys, so beside is just
    // {"kind":"beside"}.
    static constexpr auto tagging = Tagging::Internal;
    static constexpr std::string_view tag = "kind";
    static constexpr auto variants =
        StaticList{unit<shapes::Beside>("beside"), alt<shapes::Folder>("folder")};
};
template <>
struct json::Enum<shapes::Share> {
    static constexpr std::string_view name = "Share";
    // Adjacent tagging keeps the payload under its own key next to the tag, as in
    // {"type":"emails","emails":["a"]}.
    static constexpr auto tagging = Tagging::Adjacent;
    static constexpr std::string_view tag = "type";
    static constexpr std::string_view content = "emails";
    // `newtype` binds the payload directly to the list member, so the content is the array itself
    // and the member name `list` never reaches the JSON.
    static constexpr auto variants =
        StaticList{unit<shapes::Anyone>("anyone"), newtype("emails", &shapes::Emails::list)};
};
template <>
struct json::Record<shapes::Node> {
    static constexpr std::string_view name = "Node";
    static constexpr auto fields =
        StaticList{req("label", &shapes::Node::label), dflt("children", &shapes::Node::children)};
};
template <>
struct json::Record<shapes::other::Tag> {
    // This has to equal the name given to shapes::Tag, because the name clash test depends on two
    // distinct C++ types sharing it.
    static constexpr std::string_view name = "Tag";
    static constexpr auto fields = StaticList{req("on", &shapes::other::Tag::on)};
};

namespace {

using json::Side;

struct Printed {
    json::TypeRef type;
    Side side;
    std::string expr;
};

TEST(JsonType, LeafAndContainerShapesPrintAsTypeScript) {
    // The optional inside a vector needs parentheses, since `[]` binds tighter than `|` in
    // TypeScript: `number | null[]` would mean a number or an array of nulls. Map keys print as
    // string even for integer keys, because JSON object keys are strings. Fixed arrays lose their
    // length in print, though the checker still enforces it.
    const Printed cases[] = {
        {json::type_ref<void>(), Side::Answer, "null"},
        {json::type_ref<std::monostate>(), Side::Answer, "null"},
        {json::type_ref<bool>(), Side::Answer, "boolean"},
        {json::type_ref<std::uint8_t>(), Side::Args, "number"},
        {json::type_ref<double>(), Side::Answer, "number"},
        {json::type_ref<std::filesystem::path>(), Side::Answer, "string"},
        {json::type_ref<json::Value>(), Side::Answer, "Json"},
        {json::type_ref<std::optional<std::string>>(), Side::Answer, "string | null"},
        {json::type_ref<std::vector<std::optional<std::int64_t>>>(), Side::Answer, "(number | null)[]"},
        {json::type_ref<std::array<float, 4>>(), Side::Args, "number[]"},
        {json::type_ref<std::span<const std::int64_t>>(), Side::Args, "number[]"},
        {json::type_ref<std::map<std::string, std::vector<bool>>>(), Side::Answer,
         "{ [key: string]: boolean[] }"},
        {json::type_ref<std::map<std::int64_t, std::string>>(), Side::Answer, "{ [key: string]: string }"},
        // A job's result is its value.
        {json::type_ref<kesta::Result<std::vector<std::string>, std::string>>(), Side::Answer, "string[]"},
        {json::type_ref<shapes::Mode>(), Side::Answer, "Mode"},
        {json::type_ref<std::vector<shapes::Tag>>(), Side::Answer, "Tag[]"},
    };
    // Each case gets a fresh module, so a named type met in one case cannot affect the next.
    for (const auto& c : cases) {
        json::TsModule ts;
        EXPECT_EQ(ts.expr(c.type, c.side), c.expr) << c.type().cpp;
    }
}

// The declaration of `name` in a module that met `type` from `side`.
std::string declared(json::TypeRef type, Side side, const std::string& name) {
    json::TsModule ts;
    // The returned expression is dropped on purpose; the call is made so that the module meets the
    // type and the named types it reaches, which declarations() then prints.
    ts.expr(type, side);
    auto all = ts.declarations();
    EXPECT_TRUE(all.has_value()) << all.error();
    // On an error the text becomes empty, the loop is skipped and the caller's comparison fails
    // too, instead of reading a value that isn't there.
    std::string text = all.value_or("");
    for (std::size_t at = 0; at < text.size();) {
        auto end = text.find('\n', at);
        auto line = text.substr(at, end - at);
        // The spaces stop `Tag` from matching inside `Dest_Tag` or `Tag[]`, but a use such as
        // `mode: Mode }` does match. The first hit wins, so looking up Mode relies on its
        // declaration coming before that of Tag.
        if (line.find(" " + name + " ") != std::string::npos)
            return line;
        at = end + 1;
    }
    // Returning the whole output makes a failed comparison show what was declared instead.
    return "<not declared> " + text;
}

TEST(JsonType, RecordKeysFollowPresenceFromArgsAndWriteRuleFromAnswers) {
    const auto tag = json::type_ref<shapes::Tag>();
    // Arguments: only required keys must be sent; null is read as none where the member is optional.
    EXPECT_EQ(declared(tag, Side::Args, "Tag"),
              "export interface Tag { name: string; count?: number; groupId?: number | null; "
              "color?: string | null; icon?: string | null; aliases?: string[]; mode?: Mode }");
    // Answers: a key is left out only where the writer omits it; an optional written always is null.
    EXPECT_EQ(declared(tag, Side::Answer, "Tag"),
              "export interface Tag { name: string; count: number; groupId: number | null; "
              "color?: string; icon?: string | null; aliases?: string[]; mode: Mode }");
    EXPECT_EQ(declared(tag, Side::Answer, "Mode"), "export type Mode = 'all' | 'any';");
    // Flattened keys stand in the record itself; the nested record is declared on its own.
    EXPECT_EQ(declared(json::type_ref<shapes::Report>(), Side::Answer, "Report"),
              "export interface Report { id: number; message: string }");
}

TEST(JsonType, RecordSeenFromBothSidesTakesTheLooserKey) {
    json::TsModule ts;
    // One module meets Tag as an answer, then as an argument through a vector element. The single
    // declaration must admit both: count becomes optional because arguments may omit it, and color
    // gains null because arguments accept it, although answers alone print `color?: string`.
    ts.expr(json::type_ref<shapes::Tag>(), Side::Answer);
    ts.expr(json::type_ref<std::vector<shapes::Tag>>(), Side::Args);
    auto all = ts.declarations();
    ASSERT_TRUE(all.has_value());
    EXPECT_NE(all->find("count?: number; groupId?: number | null; color?: string | null;"), std::string::npos)
        << *all;
}

TEST(JsonType, ChoicesPrintTheirTagsAndRecursiveRecordsReferThemselves) {
    EXPECT_EQ(declared(json::type_ref<shapes::Dest>(), Side::Answer, "Dest"),
              "export type Dest = { kind: 'beside' } | { kind: 'folder'; path: string };");
    // The alternative without a payload still lists the content key as `emails?: null`, so it may
    // be absent or null there.
    EXPECT_EQ(
        declared(json::type_ref<shapes::Share>(), Side::Answer, "Share"),
        "export type Share = { type: 'anyone'; emails?: null } | { type: 'emails'; emails: string[] };");
    // The recursion ends at the name: children refers to Node[] instead of expanding the record
    // again. The key is required because its `dflt` has no omit rule.
    EXPECT_EQ(declared(json::type_ref<shapes::Node>(), Side::Answer, "Node"),
              "export interface Node { label: string; children: Node[] }");
    // `::` cannot stand in a TypeScript identifier, so it is turned into an underscore.
    EXPECT_EQ(json::TsModule::ts_name("Dest::Folder"), "Dest_Folder");
}

TEST(JsonType, TwoTypesOfOneNameFailTheModuleNamingBoth) {
    json::TsModule ts;
    // Neither expr call reports the clash; it surfaces when declarations() is asked for the
    // module's text, and the error must carry both C++ names since the shared one cannot tell them
    // apart.
    ts.expr(json::type_ref<shapes::Tag>(), Side::Answer);
    ts.expr(json::type_ref<shapes::other::Tag>(), Side::Answer);
    auto all = ts.declarations();
    ASSERT_FALSE(all.has_value());
    EXPECT_NE(all.error().find("two types are named `Tag`"), std::string::npos) << all.error();
    EXPECT_NE(all.error().find("shapes::Tag"), std::string::npos) << all.error();
    EXPECT_NE(all.error().find("shapes::other::Tag"), std::string::npos) << all.error();
    // The same type met twice is no clash.
    json::TsModule again;
    again.expr(json::type_ref<shapes::Tag>(), Side::Answer);
    // Here the second meeting comes through an optional and from the other side, so identity has
    // to follow the C++ type, not the way it was reached.
    again.expr(json::type_ref<std::optional<shapes::Tag>>(), Side::Args);
    EXPECT_TRUE(again.declarations().has_value());
}

struct Checked {
    json::TypeRef type;
    std::string_view value;
    std::string_view verdict; // "" fits
};

TEST(JsonType, CheckerNamesThePathAndReasonOfTheFirstMisfit) {
    const auto tags = json::type_ref<std::vector<shapes::Tag>>();
    // Paths start at `answer` and grow by `.key`, `[index]` or `["key"]` for maps. Flattened keys
    // add no step, hence `answer.message` for a Report. Integers are stricter than the printed
    // `number`: 1.5 is refused for count. In the tag cases color may be absent but not null,
    // whereas icon accepts null, following their descriptors. The Node case shows the path growing
    // through two levels of children.
    const Checked cases[] = {
        {tags, R"([{"name":"a","count":1,"groupId":null,"mode":"all"}])", ""},
        {tags,
         R"([{"name":"a","count":1,"groupId":2,"color":"red","icon":null,"aliases":["b"],"mode":"any"}])",
         ""},
        {tags,
         R"([{"name":"a","count":1,"groupId":null,"mode":"all"},{"name":"b","count":"1","groupId":null,"mode":"all"}])",
         "answer[1].count: expected number, got string"},
        {tags, R"([{"name":"a","count":1.5,"groupId":null,"mode":"all"}])",
         "answer[0].count: expected an integer, got 1.5"},
        {tags, R"([{"name":"a","count":1,"mode":"all"}])", "answer[0].groupId: missing"},
        // A key written only when present may be missing, never null.
        {tags, R"([{"name":"a","count":1,"groupId":null,"color":null,"mode":"all"}])",
         "answer[0].color: expected string, got null"},
        {tags, R"([{"name":"a","count":1,"groupId":null,"mode":"some"}])",
         "answer[0].mode: unknown variant `some` of Mode"},
        {tags, R"([{"name":"a","count":1,"groupId":null,"mode":"all","extra":1}])",
         "answer[0].extra: unexpected key"},
        {tags, R"({"name":"a"})", "answer: expected array, got object"},
        {json::type_ref<shapes::Report>(), R"({"id":1,"message":"m"})", ""},
        {json::type_ref<shapes::Report>(), R"({"id":1})", "answer.message: missing"},
        {json::type_ref<shapes::Dest>(), R"({"kind":"folder","path":"/x"})", ""},
        {json::type_ref<shapes::Dest>(), R"({"kind":"folder"})", "answer.path: missing"},
        {json::type_ref<shapes::Dest>(), R"({"kind":"up"})", "answer.kind: unknown variant `up` of Dest"},
        {json::type_ref<shapes::Share>(), R"({"type":"emails","emails":[1]})",
         "answer.emails[0]: expected string, got number"},
        {json::type_ref<shapes::Share>(), R"({"type":"anyone"})", ""},
        {json::type_ref<shapes::Node>(),
         R"({"label":"r","children":[{"label":"c","children":[{"label":5,"children":[]}]}]})",
         "answer.children[0].children[0].label: expected string, got number"},
        {json::type_ref<std::array<float, 4>>(), "[1,2,3]", "answer: expected 4 elements, got 3"},
        {json::type_ref<std::map<std::string, bool>>(), R"({"a":true,"b":0})",
         "answer[\"b\"]: expected boolean, got number"},
        {json::type_ref<void>(), "null", ""},
        {json::type_ref<void>(), "1", "answer: expected null, got number"},
        {json::type_ref<json::Value>(), R"({"any":[1]})", ""},
    };
    for (const auto& c : cases) {
        auto v = json::from_json<json::Value>(c.value);
        // A text that fails to parse ends the test here, because the next line dereferences the
        // result.
        ASSERT_TRUE(v.has_value()) << c.value;
        EXPECT_EQ(json::check(c.type, *v), c.verdict) << c.value;
    }
}

// What the writer writes always fits: a record whose field list changes is caught by values
// written before the change.
TEST(JsonType, WrittenValuesFitTheirTypeAndOldValuesMisfitAChangedRecord) {
    // The filled and the default Tag take opposite branches of several write rules: group_id is 4
    // and then empty, and icon is an engaged outer optional holding none, so null, and then wholly
    // absent. Color and aliases are empty in both, so their keys are omitted.
    shapes::Tag tag{.name = "a",
                    .count = 2,
                    .group_id = 4,
                    .color = std::nullopt,
                    .icon = std::optional<std::string>{},
                    .aliases = {},
                    .mode = shapes::Mode::Any};
    auto v = json::to_value(std::vector<shapes::Tag>{tag, shapes::Tag{}});
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(json::check(json::type_ref<std::vector<shapes::Tag>>(), *v), "");
    // The same answer held to a record that gained a key and lost `name`.
    EXPECT_EQ(json::check(json::type_ref<std::vector<shapes::other::Tag>>(), *v), "answer[0].on: missing");
}

} // namespace
