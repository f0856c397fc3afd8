// The HTTP agent over libcurl, the sorting of results and the back-off, without the Dorsk loop.
#include "fakes/dorsk/certs.hpp"
#include "fakes/dorsk/fake_service.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/cloud/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

namespace kesta::cloud::http_test {
namespace {

using namespace std::chrono_literals;
using namespace kesta::cloud::http;
using fakes::Answer;

// Only a whole number of seconds is accepted, with optional outer blanks and one plus sign. The
// largest 64-bit value still fits, and one more gives no value instead of wrapping round. The date
// form of the header is not read and also gives no value.
TEST(HttpAgent, RetryAfterSeconds) {
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases{
        {"120", 120},
        {" 5\t", 5},
        {"+7", 7},
        {"0", 0},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"-7", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"++7", std::nullopt},
        {"7s", std::nullopt},
        {"1.5", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
    };
    for (const auto& [value, seconds] : cases)
        EXPECT_EQ(retry_after_seconds(value), seconds) << value;
}

// The wait is the base doubled per attempt, capped at the longest wait, plus random jitter of up
// to half the base. With 1 s and 32 s the cap is reached at attempt 5. Jitter is added after the
// cap, so the longest wait without Retry-After is 32.5 s.
TEST(HttpAgent, RetryDelayDoublesWithJitterAndHonoursRetryAfter) {
    // Stands in for the random source with two chosen bytes, which makes the jitter exact: all
    // zeros give none and all ones give the full 500 ms.
    auto fixed = [](unsigned char hi, unsigned char lo) {
        return RandomBytes([=](std::span<unsigned char> out) {
            out[0] = hi;
            out[1] = lo;
            return true;
        });
    };
    const RandomBytes none = fixed(0, 0);
    const RandomBytes most = fixed(0xff, 0xff);
    // A random source that fails only removes the jitter; the wait itself is still returned.
    const RandomBytes broken = [](std::span<unsigned char>) { return false; };
    const std::vector<Duration> schedule{1s, 2s, 4s, 8s, 16s, 32s, 32s, 32s};
    for (std::uint32_t attempt = 0; attempt < schedule.size(); ++attempt) {
        EXPECT_EQ(retry_delay(1s, 32s, attempt, std::nullopt, none), schedule[attempt]);
        EXPECT_EQ(retry_delay(1s, 32s, attempt, std::nullopt, most), schedule[attempt] + 500ms);
        EXPECT_EQ(retry_delay(1s, 32s, attempt, std::nullopt, broken), schedule[attempt]);
    }
    // The first byte is the high one: 0x8000 is 32768, and 500 ms × 32768 / 65535 is 250,003,814
    // ns after rounding down. Read the other way round, the jitter would be under 1 ms.
    EXPECT_EQ(retry_delay(1s, 32s, 0, std::nullopt, fixed(0x80, 0x00)), 1s + Duration(250003814));
    // The exponent stops at 16 and the product saturates.
    EXPECT_EQ(retry_delay(1s, Duration::max(), 40, std::nullopt, none), 65536s);
    // Half the maximum times 8 does not fit, so the result stays at the maximum instead of
    // overflowing into a negative wait.
    EXPECT_EQ(retry_delay(Duration::max() / 2, Duration::max(), 3, std::nullopt, none), Duration::max());
    // Retry-After: at least min(s, longest), never below the wait.
    EXPECT_EQ(retry_delay(1s, 32s, 0, 120, most), 32s);
    // The jittered wait is 1.5 s, so the server's 5 s wins. On the next line attempt 4 already
    // waits 16 s, and the shorter request does not reduce it.
    EXPECT_EQ(retry_delay(1s, 32s, 0, 5, most), 5s);
    EXPECT_EQ(retry_delay(1s, 32s, 4, 5, none), 16s);
    // The header's value is cut to the longest wait before it is used as a duration, so even the
    // largest number can't overflow.
    EXPECT_EQ(retry_delay(1s, 32s, 0, 18446744073709551615ull, none), 32s);
    // The kernel's source gives some jitter within the half base.
    const Duration real = retry_delay(1s, 32s, 0, std::nullopt);
    // The bytes are really random here, so only the range can be checked: the base, plus at most
    // half of it.
    EXPECT_GE(real, 1s);
    EXPECT_LE(real, 1500ms);
}

// The first number is the concurrency, held between 1 and 64, plus 8; the second is the same
// number but at least 16. So 0 counts as 1 and gives 9 and 16, while 1000 counts as 64 and gives
// 72 for both.
TEST(HttpAgent, IdlePoolSizes) {
    const std::vector<std::pair<std::size_t, IdlePool>> cases{
        {0, {9, 16}}, {1, {9, 16}}, {8, {16, 16}}, {48, {56, 56}}, {64, {72, 72}}, {1000, {72, 72}},
    };
    for (const auto& [concurrency, pool] : cases)
        EXPECT_EQ(idle_pool(concurrency), pool) << concurrency;
}

// Only a send without a response is a Transport. A 302 counts as a Reply. A 502 stays a Status
// even though reading its body failed: the partial body is kept, and its Retry-After of "+3" is
// read as 3.
TEST(HttpAgent, SortsResultsIntoOutcomes) {
    EXPECT_EQ(std::get<Transport>(into_outcome(kesta::fail(std::string("Could not connect")))).text,
              "Could not connect");
    Response redirect;
    redirect.status = 302;
    EXPECT_TRUE(std::holds_alternative<Reply>(into_outcome(redirect)));
    Response broken;
    broken.status = 502;
    broken.headers = {{"retry-after", "+3"}};
    broken.body = "par";
    broken.read_error = "connection reset";
    EXPECT_EQ(std::get<Status>(into_outcome(broken)), (Status{502, 3, "par"}));
}

TEST(HttpAgent, SendsMethodsHeadersAndBodies) {
    fakes::FakeDorsk fake(fakes::FakeOptions().lenient());
    HttpAgent agent(AgentOptions{});
    for (std::string_view method : {"POST", "PUT", "PATCH", "DELETE"})
        fake.script(std::string(method), "/thing", Answer::json(200, "ok").header("X-Seen", "1"));
    // Answers are scripted by the path below /api/v1, while requests need the full address.
    const std::string url = fake.base() + "/api/v1/thing";
    for (std::string_view method : {"POST", "PUT", "PATCH"}) {
        Request request;
        request.method = method;
        request.url = url;
        request.headers = {"Accept: application/json", "Content-Type: application/json"};
        request.body = std::string_view(R"({"a":1})");
        auto response = agent.send(request);
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->header("x-seen"), "1");
        // Moving the response into text() hands over the body, so status and headers are checked
        // first.
        EXPECT_EQ(std::move(*response).text(), std::string("ok"));
    }
    Request del;
    del.method = "DELETE";
    del.url = url;
    ASSERT_TRUE(agent.send(del));

