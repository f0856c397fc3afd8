/*
 * Follows a tool call from its JSON arguments to the result a client gets, without pipes or a
 * server. tool_handler turns the arguments into a job, run_tool hands the job to the pool, and
 * tool_result turns the outcome into JSON that is compared as exact text. Tests set hooks on the
 * shared FakeBodies first and then call tools by name. The last test stops the pool beforehand to
 * check that a dropped job still gets an answer.
 */
#include "mcp_support.hpp"
#include "run_tool.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace {

using namespace kesta::mcp;
using namespace kesta::mcp::testing;

// One call through the tool's handler and the pool, as the server makes it.
class McpRunTool : public ::testing::Test {
protected:
    std::shared_ptr<FakeBodies> bodies = std::make_shared<FakeBodies>();
    // Declared after the bodies and therefore destroyed before them.
    kesta::BlockingPool pool;

    std::string call(std::string_view tool, const char* arguments = "{}") {
        Value args = parse(arguments);
        // make_kesta() leaves images and edits switched off, yet the tests below expect those
        // tools to reach their bodies, so nothing on this path may depend on the switches.
        auto job = tool_handler(tool)(make_kesta(), bodies, &args);
        EXPECT_TRUE(job) << job.error().message;
        if (!job)
            return job.error().message;
        // The callback uses this local by reference, which holds because get() blocks until it has
        // run. It must run exactly once: without a call get() would wait forever, and a second
        // set_value would throw.
        std::promise<Value> answer;
        run_tool(pool, std::move(*job),
                 [&](BodyOutcome outcome) { answer.set_value(tool_result(std::move(outcome))); });
        return json::write_value(answer.get_future().get());
    }
};

TEST_F(McpRunTool, ValuesAreCompactJsonWithMembersInByteOrder) {
    bodies->on_get_item = [](std::int64_t id) {
        Value v = json::Object{};
        v["b"] = json::Array{Value(1.5), Value("q\"\\\n\t\x01\xC3\xA9/")};
        v["a"] = id;
        return Result<Value, ToolError>(std::move(v));
    };
    const std::string text = R"({"a":5,"b":[1.5,"q\"\\\n\t\u0001é/"]})";
    // The value is written as JSON and then carried as a string inside the result, so its quotes
    // and backslashes are escaped a second time.
    EXPECT_EQ(call("get_item", R"({"id":5})"), R"({"content":[{"text":)" + json::write_value(Value(text)) +
                                                   R"(,"type":"text"}],"isError":false})");
}

TEST_F(McpRunTool, ToolErrorsAndEscapingExceptionsAreErrorResults) {
    bodies->on_get_item = [](std::int64_t id) -> Result<Value, ToolError> {
        if (id == 5)
            return fail(ToolError(ToolError::NotFound, "no item 5"));
        if (id == 6)
            throw std::runtime_error("boom");
        // Not a std::exception, so only a catch-all handler can stop it. Both throws must end as
        // "internal error", which keeps the text "boom" from the client.
        throw 42;
    };
    EXPECT_EQ(call("get_item", R"({"id":5})"),
              R"({"content":[{"text":"no item 5","type":"text"}],"isError":true})");
    EXPECT_EQ(call("get_item", R"({"id":6})"),
              R"({"content":[{"text":"internal error","type":"text"}],"isError":true})");
    EXPECT_EQ(call("get_item", R"({"id":7})"),
              R"({"content":[{"text":"internal error","type":"text"}],"isError":true})");
    // Asked again after two exceptions to show that the pool still works and later calls are not
    // affected.
    EXPECT_EQ(call("get_item", R"({"id":5})"),
              R"({"content":[{"text":"no item 5","type":"text"}],"isError":true})");
}

TEST_F(McpRunTool, PicturesComeAsBase64ThenTheirCaption) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* data;
    };
    // Base64 turns three bytes into four characters: FF D8 FF splits into the six-bit values 63,
    // 61, 35, 63, which are "/9j/". The other rows leave one byte over (two "="), two bytes over
    // (one "="), and no bytes at all.
    const Case cases[] = {
        {{0xFF, 0xD8, 0xFF}, "/9j/"},
        {{0xFF, 0xD8, 0xFF, 0xE0}, "/9j/4A=="},
        {{0x01, 0x02, 0x03, 0x04, 0x05}, "AQIDBAU="},
        {{}, ""},
    };
    for (const auto& c : cases) {
        bodies->on_view_image = [&](std::int64_t, std::optional<std::uint32_t>) {
            return Result<Picture, ToolError>(Picture{c.bytes, 1024, 683});
        };
        // The last literal uses the delimiter `x` because its text contains `)"` after "removed",
        // which would end a plain raw string early.
        EXPECT_EQ(
            call("view_image", R"({"id":1})"),
            R"({"content":[{"data":")" + std::string(c.data) +
                R"x(","mimeType":"image/jpeg","type":"image"},{"text":"1024x683 JPEG preview (metadata removed)","type":"text"}],"isError":false})x");
    }
}

