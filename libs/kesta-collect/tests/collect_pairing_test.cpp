/*
 * Drives a pairing exchange, in which a client asks to pair, a code is shown, and the client sends
 * that code back for a token. Most tests go through PairRig, which calls the start and confirm
 * handlers directly on one Ctx, with a clock and code numbers set by the test, so expiry and codes
 * are exact. A confirm needs the id from an earlier start, and failures, locks and stored tokens
 * carry over from call to call within a rig. The last test repeats the exchange over a socket
 * against a started server, and also checks the token file and the stop.
 */
#include "collect_server_support.hpp"

#include "kesta/base/json.hpp"
#include "kesta/base/random.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/collect/pairing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using collect_test::RecordingSink;
using kesta::collect::Clock;
using kesta::collect::Ctx;
using kesta::collect::Reply;
using kesta::collect::Request;
using testing::HasSubstr;

constexpr std::string_view kPairOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop";

// Replies are compared as whole JSON text, so an unexpected extra member fails a test as well. The
// expected strings list members alphabetically, for example attemptsLeft before error.
std::string text_of(const kesta::json::Value& v) {
    return kesta::json::write_value(v);
}

// A file that cannot be opened gives an empty string, not an error, because the iterator over a
// failed stream equals the end iterator at once.
std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A pairing state with a fake clock, a random source that can be told to fail or to give a known
// code, and a recording sink, driven through the two handlers directly.
struct PairRig {
    // Declared first and so destroyed last: the folder outlives ctx, whose token path lies in it.
    kesta::TempDir dir{"collect-pairing"};
    Ctx ctx;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    // Milliseconds since base. The clock function holds its own shared_ptr, so the number lives as
    // long as the function does, and it is atomic so that a test may move it while another thread
    // reads it.
    std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);
    std::shared_ptr<std::atomic<bool>> random_fails = std::make_shared<std::atomic<bool>>(false);
    // The 4 bytes the code is made of: 42 gives "000042".
    std::shared_ptr<std::atomic<std::uint32_t>> code_value = std::make_shared<std::atomic<std::uint32_t>>(42);
    // Read once from the real clock. From then on the rig's time is base plus ms and stands still
    // until a test changes ms.
    const Clock::time_point base = Clock::now();

    // Both functions given to Pairing capture copies and shared pointers, not the rig itself, so
    // they do not depend on the rig's address or lifetime.
    PairRig() {
        ctx.tokens.path = dir / "collect-tokens.json";
        ctx.sink = sink;
        ctx.pairing = std::make_shared<kesta::collect::Pairing>(
            [ms = ms, base = base] { return base + std::chrono::milliseconds(ms->load()); },
            [fails = random_fails,
             code = code_value](std::span<unsigned char> out) -> kesta::Result<void, std::error_code> {
                if (fails->load())
                    return kesta::fail(std::make_error_code(std::errc::resource_unavailable_try_again));
                // The request size tells the draws apart: 4 bytes are the code and get the chosen
                // number, while other sizes get real random bytes. Ids and tokens therefore still
                // differ between pairings that share one code.
                if (out.size() == 4) {
                    const std::uint32_t v = code->load();
                    std::memcpy(out.data(), &v, 4);
                    return {};
                }
                return kesta::fill_random(out);
            });
    }

    // Moves the fake clock only. A thread sleeping in real time is not woken by it, so the expiry
    // test calls release_timers as well.
    void advance(std::chrono::milliseconds d) { ms->fetch_add(d.count()); }

    Reply call(Reply (*handler)(Ctx&, Request&), std::string body) {
        Request r;
        r.method = "POST";
        // The length has to be taken before the next line moves the body away.
        r.headers = {{"content-length", std::to_string(body.size())}};
        r.body_start = std::move(body);
        return handler(ctx, r);
    }
    Reply start(std::string body = "{}") { return call(kesta::collect::pair_start, std::move(body)); }
    // Builds the body through the JSON writer, so a code with blanks or other odd characters still
    // arrives as a valid string and is judged as a code.
    Reply confirm(std::string_view id, std::string_view code) {
        kesta::json::Object o;
        o.emplace("code", std::string(code));
        o.emplace("pairingId", std::string(id));
        return call(kesta::collect::pair_confirm, text_of(kesta::json::Value(std::move(o))));
    }
    // Starts a pairing and answers its id.
    std::string started() {
        const auto r = start();
        EXPECT_EQ(r.status, 200) << text_of(r.body);
        const auto* id = r.body.find("pairingId");
        // An empty id stands for a failed start, because the EXPECT above does not stop the
        // function. Callers may test for it without touching a missing member.
        return id && id->as_string() ? *id->as_string() : std::string();
    }
};

