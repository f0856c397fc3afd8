#include "kesta/collect/records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using kesta::collect::Entry;
using kesta::collect::ItemMeta;
using kesta::collect::UrlItem;
using kesta::json::Value;
using ::testing::HasSubstr;

TEST(CollectRecords, TokenListLoadsObjectsAndArraysAlike) {
    const std::vector<Entry> want{{"h1", "Firefox", 1700000000000}, {"h2", "Chrome", -5}};
    struct Case {
        const char* text;
    } cases[] = {
        {R"([{"hash":"h1","clientName":"Firefox","createdMs":1700000000000},
             {"createdMs":-5,"extra":[1,{"x":null}],"clientName":"Chrome","hash":"h2"}])"},
        {R"([["h1","Firefox",1700000000000],["h2","Chrome",-5]])"},
        {R"([["h1","Firefox",1700000000000],{"hash":"h2","clientName":"Chrome","createdMs":-5}])"},
    };
    for (const auto& c : cases) {
        auto r = kesta::collect::read_entries(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error().message;
        EXPECT_EQ(*r, want) << c.text;
    }
    auto top = kesta::collect::read_entries(R"([["h","c",9223372036854775807]])");
    ASSERT_TRUE(top);
    EXPECT_EQ((*top)[0].createdMs, INT64_MAX);
    EXPECT_TRUE(kesta::collect::read_entries("[]"));
}

TEST(CollectRecords, TokenListFailsWholeOnAnyBadElement) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {R"([{"hash":"a","clientName":"c","createdMs":1},{"hash":"b","createdMs":2}])",
         "missing field `clientName`"},
        {R"([["h","c"]])", "invalid length 2, expected struct Entry with 3 elements"},
        {R"([["h","c",1,2]])", "trailing characters"},
        {R"([{"hash":"h","clientName":"c","createdMs":1.5}])",
         "invalid type: floating point `1.5`, expected i64"},
        {R"([{"hash":"h","clientName":"c","createdMs":1e3}])", "expected i64"},
        {R"([{"hash":"h","clientName":"c","createdMs":9223372036854775808}])",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"([{"hash":"h","hash":"g","clientName":"c","createdMs":1}])", "duplicate field `hash`"},
        {R"([{"hash":"h","clientName":5,"createdMs":1}])", "invalid type: integer `5`, expected a string"},
        {R"([7])", "expected struct Entry"},
        {R"({"hash":"h","clientName":"c","createdMs":1})", "expected a sequence"},
    };
    for (const auto& c : cases) {
        auto r = kesta::collect::read_entries(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_THAT(r.error().message, HasSubstr(c.error)) << c.text;
    }
}

TEST(CollectRecords, UrlItemsTakeTheirSaveOptionsFromTheSameObject) {
    auto r = kesta::collect::read_url_items(R"([
        {"url":"https://a.example/1.jpg","name":null},
        {"note":"n","url":"not even a url","name":"x.jpg","referer":"https://a.example/",
         "title":"T","tags":["wedding","bride"],"vfolderIds":[3,-4],"rating":6,"pageUrl":"https://a.example/p",
         "other":{"deep":[1,2]},"more":5}
    ])");
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0], (UrlItem{"https://a.example/1.jpg", std::nullopt, std::nullopt, ItemMeta{}}));
    const UrlItem want{"not even a url", "x.jpg", "https://a.example/",
                       ItemMeta{"https://a.example/p", "T", {"wedding", "bride"}, {3, -4}, 6, "n"}};
    EXPECT_EQ((*r)[1], want);

    auto nulls = kesta::collect::read_url_items(
        R"([{"url":"u","referer":null,"rating":null,"title":null,"note":null,"pageUrl":null}])");
    ASSERT_TRUE(nulls) << nulls.error().message;
    EXPECT_EQ((*nulls)[0], (UrlItem{"u", std::nullopt, std::nullopt, ItemMeta{}}));
}

