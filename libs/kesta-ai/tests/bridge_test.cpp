#include "bridge_fixture.hpp"

#include "kesta/base/atomic_file.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/base/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>

namespace {

namespace json = kesta::json;
namespace fs = std::filesystem;
using namespace bridge_test;
using bridge::BridgeInfo;
using bridge::Envelope;
using bridge::Reply;
using bridge::Server;

constexpr const char* kRequest = R"({"op":"setRating","ids":[12,12,40],"rating":4})";
constexpr const char* kDone = "{\"status\":\"done\",\"changed\":3}\n";

TEST(AiBridgeRecords, BridgeInfoReadsItsFormsAndWritesCompactInOrder) {
    EXPECT_EQ(json::to_json(BridgeInfo{8123, "ab", 812}).value(), R"({"port":8123,"token":"ab","pid":812})");
    const struct {
        const char* text;
        std::optional<BridgeInfo> want;
    } cases[] = {
        {R"({"pid":2,"token":"t","port":1})", BridgeInfo{1, "t", 2}},
        {R"({"port":1,"token":"t","pid":2,"extra":[1]})", BridgeInfo{1, "t", 2}},
        {R"([1,"t",2])", BridgeInfo{1, "t", 2}},
        {R"({"port":1,"token":"t"})", {}},
        {R"({"port":1,"port":1,"token":"t","pid":2})", {}},
        {R"({"port":65536,"token":"t","pid":2})", {}},
        {R"({"port":1,"token":"t","pid":-1})", {}},
        {R"([1,"t"])", {}},
        {R"({"port":1,"token":"t","pid":2}x)", {}},
    };
    for (const auto& c : cases) {
        auto got = json::from_json<BridgeInfo>(c.text);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
        if (c.want) {
            EXPECT_EQ(*got, *c.want) << c.text;
        }
    }
}

TEST(AiBridgeRecords, EnvelopeVersionMustBeAnUnsigned32BitInteger) {
    const struct {
        const char* v;
        bool reads;
    } cases[] = {{"1", true},   {"0", true},    {"4294967295", true}, {"4294967296", false},
                 {"-1", false}, {"1.5", false}, {"\"1\"", false},     {"null", false}};
    for (const auto& c : cases) {
        auto text = fmt::format(R"({{"v":{},"token":"t","library":"L","request":{}}})", c.v, kRequest);
        EXPECT_EQ(json::from_json<Envelope>(text).has_value(), c.reads) << text;
    }
}

TEST(AiBridgeRecords, ReplyWritesStatusFirstAndReadsEitherOrder) {
    const struct {
        Reply reply;
        const char* text;
    } cases[] = {
        {Reply::Done{18446744073709551615ull}, R"({"status":"done","changed":18446744073709551615})"},
        {Reply::Declined{"no \"way\"\n"}, R"({"status":"declined","reason":"no \"way\"\n"})"},
        {Reply::Error{"boom"}, R"({"status":"error","message":"boom"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bridge::reply_line(c.reply), std::string(c.text) + "\n");
        EXPECT_EQ(json::from_json<Reply>(c.text).value(), c.reply);
    }
    EXPECT_EQ(json::from_json<Reply>(R"({"changed":0,"status":"done"})").value(), Reply(Reply::Done{0}));
    EXPECT_EQ(json::from_json<Reply>(R"({"reason":"r","status":"declined","x":1})").value(),
              Reply(Reply::Declined{"r"}));
    for (const char* bad :
         {R"({"status":"ok"})", R"({"status":"done"})", R"({"status":"done","changed":-1})",
          R"({"status":"done","changed":1.5})", R"({"status":"done","changed":1,"changed":2})"})
        EXPECT_FALSE(json::from_json<Reply>(bad).has_value()) << bad;
    // A handler's text that is not UTF-8 must not make the line unreadable for the client.
    EXPECT_EQ(bridge::reply_line(Reply::Error{"a\xff"}),
              "{\"status\":\"error\",\"message\":\"a\xEF\xBF\xBD\"}\n");
}

// A server on a fresh data folder below a missing parent, with short time-outs and a clock the
// test can move forward.
struct Rig {
    kesta::TempDir tmp{"ai-bridge"};
    fs::path data = tmp / "parent" / "data";
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<std::atomic<std::int64_t>> skew_ms = std::make_shared<std::atomic<std::int64_t>>(0);
    std::shared_ptr<std::atomic<int>> clock_reads = std::make_shared<std::atomic<int>>(0);
    std::optional<Server> server;