TEST(CollectPairing, ClientNamesAreCleaned) {
    // 100 characters with a leading blank. The expected 63 letters show the order of steps: cut to
    // 64 characters first, which leaves the blank and 63 letters, then trim. Trimming first would
    // leave 64 letters.
    const std::string hundred = " " + std::string(99, 'a');
    const std::pair<std::string, std::string> cases[] = {
        {"", "Tiện ích trình duyệt"},
        {"\x01\x1f \t \x7f", "Tiện ích trình duyệt"},
        {"  Chrome\x01 on\x0a desk  ", "Chrome on desk"},
        {"a\u0085b\u009fc\u00a0", "abc"},
        {hundred, std::string(63, 'a')},
        {std::string(70, 'x') + "\x01", std::string(64, 'x')},
    };
    // The cases also show that control characters are dropped wherever they stand, including
    // U+0085 and U+009F, that inner blanks stay, and that a name with nothing left becomes the
    // default name.
    for (const auto& [raw, cleaned] : cases)
        EXPECT_EQ(kesta::collect::clean_client_name(raw), cleaned) << raw;
    // 64 characters, not bytes.
    std::string accents;
    for (int i = 0; i < 70; ++i)
        accents += "é";
    // 70 letters of two UTF-8 bytes each make 140 bytes, of which 128 remain. A cut at 64 bytes
    // would leave only 32 letters.
    EXPECT_EQ(kesta::collect::clean_client_name(accents).size(), 64u * 2);

    PairRig rig;
    rig.started();
    EXPECT_EQ(rig.sink->last_name(), "Tiện ích trình duyệt") << "a body of {} has no name";
}