TEST(CollectRecords, UrlItemsFailWholeOnAnyBadElement) {
    struct Case {
        const char* item;
        const char* error;
    } cases[] = {
        {R"({"url":"u","name":5})", "invalid type: integer `5`, expected a string"},
        {R"({"url":"u","referer":true})", "invalid type: boolean `true`, expected a string"},
        {R"({"name":"n"})", "missing field `url`"},
        {R"({"url":"u","url":"v"})", "duplicate field `url`"},
        {R"({"url":"u","title":"a","title":"b"})", "duplicate field `title`"},
        {R"({"url":"u","zz":1,"zz":{}})", "duplicate field `zz`"},
        {R"(["u",null,null])", "expected struct UrlItem"},
        {R"({"url":"u","rating":256})", "invalid value: integer `256`, expected u8"},
        {R"({"url":"u","rating":-1})", "invalid value: integer `-1`, expected u8"},
        {R"({"url":"u","rating":1.5})", "invalid type: floating point `1.5`, expected u8"},
        {R"({"url":"u","tags":null})", "invalid type: null, expected a sequence"},
        {R"({"url":"u","tags":[1]})", "invalid type: integer `1`, expected a string"},
        {R"({"url":"u","vfolderIds":null})", "invalid type: null, expected a sequence"},
        {R"({"url":"u","vfolderIds":[1.5]})", "expected i64"},
        {R"({"url":"u","vfolderIds":[9223372036854775808]})", "expected i64"},
        {R"({"url":"u","title":5})", "invalid type: integer `5`, expected a string"},
        {R"({"url":"u","pageUrl":[]})", "expected a string"},
    };
    for (const auto& c : cases) {
        const std::string text = std::string(R"([{"url":"fine"},)") + c.item + "]";
        auto r = kesta::collect::read_url_items(text);
        ASSERT_FALSE(r) << text;
        EXPECT_THAT(r.error().message, HasSubstr(c.error)) << text;
    }
}

TEST(CollectRecords, ItemMetaFromSetAsideMembers) {
    // The other save requests hand over their unknown members the same way.
    kesta::json::Object rest{{"rating", Value(255)},
                             {"tags", Value(kesta::json::Array{})},
                             {"dataUrl", Value("data:...")},
                             {"title", Value("T")}};
    auto r = kesta::collect::read_item_meta(rest);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, (ItemMeta{std::nullopt, "T", {}, {}, 255, std::nullopt}));
    EXPECT_EQ(*kesta::collect::read_item_meta({}), ItemMeta{});
    rest["vfolderIds"] = Value("3");
    auto bad = kesta::collect::read_item_meta(rest);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "invalid type: string \"3\", expected a sequence");
}

TEST(CollectRecords, ResultHelpers) {
    EXPECT_EQ(kesta::collect::default_data_name(), "pasted");
    EXPECT_EQ(kesta::collect::default_bytes_name(), "video");
    EXPECT_EQ(kesta::json::write_value(kesta::collect::failed_result("u", "e")),
              R"({"error":"e","ok":false,"url":"u"})");

    auto results = kesta::json::parse_value(R"([
        {"ok":true,"id":1},
        {"ok":true,"duplicate":true,"id":2},
        {"ok":false,"id":3},
        {"ok":true,"duplicate":"yes","id":4},
        {"ok":true,"id":5.5},
        {"ok":"true","id":6},
        {"ok":true,"id":9223372036854775808},
        {"ok":true,"id":"7"},
        {"ok":true},
        [true,8],
        {"ok":true,"duplicate":null,"id":-9},
        {"ok":true,"duplicate":true,"id":2}
    ])");
    ASSERT_TRUE(results);
    const auto& list = *results->as_array();
    EXPECT_EQ(kesta::collect::added_ids(list, false), (std::vector<std::int64_t>{1, 4, -9}));
    EXPECT_EQ(kesta::collect::added_ids(list, true), (std::vector<std::int64_t>{2, 2}));
    EXPECT_TRUE(kesta::collect::added_ids({}, false).empty());
}

} // namespace
