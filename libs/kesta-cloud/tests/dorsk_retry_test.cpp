// The request loop against the loopback fake, on a clock that moves only when the loop sleeps.
#include "dorsk_client_support.hpp"

#include "kesta/cloud/dorsk_wire.hpp"

namespace kesta::cloud::dorsk_test {
namespace {

using fakes::Answer;
using Retry = DorskClient::Retry;

// The fake's scripts use this short path too, but its log shows it with `/api/v1` in front.
constexpr std::string_view kAlbum = "/studio/albums/a1";

// Nine scripted failures cover one first attempt and eight repeats. When the repeats run out, the
// caller gets the service's own code, message and status, not a separate error for giving up.
TEST(DorskRetry, FullFormRepeatsA502EightTimesOnTheBackOffSchedule) {
    ClientRig rig;
    CapturedLog log;
    rig.fake.script("GET", std::string(kAlbum), Answer::error(502, "bad_gateway", "upstream down"), 9);
    auto r = rig.client->json_request(get(std::string(kAlbum)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CloudError(CloudError::Service{"bad_gateway", "upstream down", 502}));
    EXPECT_EQ(rig.fake.log().size(), 9u);
    // The base wait doubles from 1 s and stays at 32 s from the sixth repeat on. Jitter is added
    // on top, never taken off, so even a wait at the ceiling may last up to 32.5 s.
    const std::vector<http::Duration> schedule{1s, 2s, 4s, 8s, 16s, 32s, 32s, 32s};
    auto waits = rig.waits();
    ASSERT_EQ(waits.size(), schedule.size());
    for (std::size_t i = 0; i < waits.size(); ++i) {
        EXPECT_GE(waits[i], schedule[i]) << i;
        EXPECT_LE(waits[i], schedule[i] + 500ms) << i;
    }
    // Waits are cut into slices of at most 50 ms, so a cancel is seen in time.
    for (auto slice : rig.clock->slices())
        EXPECT_LE(slice, 50ms);
    // Each repeat logs one debug line with the error that caused it. Attempts count from 0, so the
    // eighth repeat is `attempt=7`. Running out of repeats adds no warning.
    auto retried = log.messages(log::Level::Debug, "kesta_cloud::http");
    ASSERT_EQ(retried.size(), 8u);
    EXPECT_EQ(retried[0],
              "kesta-cloud: retrying attempt=0 error=máy chủ Zelvik Dorsk báo lỗi 502: upstream down");
    EXPECT_TRUE(retried[7].starts_with("kesta-cloud: retrying attempt=7 "));
    EXPECT_TRUE(log.messages(log::Level::Warn, "kesta_cloud::http").empty());
}

// Whether a reply is final depends on the form, the status and the error code together. A 503 with
// the code `maintenance` ends a Full or Limited call at once, yet an Upload repeats it; with an
// empty code even Limited repeats a 503. A 500 is final for Limited but not for the other two.
TEST(DorskRetry, WhichStatusesEachFormRepeats) {
    struct Case {
        Retry retry;
        Answer first;
        std::size_t requests; // with a 200 queued after the first answer
        bool ok;
    };
    const std::vector<Case> cases{
        {Retry::Full, Answer::error(503, "maintenance", "bảo trì"), 1, false},
        {Retry::Limited, Answer::error(503, "maintenance", "bảo trì"), 1, false},
        {Retry::Limited, Answer::error(500, "internal"), 1, false},
        {Retry::Limited, Answer::error(503, ""), 2, true},
        {Retry::Limited, Answer::error(429, "slow_down"), 2, true},
        {Retry::Full, Answer::error(500, "internal"), 2, true},
        {Retry::Full, Answer::error(429, "slow_down"), 2, true},
        {Retry::Full, Answer::error(404, "not_found"), 1, false},
        {Retry::Full, Answer::error(409, "conflict"), 1, false},
        {Retry::Upload, Answer::error(503, "maintenance", "bảo trì"), 2, true},
        {Retry::Upload, Answer::error(500, "internal"), 2, true},
        {Retry::Upload, Answer::error(429, "slow_down"), 2, true},
        {Retry::Upload, Answer::cut(), 2, true},
        {Retry::Upload, Answer::error(404, "not_found"), 1, false},
        {Retry::Upload, Answer::error(413, "too_large"), 1, false},
    };
    for (const auto& c : cases) {
        ClientRig rig;
        rig.fake.script("GET", std::string(kAlbum), c.first);
        // Answers for one method and path are served in the order queued. If the first one is
        // final, this 200 stays unused and `requests` is 1; if it is repeated, the 200 makes the
        // call succeed with `requests` at 2.
        rig.fake.script("GET", std::string(kAlbum), Answer::json(200, "{}"));
        auto r = rig.client->json_request(get(std::string(kAlbum), c.retry));
        EXPECT_EQ(r.has_value(), c.ok) << c.first.status << " " << c.first.body;
        EXPECT_EQ(rig.fake.log().size(), c.requests) << c.first.status << " " << c.first.body;
    }
}

// A Retry-After in seconds lengthens the first wait without jitter, hence the equal bounds, and
// the 32 s ceiling still holds: 120 becomes 32. A leading plus is accepted. A negative number or a
// date has no effect, which leaves the ordinary 1 s plus up to 500 ms.
TEST(DorskRetry, RetryAfterStretchesTheFirstWaitUpToTheLongest) {
    struct Case {
        std::string value;
        http::Duration least, most;
    };
    const std::vector<Case> cases{
        {"120", 32s, 32s},
        {"5", 5s, 5s},
        {"+7", 7s, 7s},
        {"-7", 1s, 1500ms},
        {"Wed, 21 Oct 2015 07:28:00 GMT", 1s, 1500ms},
    };
    for (const auto& c : cases) {
        ClientRig rig;
        rig.fake.script("GET", std::string(kAlbum),
                        Answer::error(429, "slow_down").header("Retry-After", c.value));
        rig.fake.script("GET", std::string(kAlbum), Answer::json(200, "{}"));
        ASSERT_TRUE(rig.client->json_request(get(std::string(kAlbum)))) << c.value;
        auto waits = rig.waits();
        ASSERT_EQ(waits.size(), 1u) << c.value;
        EXPECT_GE(waits[0], c.least) << c.value;
        EXPECT_LE(waits[0], c.most) << c.value;
    }
}

// Five requests go out: the first, then one after each of the 1, 2, 4 and 8 s waits. The cancel
// falls in the fifth wait, so the sixth request is never sent although answers are still queued.
TEST(DorskRetry, CancelEndsTheCallWithinOneSlice) {
    ClientRig rig;
    rig.fake.script("GET", std::string(kAlbum), Answer::error(502, "bad_gateway"), 9);
    std::atomic<bool> cancel{false};
    std::size_t slices_at_cancel = 0;
    // 1 + 2 + 4 + 8 s and their jitter lie behind at 20 s: the loop is inside the 16 s wait.
    rig.clock->on_sleep = [&](http::Duration elapsed) {
        if (!cancel && elapsed >= 20s) {
            cancel = true;
            slices_at_cancel = rig.clock->slices().size();
        }
    };
    DorskClient::Call call = get(std::string(kAlbum));
    // The call holds a pointer to the flag, not a copy. That lets the hook above stop it midway,
    // and it means the flag must outlive the request.
    call.cancel = &cancel;
    auto r = rig.client->json_request(std::move(call));
    EXPECT_EQ(error_text(r), "đã huỷ");
    EXPECT_EQ(rig.fake.log().size(), 5u);
    // One more slice is allowed for the sleep under way when the flag changes. This bounds the
    // delay to 50 ms instead of the rest of a 16 s wait.
    EXPECT_LE(rig.clock->slices().size(), slices_at_cancel + 1);

    // A flag set before the call sends nothing.
    ClientRig early;
    std::atomic<bool> set{true};
    DorskClient::Call again = get(std::string(kAlbum));
    again.cancel = &set;
    EXPECT_EQ(error_text(early.client->json_request(std::move(again))), "đã huỷ");
    EXPECT_TRUE(early.fake.log().empty());
}

// Uses the client's agent directly, because `json_request` would return an error built from the
// reply and not the raw body. A body of 100000 bytes comes back as its first 65536, without a
// failure. The byte 0xff is not valid UTF-8, so that body is given as empty while its status
// survives.
TEST(DorskRetry, ErrorBodiesAreReadToTheirFirst64KiBAndOnlyAsUtf8) {
    ClientRig rig;
    const std::string long_body(100000, 'x');
    rig.fake.script("GET", "/long", Answer::json(400, long_body));
    rig.fake.script("GET", "/binary", Answer::json(400, std::string("{\"error\":{\"message\":\"\xff\"}}")));
    auto read = [&](std::string_view path) {
        const std::string url = rig.fake.base() + "/api/v1" + std::string(path);
        http::Request request;
        request.url = url;
        const std::string authorization = "Authorization: Bearer " + std::string(kStoredToken);
        request.headers = {"Accept: application/json", authorization};
        return http::into_outcome(rig.client->agent().send(request));
    };
    auto outcome = read("/long");
    auto* status = std::get_if<http::Status>(&outcome);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->body, long_body.substr(0, 65536));
    // This assignment replaces the value that `status` points into, so the pointer has to be
    // fetched again before use.
    outcome = read("/binary");
    status = std::get_if<http::Status>(&outcome);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->body, "");
    EXPECT_EQ(status->status, 400);
}

// Unlike error bodies, these are not cut short: a body that is too long or malformed fails the
// call. It does so after a single request, although the same form of call repeats a 502.
TEST(DorskRetry, SuccessBodiesAreReadWholeAsUtf8OfAtMost10MiB) {
    struct Case {
        std::string body;
        std::string error;
    };
    // The quotes count toward the limit: 10485759 letters and 2 quotes make 10485761 bytes, one
    // too many. In the second row 0xc3 opens a two-byte character that 0x28 cannot complete.
    const std::vector<Case> cases{
        {"\"" + std::string(10 * 1024 * 1024 - 1, 'a') + "\"",
         "lỗi mạng: đọc phản hồi lỗi: body larger than 10485760 bytes"},
        {"\"\xc3\x28\"", "lỗi mạng: đọc phản hồi lỗi: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        ClientRig rig;
        rig.fake.script("GET", std::string(kAlbum), Answer::json(200, c.body));
        EXPECT_EQ(error_text(rig.client->json_request(get(std::string(kAlbum)))), c.error);
        EXPECT_EQ(rig.fake.log().size(), 1u);
    }
    // Exactly the limit is still read.
    ClientRig rig;
    rig.fake.script("GET", std::string(kAlbum), Answer::json(200, "\"" + std::string(10485758, 'b') + "\""));
    auto whole = rig.client->json_request(get(std::string(kAlbum)));
    ASSERT_TRUE(whole && *whole);
    EXPECT_EQ((*whole)->as_string()->size(), 10485758u);
}

// An empty body means "no value" with status 204 but breaks the contract with status 200. So does
// text behind a complete value: `{"a":1}` is fine by itself, and the ` x` after it fails the
// reply.
TEST(DorskRetry, EmptyRepliesAndContractErrors) {
    ClientRig rig;
    rig.fake.script("GET", std::string(kAlbum), Answer::json(204, ""));
    rig.fake.script("GET", std::string(kAlbum), Answer::json(200, ""));
    rig.fake.script("GET", std::string(kAlbum), Answer::json(200, "{\"a\":1} x"));
    auto none = rig.client->json_request(get(std::string(kAlbum)));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_TRUE(error_text(rig.client->json_request(get(std::string(kAlbum))))
                    .starts_with("dữ liệu không hợp lệ: phản hồi máy chủ Dorsk không đúng hợp đồng ("));
    EXPECT_TRUE(error_text(rig.client->json_request(get(std::string(kAlbum))))
                    .starts_with("dữ liệu không hợp lệ: phản hồi máy chủ Dorsk không đúng hợp đồng ("));

    // A typed record cannot be made from nothing, so the 204 that `json_request` accepts is an
    // error here.
    rig.fake.script("GET", "/studio/me", Answer::json(204, ""));
    rig.fake.script("GET", "/studio/me", Answer::json(200, R"({"device":{"id":"d","name":"n"}})"));
    EXPECT_EQ(error_text(rig.client->record_request<StudioMe>(get("/studio/me"))),
              "dữ liệu không hợp lệ: máy chủ Dorsk trả phản hồi rỗng");
    // The reply is 32 characters long, and the absence of `studio` is certain only at its closing
    // brace, hence column 32.
    EXPECT_EQ(
        error_text(rig.client->record_request<StudioMe>(get("/studio/me"))),
        "dữ liệu không hợp lệ: phản hồi máy chủ Dorsk không đúng hợp đồng (missing field `studio` at line 1 "
        "column 32)");
}

// The redirect target is a running fake that knows the token, so a followed redirect would appear
// in its log. Left unfollowed, the 3xx reply with its empty body reaches the record reader and
// fails there as a contract error.
TEST(DorskRetry, RedirectsAreAnswersNeverFollowed) {
    fakes::FakeDorsk elsewhere;
    elsewhere.add_device(std::string(kStoredToken), "dev-1");
    for (int status : {301, 302, 307, 308}) {
        ClientRig rig;
        const std::string target = elsewhere.base() + "/api/v1/studio/me";
        rig.fake.script("GET", "/studio/me", Answer::json(status, "").header("Location", target));
        auto r = rig.client->record_request<StudioMe>(get("/studio/me"));
        EXPECT_TRUE(
            error_text(r).starts_with("dữ liệu không hợp lệ: phản hồi máy chủ Dorsk không đúng hợp đồng"))
            << status;
        EXPECT_EQ(rig.fake.log().size(), 1u) << status;
    }
    EXPECT_TRUE(elsewhere.log().empty());
}

TEST(DorskRetry, AConnectionResetIsATransportFailure) {
    // Each client starts without kept connections, so libcurl has none to retry on by itself.
    ClientRig full;
    full.fake.script("GET", std::string(kAlbum), Answer::cut());
    full.fake.script("GET", std::string(kAlbum), Answer::json(200, "{}"));
    ASSERT_TRUE(full.client->json_request(get(std::string(kAlbum))));
    EXPECT_EQ(full.fake.log().size(), 2u);
    EXPECT_EQ(full.waits().size(), 1u);

    ClientRig limited;
    limited.fake.script("GET", std::string(kAlbum), Answer::cut());
    auto r = limited.client->json_request(get(std::string(kAlbum), Retry::Limited));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<CloudError::Network>()) << error_text(r);
    EXPECT_EQ(limited.fake.log().size(), 1u);
}

// A POST may have taken effect before its connection broke, so a silent second send could post the
// message twice.
TEST(DorskRetry, ALimitedCallCutOnAKeptConnectionReachesTheServiceOnce) {
    // An earlier call leaves a kept connection; libcurl would re-send a request cut on it by itself.
    ClientRig rig;
    rig.fake.script("GET", std::string(kAlbum), Answer::json(200, "{}"));
    ASSERT_TRUE(rig.client->json_request(get(std::string(kAlbum))));
    rig.fake.script("POST", std::string(kAlbum) + "/messages", Answer::cut());
    // Queued so that a hidden second send would succeed and be noticed, both in `r` and in the
    // log.
    rig.fake.script("POST", std::string(kAlbum) + "/messages", Answer::json(200, "{}"));
    DorskClient::Call post = get(std::string(kAlbum) + "/messages", Retry::Limited);
    post.method = "POST";
    post.body = "{}";
    auto r = rig.client->json_request(std::move(post));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<CloudError::Network>()) << error_text(r);
    auto log = rig.fake.log();
    // Entry 0 is the earlier GET and entry 1 the single POST. Their different client ports show
    // that the POST did not use the kept connection.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].method, "POST");
    EXPECT_NE(log[1].client_port, log[0].client_port);
}

