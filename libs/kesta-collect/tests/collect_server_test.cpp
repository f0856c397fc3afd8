/*
 * Drives live collect servers over loopback sockets and checks the bytes, refusals and limits they
 * answer with, next to direct calls of single helpers such as host_allowed and embed_player_url.
 * ServerRig is the centre: it makes a state directory, writes a token file, starts a server with
 * extra test routes and owns the handle whose reset stops it. Simple cases go through its send();
 * where the order of sending, waiting and closing matters, a test holds the sockets itself. The
 * Gate shared by the rig and its hold route parks requests inside a route until the test has
 * counted them. Tests that fill the server count on 32 places and poll the active count in the
 * handle's context until the places are free again.
 */
#include "collect_crowd.hpp"
#include "collect_server_support.hpp"

#include "kesta/base/log.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/log_capture.hpp"
#include "kesta/collect/embed.hpp"
#include "kesta/collect/http.hpp"
#include "kesta/collect/server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_files.hpp"

#include <fmt/core.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using namespace collect_test;
using kesta::collect::CollectConfig;
using kesta::collect::CollectHandle;
using kesta::collect::Reply;
using kesta::collect::Route;
using kesta::collect::StartOptions;
using testing::HasSubstr;
using testing::Not;

// The one origin that config() allows. Origins are compared byte for byte, so its lower case
// matters.
constexpr std::string_view kExtension = "chrome-extension://abcdefghijklmnopabcdefghijklmnop";
// The plain token a client sends. The token file holds only its hash.
constexpr std::string_view kToken = "token-of-a-paired-client";

using kesta::log::testing::LogCapture;

using collect_crowd::connect_from;
using kesta::collect::testing::put_file;

// The doubled braces are fmt escapes for single ones, so the result is a JSON object with a
// version and a list of one client.
std::string token_file(std::string_view token) {
    return fmt::format(R"({{"version":1,"tokens":[{{"hash":"{}","clientName":"Chrome","createdMs":5}}]}})",
                       kesta::collect::token_hash(token));
}

// Holds requests in a route until the test lets them go.
struct Gate {
    // Guards both counters. They only grow, so a wake-up that comes before its wait is not lost.
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    int released = 0;

    // Waits in the route until one more is let go; false when that took too long.
    void hold() {
        std::unique_lock lk(mu);
        // The ticket is the count before this arrival, and its holder leaves once released is
        // greater. After 32 arrivals release(1) frees ticket 0 alone, and a further release(31)
        // raises the total to 32 and frees tickets 1 to 31. After 60 seconds the route goes on in
        // any case, so a test that stopped early cannot hold a handler for ever.
        const int mine = arrived++;
        cv.notify_all();
        cv.wait_for(lk, std::chrono::seconds(60), [&] { return released > mine; });
    }
    bool wait_for(int n) {
        std::unique_lock lk(mu);
        // Counts arrivals since the gate was made, not the requests still waiting; released ones
        // stay in the number.
        return cv.wait_for(lk, std::chrono::seconds(60), [&] { return arrived >= n; });
    }
    void release(int n) {
        std::lock_guard lk(mu);
        released += n;
        // Wakes every waiter because each has its own condition. Waking a single one could pick a
        // ticket that may not leave yet, and the right one would sleep on.
        cv.notify_all();
    }
};

// The test's own rows: a JSON route that reads its body whole, one that streams it, one that throws, one that
// waits at the gate.
std::vector<Route> test_routes(const std::shared_ptr<Gate>& gate) {
    using kesta::collect::BodyStream;
    using kesta::collect::Ctx;
    using kesta::collect::Request;
    // Builds the same {"error": ...} object that the server's own refusals carry, so the tables
    // below can compare both kinds of answer in one way.
    auto error = [](int status, std::string message) {
        kesta::json::Object o;
        o.emplace("error", std::move(message));
        return Reply{status, kesta::json::Value(std::move(o))};
    };
    return {
        {"POST", "/test/body", true,
         [error](Ctx&, Request& r) {
             auto body = kesta::collect::read_body(r);
             // A body error may come without a status; 400 fills in for it. The tables below rely
             // on the other codes, such as 408, 411 and 413, coming through from the error itself.
             if (!body)
                 return error(body.error().status.value_or(400), body.error().message);
             kesta::json::Object o;
             o.emplace("bytes", static_cast<std::uint64_t>(body->size()));
             // The first eight bytes go back with the size, so a test can see that the right bytes
             // were read and not just the right number.
             o.emplace("head", body->substr(0, 8));
             return Reply{200, kesta::json::Value(std::move(o))};
         }},
        {"POST", "/test/stream", true,
         [error](Ctx&, Request& r) {
             // The route allows a million bytes, so a declared 1,000,001 is refused when the
             // stream is opened, before the loop. The deadline is a fixed point in time for the
             // whole body, not a time for each read.
             auto stream =
                 BodyStream::open(r, 1'000'000, kesta::collect::Clock::now() + std::chrono::seconds(5));
             if (!stream)
                 return error(stream.error().status.value_or(400), stream.error().message);
             std::uint64_t total = 0;
             // Smaller than the 5,000 byte body of the test, which therefore needs at least five
             // reads and shows that the stream carries on across them.
             char buf[1000];
             for (;;) {
                 auto n = stream->read(buf);
                 if (!n)
                     return error(400, n.error().message);
                 // Zero bytes mark the end of the body; a body cut short comes as an error
                 // instead, so the total is reported only for a complete one.
                 if (*n == 0)
                     break;
                 total += *n;
             }
             kesta::json::Object o;
             o.emplace("bytes", total);
             return Reply{200, kesta::json::Value(std::move(o))};
         }},
        {"GET", "/test/throw", true,
         [](Ctx&, Request&) -> Reply { throw std::runtime_error("route fault"); }},
        {"GET", "/test/hold", true,
         [gate](Ctx&, Request&) {
             // The handler stays in here with its connection still counted as active, which is how
             // a test keeps a place taken.
             gate->hold();
             return Reply{200, kesta::json::Value(kesta::json::Object{})};
         }},
    };
}

// The order of the members matters. They are destroyed from the last to the first, so the handle
// goes first and stops the server while its directory, sink, origins and gate still exist.
struct ServerRig {
    kesta::TempDir dir{"collect-server"};
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    // Shared with the callback in config(), so a test can add an origin while the server runs.
    std::shared_ptr<std::vector<std::string>> ui = std::make_shared<std::vector<std::string>>(
        std::vector<std::string>{"zelvik://app", "http://localhost:1420"});
    std::shared_ptr<Gate> hold = std::make_shared<Gate>();
    std::optional<CollectHandle> handle;

    CollectConfig config() const {
        CollectConfig c;
        c.allowed_origins = {std::string(kExtension)};
        c.state_dir = dir.path();
        c.max_bytes = 1000;
        // Port 0 leaves the choice to the system, so rigs can run side by side without colliding.
        // Ask port() for the real number.
        c.first_port = 0;
        c.port_count = 1;
        // Captures the shared pointer and not the list, and copies the list at each call, so later
        // additions are seen.
        c.ui_origins = [ui = ui] { return *ui; };
        return c;
    }