    const auto log = fake.log();
    ASSERT_EQ(log.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(log[i].body, R"({"a":1})");
        EXPECT_EQ(log[i].header("Content-Type"), "application/json");
        // libcurl can add "Expect: 100-continue" to a request with a body on its own, which makes
        // the client wait for an interim answer. The agent must send without it.
        EXPECT_EQ(log[i].header("Expect"), std::nullopt);
    }
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[1].method, "PUT");
    EXPECT_EQ(log[2].method, "PATCH");
    EXPECT_EQ(log[3].method, "DELETE");
    EXPECT_EQ(log[3].body, "");
    for (const auto& entry : log) {
        EXPECT_EQ(entry.header("User-Agent"), "ZelvikAteln/0.1.0");
        // The same client port in all four entries means the agent kept one connection open and
        // reused it across methods.
        EXPECT_EQ(entry.client_port, log[0].client_port);
    }
}

// A body handed over in pieces, or one that fails half-way.
class PiecesReader final : public http::BodyReader {
public:
    explicit PiecesReader(std::vector<std::string> pieces, bool fail_after = false)
        : pieces_(std::move(pieces)), fail_after_(fail_after) {}
    // Gives out one piece per call. Zero bytes means the body is finished and nullopt means it
    // failed, so an empty piece would end the body early. A piece is copied whole and must
    // therefore fit in the buffer.
    std::optional<std::size_t> read(std::span<char> out) override {
        if (next_ == pieces_.size())
            return fail_after_ ? std::nullopt : std::optional<std::size_t>(0);
        const std::string& piece = pieces_[next_++];
        std::memcpy(out.data(), piece.data(), piece.size());
        return piece.size();
    }
    // The failing reader promises 10 bytes more than it has. With "half" it announces 14 and
    // delivers 4, so the transfer has to ask again and meets the failure; with the true length it
    // could finish after the 4 bytes.
    std::optional<std::uint64_t> length() const override {
        std::uint64_t n = 0;
        for (const auto& p : pieces_)
            n += p.size();
        return fail_after_ ? std::optional<std::uint64_t>(n + 10) : std::optional<std::uint64_t>(n);
    }
    std::string failure() const override { return "the file went away"; }

private:
    std::vector<std::string> pieces_;
    std::size_t next_ = 0;
    bool fail_after_;
};