TEST_F(McpRunTool, HandlersPassTheirRecordsOn) {
    std::vector<std::string> seen;
    // Each call() waits for its answer, so `seen` is filled in call order and can be read without
    // a lock.
    bodies->on_search = [&](const SearchArgs& a) {
        seen.push_back(fmt::format("hours={} limit={}",
                                   a.added_within_hours ? std::to_string(*a.added_within_hours) : "-",
                                   a.limit ? std::to_string(*a.limit) : "-"));
        return Result<Value, ToolError>(Value());
    };
    // recent_items fills in 24 hours when none are given and keeps the rest within 1 to 8760: 0
    // becomes 1 and 100000 becomes 8760. The limit goes on unchanged, even -3, and search_items
    // sets no hours.
    call("recent_items", "{}");
    call("recent_items", R"({"hours":0})");
    call("recent_items", R"({"hours":8760,"limit":1000})");
    call("recent_items", R"({"hours":100000,"limit":-3})");
    call("recent_items", R"({"hours":5})");
    call("search_items", R"({"limit":1000})");
    EXPECT_EQ(seen,
              (std::vector<std::string>{"hours=24 limit=-", "hours=1 limit=-", "hours=8760 limit=1000",
                                        "hours=8760 limit=-3", "hours=5 limit=-", "hours=- limit=1000"}));

    std::vector<ai::EditRequest> edits;
    // Every edit tool ends in the same body, so the kind of request is all that tells them apart;
    // the comparison below checks that kind together with the ids and values.
    bodies->on_edit = [&](const ai::EditRequest& r) {
        edits.push_back(r);
        return Result<Value, ToolError>(Value());
    };
    call("add_tags", R"({"ids":[1],"tags":["a"]})");
    call("remove_tags", R"({"ids":[2],"tags":["b"]})");
    call("set_rating", R"({"ids":[3],"rating":9})");
    // Without a label the request carries nullopt.
    call("set_color_label", R"({"ids":[4]})");
    call("add_to_folder", R"({"folder_id":7,"ids":[5]})");
    call("remove_from_folder", R"({"folder_id":8,"ids":[6]})");
    EXPECT_EQ(edits, (std::vector<ai::EditRequest>{
                         ai::edit_op::AddTags{{1}, {"a"}}, ai::edit_op::RemoveTags{{2}, {"b"}},
                         ai::edit_op::SetRating{{3}, 9}, ai::edit_op::SetColorLabel{{4}, std::nullopt},
                         ai::edit_op::AddToFolder{7, {5}}, ai::edit_op::RemoveFromFolder{8, {6}}}));

    // Starts at 0 so that nullopt afterwards proves that the hook ran and that null arrived as "no
    // limit".
    std::optional<std::int64_t> tag_limit = 0;
    bodies->on_list_tags = [&](std::optional<std::int64_t> limit) {
        tag_limit = limit;
        return Result<Value, ToolError>(Value());
    };
    call("list_tags", R"({"limit":null})");
    EXPECT_EQ(tag_limit, std::nullopt);
    // The tools without a record never read their arguments.
    bodies->on_library_info = [] { return Result<Value, ToolError>(Value("info")); };
    // Even a plain string value is written as JSON, so its quotes are part of the text.
    EXPECT_EQ(call("library_info", R"("anything")"),
              R"({"content":[{"text":"\"info\"","type":"text"}],"isError":false})");
}

TEST_F(McpRunTool, AJobThePoolDropsStillAnswers) {
    Value args = parse(R"({"id":1})");
    // The job is made while the pool still runs, so the failure can only come from running it.
    auto job = tool_handler("get_item")(make_kesta(), bodies, &args);
    ASSERT_TRUE(job);
    // The deadline has already arrived, so stopping leaves no time for further work.
    pool.stop(std::chrono::steady_clock::now());
    std::optional<Value> answer;
    run_tool(pool, std::move(*job), [&](BodyOutcome o) { answer = tool_result(std::move(o)); });
    // Read without waiting: on a stopped pool the callback must have run by the time run_tool
    // returns.
    ASSERT_TRUE(answer);
    EXPECT_EQ(json::write_value(*answer),
              R"({"content":[{"text":"internal error","type":"text"}],"isError":true})");
}

} // namespace