TEST(CollectPairing, BodiesThatAreNotTheRecord) {
    PairRig rig;
    // Four ways to be wrong: null where a string belongs, which is not the same as leaving the
    // member out, an array instead of an object, text that is no JSON, and extra text after a
    // complete object.
    for (const char* body : {R"({"clientName":null})", "[]", "not json", R"({"clientName":"a"} x)"}) {
        const auto r = rig.start(body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_THAT(text_of(r.body), HasSubstr(R"({"error":"bad JSON: )")) << body;
    }
    const auto r = rig.call(kesta::collect::pair_confirm, R"({"pairingId":"x"})");
    EXPECT_EQ(r.status, 400);
    EXPECT_THAT(text_of(r.body), HasSubstr("bad JSON: "));
    EXPECT_FALSE(rig.ctx.pairing->active) << "no refusal leaves a pairing behind";
}

TEST(CollectPairing, OnePairingAtATimeUntilItsCodeExpires) {
    PairRig rig;
    const auto first = rig.start(R"({"clientName":"Chrome"})");
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.body.find("expiresInSecs")->as_u64() ? *first.body.find("expiresInSecs")->as_u64() : 0,
              120u);
    const auto id = *first.body.find("pairingId")->as_string();
    EXPECT_THAT(id, testing::MatchesRegex("[A-Za-z0-9_-]{22}"));
    EXPECT_EQ(rig.sink->last_code(), "000042");

    // The clock has not moved, so the first code still holds and blocks a second start.
    const auto busy = rig.start();
    EXPECT_EQ(busy.status, 409);
    EXPECT_EQ(text_of(busy.body), R"({"error":"another pairing is in progress"})");

    // Exactly the lifetime given in the reply: at 120 s the code already counts as expired.
    rig.advance(std::chrono::seconds(120));
    // A number with more than six digits still has to give a six-digit code: 999'999'999 modulo
    // 1'000'000 is 999'999.
    rig.code_value->store(999'999'999);
    EXPECT_NE(rig.started(), id) << "the old code ended and a new pairing began";
    EXPECT_EQ(rig.sink->last_code(), "999999");
    // The old pairing is reported finished before the new code is shown. In the other order a sink
    // that hides the code on pairing_finished would hide the new one.
    EXPECT_THAT(rig.sink->calls(),
                testing::ElementsAre("show_pairing_code", "pairing_finished", "show_pairing_code"));
    // An expired code counts as a failed pairing, just like one ended by wrong codes.
    EXPECT_EQ(rig.ctx.pairing->failures.size(), 1u);
}

TEST(CollectPairing, CodesMatchTrimmedAndWrongOnesCountDown) {
    PairRig rig;
    auto id = rig.started();
    // Codes are compared as text, not as numbers: "42" and "0000420" are both wrong for "000042".
    // An empty code uses up a try as well, so four wrong codes take the count from 4 down to 1.
    const std::pair<const char*, std::uint64_t> wrong[] = {{"42", 4}, {"000043", 3}, {"", 2}, {"0000420", 1}};
    for (const auto& [code, left] : wrong) {
        const auto r = rig.confirm(id, code);
        EXPECT_EQ(r.status, 403) << code;
        EXPECT_EQ(text_of(r.body), fmt::format(R"({{"attemptsLeft":{},"error":"wrong code"}})", left))
            << code;
    }
    EXPECT_EQ(rig.sink->count("pairing_finished"), 0u) << "tries left end nothing";
    const auto fifth = rig.confirm(id, "111111");
    EXPECT_EQ(fifth.status, 403);
    EXPECT_EQ(text_of(fifth.body), R"({"error":"wrong code 5 times, pairing cancelled"})");
    EXPECT_EQ(rig.sink->count("pairing_finished"), 1u);
    // The right code comes too late here. The fifth wrong one removed the pairing, so its id is
    // unknown.
    EXPECT_EQ(rig.confirm(id, "000042").status, 404);

    // Blanks around the code are ignored. Each round starts a new pairing, which works only
    // because the confirm before it ended the previous one.
    for (const char* code : {"000042", " 000042 "}) {
        id = rig.started();
        const auto ok = rig.confirm(id, code);
        EXPECT_EQ(ok.status, 200) << code;
        // 43 characters are what 32 bytes take in Base64url without padding.
        EXPECT_THAT(*ok.body.find("token")->as_string(), testing::MatchesRegex("[A-Za-z0-9_-]{43}"));
        EXPECT_EQ(*ok.body.find("clientName")->as_string(), "Tiện ích trình duyệt");
    }
    EXPECT_EQ(rig.confirm("another-id-of-22-chars", "000042").status, 404);
}

TEST(CollectPairing, AConfirmAfterTheCodeExpiredEndsThePairing) {
    PairRig rig;
    const auto id = rig.started();
    rig.advance(std::chrono::seconds(120));
    // The confirm itself notices the expiry and ends the pairing. That is why the same request
    // answers 410 once and 404 afterwards.
    const auto late = rig.confirm(id, "000042");
    EXPECT_EQ(late.status, 410);
    EXPECT_EQ(text_of(late.body), R"({"error":"the code expired, press Connect again"})");
    EXPECT_EQ(rig.sink->count("pairing_finished"), 1u);
    const auto gone = rig.confirm(id, "000042");
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(text_of(gone.body), R"x({"error":"no such pairing (finished, expired or cancelled)"})x");
}

TEST(CollectPairing, ThreeEndedPairingsWithinAMinuteLockPairing) {
    PairRig rig;
    // Each pairing ends by five wrong codes, 20 s apart.
    auto fail_one = [&rig] {
        // The fifth wrong code ends the pairing, so the next round can start one without meeting a
        // 409.
        const auto id = rig.started();
        for (int i = 0; i < 5; ++i)
            rig.confirm(id, "bad");
    };
    fail_one();
    rig.advance(std::chrono::seconds(20));
    fail_one();
    // The failures now fall at 0, 20 and 60 s. All three lie within the window because its 60 s
    // edge is included.
    rig.advance(std::chrono::seconds(40));
    fail_one(); // the first is exactly 60 s old and still counts

    // The confirm names an unknown id, which would otherwise give 404. Its 429 shows that the lock
    // is checked before the id.
    for (auto r : {rig.start(), rig.confirm("x", "000042")}) {
        EXPECT_EQ(r.status, 429);
        EXPECT_EQ(text_of(r.body),
                  R"({"error":"too many failed pairings, try again in 300 s","retryAfterSecs":300})");
    }
    // 0.5 s of the 300 s lock remain, and the reply rounds up to a whole second.
    rig.advance(std::chrono::milliseconds(299'500));
    const auto last = rig.start();
    EXPECT_EQ(last.status, 429);
    EXPECT_EQ(*last.body.find("retryAfterSecs")->as_u64(), 1u) << "never 0 while the lock holds";
    // At exactly 300 s the lock is over, so a start succeeds again.
    rig.advance(std::chrono::milliseconds(500));
    EXPECT_FALSE(rig.started().empty()) << "a passed lock is cleared";
}

TEST(CollectPairing, FailuresOutsideTheWindowDoNotLock) {
    PairRig rig;
    // Seconds at which a pairing fails. At 62 s the first failure is 62 s old and has left the
    // window, so only those at 61 and 62 count, one short of a lock.
    for (auto at : {0, 61, 62}) {
        rig.ms->store(at * 1000LL);
        const auto id = rig.started();
        for (int i = 0; i < 5; ++i)
            rig.confirm(id, "bad");
    }
    EXPECT_FALSE(rig.ctx.pairing->locked_until);
    EXPECT_EQ(rig.start().status, 200);
}

TEST(CollectPairing, RandomSourceFailureLeavesNoPairing) {
    PairRig rig;
    rig.random_fails->store(true);
    const auto r = rig.start();
    EXPECT_EQ(r.status, 500);
    EXPECT_THAT(text_of(r.body), testing::StartsWith(R"({"error":"random: )"));
    EXPECT_FALSE(rig.ctx.pairing->active);
    // The code is drawn before the sink is called, so a failed draw shows nothing to the user.
    EXPECT_EQ(rig.sink->count("show_pairing_code"), 0u);

    // A confirm whose token cannot be drawn has used its pairing up.
    rig.random_fails->store(false);
    const auto id = rig.started();
    rig.random_fails->store(true);
    EXPECT_EQ(rig.confirm(id, "000042").status, 500);
    rig.random_fails->store(false);
    // The pairing is removed before the token is drawn. The right code therefore cannot be tried
    // again once the source recovers, and the client has to start over.
    EXPECT_EQ(rig.confirm(id, "000042").status, 404);
}

TEST(CollectPairing, TokenFileLayout) {
    EXPECT_EQ(kesta::collect::token_file_text({}), "{\n  \"version\": 1,\n  \"tokens\": []\n}");
    const kesta::collect::Entry e{"ab", "Chrome", 7};
    // A span over the single entry avoids a container. Members appear in the fixed order hash,
    // clientName, createdMs, not alphabetically as in the replies.
    EXPECT_EQ(kesta::collect::token_file_text(std::span(&e, 1)),
              "{\n  \"version\": 1,\n  \"tokens\": [\n    {\n      \"hash\": \"ab\",\n      \"clientName\": "
              "\"Chrome\",\n      \"createdMs\": 7\n    }\n  ]\n}");
    // A bare file name has an empty parent path, so there is no folder to write in.
    EXPECT_EQ(kesta::collect::save_tokens("collect-tokens.json", {}).error(), "bad state path");
}

TEST(CollectPairing, AFailedSaveKeepsTheListAndTheFile) {
    PairRig rig;
    auto id = rig.started();
    const auto first = rig.confirm(id, "000042");
    ASSERT_EQ(first.status, 200);
    const auto before = file_text(rig.ctx.tokens.path);

    // Writes past a few bytes fail with EFBIG: the temporary cannot be filled.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Must come before the limit is lowered: the default action of SIGXFSZ ends the process, while
    // an ignored signal lets the write return an error.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again without privileges.
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    id = rig.started();
    const auto failed = rig.confirm(id, "000042");
    // Restored before any check runs, as the limit holds for the whole process and would also stop
    // other file writes, such as a test report.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(failed.status, 500);
    EXPECT_THAT(text_of(failed.body), HasSubstr(rig.ctx.tokens.path.string() + ": "));
    EXPECT_EQ(file_text(rig.ctx.tokens.path), before);
    // The list in memory must match the file: the second token was not stored, so it must not be
    // accepted either.
    EXPECT_EQ(rig.ctx.tokens.entries.size(), 1u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(rig.dir.path()), {}), 1)
        << "no temporary left";
    EXPECT_TRUE(kesta::collect::is_valid_token(rig.ctx, *first.body.find("token")->as_string()));

    // A file where the state folder should be.
    std::ofstream(rig.dir / "blocker") << "x";
    rig.ctx.tokens.path = rig.dir / "blocker" / "collect-tokens.json";
    id = rig.started();
    const auto blocked = rig.confirm(id, "000042");
    EXPECT_EQ(blocked.status, 500);
    // The path in the message ends at the folder, not at the token file, which shows that the step
    // that failed was the one on the folder.
    EXPECT_THAT(text_of(blocked.body), HasSubstr((rig.dir / "blocker").string() + ": "));
}

TEST(CollectPairing, ExpiryThreadEndsItsOwnPairingOnce) {
    PairRig rig;
    rig.started();
    rig.advance(std::chrono::seconds(121));
    // Ends the real wait of the expiry threads, which then find 121 s gone on the fake clock.
    rig.ctx.pairing->release_timers();
    // Polls for about a second at most and stops as soon as the end is reported, so a slow machine
    // does not fail the test.
    for (int i = 0; i < 500 && rig.sink->count("pairing_finished") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(rig.sink->count("pairing_finished"), 1u);
    EXPECT_FALSE(rig.ctx.pairing->active);
    EXPECT_EQ(rig.ctx.pairing->failures.size(), 1u);

    // A thread whose pairing was confirmed meanwhile finds nothing to end.
    const auto id = rig.started();
    ASSERT_EQ(rig.confirm(id, "000042").status, 200);
    // A successful confirm reports the end of the pairing too, which makes this the second call.
    // Any further one would come from the expiry thread.
    EXPECT_EQ(rig.sink->count("pairing_finished"), 2u);
    rig.advance(std::chrono::seconds(121));
    rig.ctx.pairing->release_timers();
    // Waits for the threads to finish rather than for a call. The checks below expect that nothing
    // happened, which proves something only once no thread is left to do it.
    for (int i = 0; i < 500 && rig.ctx.pairing->timers_running() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(rig.ctx.pairing->timers_running(), 0u);
    EXPECT_EQ(rig.sink->count("pairing_finished"), 2u);
    EXPECT_EQ(rig.ctx.pairing->failures.size(), 1u);
}

TEST(CollectPairing, PairingThroughTheServer) {
    kesta::TempDir dir("collect-pair-server");
    auto sink = std::make_shared<RecordingSink>();
    kesta::collect::CollectConfig config;
    config.allowed_origins = {std::string(kPairOrigin)};
    config.state_dir = dir.path();
    config.port_count = 1;
    auto h = kesta::collect::start(config, sink);
    ASSERT_TRUE(h) << h.error().message();
    const auto port = h->port();
    // An empty origin leaves the header out altogether instead of sending it with no value.
    auto post = [port](std::string_view path, std::string_view origin, std::string_view body) {
        return collect_test::exchange(
            port,
            fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}Content-Length: {}\r\n\r\n{}", path,
                        port, origin.empty() ? std::string() : fmt::format("Origin: {}\r\n", origin),
                        body.size(), body));
    };
    auto pair = [&] {
        const auto started = post("/api/v1/pair", kPairOrigin, R"({"clientName":"Chrome"})");
        EXPECT_EQ(started.status(), 200);
        EXPECT_EQ(started.header("Access-Control-Allow-Origin"), kPairOrigin);
        auto v = kesta::json::parse_value(started.body());
        // The lambda returns a string, and the ASSERT macros work only in functions returning
        // void, so the checks here use EXPECT.
        EXPECT_TRUE(v);
        EXPECT_EQ(*v->find("expiresInSecs")->as_u64(), 120u);
        const auto id = *v->find("pairingId")->as_string();
        EXPECT_EQ(id.size(), 22u);
        // The code is not in the reply to the client. It is taken from the sink, where a user
        // would read it off the screen.
        const auto confirmed =
            post("/api/v1/pair/confirm", kPairOrigin,
                 fmt::format(R"({{"pairingId":"{}","code":"{}"}})", id, sink->last_code()));
        EXPECT_EQ(confirmed.status(), 200);
        auto c = kesta::json::parse_value(confirmed.body());
        EXPECT_TRUE(c);
        EXPECT_EQ(*c->find("clientName")->as_string(), "Chrome");
        return *c->find("token")->as_string();
    };

    // Refused before any pairing starts. Otherwise the pair() below would get 409.
    const auto no_origin = post("/api/v1/pair", "", "{}");
    EXPECT_EQ(no_origin.status(), 403);
    EXPECT_EQ(no_origin.body(), R"({"error":"origin not allowed"})");

    const auto token = pair();
    const auto file = dir / "collect-tokens.json";
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask keeps the permission bits only: the owner may read and write, and nobody else has
    // access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto text = file_text(file);
    EXPECT_THAT(text, testing::Not(HasSubstr(token)));
    auto stored = kesta::collect::read_token_file(text);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->tokens.size(), 1u);
    // 64 hex digits are a 256-bit hash. The file holds this in place of the token.
    EXPECT_THAT(stored->tokens[0].hash, testing::MatchesRegex("[0-9a-f]{64}"));

    auto get_none = [port](std::string_view bearer) {
        return collect_test::exchange(
            port, collect_test::get("/api/v1/none", port,
                                    bearer.empty() ? std::string()
                                                   : fmt::format("Authorization: Bearer {}\r\n", bearer)));
    };
    // The path has no route, so the answer depends on the token alone: 404 when it is accepted,
    // 401 when it is not. This also shows that the token is checked before the route.
    EXPECT_EQ(get_none(token).body(), R"({"error":"not found"})");
    EXPECT_EQ(get_none("").body(), R"({"error":"not paired or invalid token"})");

    ASSERT_TRUE(h->revoke_all_tokens());
    EXPECT_FALSE(std::filesystem::exists(file));
    // Revoking must clear the list in memory as well as delete the file, or the running server
    // would go on accepting the token.
    EXPECT_EQ(get_none(token).status(), 401);
    const auto again = pair();
    EXPECT_EQ(get_none(again).status(), 404);
    stored = kesta::collect::read_token_file(file_text(file));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->version, 1u);
    // One entry, not two: the revoked token did not come back with the next save.
    EXPECT_EQ(stored->tokens.size(), 1u);

    // A pairing left showing its code: the stop ends the expiry sleep instead of waiting 120 s.
    EXPECT_EQ(post("/api/v1/pair", kPairOrigin, "{}").status(), 200);
    const auto before = std::chrono::steady_clock::now();
    {
        // Moving the handle into this block makes it end at the closing brace, so the time
        // measured is that of the stop.
        auto gone = std::move(*h);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    // The two calls come from the two confirmed pairings. The third, still open at the stop, adds
    // none.
    EXPECT_EQ(sink->count("pairing_finished"), 2u) << "the stop expires nothing";
}

} // namespace