// The body is passed as a pointer, so each reader has to live until its send returns. When the
// reader fails, its own failure text is what the caller gets as the error.
TEST(HttpAgent, StreamsABodyAndStopsOnTheReadersFailure) {
    fakes::FakeDorsk fake(fakes::FakeOptions().lenient());
    HttpAgent agent(AgentOptions{});
    fake.script("PUT", "/upload", Answer::json(200, "{}"));
    const std::string url = fake.base() + "/api/v1/upload";
    PiecesReader whole({"hello ", "streamed ", "world"});
    Request request;
    request.method = "PUT";
    request.url = url;
    request.headers = {"Content-Type: image/jpeg"};
    request.body = &whole;
    ASSERT_TRUE(agent.send(request));
    ASSERT_EQ(fake.log().size(), 1u);
    EXPECT_EQ(fake.log()[0].body, "hello streamed world");
    EXPECT_EQ(fake.log()[0].header("Content-Type"), "image/jpeg");

    PiecesReader failing({"half"}, true);
    request.body = &failing;
    auto r = agent.send(request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the file went away");
}

TEST(HttpAgent, CapsWhatItReadsOfABody) {
    fakes::FakeDorsk fake(fakes::FakeOptions().lenient());
    HttpAgent agent(AgentOptions{});
    fake.script("GET", "/big", Answer::json(200, std::string(5000, 'x')));
    fake.script("GET", "/fits", Answer::json(200, std::string(4096, 'y')));
    // Scripted for two requests, because the same bytes are fetched once as raw bytes and once as
    // text.
    fake.script("GET", "/bytes", Answer::json(200, std::string("\xff\xfe", 2)), 2);
    Request request;
    // The cap is inclusive: 4096 bytes are returned whole, while of 5000 only 4096 are kept and
    // over_cap is set. bytes() then fails, so a cut body can't be taken for a complete one.
    request.success_cap = 4096;
    const std::string big = fake.base() + "/api/v1/big";
    request.url = big;
    auto response = agent.send(request);
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->over_cap);
    EXPECT_EQ(response->body.size(), 4096u);
    EXPECT_EQ(std::move(*response).bytes(), kesta::fail(std::string("body larger than 4096 bytes")));

    const std::string fits = fake.base() + "/api/v1/fits";
    request.url = fits;
    EXPECT_EQ(std::move(*agent.send(request)).bytes(), std::string(4096, 'y'));

    const std::string bytes = fake.base() + "/api/v1/bytes";
    request.url = bytes;
    // The bytes FF FE are no valid UTF-8, so bytes() returns them as they are while text() refuses
    // the same reply.
    EXPECT_EQ(std::move(*agent.send(request)).bytes(), std::string("\xff\xfe", 2));
    EXPECT_EQ(std::move(*agent.send(request)).text(),
              kesta::fail(std::string("stream did not contain valid UTF-8")));
}

