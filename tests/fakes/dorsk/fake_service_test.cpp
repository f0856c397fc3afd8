// The fake service's own checks, through cpp-httplib's client rather than the product's agent.
#include "fakes/dorsk/certs.hpp"
#include "fakes/dorsk/fake_service.hpp"
#include "kesta/base/temp_dir.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

namespace kesta::fakes {
namespace {

using Json = nlohmann::json;

// "%02x" pads to two digits, so 0x0a becomes "0a" and not "a". The parameter is unsigned, so the
// value passed on is never negative and needs at most two digits, which with the closing NUL fills
// the three-byte buffer exactly.
std::string fmt_hex(unsigned char b) {
    char out[3];
    std::snprintf(out, sizeof out, "%02x", b);
    return out;
}

// An empty token leaves the Authorization header out altogether, which is how the pairing requests
// and the unauthenticated checks are sent. Otherwise the token is placed after "Bearer " as given.
httplib::Headers json_headers(const std::string& token = {}) {
    httplib::Headers h{{"Accept", "application/json"}};
    if (!token.empty())
        h.emplace("Authorization", "Bearer " + token);
    return h;
}

std::string error_code(const httplib::Result& r) {
    if (!r)
        return "(no answer)";
    // The third argument turns exceptions off: a body that is not JSON gives a discarded value,
    // for which is_object() is false, so the caller sees "(no envelope)" in the failed comparison
    // instead of a thrown parse error.
    const Json body = Json::parse(r->body, nullptr, false);
    // An error object without a code yields an empty string. The two bracketed texts differ from
    // the codes compared against in these tests, so no answer and a wrong answer can be told apart
    // in a failure message.
    return body.is_object() && body.contains("error") ? body["error"].value("code", "") : "(no envelope)";
}

TEST(DorskFake, RefusesBodiesThatAreNotCompactAndSorted) {
    FakeDorsk fake;
    // The invite is a valid one, so a refusal below has to come from the form of the body and not
    // from its code.
    fake.add_invite("A", Invite::Valid);
    httplib::Client client(fake.base());
    // The bodies break one rule apiece: members out of order, a space after a colon, a member
    // given twice, an unknown member, text after the closing brace, and a number where the name
    // should be a string.
    const std::vector<std::string> bad{
        R"({"name":"x","inviteCode":"A"})",
        R"({"inviteCode": "A","name":"x"})",
        R"({"inviteCode":"A","inviteCode":"A","name":"x"})",
        R"({"inviteCode":"A","name":"x","extra":1})",
        R"({"inviteCode":"A","name":"x"} trailing)",
        R"({"inviteCode":"A","name":7})",
    };
    // The body is streamed into the messages because the six cases share these lines; without it a
    // failure would not say which case broke.
    for (const auto& body : bad) {
        auto r = client.Post("/api/v1/studio/devices", json_headers(), body, "application/json");
        ASSERT_TRUE(r) << body;
        EXPECT_EQ(r->status, 400) << body;
        EXPECT_EQ(error_code(r), "bad_request") << body;
    }
    // The log is read here, before the PUT requests, because the last of those is meant to succeed
    // and this loop expects a rejection reason on every entry it sees.
    for (const auto& entry : fake.log())
        EXPECT_FALSE(entry.rejected.empty()) << entry.body;
    // Nested objects are held to the same order.
    fake.script("PUT", "/studio/brand", Answer::json(200, "{}"));
    fake.add_device("dkd_t1", "dev-9");
    // Inside "a" the member "z" comes before "b". The answer must be 400 although a 200 is
    // scripted for this route, so the check on the body comes before the scripted answer, and the
    // refused request must leave that answer for the next one.
    auto nested = client.Put("/api/v1/studio/brand", json_headers("dkd_t1"), R"({"a":{"z":1,"b":2}})",
                             "application/json");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->status, 400);
    // Order matters for object members and not for array elements: 1 followed by an object is
    // fine. The brand route has its own list of members, so it is the scripted answer that lets
    // "a" through with 200.
    auto fine = client.Put("/api/v1/studio/brand", json_headers("dkd_t1"),
                           R"({"a":{"b":2,"z":[1,{"c":0.5}]}})", "application/json");
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->status, 200);
}

TEST(DorskFake, PairsThenRevokesAToken) {
    FakeDorsk fake;
    fake.add_invite("A", Invite::Valid);
    httplib::Client client(fake.base());
    auto paired = client.Post("/api/v1/studio/devices", json_headers(), R"({"inviteCode":"A","name":"Máy"})",
                              "application/json");
    ASSERT_TRUE(paired);
    ASSERT_EQ(paired->status, 201);
    const Json reply = Json::parse(paired->body);
    // The conversion to std::string throws if "token" is missing or not a string, so a malformed
    // reply ends the test here and not in a later comparison.
    const std::string token = reply["token"];
    EXPECT_TRUE(token.starts_with("dkd_"));
    EXPECT_GT(token.size(), 20u);
    EXPECT_EQ(reply["device"]["name"], "Máy");

    // The body is the same as the first one, byte for byte. What changed is the invite, which the
    // first pairing used up, so the code is "invite_used" and not "invite_invalid".
    auto again = client.Post("/api/v1/studio/devices", json_headers(), R"({"inviteCode":"A","name":"Máy"})",
                             "application/json");
    EXPECT_EQ(error_code(again), "invite_used");

    auto me = client.Get("/api/v1/studio/me", json_headers(token));
    ASSERT_TRUE(me);
    EXPECT_EQ(me->status, 200);
    // The path names no device id; "current" is the device whose token the request carries. That
    // is why the same token must fail on the next call.
    auto revoked = client.Delete("/api/v1/studio/devices/current", json_headers(token));
    ASSERT_TRUE(revoked);
    EXPECT_EQ(revoked->status, 204);
    auto after = client.Get("/api/v1/studio/me", json_headers(token));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 401);
    EXPECT_EQ(error_code(after), "unauthorized");
    // A token without the device prefix is never accepted.
    fake.add_device("zzz_t", "dev-z");
    // The token was registered just above, so being unknown is not why it is refused: the missing
    // "dkd_" prefix has to be enough for a 401.
    EXPECT_EQ(client.Get("/api/v1/studio/me", json_headers("zzz_t"))->status, 401);
    // The log never holds a whole token.
    for (const auto& entry : fake.log()) {
        // Pairing requests carry no Authorization header, so entries without one are passed over.
        if (auto auth = entry.header("Authorization")) {
            // "Bearer " is 7 characters and "dkd_" is 4, which makes 11: the scheme and the prefix
            // may be logged, and one more character of the token would fail here.
            EXPECT_LE(auth->size(), 11u);
        }
    }
}

