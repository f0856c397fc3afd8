/*
 * Drives the service through a Session, which sends it JSON-RPC lines and hands back the answers,
 * while FakeBodies takes the place of the real tool bodies through hooks such as on_search and
 * on_get_item. The tests pin the exact answers, so wording, error codes and member order of the
 * written JSON all count. Most of them initialise first, because tools/list is refused before that
 * unless the request names the stateless revision. The later tests hold bodies on a latch, or end
 * the input early, to check that slow calls, cancellation and shutdown do not disturb each other.
 */
#include "mcp_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

namespace {

using namespace kesta::mcp;
using namespace kesta::mcp::testing;

// Gives nullptr for an error answer. The pointer leads into the answer, so one taken from a
// temporary may be used only within the same expression.
const Value* result_of(const Value& answer) {
    return answer.find("result");
}

// {"code":…,"message":…} of an error answer, as text.
std::string error_of(const Value& answer) {
    const Value* e = answer.find("error");
    // An answer without an error is written out whole, so a failed comparison shows what came
    // instead.
    return e ? json::write_value(*e) : "(no error) " + json::write_value(answer);
}

// Builds the expected text with the same writer as error_of, so member order and escaping agree on
// both sides.
std::string rpc_error(int code, std::string_view message) {
    json::Object e;
    e["code"] = code;
    e["message"] = message;
    return json::write_value(Value(std::move(e)));
}

TEST(McpHandler, InstructionsByFlagsMatchTheWrittenTexts) {
    struct Case {
        bool images, edits;
        const char* file;
        std::size_t bytes;
    };
    // The two flags act independently on the length: allowing images shortens the text by 49 bytes
    // (534 to 485, 997 to 948), and allowing edits adds 463 in both cases. The sizes also catch a
    // written text that was changed along with the code.
    const Case cases[] = {
        {false, false, "instructions-none.txt", 534},
        {true, false, "instructions-images.txt", 485},
        {false, true, "instructions-edits.txt", 997},
        {true, true, "instructions-images-edits.txt", 948},
    };
    for (const auto& c : cases) {
        const std::string text = instructions(c.images, c.edits);
        EXPECT_EQ(text, golden(c.file)) << c.file;
        EXPECT_EQ(text.size(), c.bytes) << c.file;
    }
    // The comments flag changes nothing here.
    EXPECT_EQ(server_description(*make_kesta(false, false, true)), server_description(*make_kesta()));
    const std::string edits = instructions(false, true);
    EXPECT_EQ(edits.find("READ-ONLY"), std::string::npos);
    EXPECT_NE(edits.find(" Viewing pictures is OFF: view_image will refuse. EDITING IS ON:"),
              std::string::npos);
}

TEST(McpHandler, InitializeAnswersTheDescriptionAndNegotiatesTheRevision) {
    // A revision that initialize knows is answered unchanged; an unknown one, older or newer, gets
    // 2025-11-25. The stateless 2026-07-28 falls back in the same way because it is not spoken
    // over initialize.
    const std::pair<const char*, const char*> cases[] = {
        {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"},
        {"2025-11-25", "2025-11-25"}, {"2026-07-28", "2025-11-25"}, {"2030-01-01", "2025-11-25"},
        {"2024-10-07", "2025-11-25"},
    };
    for (auto [asked, answered] : cases) {
        Session s;
        s.initialize(asked);
        const Value* r = result_of(s.last_init());
        ASSERT_TRUE(r) << asked;
        EXPECT_EQ(*r->find("protocolVersion"), Value(answered)) << asked;
        EXPECT_EQ(json::write_value(*r->find("capabilities")), R"({"tools":{}})");
        EXPECT_EQ(json::write_value(*r->find("serverInfo")), R"({"name":"zelvik-kesta","version":"0.1.0"})");
        // 534 bytes is the text for neither flag, which is what a default Session has.
        EXPECT_EQ(r->find("instructions")->as_string()->size(), 534u);
        EXPECT_EQ(*s.last_init().find("id"), Value("init"));
        EXPECT_TRUE(s.finish());
    }
}

TEST(McpHandler, MethodsItDoesNotOfferAnswerMethodNotFoundWithTheirName) {
    Session s;
    s.initialize();
    // The error's message is the method name itself. Names are matched with case, so "Tools/List"
    // is not tools/list. The ping afterwards shows that refusals leave the connection usable.
    for (const char* m :
         {"completion/complete", "logging/setLevel", "prompts/list", "prompts/get", "resources/list",
          "resources/templates/list", "resources/read", "resources/subscribe", "resources/unsubscribe",
          "resources/directory/read", "subscriptions/listen", "tasks/get", "tasks/update", "tasks/cancel",
          "skills/list", "skills/get", "foo/bar", "Tools/List"})
        EXPECT_EQ(error_of(s.request(m)), rpc_error(-32601, m));
    EXPECT_EQ(json::write_value(*result_of(s.request("ping"))), "{}");
}

TEST(McpHandler, ToolsListIsTheWrittenListingInOnePage) {
    for (bool edits : {false, true}) {
        Session s(std::make_shared<FakeBodies>(), false, edits);
        s.initialize();
        const Value want = parse(golden(edits ? "tools-list-all.json" : "tools-list-read.json"));
        // The cursor is ignored: an arbitrary one still gets the whole listing rather than an
        // error or an empty page.
        const Value got = s.request("tools/list", R"({"cursor":"abc"})");
        ASSERT_TRUE(result_of(got)) << json::write_value(got);
        EXPECT_EQ(*result_of(got), want) << json::write_value(*result_of(got));
        EXPECT_EQ(tool_names(got).size(), edits ? 13u : 7u);
    }
}

TEST(McpHandler, DiscoverNamesEveryRevisionAndTheServerInMeta) {
    Session s(std::make_shared<FakeBodies>(), true, false);
    s.initialize();
    const Value got = s.request("server/discover");
    // The instructions go through write_value to be quoted and escaped before they are joined into
    // the expected text. The versions listed include the stateless revision, although initialize
    // does not answer with it.
    const Value want =
        parse(R"({"_meta":{"io.modelcontextprotocol/serverInfo":{"name":"zelvik-kesta","version":"0.1.0"}},)"
              R"("capabilities":{"tools":{}},"instructions":)" +
              json::write_value(Value(instructions(true, false))) +
              R"(,"supportedVersions":["2024-11-05","2025-03-26","2025-06-18","2025-11-25","2026-07-28"]})");
    ASSERT_TRUE(result_of(got));
    EXPECT_EQ(*result_of(got), want);
}

TEST(McpHandler, TheStatelessRevisionIsSpokenPerRequest) {
    Session s;
    const std::string meta = R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}})";
    // Served without initialize: that revision has none.
    const Value list = s.request("tools/list", meta);
    ASSERT_TRUE(result_of(list)) << json::write_value(list);
    // The two cache members belong to the stateless revision alone; the plain request at the end
    // of this test must come back without them.
    EXPECT_EQ(*result_of(list)->find("ttlMs"), Value(0));
    EXPECT_EQ(*result_of(list)->find("cacheScope"), Value("public"));
    // Ping is not offered under this revision, so a request that works elsewhere is an unknown
    // method here.
    EXPECT_EQ(error_of(s.request("ping", meta)), rpc_error(-32601, "ping"));
    // Only the stateless revision may be named per request. 2025-11-25 is accepted by initialize,
    // yet refused here as an invalid parameter.
    EXPECT_EQ(
        error_of(s.request("ping", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-11-25"}})")),
        rpc_error(-32602, "unsupported protocol version: 2025-11-25"));
    // Stateless requests do not use up or replace the handshake: the same connection can still be
    // initialised and then ended in order.
    s.initialize();
    const Value plain = s.request("tools/list");
    EXPECT_EQ(result_of(plain)->find("ttlMs"), nullptr);
    EXPECT_EQ(result_of(plain)->find("cacheScope"), nullptr);
    EXPECT_TRUE(s.finish());
}

