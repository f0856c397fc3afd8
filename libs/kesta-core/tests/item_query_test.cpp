/*
 * Pins the JSON form of ItemQuery and Facet: which shapes are accepted, which defaults fill the
 * gaps, and the exact wording of refusals. Queries enter by two ways, straight from text with
 * from_json or from an already parsed value with from_value. The two differ on duplicate keys and
 * on whether a message carries a position. The helpers read and value_error each cover one way.
 */
#include "kesta/base/json.hpp"
#include "kesta/core/item_query.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace kesta;
using namespace kesta::core;

namespace {

// The reader's message for a query given as a command argument (a parsed value, no position).
std::string value_error(std::string_view text) {
    auto v = json::parse_value(text);
    EXPECT_TRUE(v.has_value()) << text;
    auto q = json::from_value<ItemQuery>(*v);
    // A query that is accepted by mistake gives "(read)", which matches no expected message, so
    // the comparison fails and shows what happened.
    return q ? std::string("(read)") : q.error().message;
}

// For queries that must be accepted. A refusal is recorded as a test failure with its message, and
// a default query is returned so the caller can go on; gtest's ASSERT macros cannot be used in a
// function that returns a value.
ItemQuery read(std::string_view text) {
    auto q = json::from_json<ItemQuery>(text);
    EXPECT_TRUE(q.has_value()) << text << ": " << (q ? "" : q.error().message);
    return q.value_or(ItemQuery{});
}

} // namespace

TEST(ItemQueryJson, ScopeOnlyTakesEveryDefault) {
    // The scope is the one field without a default, as the refusal of an empty object further down
    // shows.
    const ItemQuery q = read(R"({"scope":{"type":"all"}})");
    EXPECT_TRUE(std::holds_alternative<scope::All>(q.scope));
    EXPECT_EQ(q.filter, ItemFilter{});
    EXPECT_EQ(q.sort, SortKey::DateAdded);
    EXPECT_FALSE(q.asc);
}

TEST(ItemQueryJson, ScopesReadTheirFieldsWhereverTheTagStands) {
    // The tag stands after folderId here, so the reader cannot count on knowing the scope's type
    // before it meets the fields.
    const ItemQuery folder = read(R"({"scope":{"folderId":7,"type":"folder"}})");
    ASSERT_TRUE(std::holds_alternative<scope::Folder>(folder.scope));
    EXPECT_EQ(std::get<scope::Folder>(folder.scope), (scope::Folder{7, std::nullopt, false}));

    // A null subPath means the same as leaving it out. This holds for optional fields, while a
    // null for "direct" is refused.
    const ItemQuery sub = read(R"({"scope":{"type":"folder","folderId":7,"subPath":null,"direct":true}})");
    EXPECT_EQ(std::get<scope::Folder>(sub.scope), (scope::Folder{7, std::nullopt, true}));

    // Unit scopes skip whatever else the object holds.
    EXPECT_TRUE(std::holds_alternative<scope::All>(read(R"({"scope":{"type":"all","folderId":7}})").scope));
    // 4294967295 is the largest 32-bit unsigned value; a signed type in between would break it.
    EXPECT_EQ(std::get<scope::Random>(read(R"({"scope":{"type":"random","seed":4294967295}})").scope).seed,
              4294967295u);
    // The reader does not trim names, so the outer spaces reach the query unchanged.
    EXPECT_EQ(std::get<scope::Tag>(read(R"({"scope":{"type":"tag","name":" Cô dâu "}})").scope).name,
              " Cô dâu ");
    EXPECT_EQ(std::get<scope::SmartFolder>(read(R"({"scope":{"type":"smartFolder","id":3}})").scope).id, 3);
    EXPECT_EQ(std::get<scope::VFolder>(read(R"({"scope":{"type":"vFolder","id":-2}})").scope).id, -2);
}