    // The token file has to be in place before start, which reads it. With paired false no file is
    // written and every bearer token is refused.
    explicit ServerRig(kesta::collect::ServerLimits limits = {}, bool paired = true) {
        if (paired)
            put_file(dir / "collect-tokens.json", token_file(kToken));
        auto h = kesta::collect::start(config(), sink, StartOptions{limits, {}, {}, test_routes(hold)});
        // A constructor cannot use the ASSERT macros, which return from the function. A failed
        // start is recorded here and leaves handle empty, so port() gives 0 and later requests
        // fail to connect.
        EXPECT_TRUE(h) << (h ? "" : h.error().message());
        if (h)
            handle.emplace(std::move(*h));
    }

    // Also 0 once the handle has been reset, so a test that stops the server must read the port
    // first.
    std::uint16_t port() const { return handle ? handle->port() : 0; }
    RawReply send(std::string_view bytes) const { return exchange(port(), bytes); }
    std::string host() const { return fmt::format("Host: 127.0.0.1:{}\r\n", port()); }
    std::string get_with_token(std::string_view path) const {
        return get(path, port(), fmt::format("Authorization: Bearer {}\r\n", kToken));
    }
    // A POST to one of the test routes with the paired token.
    std::string post(std::string_view path, std::string_view extra) const {
        // Each line in extra brings its own CR LF. The blank line at the end closes the head, so a
        // caller can append body bytes directly.
        return fmt::format("POST {} HTTP/1.1\r\n{}Authorization: Bearer {}\r\n{}\r\n", path, host(), kToken,
                           extra);
    }
};

// Three consecutive ports nobody listens on, at or above `from`.
std::uint16_t free_run(std::uint16_t from, int length) {
    // The end at 65000 keeps p + i within 16 bits for the short runs used here. Without a run the
    // result is 0, which the caller has to check.
    for (std::uint16_t p = from; p < 65000; ++p) {
        bool ok = true;
        for (int i = 0; i < length && ok; ++i) {
            // Lives for one turn of the loop, so the probed port is closed again and the caller
            // can bind it.
            kesta::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(p + i));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ok = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
        if (ok)
            return p;
    }
    return 0;
}

// The port stays taken only as long as the returned handle lives, so a caller must keep it in a
// variable.
kesta::UniqueFd hold_port(std::uint16_t port) {
    kesta::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd.get(), 4), 0);
    return fd;
}

// ---------------------------------------------------------------------------------------------
// Start-up

TEST(CollectServer, PortWalkTakesTheFirstFreePortAndNamesTheRangeWhenNoneIs) {
    // With base at 43100 the test holds 43100 and 43101, so a walk over three ports has to end on
    // 43102.
    const auto base = free_run(43100, 3);
    ASSERT_NE(base, 0);
    auto a = hold_port(base);
    auto b = hold_port(base + 1);
    // Used for its configuration and sink. Its own server sits on a port the system picked.
    ServerRig s;
    auto config = s.config();
    config.first_port = base;
    config.port_count = 3;
    auto third = kesta::collect::start(config, s.sink);
    ASSERT_TRUE(third) << third.error().message();
    EXPECT_EQ(third->port(), base + 2);

    // port_count 0 tries exactly one port.
    config.port_count = 0;
    auto one = kesta::collect::start(config, s.sink);
    ASSERT_FALSE(one);
    // The second number in the text is one past the last port tried: a single attempt at 43100
    // reads 43100..43101. That port is still held by a, so the attempt fails.
    EXPECT_EQ(one.error().message(), fmt::format("no free port in 127.0.0.1:{}..{}", base, base + 1));

    // 65535 is never tried: the range ends there.
    config.first_port = 65535;
    config.port_count = 10;
    auto top = kesta::collect::start(config, s.sink);
    ASSERT_FALSE(top);
    // Adding 10 to 65535 would leave the 16-bit range. The end stays at 65535 instead, and since
    // it is not itself tried, the walk has no port at all.
    EXPECT_EQ(top.error().message(), "no free port in 127.0.0.1:65535..65535");

    EXPECT_EQ(kesta::collect::CollectError::no_free_port(41620, 41630).message(),
              "no free port in 127.0.0.1:41620..41630");
}

TEST(CollectServer, TokenFileOnStart) {
    struct Case {
        const char* name;
        std::optional<std::string> content; // none: no file
        bool warns;
        bool paired;
    };
    // Valid JSON of the wrong shape and a good file with one extra byte both count as unreadable,
    // while a missing file is the normal first start and gives no warning.
    const Case cases[] = {
        {"missing", std::nullopt, false, false},    {"array", "[]", true, false},
        {"empty object", "{}", true, false},        {"trailing bytes", token_file(kToken) + "x", true, false},
        {"valid", token_file(kToken), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerRig s({}, false);
        // The rig lends only its directory and sink here. Its server is stopped before the file is
        // written and the log capture begins, so the single Info line expected below belongs to
        // the second start.
        s.handle.reset();
        if (c.content)
            put_file(s.dir / "collect-tokens.json", *c.content);
        LogCapture log;
        auto h = kesta::collect::start(s.config(), s.sink,
                                       StartOptions{{}, {}, {}, test_routes(std::make_shared<Gate>())});
        ASSERT_TRUE(h) << h.error().message();
        const auto warns = log.at(kesta::log::Level::Warn);
        if (c.warns) {
            // Asserted, not just expected, because the next lines index the first element.
            ASSERT_EQ(warns.size(), 1u);
            EXPECT_EQ(warns[0].target, "kesta_collect::auth");
            EXPECT_THAT(warns[0].message, testing::StartsWith("collect-tokens.json unreadable, ignoring: "));
            EXPECT_THAT(warns[0].message,
                        testing::EndsWith(" path=" + (s.dir / "collect-tokens.json").string()));
            // The file is left for the next pairing to replace.
            std::ifstream in(s.dir / "collect-tokens.json");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), *c.content);
        } else {
            EXPECT_TRUE(warns.empty());
        }
        const auto info = log.at(kesta::log::Level::Info);
        ASSERT_EQ(info.size(), 1u);
        EXPECT_EQ(info[0].target, "kesta_collect");
        EXPECT_EQ(info[0].message, fmt::format("kesta-collect listening on 127.0.0.1 port={}", h->port()));

        // The same request goes to every case. Without a known token it ends at 401; with one it
        // gets into the throwing route, whose connection closes with no bytes, which status()
        // reports as 0.
        const auto reply = exchange(
            h->port(), get("/test/throw", h->port(), fmt::format("Authorization: Bearer {}\r\n", kToken)));
        if (c.paired)
            EXPECT_EQ(reply.status(), 0) << "a paired token reaches the route, which drops the connection";
        else
            EXPECT_EQ(reply.status(), 401);
    }
}

