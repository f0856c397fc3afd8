// The fake service's own checks, through cpp-httplib's client rather than the product's agent.
#include "fakes/dorsk/certs.hpp"
#include "fakes/dorsk/fake_service.hpp"
#include "kesta/base/temp_dir.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kesta::fakes {
namespace {

using Json = nlohmann::json;

httplib::Headers json_headers(const std::string& token = {}) {
    httplib::Headers h{{"Accept", "application/json"}};
    if (!token.empty())
        h.emplace("Authorization", "Bearer " + token);
    return h;
}

std::string error_code(const httplib::Result& r) {
    if (!r)
        return "(no answer)";
    const Json body = Json::parse(r->body, nullptr, false);
    return body.is_object() && body.contains("error") ? body["error"].value("code", "") : "(no envelope)";
}

TEST(DorskFake, RefusesBodiesThatAreNotCompactAndSorted) {
    FakeDorsk fake;
    fake.add_invite("A", Invite::Valid);
    httplib::Client client(fake.base());
    const std::vector<std::string> bad{
        R"({"name":"x","inviteCode":"A"})",
        R"({"inviteCode": "A","name":"x"})",
        R"({"inviteCode":"A","inviteCode":"A","name":"x"})",
        R"({"inviteCode":"A","name":"x","extra":1})",
        R"({"inviteCode":"A","name":"x"} trailing)",
        R"({"inviteCode":"A","name":7})",
    };
    for (const auto& body : bad) {
        auto r = client.Post("/api/v1/studio/devices", json_headers(), body, "application/json");
        ASSERT_TRUE(r) << body;
        EXPECT_EQ(r->status, 400) << body;
        EXPECT_EQ(error_code(r), "bad_request") << body;
    }
    for (const auto& entry : fake.log())
        EXPECT_FALSE(entry.rejected.empty()) << entry.body;
    // Nested objects are held to the same order.
    fake.script("PUT", "/studio/brand", Answer::json(200, "{}"));
    fake.add_device("dkd_t1", "dev-9");
    auto nested = client.Put("/api/v1/studio/brand", json_headers("dkd_t1"), R"({"a":{"z":1,"b":2}})",
                             "application/json");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->status, 400);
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
    const std::string token = reply["token"];
    EXPECT_TRUE(token.starts_with("dkd_"));
    EXPECT_GT(token.size(), 20u);
    EXPECT_EQ(reply["device"]["name"], "Máy");

    auto again = client.Post("/api/v1/studio/devices", json_headers(), R"({"inviteCode":"A","name":"Máy"})",
                             "application/json");
    EXPECT_EQ(error_code(again), "invite_used");

    auto me = client.Get("/api/v1/studio/me", json_headers(token));
    ASSERT_TRUE(me);
    EXPECT_EQ(me->status, 200);
    auto revoked = client.Delete("/api/v1/studio/devices/current", json_headers(token));
    ASSERT_TRUE(revoked);
    EXPECT_EQ(revoked->status, 204);
    auto after = client.Get("/api/v1/studio/me", json_headers(token));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 401);
    EXPECT_EQ(error_code(after), "unauthorized");
    // A token without the device prefix is never accepted.
    fake.add_device("zzz_t", "dev-z");
    EXPECT_EQ(client.Get("/api/v1/studio/me", json_headers("zzz_t"))->status, 401);
    // The log never holds a whole token.
    for (const auto& entry : fake.log()) {
        if (auto auth = entry.header("Authorization")) {
            EXPECT_LE(auth->size(), 11u);
        }
    }
}

TEST(DorskFake, TheMoveSwitchAnswersEveryAuthenticatedRoute) {
    FakeDorsk fake;
    fake.add_device("dkd_t1", "dev-1");
    fake.move_to("https://studio-b.dorsk.test");
    httplib::Client client(fake.base());
    auto r = client.Get("/api/v1/studio/albums/x", json_headers("dkd_t1"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 410);
    EXPECT_EQ(Json::parse(r->body), (Json{{"error",
                                           {{"code", "server_moved"},
                                            {"message", "studio moved"},
                                            {"newBaseUrl", "https://studio-b.dorsk.test"}}}}));
}

TEST(DorskFake, ControlApiUnderPrefixAndTls) {
    TempDir dir;
    auto tls = make_tls_material(dir.path());
    ASSERT_TRUE(tls);
    FakeDorsk fake(FakeOptions().with_prefix("/dorsk").with_tls(*tls).with_control("secret"));
    EXPECT_TRUE(fake.base().ends_with("/dorsk"));
    httplib::Client client("http://127.0.0.1:" + std::to_string(fake.port()));
    EXPECT_EQ(client.Post("/__control/invite", R"({"code":"B","state":"valid"})", "application/json")->status,
              403);
    const httplib::Headers control{{"X-Control-Token", "secret"}};
    EXPECT_EQ(
        client.Post("/__control/invite", control, R"({"code":"B","state":"valid"})", "application/json")
            ->status,
        200);
    EXPECT_EQ(client.Post("/__control/studio", control, R"({"name":"Studio B"})", "application/json")->status,
              200);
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
    for (int status : {502, 502, 200})
        EXPECT_EQ(secure.Get("/dorsk/api/v1/studio/ping", json_headers(token))->status, status);

    auto log = client.Get("/__control/log", control);
    ASSERT_TRUE(log);
    const Json entries = Json::parse(log->body);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0]["path"], "/api/v1/studio/me");
    EXPECT_EQ(entries[1]["path"], "/dorsk/api/v1/studio/devices");
    EXPECT_EQ(entries[1]["tls"], true);
    EXPECT_EQ(entries[4]["headers"]["Authorization"], "Bearer dkd_");
}

TEST(DorskFake, CountsConcurrentRequestsPerRoute) {
    FakeDorsk fake(FakeOptions().lenient());
    Answer slow = Answer::json(200, "{}");
    slow.delay = std::chrono::milliseconds(300);
    fake.script("GET", "/slow", slow, 3);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] {
            httplib::Client client(fake.base());
            client.Get("/api/v1/slow");
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(fake.peak("GET", "/slow"), 3);
}

} // namespace
} // namespace kesta::fakes
