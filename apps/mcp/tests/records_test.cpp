/*
 * Checks how from_arguments turns JSON arguments into typed records and how record_schema
 * describes those records. Refused arguments go through detail(), which checks the common error
 * code and prefix and hands back the rest of the message for comparison. Accepted arguments are
 * compared with expected fields or with a whole record. The schema test compares root keys,
 * required lists and one property as written JSON.
 */
#include "mcp_support.hpp"
#include "records.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kesta::mcp;
using namespace kesta::mcp::testing;

// The detail of a failed reading, or "ok".
template <class R>
std::string detail(const char* arguments) {
    // Declared outside the `if` because `given` points to it during the reading. A null
    // `arguments` means that none were sent, which is a different input from the text "null".
    Value v;
    const Value* given = nullptr;
    if (arguments) {
        v = parse(arguments);
        given = &v;
    }
    auto r = from_arguments<R>(given);
    if (r)
        return "ok";
    // -32602 is the JSON-RPC code for invalid params.
    EXPECT_EQ(r.error().code, -32602);
    EXPECT_TRUE(r.error().message.starts_with("failed to deserialize parameters: ")) << r.error().message;
    return r.error().message.substr(std::string_view("failed to deserialize parameters: ").size());
}

// A misfit in a field that is present is told before a missing field: `{"ids":[1,"2"]}` complains
// about "2", not about the absent rating. With several fields missing, the first is named, so "{}"
// gives `folder_id` and not `ids`.
TEST(McpRecords, ReadingFailuresNameTheFirstMisfit) {
    struct Case {
        // Filled while the table is being built, so the expectations inside detail() run before
        // the loop below.
        std::string got;
        const char* want;
    };
    // The wording depends on how the number was read. 9223372036854775808 is one above the largest
    // i64 but still an integer, hence "invalid value". 18446744073709551616 is 2^64 and is read as
    // floating point, hence "invalid type", as are 5.0 and -0. Reading checks only the range of
    // the type: a rating of 9 passes, while 256 and -1 do not fit a u8.
    const Case cases[] = {
        {detail<IdArgs>(nullptr), "missing field `id`"},
        {detail<IdArgs>("null"), "missing field `id`"},
        {detail<IdArgs>(R"({"id":9223372036854775808})"),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {detail<IdArgs>(R"({"id":-9223372036854775808})"), "ok"},
        {detail<IdArgs>(R"({"id":18446744073709551616})"),
         "invalid type: floating point `18446744073709552000.0`, expected i64"},
        {detail<IdArgs>(R"({"id":5.0})"), "invalid type: floating point `5.0`, expected i64"},
        {detail<IdArgs>(R"({"id":-0})"), "invalid type: floating point `-0.0`, expected i64"},
        {detail<IdArgs>(R"({"id":true})"), "invalid type: boolean `true`, expected i64"},
        {detail<IdArgs>(R"({"id":"a\"b\\c"})"), R"(invalid type: string "a\"b\\c", expected i64)"},
        {detail<IdArgs>(R"({"id":[1]})"), "invalid type: sequence, expected i64"},
        {detail<IdArgs>(R"({"id":{}})"), "invalid type: map, expected i64"},
        {detail<IdArgs>(R"({"id":1,"id":"x"})"),
         "invalid type: string \"x\", expected i64"}, // the last one counts
        {detail<SearchArgs>(R"({"tags":null})"), "invalid type: null, expected a sequence"},
        {detail<SearchArgs>(R"({"tags":["a",1]})"), "invalid type: integer `1`, expected a string"},
        {detail<SearchArgs>(R"({"query":5})"), "invalid type: integer `5`, expected a string"},
        {detail<RatingArgs>(R"({"ids":[1],"rating":256})"), "invalid value: integer `256`, expected u8"},
        {detail<RatingArgs>(R"({"ids":[1],"rating":-1})"), "invalid value: integer `-1`, expected u8"},
        {detail<RatingArgs>(R"({"ids":[1],"rating":3.0})"),
         "invalid type: floating point `3.0`, expected u8"},
        {detail<RatingArgs>(R"({"ids":[1],"rating":9})"), "ok"},
        {detail<RatingArgs>(R"({"ids":[1,"2"]})"), "invalid type: string \"2\", expected i64"},
        {detail<RatingArgs>(R"({"ids":"1","rating":1})"), "invalid type: string \"1\", expected a sequence"},
        {detail<RatingArgs>(R"({"rating":1})"), "missing field `ids`"},
        {detail<FolderEditArgs>("{}"), "missing field `folder_id`"},
        {detail<FolderEditArgs>(R"({"folder_id":1})"), "missing field `ids`"},
        {detail<FolderEditArgs>(R"({"folderId":1,"ids":[]})"), "missing field `folder_id`"},
        {detail<ViewArgs>(R"({"maxSide":300})"), "missing field `id`"},
        {detail<RecentArgs>(R"({"hours":-5})"), "invalid value: integer `-5`, expected u32"},
        {detail<RecentArgs>(R"({"hours":4294967296})"), "invalid value: integer `4294967296`, expected u32"},
        // Keys are visited in byte order: "ids" before "rating", whatever order the text used.
        {detail<RatingArgs>(R"({"rating":300,"ids":["x"]})"), "invalid type: string \"x\", expected i64"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(McpRecords, WhatAcceptedArgumentsRead) {
    // No field of SearchArgs is required, so absent arguments give the default record.
    auto search = from_arguments<SearchArgs>(nullptr);
    ASSERT_TRUE(search);
    EXPECT_EQ(*search, SearchArgs{});
    // Unknown keys are passed over without an error and names must match exactly: `min_rating`
    // leaves the field unset although it carries 3, and `Tags` does not fill `tags`.
    Value v = parse(R"({"minRating":null,"query":"x","min_rating":3,"Tags":["a"],"extensions":[]})");
    search = from_arguments<SearchArgs>(&v);
    ASSERT_TRUE(search);
    EXPECT_EQ(search->min_rating, std::nullopt);
    EXPECT_EQ(search->query, "x");
    EXPECT_TRUE(search->tags.empty());

    // An empty id list is accepted at this stage, and a null label reads the same as one left out.
    v = parse(R"({"ids":[],"label":null})");
    auto label = from_arguments<LabelArgs>(&v);
    ASSERT_TRUE(label);
    EXPECT_EQ(*label, LabelArgs{});

    // ViewArgs knows the key as `max_side`, so `maxSide` is ignored and the side stays unset.
    v = parse(R"({"id":4,"maxSide":300})");
    auto view = from_arguments<ViewArgs>(&v);
    ASSERT_TRUE(view);
    EXPECT_EQ(*view, (ViewArgs{4, std::nullopt}));

    v = parse(R"({"hours":0})");
    auto recent = from_arguments<RecentArgs>(&v);
    ASSERT_TRUE(recent);
    // Reading keeps the 0 as given; the tool handler raises it to 1 later, when it builds the
    // search.
    EXPECT_EQ(recent->hours, 0u);
}

TEST(McpRecords, SchemaDocumentsHaveTheirRootsAndRequiredFieldsInTableOrder) {
    auto root_keys = [](const Value& s) {
        std::vector<std::string> keys;
        // Keys come in the object's own order, so the lists below check the order as well as the
        // names.
        for (const auto& [k, v] : *s.as_object())
            keys.push_back(k);
        return keys;
    };
    using Keys = std::vector<std::string>;
    EXPECT_EQ(root_keys(record_schema<RatingArgs>()),
              (Keys{"$schema", "properties", "required", "title", "type"}));
    // `required` is left out altogether when a record has no required field, as here and for
    // SearchArgs, instead of appearing as an empty list.
    EXPECT_EQ(root_keys(record_schema<TagArgs>()), (Keys{"$schema", "properties", "title", "type"}));
    EXPECT_EQ(root_keys(record_schema<SearchArgs>()),
              (Keys{"$schema", "description", "properties", "title", "type"}));
    EXPECT_EQ(json::write_value(*record_schema<FolderEditArgs>().find("required")), R"(["folder_id","ids"])");
    EXPECT_EQ(json::write_value(*record_schema<TagEditArgs>().find("required")), R"(["ids","tags"])");
    // The label may be missing or null, so only `ids` is listed.
    EXPECT_EQ(json::write_value(*record_schema<LabelArgs>().find("required")), R"(["ids"])");
    // An optional number allows null in its type, and being unsigned gives it the minimum 0. The
    // range 256-1568 stands only in the description, so the schema itself does not enforce it. The
    // `\n` in the raw literal is the JSON escape, not a line break.
    EXPECT_EQ(
        json::write_value(*record_schema<ViewArgs>().find("properties")->find("max_side")),
        R"({"description":"Longest side of the preview in pixels, 256-1568 (default 1024). Bigger = sharper and\nmore tokens.",)"
        R"("format":"uint32","minimum":0,"type":["integer","null"]})");
    // No record but SearchArgs names defaults.
    EXPECT_EQ(record_schema<RecentArgs>().find("properties")->find("hours")->find("default"), nullptr);
}

} // namespace