TEST(CollectServer, TokenFileThatCannotBeReadStopsTheStart) {
    ServerRig s({}, false);
    // A directory under the file's name exists but cannot be read as a file. That is a failure of
    // the state directory and stops the start, unlike bad content, which is warned about and
    // ignored.
    std::filesystem::create_directory(s.dir / "collect-tokens.json");
    auto h = kesta::collect::start(s.config(), s.sink);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().kind(), kesta::collect::CollectError::Kind::StateDir);
    EXPECT_THAT(h.error().message(),
                testing::StartsWith("state dir: " + (s.dir / "collect-tokens.json").string() + ": "));
}

TEST(CollectServer, RevokeForgetsEveryClientAndDeletesTheFile) {
    ServerRig s;
    // The same bytes are sent before and after the revoke, so only the revoke can turn the 200
    // into a 401.
    const auto ask = s.post("/test/body", "Content-Length: 0\r\n");
    EXPECT_EQ(s.send(ask).status(), 200);
    ASSERT_TRUE(s.handle->revoke_all_tokens());
    EXPECT_FALSE(std::filesystem::exists(s.dir / "collect-tokens.json"));
    // The server has not been restarted, so the refusal shows that the revoke clears the tokens in
    // memory as well as the file.
    const auto refused = s.send(ask);
    EXPECT_EQ(refused.status(), 401);
    EXPECT_EQ(refused.body(), R"({"error":"not paired or invalid token"})");
    EXPECT_TRUE(s.handle->revoke_all_tokens()) << "a second revoke finds no file and succeeds";
}