TEST(ItemQueryJson, FilterFieldsAndNestedRecords) {
    // Packs the less usual spellings into one query. A unit variant may be a map with a null
    // value, as in {"name":null}, and records such as note, url, iso and colors may be arrays with
    // their fields in order. Unknown keys are skipped, however deep their content.
    const ItemQuery q = read(R"({"scope":{"type":"all"},"sort":{"name":null},"asc":true,"filter":{
        "search":"x","onlyIds":[],"note":{"op":"contains"},"url":["isEmpty"],"comment":null,
        "width":{},"height":{"min":100},"iso":[null,800],"colors":[{"rgb":[255,0,0]},[[1,2,3],5,0.5]],
        "shapes":["square",{"panoramaH":null}],"ratings":[0,255],"tagsAny":true,"unknown":{"deep":[1]}}})");
    EXPECT_EQ(q.sort, SortKey::Name);
    EXPECT_TRUE(q.asc);
    const ItemFilter& f = q.filter;
    EXPECT_EQ(f.search, "x");
    // An empty onlyIds is present but holds nothing, which must stay distinct from a field that
    // was left out.
    ASSERT_TRUE(f.only_ids.has_value());
    EXPECT_TRUE(f.only_ids->empty());
    EXPECT_EQ(f.note, (TextCond{TextOp::Contains, ""}));
    EXPECT_EQ(f.url, (TextCond{TextOp::IsEmpty, ""}));
    EXPECT_FALSE(f.comment.has_value());
    // An empty record is a range open at both ends. In the array form of iso the null leaves just
    // the lower end open.
    EXPECT_EQ(f.width, RangeI64{});
    EXPECT_EQ(f.height, (RangeI64{100, std::nullopt}));
    EXPECT_EQ(f.iso, (RangeI64{std::nullopt, 800}));
    ASSERT_EQ(f.colors.size(), 2u);
    // The object form gives only rgb, so the other two fields take their defaults, 20 and 0. The
    // array form sets all three.
    EXPECT_EQ(f.colors[0], (ColorCond{{255, 0, 0}, 20, 0.0f}));
    EXPECT_EQ(f.colors[1], (ColorCond{{1, 2, 3}, 5, 0.5f}));
    EXPECT_EQ(f.shapes, (std::vector<Shape>{Shape::Square, Shape::PanoramaH}));
    // 0 and 255 are the two ends of a byte. The reader accepts ratings by type alone and does not
    // apply a narrower scale.
    EXPECT_EQ(f.ratings, (std::vector<std::uint8_t>{0, 255}));
    EXPECT_TRUE(f.tags_any);
}

TEST(ItemQueryJson, ArrayFormTakesTrailingDefaults) {
    // The positions are scope, filter, sort, asc. Three of the four are given, so asc falls back
    // to false. Changing the order of the fields would change the meaning of this form.
    const ItemQuery q = read(R"([{"type":"trash"},{"tags":["a"]},"size"])");
    EXPECT_TRUE(std::holds_alternative<scope::Trash>(q.scope));
    EXPECT_EQ(q.filter.tags, (std::vector<std::string>{"a"}));
    EXPECT_EQ(q.sort, SortKey::Size);
    EXPECT_FALSE(q.asc);
}

