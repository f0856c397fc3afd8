// The culling helper's line protocol: which lines are requests, and the exact text of replies.
#include "kesta/cull/helper_protocol.hpp"

#include "measure_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace kesta::cull;
using namespace kesta::cull::helper;

// Numbers must be plain integers in range: 18446744073709551615 fits the unsigned thread count,
// one more does not, and neither fits the signed id. 1e2 and 1.0 are refused although their values
// are whole. Key order is free and an unknown key is ignored, but a repeated key, two requests in
// one object or text after the object refuses the line.
TEST(HelperProtocol, RequestLines) {
    const struct {
        std::string_view line;
        // Empty means that the line must be refused. Missing companions read as an empty list, and
        // a size that is null or missing reads as no size.
        std::optional<Request> want;
    } cases[] = {
        {R"({"init":{"pack":"/p","threads":2}})", Init{"/p", 2}},
        {R"( {"init":{"threads":18446744073709551615,"pack":"/p","x":1}} )",
         Init{"/p", 18446744073709551615u}},
        {R"({"measure":{"id":-9223372036854775808,"primary":"/x"}})",
         Measure{{std::numeric_limits<std::int64_t>::min(), "/x", {}, std::nullopt}}},
        {R"({"measure":{"id":7,"primary":"/a.nef","companions":["/a.jpg"],"size":null}})",
         Measure{{7, "/a.nef", {"/a.jpg"}, std::nullopt}}},
        {R"({"measure":{"id":7,"primary":"/a","size":12}})", Measure{{7, "/a", {}, 12}}},
        {R"({"init":{"pack":"/p"}})", std::nullopt},
        {R"({"init":{"pack":"/p","threads":-1}})", std::nullopt},
        {R"({"init":{"pack":"/p","threads":2.5}})", std::nullopt},
        {R"({"init":{"pack":"/p","threads":1e2}})", std::nullopt},
        {R"({"init":{"pack":"/p","threads":18446744073709551616}})", std::nullopt},
        {R"({"init":{"pack":"/p","pack":"/q","threads":1}})", std::nullopt},
        {R"({"init":{"pack":"/p","threads":"1"}})", std::nullopt},
        {R"({"measure":{"id":1,"primary":"/x","size":-1}})", std::nullopt},
        {R"({"measure":{"id":1.0,"primary":"/x"}})", std::nullopt},
        {R"({"measure":{"id":18446744073709551615,"primary":"/x"}})", std::nullopt},
        {R"({"measure":{"primary":"/x"}})", std::nullopt},
        {R"({"measure":{"id":1}})", std::nullopt},
        {R"({"init":{"pack":"/p","threads":1},"measure":{"id":1,"primary":"/x"}})", std::nullopt},
        {R"("init")", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"init":{"pack":"/p","threads":1}} x)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = read_request(c.line);
        // Turns any refusal into an empty optional, so the table checks that a line is refused but
        // not the error it gives.
        EXPECT_EQ(got ? std::optional(*got) : std::nullopt, c.want) << c.line;
    }
    EXPECT_EQ(strip_line("{}\r\n"), "{}");
    EXPECT_EQ(strip_line("{}\n"), "{}");
    // One line feed and one carriage return before it are removed; a second carriage return stays
    // as content.
    EXPECT_EQ(strip_line("{}\r\r\n"), "{}\r");
    // The writer spells out the empty list and the null size, though the reader accepts a line
    // without them.
    EXPECT_EQ(request_line(Measure{{3, "/a", {}, std::nullopt}}),
              "{\"measure\":{\"id\":3,\"primary\":\"/a\",\"companions\":[],\"size\":null}}\n");
}

TEST(HelperProtocol, ReplyLines) {
    EXPECT_EQ(reply_line(Ready{"yunet-2023mar", 1}),
              "{\"ready\":{\"models\":\"yunet-2023mar\",\"protocol\":1}}\n");
    EXPECT_EQ(reply_line(Error{std::string(kExpectedInit)}),
              "{\"error\":\"cull-helper-failed: expected init\"}\n");
    EXPECT_EQ(reply_line(Error{"a\"b\\c\b\t\n\f\r\x01 é"}),
              "{\"error\":\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001 é\"}\n");
    const std::string failed = reply_line(Finished{{-4, std::nullopt, "cannot decode"}});
    EXPECT_EQ(failed, "{\"result\":{\"id\":-4,\"err\":\"cannot decode\"}}\n");

    // An embedding holding a NaN is written null and the line reads back; no embedding is null too.
    measure::WireMeasured w{kesta::cull::testing::typical_measures(), std::vector<float>{0.5f, std::nanf("")}, "m"};
    const std::string line = reply_line(Finished{{9, w, std::nullopt}});
    EXPECT_NE(line.find("\"embedding\":null"), std::string::npos) << line;
    EXPECT_EQ(line.find("\"err\""), std::string::npos);
    EXPECT_EQ(line.back(), '\n');
    // The first line feed is also the last character; one inside the record would split the reply
    // for a reader that works by lines.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    auto back = read_reply(strip_line(line));
    ASSERT_TRUE(back) << back.error().text();
    const auto* finished = std::get_if<Finished>(&*back);
    ASSERT_NE(finished, nullptr);
    EXPECT_EQ(finished->result.id, 9);
    ASSERT_TRUE(finished->result.ok);
    // One NaN drops the whole embedding, so this record does not come back equal to w and is
    // compared field by field.
    EXPECT_FALSE(finished->result.ok->embedding);
    EXPECT_EQ(finished->result.ok->measures, w.measures);
    // The record inside is exactly what the library row stores.
    EXPECT_NE(line.find("\"measures\":" + measure::to_facts_json(w.measures) + ","), std::string::npos);

    // 1e-7 has no exact binary form, so getting an equal vector back shows that the text carries
    // enough digits to restore each float.
    w.embedding = std::vector<float>{0.25f, 1e-7f};
    auto kept = read_reply(strip_line(reply_line(Finished{{1, w, std::nullopt}})));
    ASSERT_TRUE(kept);
    EXPECT_EQ(std::get<Finished>(*kept).result.ok->embedding, w.embedding);
    auto failed_back = read_reply(strip_line(failed));
    ASSERT_TRUE(failed_back);
    EXPECT_EQ(std::get<Finished>(*failed_back).result, (JobResult{-4, std::nullopt, "cannot decode"}));
}

} // namespace