TEST(HttpAgent, VerifiesTlsAndTakesTestRoutes) {
    TempDir dir;
    auto tls = fakes::make_tls_material(dir.path());
    ASSERT_TRUE(tls);
    fakes::FakeDorsk fake(fakes::FakeOptions().with_tls(*tls).lenient());
    fake.script("GET", "/ping", Answer::json(200, "pong"), 3);
    // This is libcurl's connect-to form: host and port as written in the URL, then where to
    // connect instead. The certificate and the Host header still go by the name in the URL.
    const std::string mapping = "studio-a.dorsk.test:443:127.0.0.1:" + std::to_string(fake.tls_port());
    const std::string url = "https://studio-a.dorsk.test/api/v1/ping";
    Request request;
    request.url = url;

    // A certificate nobody trusts is a transport failure, never an answer.
    AgentOptions untrusted;
    untrusted.test_routing.connect_to = {mapping};
    auto refused = HttpAgent(untrusted).send(request);
    ASSERT_FALSE(refused);
    // The empty log shows that the handshake failed before any request was handed over.
    EXPECT_TRUE(fake.log().empty());

    // A copy that differs only in the added CA file, so the accepted certificate is what turns the
    // failure into an answer.
    AgentOptions trusted = untrusted;
    trusted.test_routing.ca_file = tls->ca;
    HttpAgent agent(trusted);
    auto response = agent.send(request);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(std::move(*response).text(), std::string("pong"));
    ASSERT_EQ(fake.log().size(), 1u);
    EXPECT_EQ(fake.log()[0].header("Host"), "studio-a.dorsk.test");
    EXPECT_TRUE(fake.log()[0].tls);
}

// Eight threads share one agent without a lock of their own and make 48 calls in all. They only
// count their successes in an atomic; the checks run on the main thread after the joins, which
// must come before the captured locals go away.
TEST(HttpAgent, OneAgentServesManyThreadsAtOnce) {
    fakes::FakeDorsk fake(fakes::FakeOptions().lenient());
    HttpAgent agent(AgentOptions{});
    constexpr int kThreads = 8, kCalls = 6;
    fake.script("GET", "/ping", Answer::json(200, "pong"), kThreads * kCalls);
    const std::string url = fake.base() + "/api/v1/ping";
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i) {
                Request request;
                request.url = url;
                auto response = agent.send(request);
                if (response && std::move(*response).text() == std::string("pong"))
                    ++answered;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(answered.load(), kThreads * kCalls);
    // Kept connections are handed from thread to thread: fewer connections than calls.
    std::set<int> ports;
    for (const auto& entry : fake.log())
        ports.insert(entry.client_port);
    // Fewer distinct client ports than 48 calls means at least one connection was reused. The
    // exact number depends on how the threads interleave, so it is not checked.
    EXPECT_LT(ports.size(), static_cast<std::size_t>(kThreads * kCalls));
}

// Nothing is expected to listen on port 1, so the connection is refused. Only a non-empty text is
// required, as the wording belongs to libcurl. An ftp address must fail as well.
TEST(HttpAgent, TransportFailuresCarryLibcurlsText) {
    HttpAgent agent(AgentOptions{});
    Request request;
    request.url = "http://127.0.0.1:1/api/v1/x";
    auto r = agent.send(request);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    request.url = "ftp://127.0.0.1/x";
    EXPECT_FALSE(agent.send(request));
}

} // namespace
} // namespace kesta::cloud::http_test