TEST(ItemQueryJson, RefusalsNameTheFieldOrVariant) {
    // Each entry pairs a query with its full refusal. The messages are compared whole, so the
    // variant lists also fix the names and their order. Several entries show that null does not
    // stand for a default: filter, sort, asc, tags and width may be left out, but not set to null.
    // Numbers are checked by type and range, so 1.0 is refused as a float and 256 as too large for
    // u8.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({})", "missing field `scope`"},
        {R"({"scope":{}})", "missing field `type`"},
        {R"({"scope":{"type":"Folder","folderId":7}})",
         "unknown variant `Folder`, expected one of `all`, `uncategorized`, `untagged`, `recentlyUsed`, "
         "`random`, "
         "`trash`, `folder`, `vFolder`, `tag`, `smartFolder`"},
        {R"({"scope":{"type":3}})", "invalid type: integer `3`, expected variant identifier"},
        {R"({"scope":"all"})", "invalid type: string \"all\", expected internally tagged enum Scope"},
        {R"({"scope":{"type":"random"}})", "missing field `seed`"},
        {R"({"scope":{"type":"random","seed":-1}})", "invalid value: integer `-1`, expected u32"},
        {R"({"scope":{"type":"folder"}})", "missing field `folderId`"},
        {R"({"scope":{"type":"folder","folderId":1,"direct":null}})",
         "invalid type: null, expected a boolean"},
        {R"({"scope":{"type":"all"},"filter":null})", "invalid type: null, expected struct ItemFilter"},
        {R"({"scope":{"type":"all"},"sort":null})", "invalid type: null, expected string or map"},
        {R"({"scope":{"type":"all"},"sort":"Name"})",
         "unknown variant `Name`, expected one of `name`, `dateAdded`, `dateModified`, `dateCreated`, "
         "`size`, "
         "`rating`, `extension`, `dimensions`, `title`, `duration`, `random`"},
        {R"({"scope":{"type":"all"},"asc":null})", "invalid type: null, expected a boolean"},
        {R"({"scope":{"type":"all"},"filter":{"tags":null}})", "invalid type: null, expected a sequence"},
        {R"({"scope":{"type":"all"},"filter":{"ratings":[256]}})",
         "invalid value: integer `256`, expected u8"},
        {R"({"scope":{"type":"all"},"filter":{"ratings":[1.0]}})",
         "invalid type: floating point `1.0`, expected u8"},
        {R"({"scope":{"type":"all"},"filter":{"note":{"value":"x"}}})", "missing field `op`"},
        {R"({"scope":{"type":"all"},"filter":{"note":{"op":"has"}}})",
         "unknown variant `has`, expected one of `contains`, `notContains`, `isEmpty`, `isNotEmpty`"},
        {R"({"scope":{"type":"all"},"filter":{"note":{"op":"contains","value":null}}})",
         "invalid type: null, expected a string"},
        {R"({"scope":{"type":"all"},"filter":{"width":null}})",
         "invalid type: null, expected struct RangeI64"},
        {R"({"scope":{"type":"all"},"filter":{"tagsAny":null}})", "invalid type: null, expected a boolean"},
        {R"({"scope":{"type":"all"},"filter":{"colors":[{"rgb":[255,0]}]}})",
         "invalid length 2, expected an array of length 3"},
        {R"({"scope":{"type":"all"},"filter":{"colors":[{"rgb":[1,2,3],"tolerance":null}]}})",
         "invalid type: null, expected u8"},
        {R"({"scope":{"type":"all"},"filter":{"shapes":["circle"]}})",
         "unknown variant `circle`, expected one of `square`, `portrait`, `landscape`, `panoramaH`, "
         "`panoramaV`"},
        {R"([])", "invalid length 0, expected struct ItemQuery with 4 elements"},
        {R"([{"type":"all"},{},"name",true,1])", "invalid length 5, expected fewer elements in array"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(value_error(c.text), c.message) << c.text;
}

TEST(ItemQueryJson, TextSourceRefusesDuplicateKeysWithAPosition) {
    // The text reader sees both asc keys and refuses the second one.
    auto q = json::from_json<ItemQuery>(R"({"scope":{"type":"all"},"asc":true,"asc":false})");
    ASSERT_FALSE(q.has_value());
    // Only the start of the message is compared, which leaves the exact column open.
    EXPECT_TRUE(q.error().message.starts_with("duplicate field `asc` at line 1 column")) << q.error().message;
    // A parsed argument has already kept the later value.
    auto v = json::parse_value(R"({"scope":{"type":"all"},"asc":true,"asc":false})");
    ASSERT_TRUE(v.has_value());
    // The same text passes by this way, since the value holds one asc, and the later false has
    // replaced the true.
    auto from_value = json::from_value<ItemQuery>(*v);
    ASSERT_TRUE(from_value.has_value());
    EXPECT_FALSE(from_value->asc);
}

TEST(ItemQueryJson, FacetNames) {
    auto f = json::from_json<Facet>(R"("vFolder")");
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(*f, Facet::VFolder);
    // Names are matched by exact letter case, so a small f is enough for a refusal. The message
    // lists the facets in a fixed order.
    auto bad = json::from_value<Facet>(json::Value("vfolder"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message,
              "unknown variant `vfolder`, expected one of `rating`, `label`, `ext`, `shape`, "
              "`tag`, `vFolder`, `camera`, `lens`, `clientMark`");
}