TEST(McpHandler, ToolCallsFindTheirToolByTheWholeName) {
    auto bodies = std::make_shared<FakeBodies>();
    bodies->on_search = [](const SearchArgs&) { return Value(json::Object{}); };
    Session s(bodies);
    s.initialize();
    // With editing off, set_rating is absent from the catalogue, so it gets the same answer as a
    // misspelt or missing name.
    EXPECT_EQ(error_of(s.call("set_rating", R"({"ids":[1],"rating":3})")),
              rpc_error(-32602, "tool not found"));
    EXPECT_EQ(error_of(s.call("Search_items", "{}")), rpc_error(-32602, "tool not found"));
    EXPECT_EQ(error_of(s.request("tools/call", R"({"arguments":{}})")), rpc_error(-32602, "tool not found"));

    // Arguments that do not fit the tool's record come back as a normal result with isError set,
    // not as a JSON-RPC error; only an unfound tool gives the latter.
    const Value misfit = s.call("search_items", R"({"minRating":"x"})");
    EXPECT_EQ(
        json::write_value(*result_of(misfit)),
        R"({"content":[{"text":"failed to deserialize parameters: invalid type: string \"x\", expected u8","type":"text"}],"isError":true})");
    // Null arguments count as none given, which search_items accepts because all its fields are
    // optional.
    EXPECT_EQ(json::write_value(*result_of(s.call("search_items", "null"))),
              R"({"content":[{"text":"{}","type":"text"}],"isError":false})");
}