TEST(DorskFake, PairingLimitAndAnUnpairingWithABody) {
    FakeDorsk fake;
    // The limit is set before the first request because failed attempts count too: "X" and "Y"
    // below use up both.
    fake.limit_pairing(2);
    fake.add_invite("A", Invite::Valid);
    httplib::Client client(fake.base());
    // The code is joined into the text as it is, without JSON escaping, so it must hold no quotes
    // or backslashes. For "X" the body is {"inviteCode":"X","name":"Máy"}, already compact and
    // sorted, so it gets past the body check.
    auto pair = [&](const char* code) {
        return client.Post("/api/v1/studio/devices", json_headers(),
                           std::string(R"({"inviteCode":")") + code + R"(","name":"Máy"})",
                           "application/json");
    };
    EXPECT_EQ(error_code(pair("X")), "invite_invalid");
    EXPECT_EQ(error_code(pair("Y")), "invite_invalid");
    // A third attempt within the minute is refused before its code is looked at.
    auto limited = pair("A");
    // "A" is a valid invite, so 429 shows that the limit is checked first. The refusal must also
    // leave the invite unused, since the same code has to pair after the clock has moved.
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->status, 429);
    EXPECT_EQ(error_code(limited), "rate_limited");
    // std::stoi throws on an empty string, so a missing Retry-After header fails the test as well.
    // The wait is in seconds and lies within the one-minute window, hence 1 to 60.
    const int wait = std::stoi(limited->get_header_value("Retry-After"));
    EXPECT_GE(wait, 1);
    EXPECT_LE(wait, 60);
    // The shift is in milliseconds: 61 seconds is one more than the longest wait accepted above,
    // so both earlier attempts have left the window without the test having to sleep.
    fake.shift_clock(61'000);
    auto paired = pair("A");
    ASSERT_TRUE(paired);
    ASSERT_EQ(paired->status, 201);
    const std::string token = Json::parse(paired->body)["token"];

    // With this switch the revocation answers 200 and a body, where the previous test gets 204.
    // The effect must be the same either way, which the 401 at the end checks.
    fake.unpair_with_body(true);
    auto revoked = client.Delete("/api/v1/studio/devices/current", json_headers(token));
    ASSERT_TRUE(revoked);
    EXPECT_EQ(revoked->status, 200);
    EXPECT_EQ(revoked->body, R"({"revoked":true})");
    EXPECT_EQ(client.Get("/api/v1/studio/me", json_headers(token))->status, 401);
}

TEST(DorskFake, AStallHoldsTheRequestUntilTheClientGivesUp) {
    // Held by pointer so that the second half of the test can destroy the fake while a client is
    // still waiting on it.
    auto fake = std::make_unique<FakeDorsk>(FakeOptions().lenient());
    fake->script("GET", "/slow", Answer::stalled());
    {
        // The inner scope matters: the client is destroyed at its end, which closes the connection
        // the stalled handler is holding.
        httplib::Client client(fake->base());
        // 300 ms is short enough to keep the test quick. The request itself is sent without
        // trouble and the answer never comes, so the error expected is Read and not a connection
        // error.
        client.set_read_timeout(std::chrono::milliseconds(300));
        auto r = client.Get("/api/v1/slow");
        EXPECT_FALSE(r);
        EXPECT_EQ(r.error(), httplib::Error::Read);
    }
    // The client's close lets the handler go; the route answers normally again.
    for (int i = 0; i < 500 && fake->running("GET", "/slow") > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop before this line polls for up to 500 times 10 ms, about 5 seconds, because the
    // handler notices the closed connection some time after the client has gone. The bound turns a
    // handler that never ends into a failure here and not a hang.
    EXPECT_EQ(fake->running("GET", "/slow"), 0);
    httplib::Client again(fake->base());
    // The stall was scripted for one request. With it used up, /slow is a path without an answer
    // of its own, so 404 is the normal result.
    EXPECT_EQ(again.Get("/api/v1/slow")->status, 404);

    // A client that would wait much longer is let go when the fake stops.
    fake->script("GET", "/slow", Answer::stalled());
    // Written by the thread and read by the test after join(), which orders the two; no lock is
    // needed as long as the read stays below the join.
    std::optional<httplib::Error> seen;
    std::thread waiting([&] {
        httplib::Client patient(fake->base());
        // Far longer than the test should take, so if the request ends early it is the fake that
        // ended it and not the client's own timeout.
        patient.set_read_timeout(std::chrono::seconds(50));
        seen = patient.Get("/api/v1/slow").error();
    });
    // The fake must not be destroyed before the request is inside its handler. Waiting for it also
    // ensures that the thread has finished with fake->base(), which would otherwise run against a
    // pointer that has been reset.
    for (int i = 0; i < 500 && fake->running("GET", "/slow") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(fake->running("GET", "/slow"), 1);
    // Destroying the fake has to release the stalled handler. If it did not, the test would sit
    // here or in the join until the client's 50 seconds ran out.
    fake.reset();
    waiting.join();
    // How the connection breaks depends on the moment of the stop, so the test accepts whatever
    // error comes and rules out success alone.
    EXPECT_NE(seen, httplib::Error::Success);
}

TEST(DorskFake, TheMoveSwitchAnswersEveryAuthenticatedRoute) {
    FakeDorsk fake;
    fake.add_device("dkd_t1", "dev-1");
    fake.move_to("https://studio-b.dorsk.test");
    httplib::Client client(fake.base());
    // No album "x" was ever created. The answer must still be 410 and not 404, so the move is
    // answered before the route looks for the album.
    auto r = client.Get("/api/v1/studio/albums/x", json_headers("dkd_t1"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 410);
    // The whole body is compared, so an extra member in the envelope fails too. The added
    // parentheses keep the commas inside the braces from being read as macro arguments.
    EXPECT_EQ(Json::parse(r->body), (Json{{"error",
                                           {{"code", "server_moved"},
                                            {"message", "studio moved"},
                                            {"newBaseUrl", "https://studio-b.dorsk.test"}}}}));
}

TEST(DorskFake, AMovedStudioIsServedAtItsNewOrigin) {
    TempDir dir;
    auto tls = make_tls_material(dir.path());
    ASSERT_TRUE(tls);
    FakeDorsk fake(FakeOptions().with_tls(*tls));
    fake.add_device("dkd_t1", "dev-1");
    // The port is part of the origin and is known once the fake is running, so the name has to be
    // put together here and cannot be a constant.
    const std::string studio_b = "studio-b.dorsk.test:" + std::to_string(fake.tls_port());
    // The second argument makes the fake serve the new origin itself, where the previous test only
    // has the move announced. The URL ends in a slash while the Host header sent below does not,
    // and the two must still match.
    fake.move_to("https://" + studio_b + "/", true);
    httplib::Client old(fake.base());
    EXPECT_EQ(error_code(old.Get("/api/v1/studio/me", json_headers("dkd_t1"))), "server_moved");
    // The connection goes to the loopback address because the studio's name is not meant to be
    // looked up; the origin the client is asking for travels in the Host header alone.
    httplib::SSLClient secure("127.0.0.1", fake.tls_port());
    // The client trusts the CA made for this test and reads it from a file under dir, so the
    // TempDir has to stay alive while the client is in use.
    secure.set_ca_cert_path(tls->ca.c_str());
    secure.enable_server_certificate_verification(true);
    auto headers = json_headers("dkd_t1");
    // Another studio's name on the same port is still the old address.
    headers.emplace("Host", "studio-c.dorsk.test:" + std::to_string(fake.tls_port()));
    EXPECT_EQ(error_code(secure.Get("/api/v1/studio/me", headers)), "server_moved");
    // Headers is a multimap: emplace adds a second Host and does not replace the first, so the old
    // one must be erased before the new one goes in.
    headers.erase("Host");
    headers.emplace("Host", studio_b);
    auto me = secure.Get("/api/v1/studio/me", headers);
    ASSERT_TRUE(me) << httplib::to_string(me.error());
    EXPECT_EQ(me->status, 200);
    EXPECT_EQ(Json::parse(me->body)["device"]["id"], "dev-1");
}

TEST(DorskFake, ControlApiUnderPrefixAndTls) {
    TempDir dir;
    auto tls = make_tls_material(dir.path());
    ASSERT_TRUE(tls);
    FakeDorsk fake(FakeOptions().with_prefix("/dorsk").with_tls(*tls).with_control("secret"));
    EXPECT_TRUE(fake.base().ends_with("/dorsk"));
    // Built from the port and not from base(), because base() ends in "/dorsk" while the control
    // routes sit at the root, outside the prefix.
    httplib::Client client("http://127.0.0.1:" + std::to_string(fake.port()));
    // The first call leaves out the control token and must be refused. The same body with the
    // token gets 200 right after, so the 403 is about the header and not the invite.
    EXPECT_EQ(client.Post("/__control/invite", R"({"code":"B","state":"valid"})", "application/json")->status,
              403);
    const httplib::Headers control{{"X-Control-Token", "secret"}};
    EXPECT_EQ(
        client.Post("/__control/invite", control, R"({"code":"B","state":"valid"})", "application/json")
            ->status,
        200);
    // The new name is checked later through the pairing reply, which shows that control calls made
    // over plain HTTP change what the TLS side serves.
    EXPECT_EQ(client.Post("/__control/studio", control, R"({"name":"Studio B"})", "application/json")->status,
              200);
    // The scripted path has neither the prefix nor "/api/v1", although the client asks for
    // "/dorsk/api/v1/studio/ping". The answers are used in order: 502 twice, then 200 once.
    EXPECT_EQ(
        client
            .Post(
                "/__control/script", control,
                R"({"method":"GET","path":"/studio/ping","answers":[{"status":502,"times":2},{"status":200,"body":"{}"}]})",
                "application/json")
            ->status,
        200);

    // The API lives under the prefix only.
    EXPECT_EQ(client.Get("/api/v1/studio/me", json_headers())->status, 404);
    httplib::SSLClient secure("127.0.0.1", fake.tls_port());
    secure.set_ca_cert_path(tls->ca.c_str());
    secure.enable_server_certificate_verification(true);
    auto paired = secure.Post("/dorsk/api/v1/studio/devices", json_headers(),
                              R"({"inviteCode":"B","name":"M"})", "application/json");
    ASSERT_TRUE(paired) << httplib::to_string(paired.error());
    ASSERT_EQ(paired->status, 201);
    const std::string token = Json::parse(paired->body)["token"];
    EXPECT_EQ(Json::parse(paired->body)["studio"]["name"], "Studio B");
    // One request is made per status, in the order of the script, so the list has to stay 502,
    // 502, 200.
    for (int status : {502, 502, 200})
        EXPECT_EQ(secure.Get("/dorsk/api/v1/studio/ping", json_headers(token))->status, status);

    auto log = client.Get("/__control/log", control);
    ASSERT_TRUE(log);
    const Json entries = Json::parse(log->body);
    // One request outside the prefix, one pairing and three pings make five. The control calls
    // made before and between them are not logged.
    ASSERT_EQ(entries.size(), 5u);
    // Paths are logged as they were requested: without the prefix for the stray call and with it
    // for the pairing.
    EXPECT_EQ(entries[0]["path"], "/api/v1/studio/me");
    EXPECT_EQ(entries[1]["path"], "/dorsk/api/v1/studio/devices");
    EXPECT_EQ(entries[1]["tls"], true);
    // The log keeps the header but cuts the token down to its prefix, over the control API as
    // well.
    EXPECT_EQ(entries[4]["headers"]["Authorization"], "Bearer dkd_");
}

// A create body as the client writes it: compact, members sorted.
std::string create_body(const Json& extra = Json::object()) {
    // Json keeps object members in a map ordered by key, so the order written here does not decide
    // the order sent.
    Json body{{"accessCode", nullptr},
              {"expiresAt", 1767225600000},
              {"package", {{"name", "Cơ bản"}}},
              {"permissions", {{"download", false}}},
              {"selectionRule", {{"max", 30}}},
              {"showFileNames", true},
              {"theme", "gray"},
              {"title", "Lan & Minh"},
              {"watermarked", true}};
    // update() replaces members that exist and adds those that do not: {"title", 5} overwrites the
    // good title, while "kind" is added and comes out between "expiresAt" and "package". dump()
    // without an indent writes no spaces, so the result passes the compact and sorted check
    // whatever extra holds.
    body.update(extra);
    return body.dump();
}

TEST(DorskFake, AlbumsAreCreatedChangedAndDeleted) {
    FakeDorsk fake;
    fake.add_device("dkd_t1", "dev-1");
    httplib::Client client(fake.base());
    const auto headers = json_headers("dkd_t1");

    // "kind" is optional: other tests create albums without it through the same helper.
    auto made =
        client.Post("/api/v1/studio/albums", headers, create_body({{"kind", "fashion"}}), "application/json");
    ASSERT_TRUE(made);
    ASSERT_EQ(made->status, 201) << made->body;
    const Json album = Json::parse(made->body);
    for (const char* key :
         {"id", "slug", "url", "title", "status", "hasAccessCode", "selectionRule", "package", "permissions",
          "theme", "watermarked", "showFileNames", "createdAt", "updatedAt"})
        EXPECT_TRUE(album.contains(key)) << key;
    // A reply tells whether there is an access code, through "hasAccessCode", and must not repeat
    // the code itself.
    EXPECT_FALSE(album.contains("accessCode"));
    EXPECT_EQ(album["kind"], "fashion");
    const std::string slug = album["slug"];
    EXPECT_EQ(slug.size(), 22u);
    // These 64 characters need no escaping in a URL path, so the slug can be appended to "/g/" as
    // it is.
    EXPECT_EQ(slug.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(album["url"], fake.base() + "/g/" + slug);
    const std::string id = album["id"];

    // Path ids are form-decoded: "%2D" is "-".
    std::string encoded = id;
    // The id must contain a "-". If it had none, find() would return npos and replace() would
    // throw std::out_of_range.
    encoded.replace(encoded.find('-'), 1, "%2D");
    auto got = client.Get("/api/v1/studio/albums/" + encoded, headers);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(client.Get("/api/v1/studio/albums/no+such%2Falbum", headers)->status, 404);

    // "welcome" may be set to null, while a null "title" is refused further down: whether null is
    // allowed depends on the member.
    auto patched = client.Patch("/api/v1/studio/albums/" + id, headers, R"({"printLimit":40,"welcome":null})",
                                "application/json");
    ASSERT_TRUE(patched);
    ASSERT_EQ(patched->status, 200) << patched->body;
    EXPECT_EQ(Json::parse(patched->body)["printLimit"], 40);
    EXPECT_EQ(
        client.Patch("/api/v1/studio/albums/" + id, headers, R"({"title":null})", "application/json")->status,
        400);

    // Three ways to be wrong while still compact and sorted: an unknown member, a title of the
    // wrong type, and an object that lacks the other required members.
    for (const std::string& body :
         {create_body({{"extra", 1}}), create_body({{"title", 5}}), Json{{"title", "x"}}.dump()}) {
        auto refused = client.Post("/api/v1/studio/albums", headers, body, "application/json");
        EXPECT_EQ(error_code(refused), "bad_request") << body;
    }

    // Two refusals look different: a bad body is 400 with "bad_request", a full quota is 403 with
    // the code given here and its scope under "details". The body sent is a good one, so the
    // refusal comes from this switch.
    fake.refuse_next_album("quota_bytes", "studio");
    auto quota = client.Post("/api/v1/studio/albums", headers, create_body(), "application/json");
    ASSERT_TRUE(quota);
    EXPECT_EQ(quota->status, 403);
    EXPECT_EQ(Json::parse(quota->body)["error"]["details"]["scope"], "studio");
    EXPECT_EQ(error_code(quota), "quota_bytes");

    auto gone = client.Delete("/api/v1/studio/albums/" + id, headers);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 200);
    EXPECT_EQ(gone->body, "{}");
    // A second deletion finds nothing and says so with 404; deleting an album is not silently
    // repeatable.
    EXPECT_EQ(client.Delete("/api/v1/studio/albums/" + id, headers)->status, 404);
    EXPECT_EQ(fake.album(id), std::nullopt);
}

std::string hex_sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // EVP_Digest hashes the whole buffer in one call and writes the digest's length to size. For
    // SHA-256 that is 32 bytes, well within EVP_MAX_MD_SIZE, and gives 64 hex characters.
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    std::string out;
    // The loop stops at size and not at the end of the array, since the bytes beyond the digest
    // are uninitialised.
    for (unsigned int i = 0; i < size; ++i)
        out += fmt_hex(digest[i]);
    return out;
}

TEST(DorskFake, CreateUpsertUploadConfirmAndPublish) {
    FakeDorsk fake;
    fake.add_device("dkd_t1", "dev-1");
    httplib::Client client(fake.base());
    const auto headers = json_headers("dkd_t1");
    const Json album =
        Json::parse(client.Post("/api/v1/studio/albums", headers, create_body(), "application/json")->body);
    const std::string id = album["id"];

    const std::string thumb = "thumb-bytes", zoom = "zoom-bytes-longer";
    // The declared length and digest are computed from the bytes that are uploaded later, so
    // declaration and upload agree unless a step breaks them on purpose.
    auto variant = [](const char* kind, const std::string& bytes) {
        return Json{{"bytes", bytes.size()},       {"format", "jpeg"}, {"height", 80}, {"kind", kind},
                    {"sha256", hex_sha256(bytes)}, {"width", 120}};
    };
    // The doubled braces make "photos" an array holding one object; with one pair fewer it would
    // be that object itself. The same goes for the lists of one in the requests below.
    const Json upsert{{"photos",
                       {{{"fileName", "A.jpg"},
                         {"kestaItemId", 7},
                         {"quickHash", "q7"},
                         {"sortOrder", 0},
                         {"thumbhash", "t"},
                         {"variants", {variant("thumb", thumb), variant("zoom", zoom)}}}}}};
    auto slots =
        client.Put("/api/v1/studio/albums/" + id + "/photos", headers, upsert.dump(), "application/json");
    ASSERT_TRUE(slots);
    ASSERT_EQ(slots->status, 200) << slots->body;
    const Json photo = Json::parse(slots->body)["photos"][0];
    const std::string photo_id = photo["photoId"];
    ASSERT_EQ(photo["uploads"].size(), 2u);
    std::vector<std::string> tickets;
    for (const auto& slot : photo["uploads"]) {
        EXPECT_EQ(slot["state"], "needed");
        const std::string url = slot["upload"]["url"];
        ASSERT_TRUE(url.starts_with(fake.base() + "/api/v1/studio/uploads/")) << url;
        EXPECT_EQ(slot["upload"]["headers"]["Content-Type"], "image/jpeg");
        // The client already holds the origin, so the base is cut off and the path with its ticket
        // is kept. The tickets come in the order the variants were declared: thumb first, zoom
        // second.
        tickets.push_back(url.substr(fake.base().size()));
    }

    // No token on uploads; the length and digest must match the declaration.
    // A ticket past its expiry is refused; the fake's clock moves for that.
    fake.shift_clock(2 * 3600 * 1000);
    // Two hours in milliseconds, 7,200,000, is past the ticket's life. The refusal must not use
    // the ticket up, because it is needed again below.
    EXPECT_EQ(error_code(client.Put(tickets[0], thumb, "image/jpeg")), "ticket_expired");
    // The shift is an absolute offset from real time and does not add up, so 0 puts the clock back
    // and the ticket is valid again.
    fake.shift_clock(0);
    // "wrong-bytes" and "thumb-bytes" are both 11 characters long, so the length check passes and
    // it is the digest that has to catch this.
    EXPECT_EQ(client.Put(tickets[0], "wrong-bytes", "image/jpeg")->status, 400);
    EXPECT_EQ(client.Put(tickets[0], thumb, "image/png")->status, 400);
    EXPECT_EQ(client.Put(tickets[0], thumb, "image/jpeg")->status, 200);
    // A ticket is good for one successful upload. The two failed tries before it did not count,
    // but the 200 just above did.
    EXPECT_EQ(client.Put(tickets[0], thumb, "image/jpeg")->status, 403);
    // Upload bodies are logged as a length and a digest and not as raw bytes; here the text starts
    // with "11 bytes sha256 ". The last entry belongs to the refused repeat, which sent the same
    // bytes.
    EXPECT_EQ(fake.log().back().body, std::to_string(thumb.size()) + " bytes sha256 " + hex_sha256(thumb));

    const std::string confirm = Json{{"photoIds", {photo_id}}}.dump();
    auto half = Json::parse(
        client.Post("/api/v1/studio/albums/" + id + "/photos/confirm", headers, confirm, "application/json")
            ->body);
    EXPECT_EQ(half["photos"][0]["status"], "incomplete");
    // The expected value is an array of one object, naming the variant that has not arrived. Thumb
    // is stored by now, so zoom alone is missing.
    EXPECT_EQ(half["photos"][0]["missing"], (Json{{{"format", "jpeg"}, {"kind", "zoom"}}}));
    EXPECT_EQ(client.Put(tickets[1], zoom, "image/jpeg")->status, 200);
    auto whole = Json::parse(
        client.Post("/api/v1/studio/albums/" + id + "/photos/confirm", headers, confirm, "application/json")
            ->body);
    EXPECT_EQ(whole["photos"][0]["status"], "ready");

    // The same content again needs nothing, under the same photo id.
    const Json again = Json::parse(
        client.Put("/api/v1/studio/albums/" + id + "/photos", headers, upsert.dump(), "application/json")
            ->body)["photos"][0];
    // The declaration has not changed, so the photo is recognised and not added a second time, and
    // the one that is ready keeps counting as one at publishing.
    EXPECT_EQ(again["photoId"], photo_id);
    EXPECT_EQ(again["uploads"][0]["state"], "stored");
    // A stored variant gets no upload slot, so a client must look at "state" before it reads
    // "upload".
    EXPECT_FALSE(again["uploads"][0].contains("upload"));

    auto published = client.Post("/api/v1/studio/albums/" + id + "/publish", headers, R"({"force":false})",
                                 "application/json");
    ASSERT_TRUE(published);
    ASSERT_EQ(published->status, 200) << published->body;
    const Json p = Json::parse(published->body);
    EXPECT_EQ(p["status"], "published");
    EXPECT_EQ(p["url"], fake.base() + "/g/" + album["slug"].get<std::string>());
    EXPECT_EQ(p["readyCount"], 1);
    EXPECT_EQ(p["pendingCount"], 0);
}

TEST(DorskFake, BatchUploadsSplitTheJoinedBodies) {
    FakeDorsk fake;
    fake.add_device("dkd_t1", "dev-1");
    // The pair's first number is the most tickets one batch may hold, as the reply's "maxTickets"
    // shows. The test sends two, well under it.
    fake.offer_batch(std::pair<std::uint64_t, std::uint64_t>(4, 1 << 20));
    httplib::Client client(fake.base());
    const auto headers = json_headers("dkd_t1");
    const std::string id = Json::parse(
        client.Post("/api/v1/studio/albums", headers, create_body(), "application/json")->body)["id"];
    // The lengths differ, 13 and 22 bytes, so the joined body of 35 has to be cut at 13. Parts of
    // equal length would hide a split made at the wrong place.
    const std::string a = "first variant", b = "second, longer variant";
    auto variant = [](const char* kind, const std::string& bytes) {
        return Json{{"bytes", bytes.size()},       {"format", "jpeg"}, {"height", 8}, {"kind", kind},
                    {"sha256", hex_sha256(bytes)}, {"width", 8}};
    };
    const Json upsert{{"photos",
                       {{{"fileName", "B.jpg"},
                         {"kestaItemId", 8},
                         {"quickHash", "q8"},
                         {"sortOrder", 0},
                         {"thumbhash", "t"},
                         {"variants", {variant("thumb", a), variant("zoom", b)}}}}}};
    const Json reply = Json::parse(
        client.Put("/api/v1/studio/albums/" + id + "/photos", headers, upsert.dump(), "application/json")
            ->body);
    const Json offer = reply["uploadBatch"];
    EXPECT_EQ(offer["url"], fake.base() + "/api/v1/studio/uploads/batch");
    EXPECT_EQ(offer["maxTickets"], 4);
    std::vector<std::string> tickets;
    for (const auto& slot : reply["photos"][0]["uploads"]) {
        const std::string url = slot["upload"]["url"];
        // A batch names its uploads by the bare ticket, which is the last segment of the single
        // upload's URL.
        tickets.push_back(url.substr(url.rfind('/') + 1));
    }
    // The order of the tickets gives the order of the parts in the body: the first ticket's bytes
    // come first, and their declared length says where the second part starts.
    const httplib::Headers batch{{"X-Upload-Tickets", tickets[0] + "," + tickets[1]}};
    const std::string path = "/api/v1/studio/uploads/batch";
    EXPECT_EQ(client.Put(path, batch, a + b, "image/jpeg")->status, 415);
    // Joined the wrong way round, the first 13 bytes are "second, longe", which do not match the
    // first digest. Like the 415 before it, this refusal must leave the tickets usable for the
    // correct call that follows.
    EXPECT_EQ(client.Put(path, batch, b + a, "application/octet-stream")->status, 400);
    auto stored = client.Put(path, batch, a + b, "application/octet-stream");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, 200) << stored->body;
    const Json ready =
        Json::parse(client
                        .Post("/api/v1/studio/albums/" + id + "/photos/confirm", headers,
                              Json{{"photoIds", {reply["photos"][0]["photoId"]}}}.dump(), "application/json")
                        ->body);
    // Ready means that no variant is missing, so both parts were stored from the one request.
    EXPECT_EQ(ready["photos"][0]["status"], "ready");
    EXPECT_EQ(client.Put(path, batch, a + b, "application/octet-stream")->status, 403);
}

TEST(DorskFake, FinalReviewSendApproveReopenAndLog) {
    FakeDorsk fake;
    fake.add_device("dkd_t1", "dev-1");
    httplib::Client client(fake.base());
    const auto headers = json_headers("dkd_t1");
    const Json album =
        Json::parse(client.Post("/api/v1/studio/albums", headers, create_body(), "application/json")->body);
    const std::string id = album["id"];
    const std::string final = "/api/v1/studio/albums/" + id + "/final";
    const std::string a = "finished A", b = "finished B";
    // The item number feeds the file name, quick hash and sort order, so photos 1 and 2 are
    // distinct and listed in that order. Just one variant, zoom, is declared, so one upload is
    // enough to make a photo ready.
    auto photo = [](std::int64_t item, const std::string& bytes) {
        return Json{{"fileName", "F" + std::to_string(item) + ".jpg"},
                    {"kestaItemId", item},
                    {"note", ""},
                    {"quickHash", "h" + std::to_string(item)},
                    {"relDir", "Final"},
                    {"sortOrder", item},
                    {"thumbhash", "t"},
                    {"variants",
                     {{{"bytes", bytes.size()},
                       {"format", "jpeg"},
                       {"height", 8},
                       {"kind", "zoom"},
                       {"sha256", hex_sha256(bytes)},
                       {"width", 8}}}}};
    };
    auto slots = client.Put(final + "/photos", headers, Json{{"photos", {photo(1, a), photo(2, b)}}}.dump(),
                            "application/json");
    ASSERT_TRUE(slots);
    ASSERT_EQ(slots->status, 200) << slots->body;
    const Json list = Json::parse(slots->body)["photos"];
    EXPECT_EQ(list[0]["version"], 1);
    const std::string first = list[0]["photoId"], second = list[1]["photoId"];
    const std::string url = list[0]["uploads"][0]["upload"]["url"];
    // Only the first photo's bytes are uploaded. The second stays incomplete on purpose, so that
    // the send below has something to leave out.
    EXPECT_EQ(client.Put(url.substr(fake.base().size()), a, "image/jpeg")->status, 200);

    const Json confirmed = Json::parse(
        client
            .Post(final + "/confirm", headers, Json{{"photoIds", {first, second}}}.dump(), "application/json")
            ->body);
    EXPECT_EQ(confirmed["photos"][0]["status"], "ready");
    EXPECT_EQ(confirmed["photos"][1]["status"], "incomplete");

    // An empty object names no photos, so whatever is ready is sent and the rest is reported in
    // "notReady" without failing the call.
    const Json sent = Json::parse(client.Post(final + "/send", headers, "{}", "application/json")->body);
    EXPECT_EQ(sent["sent"], 1);
    EXPECT_EQ(sent["notReady"], Json::array({second}));
    EXPECT_EQ(sent["round"], 1);
    EXPECT_EQ(sent["url"], album["url"]);

    FakeDorsk::Verdict changes;
    changes.verdict = "changes";
    changes.note = "sáng hơn";
    // Regions are passed as JSON text and must come back unchanged. The second one has neither a
    // shape nor a note, so a reader cannot count on those members.
    changes.regions =
        R"([{"h":0.25,"note":"mắt","shape":"rect","w":0.5,"x":0.1,"y":0.2},{"h":1,"w":1,"x":0,"y":0}])";
    changes.comment = "chỉnh giúp vùng mắt";
    ASSERT_TRUE(fake.final_verdict(id, first, changes));
    // A verdict on a photo id the album does not have reports false, and must not add a message or
    // log entry that would upset the counts below.
    EXPECT_FALSE(fake.final_verdict(id, "fp-none", changes));
    const Json state = Json::parse(client.Get(final, headers)->body);
    EXPECT_EQ(state["phase"], "final");
    ASSERT_EQ(state["photos"].size(), 2u);
    EXPECT_EQ(state["counts"]["changes"], 1);
    // The photo that was never sent still appears in the list, in state "none", so the counts add
    // up to both photos.
    EXPECT_EQ(state["counts"]["none"], 1);
    EXPECT_FALSE(state.contains("approvedAt"));
    const Json reviewed = state["photos"][0];
    EXPECT_EQ(reviewed["state"], "changes");
    EXPECT_EQ(reviewed["comments"], 1);
    EXPECT_EQ(reviewed["latestReview"]["verdict"], "changes");
    EXPECT_EQ(reviewed["latestReview"]["version"], 1);
    EXPECT_EQ(reviewed["latestReview"]["regions"], Json::parse(changes.regions));
    EXPECT_EQ(reviewed["latestReview"]["client"]["displayName"], "Khách");
    EXPECT_FALSE(state["photos"][1].contains("latestReview"));
    // The comment is the client's message about that photo, tied to the verdict.
    const Json thread = Json::parse(client.Get("/api/v1/studio/albums/" + id + "/messages", headers)->body);
    ASSERT_EQ(thread["messages"].size(), 1u);
    EXPECT_EQ(thread["messages"][0]["photoId"], first);
    EXPECT_EQ(thread["messages"][0]["kind"], "message");
    EXPECT_EQ(thread["messages"][0]["reviewId"], reviewed["latestReview"]["reviewId"]);
    EXPECT_EQ(thread["unread"], 1);
    // The change feed carries the review's counts while the album is in its final phase.
    const Json feed = Json::parse(client.Get("/api/v1/studio/changes", headers)->body);
    ASSERT_EQ(feed["albums"].size(), 1u);
    EXPECT_EQ(feed["albums"][0]["phase"], "final");
    EXPECT_EQ(feed["albums"][0]["final"]["changes"], 1);
    EXPECT_EQ(feed["albums"][0]["lastReviewAt"], reviewed["latestReview"]["at"]);

    // A fix is staged until it is sent; sent, the photo is "updated" at the new version.
    Json fix = photo(1, b);
    // The item number is still 1, so this is a new version of the first photo and not a third
    // photo. The bytes and the quick hash are both new.
    fix["quickHash"] = "h1-fixed";
    const Json fixed = Json::parse(
        client.Put(final + "/photos", headers, Json{{"photos", {fix}}}.dump(), "application/json")->body);
    EXPECT_EQ(fixed["photos"][0]["version"], 2);
    const std::string fix_url = fixed["photos"][0]["uploads"][0]["upload"]["url"];
    EXPECT_EQ(client.Put(fix_url.substr(fake.base().size()), b, "image/jpeg")->status, 200);
    const Json staged = Json::parse(client.Get(final, headers)->body)["photos"][0];
    // Until the send, the photo goes on showing version 1 and the client's verdict on it, while
    // version 2 waits under "staged".
    EXPECT_EQ(staged["version"], 1);
    EXPECT_EQ(staged["staged"]["version"], 2);
    EXPECT_EQ(staged["state"], "changes");
    // Naming photo ids limits the send to them, so here nothing is said about the second photo,
    // which still has no bytes.
    const Json resent = Json::parse(
        client.Post(final + "/send", headers, Json{{"photoIds", {first}}}.dump(), "application/json")->body);
    EXPECT_EQ(resent["sent"], 1);
    EXPECT_EQ(resent["round"], 2);
    const Json updated = Json::parse(client.Get(final, headers)->body)["photos"][0];
    EXPECT_EQ(updated["state"], "updated");
    EXPECT_EQ(updated["version"], 2);
    EXPECT_FALSE(updated.contains("staged"));

    // Reopening makes sense after an approval and not before it, so the same route is a conflict
    // here and succeeds once approve() has run.
    EXPECT_EQ(error_code(client.Post(final + "/reopen", headers, "{}", "application/json")), "conflict");
    ASSERT_TRUE(fake.approve(id));
    // An approved album takes no further rounds. The message "approved" is what tells this 409
    // apart from other conflicts.
    auto refused = client.Post(final + "/send", headers, "{}", "application/json");
    EXPECT_EQ(refused->status, 409);
    EXPECT_EQ(Json::parse(refused->body)["error"]["message"], "approved");
    auto reopened = client.Post(final + "/reopen", headers, R"({"message":"thêm ảnh"})", "application/json");
    ASSERT_TRUE(reopened);
    ASSERT_EQ(reopened->status, 200) << reopened->body;
    EXPECT_TRUE(Json::parse(reopened->body).contains("reopenedAt"));

    const Json log = Json::parse(client.Get(final + "/log?after=0", headers)->body);
    std::vector<std::string> kinds;
    for (const auto& entry : log["items"])
        kinds.push_back(entry["kind"]);
    // Uploads, confirms and the refused calls leave no entry. The five that do are, in order:
    // first send, verdict, second send, approval, reopening.
    EXPECT_EQ(kinds, (std::vector<std::string>{"final.round_sent", "final.review", "final.round_sent",
                                               "final.approved", "final.reopened"}));
    EXPECT_EQ(log["items"][0]["photoId"], first);
    EXPECT_EQ(log["items"][0]["version"], 1);
    EXPECT_EQ(log["items"][1]["regions"], Json::parse(changes.regions));
    EXPECT_EQ(log["items"][1]["note"], "sáng hơn");
    EXPECT_EQ(log["items"][1]["by"]["name"], "Khách");
    EXPECT_EQ(log["items"][2]["version"], 2);
    // Entries are numbered from 1 and "after" excludes the number it names: after=0 gave all five,
    // and after=4 leaves the fifth.
    EXPECT_EQ(Json::parse(client.Get(final + "/log?after=4", headers)->body)["items"].size(), 1u);

    // Evidence is a JPEG asked for as one.
    const std::string evidence = final + "/photos/" + first + "/versions/1/evidence";
    // Written out by hand because json_headers() asks for JSON, which this route refuses with 400,
    // as the last evidence request shows.
    httplib::Headers jpeg{{"Accept", "image/jpeg"}, {"Authorization", "Bearer dkd_t1"}};
    EXPECT_EQ(client.Get(evidence, jpeg)->status, 404);
    // A hex escape runs on for as long as hex digits follow, so the space after the last \xff is
    // needed to end it; a letter from a to f in its place would be taken into the escape.
    ASSERT_TRUE(fake.set_evidence(id, first, 1, "\xff\xd8\xff jpeg"));
    auto picture = client.Get(evidence, jpeg);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(picture->body, "\xff\xd8\xff jpeg");
    EXPECT_EQ(client.Get(evidence, headers)->status, 400);

    auto delivered = client.Put(
        "/api/v1/studio/albums/" + id + "/delivery", headers,
        R"({"bytes":10,"files":2,"scope":"final","url":"https://drive.google.com/x"})", "application/json");
    ASSERT_TRUE(delivered);
    ASSERT_EQ(delivered->status, 200);
    EXPECT_TRUE(Json::parse(delivered->body).contains("at"));
    EXPECT_EQ(Json::parse(client.Get(final, headers)->body)["delivery"]["files"], 2);
}

TEST(DorskFake, ARoundReachesTheChangeFeedAndTheResults) {
    FakeDorsk fake;
    fake.add_device("dkd_t1", "dev-1");
    httplib::Client client(fake.base());
    const auto headers = json_headers("dkd_t1");
    const Json album =
        Json::parse(client.Post("/api/v1/studio/albums", headers, create_body(), "application/json")->body);
    const std::string id = album["id"];
    // The helper returns the parsed feed on 200 and otherwise the bare status as a JSON number, 0
    // if there was no answer. This is why the bad cursors below are compared with Json(400).
    auto feed = [&](const std::string& query) {
        auto r = client.Get("/api/v1/studio/changes" + query, headers);
        return r && r->status == 200 ? Json::parse(r->body) : Json(r ? r->status : 0);
    };

    const Json first = feed("");
    ASSERT_EQ(first["albums"].size(), 1u);
    EXPECT_EQ(first["albums"][0]["latestSeq"], 0);
    const std::string cursor = first["cursor"];
    // The cursor stands for what has been seen, so asking again with it gives an empty list as
    // long as nothing changes.
    EXPECT_EQ(feed("?since=" + cursor)["albums"].size(), 0u);
    // A cursor the service did not hand out is an error and not an empty feed, so a client can
    // tell a bad cursor from having no news.
    EXPECT_EQ(feed("?since=c999"), Json(400));
    EXPECT_EQ(feed("?since=nonsense"), Json(400));

    ASSERT_TRUE(
        fake.submit_round(id, R"({"photos":[{"photoId":"ph-1","heart":true,"print":true,"rating":4}]})"));
    const Json after = feed("?since=" + cursor);
    ASSERT_EQ(after["albums"].size(), 1u);
    EXPECT_EQ(after["albums"][0]["latestSeq"], 1);
    EXPECT_EQ(after["albums"][0]["rev"], 1);
    EXPECT_EQ(after["albums"][0]["heartCount"], 1);
    // The old cursor is compared with the new one because a cursor that stayed the same would
    // deliver the same change again.
    EXPECT_NE(after["cursor"], cursor);

    auto results = client.Get("/api/v1/studio/albums/" + id + "/results?since=0", headers);
    ASSERT_TRUE(results);
    ASSERT_EQ(results->status, 200);
    const Json r = Json::parse(results->body);
    EXPECT_EQ(r["latestSeq"], 1);
    ASSERT_EQ(r["submissions"].size(), 1u);
    const Json round = r["submissions"][0];
    EXPECT_EQ(round["seq"], 1);
    EXPECT_EQ(round["photos"][0]["rating"], 4);
    for (const char* key : {"digest", "device", "submittedAt"})
        EXPECT_TRUE(round.contains(key)) << key;
    // A package tier is the one the client chose; a round that names none carries none.
    EXPECT_FALSE(round.contains("tier"));
    // "since" excludes the round it names: since=0 returned round 1, and since=1 returns nothing,
    // as no second round exists.
    EXPECT_EQ(
        Json::parse(
            client.Get("/api/v1/studio/albums/" + id + "/results?since=1", headers)->body)["submissions"]
            .size(),
        0u);

    // The round carries the album's revision it was taken at, as the service's rounds do.
    EXPECT_EQ(round["rev"], 1);

    // The live state moves the album's rev without a round.
    ASSERT_TRUE(fake.set_live(id, 3));
    const Json live = feed("?since=" + after["cursor"].get<std::string>());
    ASSERT_EQ(live["albums"].size(), 1u);
    // rev went from 1 to 2 through the live state alone, and latestSeq stays at 1 because it
    // counts rounds. A client that watched latestSeq only would miss this change.
    EXPECT_EQ(live["albums"][0]["rev"], 2);
    EXPECT_EQ(live["albums"][0]["latestSeq"], 1);
}

// Hearts and prints are the album's as its latest round holds them, never added up over rounds;
// each round is written with the revision it brings the album to.
TEST(DorskFake, CountsAreTheLatestRoundsAndEachRoundItsRevision) {
    FakeDorsk fake;
    fake.add_device("dkd_t1", "dev-1");
    httplib::Client client(fake.base());
    const auto headers = json_headers("dkd_t1");
    const std::string id = Json::parse(
        client.Post("/api/v1/studio/albums", headers, create_body(), "application/json")->body)["id"];
    // Both photos have a heart and only "a" has a print, so one round holds 2 hearts and 1 print.
    // Added up over the two rounds sent below, they would be 4 and 2.
    const std::string two =
        R"({"photos":[{"photoId":"a","heart":true,"print":true},{"photoId":"b","heart":true}]})";
    ASSERT_TRUE(fake.submit_round(id, two));
    // The live change sits between the rounds to take a revision of its own: first round 1, live
    // state 2, second round 3. Without it the round's number and its revision would be the same,
    // and the test could not tell them apart.
    ASSERT_TRUE(fake.set_live(id, 2));
    ASSERT_TRUE(fake.submit_round(id, two));
    const Json feed = Json::parse(client.Get("/api/v1/studio/changes", headers)->body);
    ASSERT_EQ(feed["albums"].size(), 1u);
    EXPECT_EQ(feed["albums"][0]["heartCount"], 2);
    EXPECT_EQ(feed["albums"][0]["printCount"], 1);
    EXPECT_EQ(feed["albums"][0]["rev"], 3);
    const Json r = Json::parse(client.Get("/api/v1/studio/albums/" + id + "/results?since=0", headers)->body);
    ASSERT_EQ(r["submissions"].size(), 2u);
    EXPECT_EQ(r["submissions"][0]["rev"], 1);
    EXPECT_EQ(r["submissions"][1]["rev"], 3);
    EXPECT_EQ(r["live"]["rev"], 3);
}

// Region ids are the service's, unique within one album at most: each album counts its own from
// "r1", so two albums hold the same ids; an id the round gives is kept.
TEST(DorskFake, RegionIdsRepeatAcrossAlbums) {
    FakeDorsk fake;
    fake.add_device("dkd_t1", "dev-1");
    httplib::Client client(fake.base());
    const auto headers = json_headers("dkd_t1");
    auto make = [&] {
        return Json::parse(client.Post("/api/v1/studio/albums", headers, create_body(), "application/json")
                               ->body)["id"]
            .get<std::string>();
    };
    const std::string a = make(), b = make();
    // Two literals are joined here, with the break inside the second region. That region brings
    // its own id, "mine"; the other two have none and need one given.
    const std::string round =
        R"({"photos":[{"photoId":"p1","regions":[{"x":0.1,"y":0.1,"w":0.2,"h":0.2},{"id":"mine","x":0,)"
        R"("y":0,"w":1,"h":1}]},{"photoId":"p2","regions":[{"x":0.5,"y":0.5,"w":0.1,"h":0.1}]}]})";
    ASSERT_TRUE(fake.submit_round(a, round));
    ASSERT_TRUE(fake.submit_round(b, round));
    ASSERT_TRUE(
        fake.submit_round(a, R"({"photos":[{"photoId":"p3","regions":[{"x":0,"y":0,"w":1,"h":1}]}]})"));
    auto ids = [&](const std::string& album) {
        std::vector<std::string> out;
        const Json r =
            Json::parse(client.Get("/api/v1/studio/albums/" + album + "/results?since=0", headers)->body);
        // Ids are collected in the order of the rounds, then photos, then regions. Each photo sent
        // in this test must have "regions", because operator[] on a const Json needs the key to
        // exist.
        for (const auto& sub : r["submissions"])
            for (const auto& photo : sub["photos"])
                for (const auto& region : photo["regions"])
                    out.push_back(region["id"]);
        return out;
    };
    // In the first album "r1" goes to p1's first region, "mine" is kept and uses no number, p2
    // gets "r2", and the later round goes on with "r3" and does not start again.
    EXPECT_EQ(ids(a), (std::vector<std::string>{"r1", "mine", "r2", "r3"}));
    EXPECT_EQ(ids(b), (std::vector<std::string>{"r1", "mine", "r2"}));
}

TEST(DorskFake, StarsAndMessages) {
    FakeDorsk fake;
    fake.add_device("dkd_t1", "dev-1");
    httplib::Client client(fake.base());
    const auto headers = json_headers("dkd_t1");
    const std::string id = Json::parse(
        client.Post("/api/v1/studio/albums", headers, create_body(), "application/json")->body)["id"];
    const std::string album = "/api/v1/studio/albums/" + id;

    auto starred = client.Patch(album + "/stars", headers, R"({"items":[{"kestaItemId":7,"stars":4}]})",
                                "application/json");
    ASSERT_TRUE(starred);
    EXPECT_EQ(starred->body, R"({"updated":1})");
    EXPECT_EQ(fake.stars(id, 7), 4);
    // One body has a star count above the range and the other a misspelt member, "star". Both must
    // be refused whole, with 400.
    for (const char* bad :
         {R"({"items":[{"kestaItemId":7,"stars":6}]})", R"({"items":[{"kestaItemId":7,"star":4}]})"})
        EXPECT_EQ(client.Patch(album + "/stars", headers, bad, "application/json")->status, 400) << bad;

    ASSERT_TRUE(fake.client_message(id, "Cho mình xem ảnh 12"));
    // A null photoId makes this a message about the album and not about one photo.
    auto posted = client.Post(album + "/messages", headers, R"({"photoId":null,"text":"Dạ được ạ"})",
                              "application/json");
    ASSERT_TRUE(posted);
    ASSERT_EQ(posted->status, 201);
    EXPECT_EQ(Json::parse(posted->body)["author"], "studio");
    const Json list = Json::parse(client.Get(album + "/messages", headers)->body);
    ASSERT_EQ(list["messages"].size(), 2u);
    // There are two messages but one is unread: the studio's own reply does not count, only what
    // the client wrote.
    EXPECT_EQ(list["unread"], 1);
    const std::string first = list["messages"][0]["id"];
    // "after" excludes the message it names, so the studio's reply is the one left.
    EXPECT_EQ(Json::parse(client.Get(album + "/messages?after=" + first, headers)->body)["messages"].size(),
              1u);
    EXPECT_EQ(
        client.Post(album + "/messages/read", headers, Json{{"upTo", first}}.dump(), "application/json")
            ->status,
        204);
    // Reading up to the first message is enough to reach 0, since the one after it is the studio's
    // own.
    EXPECT_EQ(Json::parse(client.Get(album + "/messages", headers)->body)["unread"], 0);
}

TEST(DorskFake, BrandAndPackages) {
    FakeDorsk fake;
    fake.add_device("dkd_t1", "dev-1");
    httplib::Client client(fake.base());
    auto headers = json_headers("dkd_t1");
    EXPECT_EQ(client.Get("/api/v1/studio/brand", headers)->body, "{}");
    // A null member clears its field and is not stored as null, so the reply holds the accent
    // alone.
    auto set = client.Put("/api/v1/studio/brand", headers, R"({"accent":"#aa0000","zalo":null})",
                          "application/json");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->body, R"({"accent":"#aa0000"})");
    EXPECT_EQ(client.Put("/api/v1/studio/brand", headers, R"({"colour":"x"})", "application/json")->status,
              400);

    // The logo is raw bytes: the JSON checks do not apply to it, its type does.
    const std::string png("\x89PNG\r\n\x1a\n", 8);
    auto logo = client.Put("/api/v1/studio/brand/logo", headers, png, "image/png");
    ASSERT_TRUE(logo);
    ASSERT_EQ(logo->status, 200) << logo->body;
    EXPECT_TRUE(Json::parse(logo->body)["logoUrl"].get<std::string>().starts_with(fake.base()));
    EXPECT_EQ(client.Put("/api/v1/studio/brand/logo", headers, png, "image/gif")->status, 415);
    // Deleting the logo returns the brand that is left: the logo's URL is gone and the accent set
    // earlier is untouched.
    EXPECT_EQ(client.Delete("/api/v1/studio/brand/logo", headers)->body, R"({"accent":"#aa0000"})");

    auto packages = client.Put("/api/v1/studio/packages", headers,
                               R"({"extraPrice":50000,"tiers":[{"id":"p1"}]})", "application/json");
    ASSERT_TRUE(packages);
    EXPECT_EQ(packages->status, 200);
    // The packages come back as the same bytes that were sent, which works because the body was
    // already compact and sorted.
    EXPECT_EQ(client.Get("/api/v1/studio/packages", headers)->body,
              R"({"extraPrice":50000,"tiers":[{"id":"p1"}]})");
}

TEST(DorskFake, CountsConcurrentRequestsPerRoute) {
    FakeDorsk fake(FakeOptions().lenient());
    Answer slow = Answer::json(200, "{}");
    // The delay holds each handler for a second, so that the three requests overlap even if the
    // threads start a little apart. A much shorter one could let the first finish before the last
    // arrives.
    slow.delay = std::chrono::milliseconds(1000);
    // The script is repeated three times, once per thread; with fewer, a request would be answered
    // without the delay and might not overlap.
    fake.script("GET", "/slow", slow, 3);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] {
            // Every thread has its own client and so its own connection; one shared client would
            // send the requests one after another.
            httplib::Client client(fake.base());
            client.Get("/api/v1/slow");
        });
    for (auto& t : threads)
        t.join();
    // The peak is the highest number seen at once, so it can still be read after the threads have
    // ended, when the running count is back to nothing.
    EXPECT_EQ(fake.peak("GET", "/slow"), 3);
}

} // namespace
} // namespace kesta::fakes