TEST(CollectServer, TokenCheckComparesWithEveryStoredHash) {
    // Pins the hash to a fixed result. Stored token files hold these hashes, so a change of
    // function would make the server forget every paired client.
    EXPECT_EQ(kesta::collect::token_hash("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    kesta::collect::Ctx ctx;
    EXPECT_FALSE(kesta::collect::is_valid_token(ctx, "abc")) << "an empty list lets nobody in";
    // The first entry is not a hash of full length, so the comparison has to cope with unequal
    // lengths and go on. "one" and "two" sit behind it, so a check that stopped at the first
    // mismatch would refuse both.
    ctx.tokens.entries = {{"short", "a", 1},
                          {kesta::collect::token_hash("one"), "b", 2},
                          {kesta::collect::token_hash("two"), "c", 3}};
    EXPECT_TRUE(kesta::collect::is_valid_token(ctx, "two"));
    EXPECT_TRUE(kesta::collect::is_valid_token(ctx, "one"));
    EXPECT_FALSE(kesta::collect::is_valid_token(ctx, "three"));
}

// ---------------------------------------------------------------------------------------------
// Lifecycle and the handler limit

TEST(CollectServer, DroppingTheHandleEndsTheServer) {
    {
        ServerRig idle;
        // Read before the reset, since port() gives 0 afterwards.
        const auto port = idle.port();
        idle.handle.reset();
        EXPECT_FALSE(connect_to(port)) << "nobody listens once the handle is gone";
    }
    ServerRig busy;
    const auto port = busy.port();
    EXPECT_EQ(busy.send(get("/api/v1/ping", port)).status(), 200);
    // A client that never sends its head is closed by the stop rather than waited for.
    auto held = connect_to(port);
    ASSERT_TRUE(held);
    // The blank line is missing, so the server is still waiting for the rest of the head when the
    // handle is dropped.
    send_bytes(held.get(), "GET /api/v1/ping HTTP/1.1\r\n");
    const auto before = std::chrono::steady_clock::now();
    busy.handle.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    // No bytes, not even a 408: the stop closes a half-read request without an answer.
    EXPECT_EQ(read_all(held.get()).raw, "");
    EXPECT_FALSE(connect_to(port));
}

TEST(CollectServer, The33rdConnectionIsBusyUntilOneEnds) {
    ServerRig s;
    // Thirty-two requests whose route holds them: every place is taken by a request the server has
    // read whole, so none of them may be given up for the next.
    std::vector<kesta::UniqueFd> held;
    for (int i = 0; i < 32; ++i) {
        held.push_back(connect_to(s.port()));
        ASSERT_TRUE(send_bytes(held.back().get(), s.get_with_token("/test/hold")));
    }
    // A request that was sent is not yet one that was read. Without this wait the next client
    // could come while a place still counts as silent, and the result would depend on timing.
    ASSERT_TRUE(s.hold->wait_for(32)) << "every held request reached its route";

    const auto busy = s.send(get("/api/v1/ping", s.port(), fmt::format("Origin: {}\r\n", kExtension)));
    EXPECT_EQ(busy.status_line(), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(busy.body(), R"({"error":"busy, try again"})");
    // The request carried an allowed Origin, yet the busy answer has no cross-origin headers.
    EXPECT_THAT(busy.head(), Not(HasSubstr("Access-Control")));
    EXPECT_EQ(busy.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_FALSE(busy.reset);

    s.hold->release(1);
    int status = 0;
    // A released route still has to write its answer and drain before its place is free, so the
    // ping is repeated with 10 ms pauses until it gets through.
    for (int i = 0; i < 3000 && status != 200; ++i) {
        status = s.send(get("/api/v1/ping", s.port())).status();
        if (status != 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(status, 200);
    // Together with the one before this makes 32, one for each held request; all of them must
    // still get their 200.
    s.hold->release(31);
    for (auto& fd : held)
        EXPECT_EQ(read_all(fd.get()).status(), 200);
}

// Tells by a receive that does not wait: nothing to read means open, and 0 means the server
// closed. A waiting byte is taken from the stream and gives false, so use it only on connections
// that expect no answer yet.
bool still_open(int fd) {
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// A local process holds every place with silent connections, from one loopback address or spread
// over two. Past the bound a newer connection takes the place of the oldest of them that has been
// silent for the hold (none here), which is closed unanswered, so a real request from 127.0.0.1 is
// served at once. The time it took is printed, not bounded: on a loaded machine it is what the
// scheduler makes it.
TEST(CollectServer, SilentConnectionsCannotKeepARealRequestOut) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> sources; // another loopback source is another peer
    };
    const Case cases[] = {
        {"one address", {INADDR_LOOPBACK}},
        {"16 from each of two addresses", {INADDR_LOOPBACK + 1, INADDR_LOOPBACK + 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kesta::collect::ServerLimits limits;
        // With a hold of zero every silent connection is old enough to be given up at once.
        limits.silent_hold = std::chrono::milliseconds(0);
        ServerRig s(limits);
        std::vector<kesta::UniqueFd> held;
        for (std::size_t i = 0; i < 32; ++i) {
            // Splits the 32 connections into equal runs. With two sources i = 15 gives 30 / 32 = 0
            // and i = 16 gives 32 / 32 = 1, so the first 16 come from one address and the rest
            // from the other.
            held.push_back(connect_from(c.sources[i * c.sources.size() / 32], s.port()));
            ASSERT_TRUE(held.back());
        }
        // The real request connects last, so the server takes it after every held one.
        const auto before = std::chrono::steady_clock::now();
        auto real = connect_to(s.port());
        ASSERT_TRUE(real);
        ASSERT_TRUE(send_bytes(real.get(), get("/api/v1/ping", s.port())));
        const auto answer = read_all(real.get());
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
        EXPECT_EQ(answer.status(), 200) << answer.raw;
        EXPECT_EQ(answer.body(), R"({"app":"zelvik-kesta"})");
        std::printf("[ figure   ] silent, %s: the real request was answered in %lld ms\n", c.name,
                    static_cast<long long>(took.count()));

        // The first to connect is the oldest, so it is the one that had to make room.
        EXPECT_EQ(read_all(held.front().get()).raw, "") << "given up without an answer";
        // The newest still wait for their clients, and one is served when its head comes.
        EXPECT_TRUE(still_open(held.back().get()));
        // Shows that a silent connection is only waiting: it keeps its place and is served like
        // any other when its request comes.
        ASSERT_TRUE(send_bytes(held.back().get(), get("/api/v1/ping", s.port())));
        EXPECT_EQ(read_all(held.back().get()).status(), 200);
    }
}

// Silent connections younger than the hold keep their places: the newcomer is answered the clean
// 503 and nobody is closed unanswered.
TEST(CollectServer, PastTheBoundANewcomerIsBusyWhileEveryConnectionIsYoung) {
    kesta::collect::ServerLimits limits;
    // Far longer than the test runs, so none of the 32 can become old enough to be replaced.
    limits.silent_hold = std::chrono::seconds(60);
    ServerRig s(limits);
    std::vector<kesta::UniqueFd> held;
    for (std::size_t i = 0; i < 32; ++i)
        held.push_back(connect_from(INADDR_LOOPBACK + 2 + i % 8, s.port()));
    const auto busy = s.send(get("/api/v1/ping", s.port()));
    EXPECT_EQ(busy.status(), 503) << busy.raw;
    for (auto& fd : held)
        EXPECT_TRUE(still_open(fd.get()));
    // The refusal of the newcomer must not have cost an earlier client its turn, so the oldest one
    // now sends its request and is served.
    ASSERT_TRUE(send_bytes(held.front().get(), get("/api/v1/ping", s.port())));
    EXPECT_EQ(read_all(held.front().get()).status(), 200);
}

// A connection whose request has begun is the companion's, however slowly the rest comes: past
// the bound a newcomer takes the place of a silent one, never of it, and it is answered once its
// request is whole.
TEST(CollectServer, AConnectionWhoseRequestHasBegunIsNeverGivenUp) {
    struct Case {
        const char* name;
        std::string first; // sent before the crowd comes
        std::string rest;  // sent after it
    };
    kesta::collect::ServerLimits limits;
    // Half of a pairing body has to survive while 31 connections and a newcomer come and go. The
    // usual few seconds for such a body could run out on a slow machine and give a 408 for the
    // wrong reason.
    limits.pair_body = std::chrono::seconds(120);
    limits.silent_hold = std::chrono::milliseconds(0);
    ServerRig s(limits);
    const std::string ping = get("/api/v1/ping", s.port());
    // The declared 23 bytes are the sum of the two halves in the table: {"clientName" has 13
    // characters and :"Chrome"} has 10. A change to either must be carried over here.
    const std::string pair =
        fmt::format("POST /api/v1/pair HTTP/1.1\r\n{}Origin: {}\r\nContent-Type: application/json\r\n"
                    "Content-Length: 23\r\n\r\n",
                    s.host(), kExtension);
    // The cuts fall at three stages of a request: 20 bytes end within the request line, the second
    // lacks only the CR LF of the blank line, and the third has a whole head and part of its body.
    const Case cases[] = {
        {"a head half sent", ping.substr(0, 20), ping.substr(20)},
        {"a head whole but its last line", ping.substr(0, ping.size() - 2), "\r\n"},
        {"a pairing body half sent", pair + R"({"clientName")", R"(:"Chrome"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto begun = connect_to(s.port());
        // Sent before the others connect, which makes this the oldest connection and so the first
        // candidate if only age counted.
        ASSERT_TRUE(send_bytes(begun.get(), c.first));
        // The oldest connection, then silent ones from other loopback addresses up to the bound.
        std::vector<kesta::UniqueFd> silent;
        // These 31 and the begun request fill the 32 places, so the newcomer is the first one past
        // the bound.
        for (std::size_t i = 0; i < 31; ++i) {
            silent.push_back(connect_from(INADDR_LOOPBACK + 2 + i % 8, s.port()));
            ASSERT_TRUE(silent.back());
        }
        const auto newcomer = s.send(get("/api/v1/ping", s.port()));
        // A 200 and not a 503 means that a place was made, and the answer read from begun below
        // shows that it was not taken from there.
        EXPECT_EQ(newcomer.status(), 200) << newcomer.raw;
        ASSERT_TRUE(send_bytes(begun.get(), c.rest));
        const auto answer = read_all(begun.get());
        // The rows lead to different routes, so the exact code is left open; 0 would mean no
        // answer came.
        EXPECT_NE(answer.status(), 0) << "closed without an answer";
        // Closing the client ends lets their handlers finish. The next case needs all 32 places,
        // so the loop waits up to about 5 seconds for the count to reach zero.
        silent.clear();
        // Every place comes free again before the next case.
        for (int i = 0; i < 500 && s.handle->ctx()->active.load() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A local process keeps 64 silent sockets coming from 127.0.0.2-.9 beside a companion that asks
// every 200 ms; then 48 companions ask as fast as they are answered. Every real request gets an
// answer (200, or the clean 503 past the bound), none a closed socket. Two seconds of each here;
// the benchmark runs the same crowd for 20 s.
TEST(CollectServer, ACrowdOfReconnectingSocketsNeverClosesARealRequestUnanswered) {
    struct Case {
        const char* name;
        collect_crowd::Crowd crowd;
    };
    const Case cases[] = {
        {"64 silent and one companion",
         {64, 1, std::chrono::milliseconds(200), std::chrono::seconds(2), std::chrono::milliseconds(20)}},
        {"48 honest companions",
         {0, 48, std::chrono::milliseconds(0), std::chrono::seconds(2), std::chrono::milliseconds(1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs with the default limits, where the tests above set the hold by hand.
        ServerRig s;
        collect_crowd::Tally tally;
        collect_crowd::run(s.port(), s.get_with_token("/api/v1/status"), c.crowd, tally);
        std::printf("[ figure   ] %s: %d requests, %d answered 200, %d answered 503, %d closed unanswered\n",
                    c.name, tally.requests(), tally.ok.load(), tally.busy.load(), tally.closed.load());
        // Without this a crowd that never got a request out would pass, since its count of closed
        // ones is zero too.
        EXPECT_GT(tally.requests(), 0);
        EXPECT_EQ(tally.closed.load(), 0);
        // Counts results that are none of the three printed above, so an unexpected status fails
        // the test as well.
        EXPECT_EQ(tally.other.load(), 0);
    }
}

// A pairing body is a few bytes: one that does not arrive at once is dropped after a few seconds,
// not after the two minutes a large body may take.
TEST(CollectServer, APairingBodyHasAShortDeadline) {
    ServerRig s;
    auto fd = connect_to(s.port());
    // Declares 1,000 bytes and sends one; the doubled brace is a single one after fmt. The
    // connection stays open, so the server sees a slow body and not one that ended.
    send_bytes(fd.get(),
               fmt::format("POST /api/v1/pair HTTP/1.1\r\n{}Origin: {}\r\nContent-Length: 1000\r\n\r\n{{",
                           s.host(), kExtension));
    // The client's own receive gives up after 15 seconds. If the server kept waiting longer, raw
    // would be empty and the status 0, so this also bounds the deadline.
    const auto r = read_all(fd.get());
    EXPECT_EQ(r.status(), 408) << r.raw;
    EXPECT_EQ(r.body(), R"({"error":"request body timeout"})");
}

// After its answer a connection is drained for 50 ms, not until the client closes.
TEST(CollectServer, AClientThatKeepsItsSocketOpenFreesItsHandlerAtOnce) {
    ServerRig s;
    std::vector<kesta::UniqueFd> kept;
    // Fills every place, so the last ping of the test can be answered only if the server has let
    // go of connections that this side still holds open.
    for (int i = 0; i < 32; ++i) {
        kept.push_back(connect_to(s.port()));
        ASSERT_TRUE(send_bytes(kept.back().get(), get("/api/v1/ping", s.port())));
    }
    for (auto& fd : kept)
        EXPECT_EQ(read_all(fd.get()).status(), 200) << "the server ends its side after the answer";
    // The sockets stay open on this side; well under a second later every handler is free again.
    for (int i = 0; i < 100 && s.handle->ctx()->active.load() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above allows 100 steps of 10 ms, about one second in all, before the count is
    // judged.
    EXPECT_EQ(s.handle->ctx()->active.load(), 0u);
    EXPECT_EQ(s.send(get("/api/v1/ping", s.port())).status(), 200);
}

TEST(CollectServer, AConnectionThatThrowsGivesItsCountBack) {
    ServerRig s;
    // Forty is more than the 32 places. If a throwing route kept its count, the 33rd request would
    // get a 503 and its raw would not be empty.
    for (int i = 0; i < 40; ++i) {
        const auto r =
            s.send(get("/test/throw", s.port(), fmt::format("Authorization: Bearer {}\r\n", kToken)));
        EXPECT_EQ(r.raw, "");
    }
    // The client can see the close a little before the handler has given its count back, so the
    // count is polled for up to about 2 seconds and not read once.
    for (int i = 0; i < 200 && s.handle->ctx()->active.load() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(s.handle->ctx()->active.load(), 0u);
    EXPECT_EQ(s.send(get("/api/v1/ping", s.port())).status(), 200);
}

// ---------------------------------------------------------------------------------------------
// Reading the head

TEST(CollectServer, HeadSizeRule) {
    ServerRig s;
    // More than 16,384 bytes without a blank line: 431, and the answer survives the unread rest.
    auto fd = connect_to(s.port());
    ASSERT_TRUE(fd);
    // One header line of 17,000 letters with no CR LF after it, so the size limit is passed while
    // no blank line is in sight.
    send_bytes(fd.get(), "GET /api/v1/ping HTTP/1.1\r\nX-Fill: " + std::string(17'000, 'a'));
    const auto big = read_all(fd.get());
    EXPECT_EQ(big.status_line(), "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_EQ(big.body(), R"({"error":"request headers too large"})");

    // A head whose blank line came within the bytes already buffered is parsed, however long.
    const auto req = get("/api/v1/ping", s.port(), "X-Fill: " + std::string(16'380, 'a') + "\r\n");
    // With a five-digit port the request has 27 bytes of request line, 23 of Host, 16,390 of
    // X-Fill and 2 for the blank line, 16,442 in all: 58 past the limit. The two bounds keep it
    // just above, should the texts change.
    ASSERT_GT(req.size(), 16'384u);
    ASSERT_LT(req.size(), 16'384u + 2'048u);
    fd = connect_to(s.port());
    // The whole request in one send, so the server's pieces reach past 16,384 with the blank line.
    send_bytes(fd.get(), req);
    EXPECT_EQ(read_all(fd.get()).status(), 200);
}

TEST(CollectServer, HeadFaults) {
    ServerRig s;
    const auto host = s.host();
    struct Case {
        std::string bytes;
        int status;
        std::string error;
    };
    // Each row breaks one thing. An empty first line counts as a bad request line, a header
    // without a colon as a bad header, and the last row holds bytes that cannot occur in UTF-8,
    // which gives the general text instead.
    const Case cases[] = {
        {"GET  /api/v1/ping HTTP/1.1\r\n" + host + "\r\n", 400, "bad request line"},
        {"GET /api/v1/ping HTTP/2\r\n" + host + "\r\n", 400, "bad request line"},
        {"GET api/v1/ping HTTP/1.1\r\n" + host + "\r\n", 400, "bad request line"},
        {"GET /api/v1/ping\r\n" + host + "\r\n", 400, "bad request line"},
        {"\r\n\r\n", 400, "bad request line"},
        {"GET /api/v1/ping HTTP/1.1\r\n" + host + "no colon here\r\n\r\n", 400, "bad header"},
        {"GET /api/v1/ping HTTP/1.1\r\n" + host + "X-Bad: \xff\xfe\r\n\r\n", 400, "bad request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto r = s.send(c.bytes);
        EXPECT_EQ(r.status(), c.status);
        EXPECT_EQ(r.body(), fmt::format(R"({{"error":"{}"}})", c.error));
        // Faults in the head are answered without cross-origin headers.
        EXPECT_THAT(r.head(), Not(HasSubstr("Access-Control")));
    }
    // The query is not part of the path; extra request-line pieces are ignored.
    EXPECT_EQ(s.send("GET /api/v1/ping?x=1 HTTP/1.1 extra\r\n" + host + "\r\n").body(),
              R"({"app":"zelvik-kesta"})");
    // Names are matched lower-cased and values trimmed.
    EXPECT_EQ(s.send("GET /api/v1/ping HTTP/1.1\r\n  HOST  :   LOCALHOST  \r\n\r\n").status(), 200);
}

TEST(CollectServer, HeadTimeoutAndEarlyClose) {
    kesta::collect::ServerLimits limits;
    // Cut to 300 ms so that the 408 comes long before the client's own 15 second limit, which
    // would leave raw empty.
    limits.head = std::chrono::milliseconds(300);
    limits.receive_cap = std::chrono::milliseconds(100);
    ServerRig s(limits);
    auto slow = connect_to(s.port());
    send_bytes(slow.get(), "GET /api/v1/ping HTTP/1.1\r\n");
    const auto r = read_all(slow.get());
    EXPECT_EQ(r.status_line(), "HTTP/1.1 408 Request Timeout");
    EXPECT_EQ(r.body(), R"({"error":"request timeout"})");

    // A client that gives up before its head ends gets no answer.
    auto gone = connect_to(s.port());
    send_bytes(gone.get(), "GET /api/v1/ping HTTP/1.1\r\n");
    ::shutdown(gone.get(), SHUT_WR);
    // Only the sending side was shut down, so an answer could still be read here. The empty result
    // shows that none was sent, unlike the timeout above.
    EXPECT_EQ(read_all(gone.get()).raw, "");
}

TEST(CollectServer, HeadDeadlineFollowsTheInjectedClock) {
    // The clock jumps past the head time after its first reading: the answer needs no real wait.
    auto readings = std::make_shared<std::atomic<int>>(0);
    const auto base = kesta::collect::Clock::now();
    kesta::collect::SteadyClock clock = [readings, base] {
        // fetch_add returns the value before the addition, so only the first reading gives base
        // and all later ones give base plus 11 seconds. The counter is shared so that copies of
        // the clock go on counting together.
        return readings->fetch_add(1) == 0 ? base : base + std::chrono::seconds(11);
    };
    ServerRig s;
    // A second server, since the rig starts its own without a clock of the test's choosing.
    auto h = kesta::collect::start(s.config(), s.sink, StartOptions{{}, clock, {}, {}});
    ASSERT_TRUE(h);
    const auto before = std::chrono::steady_clock::now();
    auto fd = connect_to(h->port());
    // Nothing was sent at all; the 408 comes from the clock's jump alone.
    const auto r = read_all(fd.get());
    EXPECT_EQ(r.status(), 408);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
}

// ---------------------------------------------------------------------------------------------
// The checks

TEST(CollectServer, HostCheck) {
    const std::uint16_t port = 41620;
    // A name without a port passes, and case and outer blanks do not matter. "041620" and "+41620"
    // would equal the port for a lenient number parser, yet they are refused, as are an empty
    // port, a trailing dot on the name and the IPv6 loopback.
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1:41620", true},
        {"localhost:41620", true},
        {"LOCALHOST", true},
        {" 127.0.0.1 ", true},
        {"127.0.0.1:41621", false},
        {"[::1]:41620", false},
        {"[::1]", false},
        {"localhost.", false},
        {"localhost.:41620", false},
        {"127.0.0.1:041620", false},
        {"127.0.0.1:+41620", false},
        {"127.0.0.1:", false},
        {"example.com:41620", false},
        {"", false},
    };
    for (const auto& [host, ok] : cases)
        EXPECT_EQ(kesta::collect::host_allowed(port, {{"host", host}}), ok) << host;
    EXPECT_FALSE(kesta::collect::host_allowed(port, {})) << "no Host header";
    EXPECT_TRUE(kesta::collect::host_allowed(port, {{"host", "localhost"}, {"host", "evil"}}))
        << "the first one counts";

    ServerRig s;
    // The name is right and only the port is one off, which is enough for a 403 from the live
    // server.
    const auto r =
        s.send(fmt::format("GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", s.port() + 1));
    EXPECT_EQ(r.status(), 403);
    EXPECT_EQ(r.body(), R"({"error":"forbidden host"})");
}

TEST(CollectServer, OriginPingAndPreflight) {
    ServerRig s;
    const auto allowed = fmt::format("Origin: {}\r\n", kExtension);
    const auto foreign = std::string("Origin: https://example.com\r\n");

    const auto ping = s.send(get("/api/v1/ping", s.port()));
    // Ping needs neither a token nor an Origin. If an Origin is sent it still has to be allowed,
    // and only then is it returned in the answer.
    EXPECT_EQ(ping.status_line(), "HTTP/1.1 200 OK");
    EXPECT_EQ(ping.body(), R"({"app":"zelvik-kesta"})");
    EXPECT_THAT(ping.head(), Not(HasSubstr("Access-Control")));
    const auto foreign_ping = s.send(get("/api/v1/ping", s.port(), foreign));
    EXPECT_EQ(foreign_ping.status(), 403);
    EXPECT_EQ(foreign_ping.body(), R"({"error":"origin not allowed"})");
    EXPECT_EQ(s.send(get("/api/v1/ping", s.port(), allowed)).header("Access-Control-Allow-Origin"),
              kExtension);

    // The path belongs to no route and no token is sent. Browsers leave the Authorization header
    // out of a preflight, so the answer must come before both checks.
    const auto preflight =
        s.send(fmt::format("OPTIONS /api/v1/anything HTTP/1.1\r\n{}{}\r\n", s.host(), allowed));
    EXPECT_EQ(preflight.status_line(), "HTTP/1.1 204 No Content");
    EXPECT_EQ(preflight.body(), "");
    // ElementsAre fixes the whole list and its order, so an added, lost or moved header fails
    // here.
    EXPECT_THAT(
        preflight.header_lines(),
        testing::ElementsAre("Content-Type: application/json; charset=utf-8", "Cache-Control: no-store",
                             "X-Content-Type-Options: nosniff", "Vary: Origin",
                             fmt::format("Access-Control-Allow-Origin: {}", kExtension),
                             "Access-Control-Allow-Methods: GET, POST, OPTIONS",
                             "Access-Control-Allow-Headers: Authorization, Content-Type",
                             "Access-Control-Max-Age: 600", "Content-Length: 0", "Connection: close"));
    // Unlike a ping, an OPTIONS request without an Origin is refused just as a foreign one is.
    EXPECT_EQ(s.send(fmt::format("OPTIONS /x HTTP/1.1\r\n{}\r\n", s.host())).status(), 403);
    EXPECT_EQ(s.send(fmt::format("OPTIONS /x HTTP/1.1\r\n{}{}\r\n", s.host(), foreign)).status(), 403);

    // A foreign Origin is refused before the token is looked at; the match is byte for byte.
    const auto bearer = fmt::format("Authorization: Bearer {}\r\n", kToken);
    // The token is valid and the route does not exist, so this would be a 404 if the origin were
    // not looked at first.
    EXPECT_EQ(s.send(get("/test/none", s.port(), foreign + bearer)).body(),
              R"({"error":"origin not allowed"})");
    EXPECT_EQ(
        s.send(get("/test/none", s.port(), "Origin: CHROME-extension://abcdefghijklmnopabcdefghijklmnop\r\n"))
            .status(),
        403);
    // The pairing routes need an allowed Origin, and no token.
    EXPECT_EQ(s.send(fmt::format("POST /api/v1/pair HTTP/1.1\r\n{}\r\n", s.host())).body(),
              R"({"error":"origin not allowed"})");
    // An empty body gets as far as the JSON parser, which shows that the allowed Origin was enough
    // to pass without a token.
    EXPECT_THAT(s.send(fmt::format("POST /api/v1/pair HTTP/1.1\r\n{}{}\r\n", s.host(), allowed)).body(),
                HasSubstr("bad JSON: "));
}

TEST(CollectServer, BearerRule) {
    ServerRig s;
    struct Case {
        std::string authorization;
        int status;
    };
    // The path has no route, so 404 stands for an accepted token and 401 for a refused one.
    // "Bearer" and "bearer" pass with any spare blanks trimmed, but "BEARER" does not, so the
    // scheme is not matched in every mix of cases.
    const Case cases[] = {
        {fmt::format("Bearer {}", kToken), 404},
        {fmt::format("bearer   {}  ", kToken), 404},
        {fmt::format("BEARER {}", kToken), 401},
        {fmt::format("Bearer{}", kToken), 401},
        {"Bearer ", 401},
        {"Bearer      ", 401},
        {"Bearer wrong-token", 401},
        {fmt::format("Basic {}", kToken), 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.authorization);
        const auto r = s.send(get("/api/v1/unknown", s.port(), "Authorization: " + c.authorization + "\r\n"));
        EXPECT_EQ(r.status(), c.status);
        EXPECT_EQ(r.body(), c.status == 404 ? R"({"error":"not found"})"
                                            : R"({"error":"not paired or invalid token"})");
    }
    EXPECT_EQ(s.send(get("/api/v1/unknown", s.port())).status(), 401) << "no header";
}

// ---------------------------------------------------------------------------------------------
// Bodies

TEST(CollectServer, WholeBodyRules) {
    ServerRig s;
    struct Case {
        std::string extra;
        std::string body;
        int status;
        std::string answer;
    };
    // A leading plus is accepted and a missing length means an empty body. 18446744073709551616 is
    // 2 to the power of 64, one more than a 64-bit count can hold, and must be refused rather than
    // wrap to 0.
    const Case cases[] = {
        {"Content-Length: +5\r\n", "hello", 200, R"({"bytes":5,"head":"hello"})"},
        {"", "", 200, R"({"bytes":0,"head":""})"},
        // Pipelined bytes after the declared length are not part of the body.
        {"Content-Length: 3\r\n", "abcdef", 200, R"({"bytes":3,"head":"abc"})"},
        {"Content-Length: 5x\r\n", "hello", 400, R"({"error":"bad Content-Length"})"},
        {"Content-Length: -5\r\n", "hello", 400, R"({"error":"bad Content-Length"})"},
        {"Content-Length: 18446744073709551616\r\n", "", 400, R"({"error":"bad Content-Length"})"},
        {"Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n", 411,
         R"({"error":"chunked bodies are not supported"})"},
        {"Content-Length: 10\r\n", "short", 400, R"({"error":"body ended early"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        auto fd = connect_to(s.port());
        // The sending side is shut down after this, so the row that declares 10 bytes and sends 5
        // ends at once with "body ended early" and does not run into the timeout.
        send_bytes(fd.get(), s.post("/test/body", c.extra) + c.body);
        ::shutdown(fd.get(), SHUT_WR);
        const auto r = read_all(fd.get());
        EXPECT_EQ(r.status(), c.status);
        EXPECT_EQ(r.body(), c.answer);
    }
}

TEST(CollectServer, OversizedBodyIsRefusedBeforeItsFirstByteAndTheAnswerArrivesWhole) {
    ServerRig s;
    // Nothing of the body is sent: the refusal cannot have waited for it.
    auto fd = connect_to(s.port());
    // 67,108,865 is 64 MiB plus one byte.
    send_bytes(fd.get(), s.post("/test/body", "Content-Length: 67108865\r\n"));
    auto r = read_all(fd.get());
    EXPECT_EQ(r.status_line(), "HTTP/1.1 413 Payload Too Large");
    EXPECT_EQ(r.body(), R"({"error":"request body too large"})");

    // A client that sends its whole 1 MiB body before it reads, as simple clients do: a close with
    // unread bytes would reset the connection under it and lose the answer. The server drains
    // what arrives in the 50 ms after its answer, which a client on this machine fills at once.
    fd = connect_to(s.port());
    const std::string body(1024 * 1024, 'x');
    // Here the result of the send matters: a reset while the body is still on its way would make
    // it fail.
    const bool sent = send_bytes(fd.get(), s.post("/test/body", "Content-Length: 67108865\r\n") + body);
    EXPECT_TRUE(sent) << "the server reset the connection while the body was still coming";
    r = read_all(fd.get());
    EXPECT_FALSE(r.reset);
    EXPECT_EQ(r.status(), 413);
    EXPECT_EQ(r.body(), R"({"error":"request body too large"})");
    // The declared length equals what was received, so the answer was not cut off.
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body().size()));
}

TEST(CollectServer, ExpectContinueGetsTheInterimLineBeforeTheBody) {
    ServerRig s;
    auto fd = connect_to(s.port());
    // The mixed case of "100-Continue" is meant: the value has to be recognised without regard to
    // case.
    send_bytes(fd.get(), s.post("/test/body", "Content-Length: 4\r\nExpect: 100-Continue\r\n"));
    // The interim answer is 21 characters and two CR LF pairs, 25 bytes. Reading exactly that many
    // leaves the final answer untouched for read_all, and the body goes out only after it, so the
    // server cannot have waited for the body.
    std::string interim(25, '\0');
    ASSERT_EQ(::recv(fd.get(), interim.data(), interim.size(), MSG_WAITALL), 25);
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    send_bytes(fd.get(), "body");
    EXPECT_EQ(read_all(fd.get()).body(), R"({"bytes":4,"head":"body"})");
}

TEST(CollectServer, BodyTimeout) {
    kesta::collect::ServerLimits limits;
    // A short body time, while the head comes whole and at once, so only the body can run out of
    // time.
    limits.body = std::chrono::milliseconds(300);
    limits.receive_cap = std::chrono::milliseconds(100);
    ServerRig s(limits);
    auto fd = connect_to(s.port());
    // Three of ten bytes, and the connection is not shut down. A client that ended here would get
    // "body ended early" with a 400 instead.
    send_bytes(fd.get(), s.post("/test/body", "Content-Length: 10\r\n") + "abc");
    const auto r = read_all(fd.get());
    EXPECT_EQ(r.status(), 408);
    EXPECT_EQ(r.body(), R"({"error":"request body timeout"})");
}

TEST(CollectServer, StreamedBodyRules) {
    ServerRig s;
    struct Case {
        std::string extra;
        std::string body;
        int status;
        std::string answer;
    };
    const std::string big(5000, 'z');
    // A stream needs a length up front: absent, empty and unreadable ones all give 411, where the
    // route that reads the body whole takes an absent one as empty and answers 400 to a bad one.
    // 1,000,001 is one more than the route allows and is refused with no body sent.
    const Case cases[] = {
        {"Content-Length: 5000\r\n", big, 200, R"({"bytes":5000})"},
        {"Content-Length: 3\r\n", "abcdef", 200, R"({"bytes":3})"},
        {"", "", 411, R"({"error":"Content-Length required"})"},
        {"Content-Length: \r\n", "", 411, R"({"error":"Content-Length required"})"},
        {"Content-Length: x\r\n", "", 411, R"({"error":"Content-Length required"})"},
        {"Transfer-Encoding: chunked\r\n", "", 411, R"({"error":"chunked bodies are not supported"})"},
        {"Content-Length: 1000001\r\n", "", 413, R"({"error":"request body too large"})"},
        {"Content-Length: 10\r\n", "abc", 400, R"({"error":"body ended early"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        auto fd = connect_to(s.port());
        send_bytes(fd.get(), s.post("/test/stream", c.extra) + c.body);
        ::shutdown(fd.get(), SHUT_WR);
        const auto r = read_all(fd.get());
        EXPECT_EQ(r.status(), c.status);
        EXPECT_EQ(r.body(), c.answer);
    }
}

// ---------------------------------------------------------------------------------------------
// Writing answers

TEST(CollectServer, WriteResponseLeavesOutValuesWithLineBreaks) {
    int pair[2];
    // A connected pair stands in for a client connection, so write_response is tested without a
    // server around it.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    kesta::UniqueFd server(pair[0]), client(pair[1]);
    // The writer lingers until this side closes, so it runs beside the reader.
    std::thread writer([&server] {
        // A line break inside a value would start a header line of its own at the client. X-Split
        // tries that with CR LF and X-Lf with a lone LF.
        kesta::collect::write_response(
            server.get(), 500, "{}",
            {{"X-Kept", "yes"}, {"X-Split", "a\r\nSet-Cookie: x=1"}, {"X-Lf", "a\nb"}},
            kesta::collect::Timing{});
    });
    // Returns only at the end of the stream, so the writer has to shut its sending side before it
    // lingers.
    const auto r = read_all(client.get());
    // Comes before the join, since the writer waits for this side to close.
    client.reset();
    writer.join();
    EXPECT_EQ(r.status_line(), "HTTP/1.1 500 Error");
    // Both bad headers are gone entirely, not shortened, and the good one next to them stays.
    // Content-Length is 2 for the two braces.
    EXPECT_THAT(r.header_lines(),
                testing::ElementsAre("X-Kept: yes", "Content-Length: 2", "Connection: close"));
    EXPECT_EQ(r.body(), "{}");
    EXPECT_EQ(kesta::collect::reason_text(431), "Request Header Fields Too Large");
    // A code without a text of its own falls back to "Error", as the 500 above does.
    EXPECT_EQ(kesta::collect::reason_text(418), "Error");
}

// ---------------------------------------------------------------------------------------------
// Embed pages

TEST(CollectServer, EmbedPlayerAddresses) {
    // The rows sit on the limits. A video id of 6 characters passes for youtube while 5 and 21 do
    // not; vimeo takes 3 and 12 digits but not 2 or 13. A start time may have 7 digits but not 8,
    // and a start of 0 is valid and simply adds no parameter.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"youtube/abcdef", "https://www.youtube-nocookie.com/embed/abcdef?autoplay=1&rel=0&playsinline=1"},
        {"youtube/abc-DEF_123/12",
         "https://www.youtube-nocookie.com/embed/abc-DEF_123?autoplay=1&rel=0&playsinline=1&start=12"},
        {"youtube/abcdef/0", "https://www.youtube-nocookie.com/embed/abcdef?autoplay=1&rel=0&playsinline=1"},
        {"youtube/abcdef/9999999",
         "https://www.youtube-nocookie.com/embed/abcdef?autoplay=1&rel=0&playsinline=1&start=9999999"},
        {"vimeo/123", "https://player.vimeo.com/video/123?dnt=1"},
        {"vimeo/123456789012", "https://player.vimeo.com/video/123456789012?dnt=1"},
        {"youtube/abcdef/12345678", std::nullopt},
        {"youtube/abcde", std::nullopt},
        {"youtube/abcdefghijklmnopqrstu", std::nullopt},
        {"youtube/abc.def", std::nullopt},
        {"youtube/abcdef/", std::nullopt},
        {"youtube/abcdef/1x", std::nullopt},
        {"youtube/abcdef/1/2", std::nullopt},
        {"vimeo/12", std::nullopt},
        {"vimeo/1234567890123", std::nullopt},
        {"vimeo/12a", std::nullopt},
        {"vimeo/123/4", std::nullopt},
        {"other/abcdef", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [rest, url] : cases)
        EXPECT_EQ(kesta::collect::embed_player_url(rest), url) << rest;
}

TEST(CollectServer, EmbedPageIsServedOnTheHostCheckAlone) {
    ServerRig s;
    // The Origin is foreign and there is no token; an API route would answer 403 to this.
    const auto r = s.send(get("/embed/youtube/abcdef/12", s.port(), "Origin: https://example.com\r\n"));
    EXPECT_EQ(r.status_line(), "HTTP/1.1 200 OK");
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    // The wildcard in fifth place is the Content-Security-Policy, whose long value is compared on
    // its own below.
    EXPECT_THAT(r.header_lines(),
                testing::ElementsAre("Content-Type: text/html; charset=utf-8", "Cache-Control: no-store",
                                     "X-Content-Type-Options: nosniff",
                                     "Referrer-Policy: strict-origin-when-cross-origin", testing::_,
                                     testing::StartsWith("Content-Length: "), "Connection: close"));
    // The frame-ancestors part lists the rig's two UI origins in their order, so a change to the
    // list in ServerRig must be made here too.
    EXPECT_EQ(r.header("Content-Security-Policy"),
              "default-src 'none'; style-src 'unsafe-inline'; script-src 'none'; frame-src "
              "https://www.youtube-nocookie.com https://player.vimeo.com; frame-ancestors zelvik://app "
              "http://localhost:1420; base-uri 'none'; form-action 'none'");
    EXPECT_THAT(r.body(), HasSubstr("<!doctype html>"));
    EXPECT_THAT(r.body(), HasSubstr("<title>Video</title>"));
    EXPECT_THAT(r.body(), HasSubstr("?autoplay=1&rel=0&playsinline=1&start=12\" allow=\"autoplay; "
                                    "encrypted-media; picture-in-picture; fullscreen\" allowfullscreen "
                                    "referrerpolicy=\"strict-origin-when-cross-origin\""));

    // An origin that joins after the start is framed from the next page on.
    s.ui->push_back("http://127.0.0.1:5173");
    // The policy is built for each page from the callback's current list; a copy taken at the
    // start would miss the third origin.
    EXPECT_THAT(*s.send(get("/embed/vimeo/123", s.port())).header("Content-Security-Policy"),
                HasSubstr("frame-ancestors zelvik://app http://localhost:1420 http://127.0.0.1:5173;"));

    // A start time that is too long, an id that is too short, an empty rest and a provider without
    // an id all get the plain 404.
    for (const auto* path :
         {"/embed/youtube/abcdef/12345678", "/embed/vimeo/12", "/embed/", "/embed/youtube"}) {
        const auto miss = s.send(get(path, s.port()));
        EXPECT_EQ(miss.status(), 404) << path;
        EXPECT_EQ(miss.body(), R"({"error":"not found"})") << path;
    }
    const auto wrong_host = s.send("GET /embed/vimeo/123 HTTP/1.1\r\nHost: evil.example\r\n\r\n");
    // On an embed path a wrong host gets the same 404 as an unknown page, where the API answers
    // 403 "forbidden host".
    EXPECT_EQ(wrong_host.status(), 404);
    EXPECT_THAT(wrong_host.head(), Not(HasSubstr("Access-Control")));
}

TEST(CollectServer, EmbedPolicyWithoutOriginsForbidsFraming) {
    EXPECT_THAT(kesta::collect::embed_policy({}), HasSubstr("frame-ancestors 'none';"));
    // The second entry holds a semicolon, which ends a directive, so putting it into the policy
    // would add a script-src of its own. It is dropped whole, and the good origin before it stays.
    const std::vector<std::string> odd{"http://a.test", "http://b.test; script-src *"};
    EXPECT_THAT(kesta::collect::embed_policy(odd), HasSubstr("frame-ancestors http://a.test;"));
}

} // namespace