TEST(McpHandler, BadMessagesGetAnErrorAndTheConnectionStaysOpen) {
    Session s;
    s.initialize();
    struct Case {
        const char* line;
        std::string answer;
    };
    // Text that is not valid JSON or UTF-8 gives -32700 with a null id. JSON that is not a proper
    // request, a batch array included, gives -32600 and repeats the id if it is a string or an
    // integer; an object or 1.5 as id is answered with null.
    const Case cases[] = {
        {"{not json", R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
        {"\xff", R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"id":3,"method":"ping"})",
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":3,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"1.0","id":3,"method":"ping"})",
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":3,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":4})",
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":4,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":5,"method":7})",
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":5,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})",
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})",
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":"s","method":"ping","params":[1]})",
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":"s","jsonrpc":"2.0"})"},
    };
    for (const auto& c : cases) {
        s.send(c.line);
        EXPECT_EQ(json::write_value(s.next()), c.answer) << c.line;
    }
    // Blank lines, notifications and responses get nothing; the next request is answered.
    s.send("");
    s.send("  \r");
    s.send(R"({"jsonrpc":"2.0","method":"notifications/whatever","params":{}})");
    s.send(R"({"jsonrpc":"2.0","id":99,"result":{}})");
    // The next answer read must belong to this ping. Had one of the four lines before it been
    // answered, that answer would come out here instead.
    s.send(R"({"jsonrpc":"2.0","id":"last","method":"ping"})");
    EXPECT_EQ(json::write_value(s.next()), R"({"id":"last","jsonrpc":"2.0","result":{}})");
    EXPECT_TRUE(s.finish());
}

TEST(McpHandler, TheEndOfInputBeforeInitializeIsAFailureAfterItAnOrderlyEnd) {
    {
        Session s;
        EXPECT_EQ(error_of(s.request("tools/list")), rpc_error(-32600, "server not initialized"));
        // Ping is answered before initialize but does not count as one, so the end of input is
        // still a failure.
        EXPECT_EQ(json::write_value(*result_of(s.request("ping"))), "{}");
        auto end = s.finish();
        ASSERT_FALSE(end);
        EXPECT_EQ(end.error(), "connection closed before initialize");
    }
    Session s;
    s.initialize();
    EXPECT_TRUE(s.finish());
}

// A latch the fake bodies wait on.
struct Latch {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    // Counts arrivals and never goes down, so a test can wait until a given number of bodies have
    // really started.
    int waiting = 0;
    void wait() {
        std::unique_lock lock(mu);
        ++waiting;
        // One condition variable serves both the held bodies and the test waiting for them, so
        // every change wakes all and each checks its own condition.
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    }
    void release() {
        std::lock_guard lock(mu);
        // The latch stays open once released; a body that arrives later passes straight through.
        open = true;
        cv.notify_all();
    }
    bool wait_for_waiters(int n) {
        std::unique_lock lock(mu);
        // The time limit turns bodies that never start into a failed check instead of a test that
        // hangs.
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return waiting >= n; });
    }
};