    explicit Rig(bridge::Options options = short_options()) {
        options.clock = [skew = skew_ms, reads = clock_reads] {
            reads->fetch_add(1);
            return std::chrono::steady_clock::now() + std::chrono::milliseconds(skew->load());
        };
        auto s = Server::start(data, std::make_shared<FakeHandler>(gate), std::move(options));
        EXPECT_TRUE(s.has_value()) << (s ? "" : s.error());
        if (s)
            server.emplace(std::move(*s));
    }
    static bridge::Options short_options() {
        bridge::Options o;
        o.line_deadline = 800ms;
        o.send_timeout = 800ms;
        return o;
    }
    std::uint16_t port() const { return server->port(); }
    std::string line(std::string_view token, std::string_view v = "1",
                     std::string_view request = kRequest) const {
        return fmt::format(R"({{"v":{},"token":"{}","library":"Zelvik","request":{}}})", v, token, request);
    }
    std::string line() const { return line(server->token()); }
};

TEST(AiBridgeServer, StartWritesAPrivateFileNamingItself) {
    Rig rig;
    ASSERT_TRUE(rig.server);
    struct stat st {};
    ASSERT_EQ(::stat((rig.data / "ai-bridge.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(rig.data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(rig.data.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto text = kesta::read_file_text(rig.data / "ai-bridge.json").value();
    auto info = json::from_json<BridgeInfo>(text).value();
    EXPECT_EQ(text, json::to_json(info).value()); // compact, in order, no newline
    EXPECT_EQ(info.port, rig.port());
    EXPECT_NE(info.port, 0);
    EXPECT_EQ(info.pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(info.token, rig.server->token());
    EXPECT_EQ(info.token.size(), 64u);
    EXPECT_EQ(info.token.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(AiBridgeServer, ServesOnlyWellFormedLinesWithTheToken) {
    Rig rig;
    ASSERT_TRUE(rig.server);
    const std::string token = rig.server->token();
    std::string upper = token;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string good = rig.line();
    auto padded = [&](std::size_t total, bool lf) {
        std::string s = good;
        s.append(total - s.size() - (lf ? 1 : 0), ' ');
        if (lf)
            s.push_back('\n');
        return s;
    };
    const std::string array = fmt::format(R"([1,"{}","Zelvik",{}])", token, kRequest);
    const std::string reordered =
        fmt::format(R"({{"request":{},"library":"Zelvik","token":"{}","v":1}})", kRequest, token);
    const std::string v2_error =
        "{\"status\":\"error\",\"message\":\"protocol 2 not supported; update Zelvik\"}\n";

    const struct {
        const char* name;
        std::string bytes;
        std::string reply; // empty: closed without a reply
    } cases[] = {
        {"lf", good + "\n", kDone},
        {"crlf", good + "\r\n", kDone},
        {"exactly the limit with its lf", padded(bridge::kMaxLine, true), kDone},
        {"the limit without an lf", padded(bridge::kMaxLine, false), ""},
        {"no lf before the close", good, ""},
        {"empty line", "\n", ""},
        {"spaces", "    \n", ""},
        {"array form", array + "\n", kDone},
        {"keys in another order", reordered + "\n", kDone},
        {"fifth key", good.substr(0, good.size() - 1) + R"(,"x":1})" + "\n", ""},
        {"repeated key", R"({"v":1,"v":1,)" + good.substr(7) + "\n", ""},
        {"unknown op", rig.line(token, "1", R"({"op":"rename","ids":[1]})") + "\n", ""},
        {"v 2, right token", rig.line(token, "2") + "\n", v2_error},
        {"v 2, wrong token", rig.line(std::string(64, 'a'), "2") + "\n", ""},
        {"token in upper case", rig.line(upper) + "\n", ""},
        {"token one shorter", rig.line(token.substr(1)) + "\n", ""},
        {"token one longer", rig.line(token + "a") + "\n", ""},
        {"v as a string", rig.line(token, "\"1\"") + "\n", ""},
        {"not utf-8", good + "\xff\n", ""},
        {"trailing text", good + "x\n", ""},
        {"browser post",
         "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n"
         "Content-Type: text/plain\r\nContent-Length: " +
             std::to_string(good.size() + 1) + "\r\n\r\n" + good + "\n",
         ""},
    };
    int served = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(exchange(rig.port(), c.bytes), c.reply) << c.name;
        if (c.reply == kDone)
            ++served;
    }
    // Only served lines reach the handler, with the library and the normalised request.
    ASSERT_EQ(rig.gate->call_count(), served);
    EXPECT_EQ(rig.gate->libraries.front(), "Zelvik");
    EXPECT_EQ(rig.gate->requests.front(), EditRequest(edit_op::SetRating{{12, 40}, 4}));
}

// Four requests with the token hold the four slots (one in the handler, three waiting for it): a
// fifth line is answered busy at once. Silent connections hold no slot, only a place in the
// pre-auth queue, and past that queue's bound a newcomer is answered busy without being read.
TEST(AiBridgeServer, SlotsAreForTokenLinesAndTheQueueBeforeThemIsBounded) {
    auto options = Rig::short_options();
    options.max_pending = 3;
    Rig rig(options);
    ASSERT_TRUE(rig.server);
    const std::string busy =
        "{\"status\":\"error\",\"message\":\"Zelvik is busy with other AI requests; try again\"}\n";
    rig.gate->blocking = true;
    std::vector<kesta::UniqueFd> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(connect_to(rig.port()));
        send_bytes(held.back().get(), rig.line() + "\n");
    }
    ASSERT_TRUE(rig.gate->wait_entered(1));
    std::string fifth;
    // The four reach their slots in the order the server reads them: until it has, the fifth
    // may still find one free.
    for (int i = 0; i < 100 && fifth != busy; ++i)
        fifth = exchange(rig.port(), rig.line() + "\n");
    EXPECT_EQ(fifth, busy);

    std::vector<kesta::UniqueFd> silent;
    for (int i = 0; i < 3; ++i)
        silent.push_back(connect_to(rig.port()));
    auto newcomer = connect_to(rig.port());
    EXPECT_EQ(read_until_close(newcomer.get(), 2000ms), busy);
    // The silent ones are closed unanswered at their deadline.
    for (auto& fd : silent)
        EXPECT_EQ(read_until_close(fd.get(), 3000ms), "");

    rig.gate->release();
    for (auto& fd : held)
        EXPECT_EQ(read_until_close(fd.get()), kDone);
    EXPECT_EQ(exchange(rig.port(), rig.line() + "\n"), kDone);
}

// Clients that send a byte now and then are closed unanswered at the line's own deadline, and a
// real edit is served meanwhile. Real times (2 s per line); the seconds it took are printed, and the
// bound is only there so that a server that never closes them fails instead of hanging.
TEST(AiBridgeServer, ClientsThatTrickleTheirLineAreClosedAtItsDeadline) {
    Rig rig(bridge::Options{});
    ASSERT_TRUE(rig.server);
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::chrono::steady_clock::duration> closed_after(4, std::chrono::hours(1));
    {
        std::vector<std::jthread> tricklers;
        for (std::size_t i = 0; i < 4; ++i)
            tricklers.emplace_back([&, i] {
                auto fd = connect_to(rig.port());
                const std::string line = rig.line() + "\n";
                for (std::size_t sent = 0; sent < line.size(); ++sent) {
                    send_bytes(fd.get(), line.substr(sent, 1));
                    pollfd p{fd.get(), POLLIN, 0};
                    if (::poll(&p, 1, 500) > 0) {
                        char c;
                        // The end, or a reset when a byte went after it.
                        if (::recv(fd.get(), &c, 1, 0) <= 0)
                            closed_after[i] = std::chrono::steady_clock::now() - began;
                        return;
                    }
                    if (std::chrono::steady_clock::now() - began > 30s)
                        return;
                }
            });
    }
    for (const auto& t : closed_after) {
        EXPECT_LT(t, 30s) << "a trickling client was never closed";
        if (t < 30s)
            std::printf("[ figure   ] a trickling client was closed after %.1f s\n",
                        std::chrono::duration<double>(t).count());
    }
    EXPECT_EQ(rig.gate->call_count(), 0);
    EXPECT_EQ(exchange(rig.port(), rig.line() + "\n"), kDone);
    EXPECT_EQ(rig.gate->call_count(), 1);
}

// Eight clients that connect, say nothing or half a line, and connect again as soon as they are
// closed, beside a real client that sends an edit every 250 ms: a slot is only for a client that
// has sent its token line, so every real request gets its answer.
TEST(AiBridgeServer, SlowClientsThatReconnectCannotKeepARealRequestOut) {
    auto options = Rig::short_options();
    options.line_deadline = 300ms;
    Rig rig(options);
    ASSERT_TRUE(rig.server);
    const std::string line = rig.line() + "\n";
    std::atomic<bool> done{false};
    std::atomic<int> slow_connections{0};
    std::vector<std::jthread> slow;
    for (int i = 0; i < 8; ++i)
        slow.emplace_back([&, i] {
            while (!done) {
                auto fd = connect_to(rig.port());
                if (!fd)
                    continue;
                ++slow_connections;
                if (i % 2 == 1)
                    send_bytes(fd.get(), line.substr(0, line.size() / 2));
                pollfd p{fd.get(), POLLIN, 0};
                while (!done && ::poll(&p, 1, 50) == 0) {
                }
            }
        });
    int answered = 0;
    std::vector<std::string> others;
    for (int i = 0; i < 12; ++i) {
        std::this_thread::sleep_for(250ms);
        const std::string reply = exchange(rig.port(), line);
        if (reply == kDone)
            ++answered;
        else
            others.push_back(reply);
    }
    done = true;
    slow.clear();
    EXPECT_EQ(answered, 12) << (others.empty() ? "" : others.front());
    EXPECT_GT(slow_connections.load(), 8) << "the slow clients came again";
}

TEST(AiBridgeServer, ARequestThatWaitedPastItsDeadlineIsDeclinedUnseen) {
    Rig rig;
    ASSERT_TRUE(rig.server);
    rig.gate->blocking = true;
    auto first = connect_to(rig.port());
    send_bytes(first.get(), rig.line() + "\n");
    ASSERT_TRUE(rig.gate->wait_entered(1));

    auto second = connect_to(rig.port());
    send_bytes(second.get(), rig.line() + "\n");
    // The clock's third reading is the second connection's start (the first read it at its start
    // and before calling the handler); only then move past the second's 50 s.
    for (int i = 0; i < 500 && rig.clock_reads->load() < 3; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(rig.clock_reads->load(), 3);
    rig.skew_ms->store(51000);
    rig.gate->release();

    EXPECT_EQ(read_until_close(first.get()), kDone);
    EXPECT_EQ(read_until_close(second.get()),
              "{\"status\":\"declined\",\"reason\":\"no answer in time (another request was waiting for the "
              "user)\"}\n");
    EXPECT_EQ(rig.gate->call_count(), 1);
}

TEST(AiBridgeServer, StopDeletesOnlyItsOwnFile) {
    kesta::TempDir tmp("ai-bridge");
    auto gate = std::make_shared<Gate>();
    const auto file = tmp / "ai-bridge.json";
    auto first = Server::start(tmp.path(), std::make_shared<FakeHandler>(gate));
    ASSERT_TRUE(first.has_value());
    auto second = Server::start(tmp.path(), std::make_shared<FakeHandler>(gate));
    ASSERT_TRUE(second.has_value());
    auto token_in_file = [&] {
        auto t = kesta::read_file_text(file);
        return t ? json::from_json<BridgeInfo>(*t).value().token : std::string("<none>");
    };
    EXPECT_EQ(token_in_file(), second->token());
    { auto gone = std::move(*first); }
    EXPECT_EQ(token_in_file(), second->token());
    { auto gone = std::move(*second); }
    EXPECT_FALSE(fs::exists(file));
}

// The stop owns the connection threads: it waits for the request in the handler to be answered,
// hands the one waiting behind it to nobody (closed unanswered), and returns once both threads
// are joined.
TEST(AiBridgeServer, StopAnswersTheRequestBeingServedAndJoinsEveryThread) {
    auto rig = std::make_unique<Rig>();
    ASSERT_TRUE(rig->server);
    auto gate = rig->gate;
    gate->blocking = true;
    auto first = connect_to(rig->port());
    send_bytes(first.get(), rig->line() + "\n");
    ASSERT_TRUE(gate->wait_entered(1));
    auto second = connect_to(rig->port());
    send_bytes(second.get(), rig->line() + "\n");

    std::atomic<bool> stopped{false};
    std::jthread stop([&] {
        rig->server.reset();
        stopped = true;
    });
    // The accept thread has gone once the second connection's line can no longer be read.
    const auto file = rig->data / "ai-bridge.json";
    EXPECT_EQ(read_until_close(connect_to(rig->port()).get(), 1000ms), "");
    EXPECT_FALSE(stopped.load()) << "the stop went while a request was in the handler";
    gate->release();
    stop.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_EQ(read_until_close(first.get()), kDone);
    EXPECT_EQ(read_until_close(second.get()), "");
    EXPECT_EQ(gate->call_count(), 1);
    EXPECT_FALSE(fs::exists(file));
}

TEST(AiBridgeServer, StartFailsWhenTheDataFolderCannotBeMade) {
    kesta::TempDir tmp("ai-bridge");
    ASSERT_TRUE(kesta::write_file_atomic(tmp / "file", "x").has_value());
    auto s = Server::start(tmp / "file" / "data", std::make_shared<FakeHandler>(std::make_shared<Gate>()));
    ASSERT_FALSE(s.has_value());
    EXPECT_NE(s.error().find("file"), std::string::npos) << s.error();
}

} // namespace