// An Upload call reports the new address in its error and leaves the next step to the caller: the
// stored session, the paired address and `take_moved` show no move. The address comes back without
// its trailing slash.
TEST(DorskRetry, TheUploadFormHandsAMovedServerBackUnfollowed) {
    ClientRig rig;
    rig.fake.move_to("https://studio-b.dorsk.test/");
    auto r = rig.client->json_request(get(std::string(kAlbum), Retry::Upload));
    ASSERT_FALSE(r);
    const auto* moved = r.error().get<CloudError::ServerMoved>();
    ASSERT_NE(moved, nullptr) << error_text(r);
    EXPECT_EQ(moved->new_url, "https://studio-b.dorsk.test");
    EXPECT_EQ(rig.fake.log().size(), 1u);
    EXPECT_EQ(rig.stored_member("serverUrl"), rig.fake.base());
    EXPECT_EQ(rig.client->paired_server(), rig.fake.base());
    EXPECT_EQ(rig.client->take_moved(), std::nullopt);
}

TEST(DorskRetry, RequestsCarryTheTokenAndACompactSortedBody) {
    ClientRig rig;
    rig.fake.script("PATCH", std::string(kAlbum), Answer::json(200, "{}"));
    DorskClient::Call call;
    call.method = "PATCH";
    call.path = std::string(kAlbum);
    // Keys are sorted by name, so `createdAt` precedes `id`, and the unset `lastSeenAt` is written
    // as null instead of being left out.
    call.body = write_body(DeviceRef{"d-9", "Máy 2", 17, std::nullopt});
    ASSERT_TRUE(rig.client->json_request(std::move(call)));
    // `me` sends no body, so its request carries no Content-Type; the headers checked in the loop
    // are on both requests.
    ASSERT_TRUE(rig.client->me());
    const auto log = rig.fake.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method, "PATCH");
    EXPECT_EQ(log[0].path, "/api/v1/studio/albums/a1");
    EXPECT_EQ(log[0].body, R"({"createdAt":17,"id":"d-9","lastSeenAt":null,"name":"Máy 2"})");
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    EXPECT_EQ(log[1].header("Content-Type"), std::nullopt);
    for (const auto& request : log) {
        EXPECT_EQ(request.header("Accept"), "application/json");
        EXPECT_EQ(request.header("Authorization"), "Bearer dkd_");
        EXPECT_EQ(request.header("User-Agent"), "ZelvikAteln/0.1.0");
        EXPECT_EQ(request.device, "dev-1");
    }
    // One kept connection carries both calls.
    EXPECT_EQ(log[0].client_port, log[1].client_port);
}

// Three ways to lack a session, each with its own stored state: nothing saved, saved JSON that is
// an array, and a key store that fails to load. The first reads as "not paired", the other two as
// key store errors, and no request leaves in any of them.
TEST(DorskRetry, NothingIsSentWithoutAReadableSession) {
    ClientRig unpaired(false);
    EXPECT_EQ(error_text(unpaired.client->json_request(get(std::string(kAlbum)))),
              "chưa ghép đôi với máy chủ Zelvik Dorsk");
    unpaired.store_text("[1]");
    EXPECT_EQ(error_text(unpaired.client->json_request(get(std::string(kAlbum)))),
              "lỗi kho khoá bảo mật: dữ liệu ghép đôi Zelvik Dorsk hỏng");
    unpaired.item->fail_load = true;
    EXPECT_TRUE(error_text(unpaired.client->json_request(get(std::string(kAlbum))))
                    .starts_with("lỗi kho khoá bảo mật"));
    EXPECT_TRUE(unpaired.fake.log().empty());
}

} // namespace
} // namespace kesta::cloud::dorsk_test