TEST(McpHandler, PingsAreAnsweredWhileBodiesWait) {
    auto latch = std::make_shared<Latch>();
    auto bodies = std::make_shared<FakeBodies>();
    bodies->on_get_item = [latch](std::int64_t id) {
        latch->wait();
        json::Object o;
        o["id"] = id;
        return Result<Value, ToolError>(Value(std::move(o)));
    };
    Session s(bodies);
    s.initialize();
    // More held calls than the service has workers.
    for (int i = 0; i < 4; ++i)
        s.send(R"({"jsonrpc":"2.0","id":"call-)" + std::to_string(i) +
               R"(","method":"tools/call","params":{"name":"get_item","arguments":{"id":)" +
               std::to_string(i) + "}}}");
    ASSERT_TRUE(latch->wait_for_waiters(4));
    for (int i = 0; i < 100; ++i)
        s.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})");
    std::set<std::string> pings;
    // The four calls are still held, so the next hundred answers must all be pings. Their ids are
    // numbers and those of the calls are strings, so the two cannot be confused.
    for (int i = 0; i < 100; ++i) {
        Value a = s.next();
        ASSERT_TRUE(a.find("result")) << json::write_value(a);
        pings.insert(json::write_value(*a.find("id")));
    }
    // A set keeps each id once: a ping answered twice in place of another would leave fewer than
    // 100.
    EXPECT_EQ(pings.size(), 100u);
    // The bodies must be let go before finish(), because the service waits for running jobs when
    // its input ends.
    latch->release();
    std::set<std::string> calls;
    for (int i = 0; i < 4; ++i)
        calls.insert(json::write_value(*s.next().find("id")));
    // The released calls may finish in any order, so their ids are compared as a set.
    EXPECT_EQ(calls, (std::set<std::string>{R"("call-0")", R"("call-1")", R"("call-2")", R"("call-3")"}));
    EXPECT_TRUE(s.finish());
}

TEST(McpHandler, ACancelledCallRunsOnAndIsNotAnswered) {
    auto latch = std::make_shared<Latch>();
    // The counter is shared with the body, which runs on one of the service's threads, hence the
    // atomic.
    auto ran = std::make_shared<std::atomic<int>>(0);
    auto bodies = std::make_shared<FakeBodies>();
    bodies->on_get_item = [latch, ran](std::int64_t) {
        latch->wait();
        ++*ran;
        return Result<Value, ToolError>(Value(true));
    };
    Session s(bodies);
    s.initialize();
    s.send(
        R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"get_item","arguments":{"id":1}}})");
    ASSERT_TRUE(latch->wait_for_waiters(1));
    s.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"c","reason":"x"}})");
    s.send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
    EXPECT_EQ(*s.next().find("id"), Value("p")); // the cancellation was read before the release
    latch->release();
    s.send(R"({"jsonrpc":"2.0","id":"q","method":"ping"})");
    EXPECT_EQ(*s.next().find("id"), Value("q"));
    EXPECT_TRUE(s.finish());
    // Ending the input has waited for the running body, so the count is final here: cancelling
    // withheld the answer but did not stop the work.
    EXPECT_EQ(ran->load(), 1);
    EXPECT_TRUE(s.next(200).is_null()) << "nothing after the last ping";
}

// The end of input waits for the last answer while the tool pool hands results back to the workers:
// each hand-over must reach a worker, however the threads' waits fall.
TEST(McpHandler, InputThatEndsWithCallsInFlightStillAnswersThemAll) {
    auto bodies = std::make_shared<FakeBodies>();
    bodies->on_get_item = [](std::int64_t id) { return Result<Value, ToolError>(Value(id)); };
    // Whether a hand-over gets lost depends on how the threads happen to interleave, so one round
    // proves little; 40 rounds of 4 calls give it many chances.
    for (int round = 0; round < 40; ++round) {
        auto s = std::make_unique<Session>(bodies);
        s->initialize();
        for (int i = 0; i < 4; ++i)
            s->send(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                    R"(,"method":"tools/call","params":{"name":"get_item","arguments":{"id":1}}})");
        // The end of input is waited for on a second thread so that this one can notice when it
        // takes too long.
        auto ended = std::async(std::launch::async, [&s] { return s->finish(); });
        if (ended.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "round " << round << ": the end of input still waits for its calls";
            // Leaving at once skips the destructors. The future from std::async would otherwise
            // block in its own until finish() returned, and the failure would turn into a hang.
            std::_Exit(1); // its threads wait on each other for ever
        }
        EXPECT_TRUE(ended.get());
        // The answers are read only after the orderly end, so all four must have been delivered by
        // then, not dropped when the input closed.
        for (int i = 0; i < 4; ++i)
            EXPECT_FALSE(s->next().is_null()) << "round " << round << ": an answer is missing";
    }
}

} // namespace
