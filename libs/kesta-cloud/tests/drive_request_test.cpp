// The Drive request loop, Google's error messages, sharing and folder creation, against the
// loopback Google fake with the fake clock and no jitter.
#include "drive_client_support.hpp"
#include "kesta/cloud/build_config.hpp"
#include "kesta/cloud/error_reply.hpp"

namespace kesta::cloud::drive_request_test {
namespace {

using namespace drive_test;

// Turns whole seconds into the type waits() returns, so a row of expected waits can be compared in
// one go.
std::vector<http::Duration> seconds(std::initializer_list<int> s) {
    std::vector<http::Duration> out;
    for (int n : s)
        out.push_back(std::chrono::seconds(n));
    return out;
}

TEST(DriveErrorMessage, ReadableMessages) {
    const std::string two_hundred(200, 'a');
    std::string multibyte;
    // 250 characters, each several bytes long in UTF-8. The expected text keeps 200 of them whole,
    // so the limit counts characters; a cut after 200 bytes would keep far fewer and could split
    // one.
    for (int i = 0; i < 250; ++i)
        multibyte += "ệ";
    std::string cut;
    for (int i = 0; i < 200; ++i)
        cut += "ệ";
    // The cases give the order in which a text is looked for: "error" as a string, then its
    // message, then the reason of its first entry, and last the bare status. A message wins over a
    // reason, as the entry with reason "x" shows. Bodies that are empty or no JSON fall through to
    // the status. Exactly 200 characters stay whole, and 250 are cut to 200.
    const std::vector<std::tuple<std::uint16_t, std::string, std::string>> cases{
        {400, R"({"error":"invalid_grant"})", "invalid_grant"},
        {403, R"({"error":{"message":"Insufficient Permission","errors":[{"reason":"x"}]}})",
         "Insufficient Permission"},
        {403, R"({"error":{"code":403,"errors":[{"reason":"userRateLimitExceeded"}]}})",
         "userRateLimitExceeded"},
        {404, R"({"error":{"code":404}})", "HTTP 404"},
        {502, "<html>Bad Gateway</html>", "HTTP 502"},
        {500, "", "HTTP 500"},
        {400, R"({"error":")" + two_hundred + "\"}", two_hundred},
        {400, R"({"error":{"message":")" + std::string(250, 'b') + "\"}}", std::string(200, 'b')},
        {400, R"({"error":")" + multibyte + "\"}", cut},
    };
    for (const auto& [status, body, message] : cases)
        EXPECT_EQ(error_message(status, body), message) << body;
}

TEST(DriveRequest, NineFailuresWithTheirWaits) {
    DriveRig rig;
    CapturedLog log;
    rig.fake.add_rule(rule("GET", "/drive/", [](Rule& r) {
        // As many failures as the client has tries, so the rule never runs out and lets a try
        // succeed.
        r.status = 503;
        r.times = 9;
    }));
    auto reply = rig.client->request(rig.get("/drive/v3/files/x"));
    EXPECT_EQ(error_text(reply), "Google Drive báo lỗi HTTP 503: HTTP 503");
    EXPECT_EQ(rig.requests("GET", "/drive/").size(), 9u);
    // Nine tries have eight gaps. The wait doubles from 1 s and stops growing at 32 s: 1 + 2 + 4 +
    // 8 + 16 + 32 + 32 + 32 = 127 s in all, exact because the jitter is zero.
    EXPECT_EQ(rig.waits("GET", "/drive/"), seconds({1, 2, 4, 8, 16, 32, 32, 32}));
    // A long wait is slept in pieces of at most 50 ms, which is what lets a cancel end it early.
    for (const auto& slice : rig.clock->slices())
        EXPECT_LE(slice, 50ms);
    const auto lines = log.messages(log::Level::Debug, "kesta_cloud::http");
    // One line for each wait. The ninth failure is returned and not followed by another try, and
    // the attempts are counted from 0.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "kesta-cloud: retrying attempt=0 error=Google Drive báo lỗi HTTP 503: HTTP 503");
}

TEST(DriveRequest, RefusedTokensRateLimitsAndTransport) {
    {
        // Two 401s: one refresh in between, then the second is final.
        DriveRig rig;
        // Both replies are 401, so the test sees the client give up after one new token and not go
        // round again.
        rig.fake.add_rule(rule("GET", "/drive/", [](Rule& r) {
            r.status = 401;
            r.times = 2;
            r.body =
                R"({"error":{"code":401,"message":"Invalid Credentials","errors":[{"reason":"authError"}]}})";
        }));
        EXPECT_EQ(error_text(rig.client->request(rig.get("/drive/v3/files/x"))),
                  "Google Drive báo lỗi HTTP 401: Invalid Credentials");
        // The first fetch happened before the first GET, as the rig starts without an access
        // token; the second followed the first 401.
        EXPECT_EQ(rig.requests("POST", "/token").size(), 2u);
        EXPECT_EQ(rig.waits("GET", "/drive/"), seconds({1}));
    }
    {
        // A wait Google asks for, cut to the longest wait.
        DriveRig rig;
        ASSERT_TRUE(rig.client->access_token(rig.cancel));
        rig.fake.add_rule(rule("GET", "/drive/", [](Rule& r) {
            r.status = 429;
            r.headers = {{"Retry-After", "120"}};
        }));
        // The rule is used up by the 429, so the repeated request reaches the fake's own answer:
        // it has no file x, which is a 404 and final.
        EXPECT_EQ(
            rig.client->request(rig.get("/drive/v3/files/x")).error().get<CloudError::DriveHttp>()->status,
            404);
        // The server's 120 s replaces the 1 s a first retry would take, and the cap then brings it
        // down to 32 s.
        EXPECT_EQ(rig.waits("GET", "/drive/"), seconds({32}));
    }
    struct Case {
        Rule rule;
        std::size_t requests;
        std::string error;
    };
    // A case that ends in 404 was tried again and got through to the fake's own answer. One that
    // ends in the scripted error was either final at once, with one request, or failed all nine
    // times. The two 403s differ only in their reason, and that decides whether to retry.
    const std::vector<Case> cases{
        {rule("GET", "/drive/",
              [](Rule& r) {
                  r.status = 403;
                  r.body = R"({"error":{"message":"Rate","errors":[{"reason":"userRateLimitExceeded"}]}})";
              }),
         2, "Google Drive báo lỗi HTTP 404: File not found: x."},
        {rule(
             "GET", "/drive/",
             [](Rule& r) {
                 r.status = 403;
                 r.body =
                     R"({"error":{"message":"Insufficient Permission","errors":[{"reason":"insufficientPermissions"}]}})";
             }),
         1, "Google Drive báo lỗi HTTP 403: Insufficient Permission"},
        {rule("GET", "/drive/", [](Rule& r) { r.close_after_bytes = 0; }), 2,
         "Google Drive báo lỗi HTTP 404: File not found: x."},
        {rule("GET", "/drive/",
              [](Rule& r) {
                  r.status = 502;
                  r.times = 9;
                  r.body = "<html>Bad Gateway</html>";
              }),
         9, "Google Drive báo lỗi HTTP 502: HTTP 502"},
    };
    for (const auto& c : cases) {
        DriveRig rig;
        rig.fake.add_rule(c.rule);
        EXPECT_EQ(error_text(rig.client->request(rig.get("/drive/v3/files/x"))), c.error) << c.rule.body;
        EXPECT_EQ(rig.requests("GET", "/drive/").size(), c.requests) << c.rule.body;
    }
}

TEST(DriveRequest, CancelDuringAWaitEndsWithinASlice) {
    DriveRig rig;
    rig.fake.add_rule(rule("GET", "/drive/", [](Rule& r) {
        r.status = 503;
        r.times = 9;
    }));
    // The fifth wait is 16 s long, from 15 s to 31 s.
    rig.clock->on_sleep = [&](http::Duration elapsed) {
        // The clock calls this as it sleeps. The tries fall at 0, 1, 3, 7 and 15 s, so the flag
        // goes up about 5 s into the fifth wait.
        if (elapsed >= 20s)
            rig.cancel = true;
    };
    EXPECT_EQ(error_text(rig.client->request(rig.get("/drive/v3/files/x"))), "đã huỷ");
    // The sixth try was due at 31 s and must not be sent.
    EXPECT_EQ(rig.requests("GET", "/drive/").size(), 5u);
    // One slice of slack: the flag is set inside a sleep and seen when that sleep returns.
    EXPECT_LE(rig.clock->elapsed(), 20s + 50ms);
    EXPECT_EQ(error_text(rig.client->request(rig.get("/drive/v3/files/x"))), "đã huỷ")
        << "a set flag sends nothing";
    EXPECT_EQ(rig.requests("GET", "/drive/").size(), 5u);
}

TEST(DriveRequest, ReadJsonAndPermissions) {
    DriveRig rig;
    // An empty body under a 200 is a success to request(); only read_json() asks for JSON, so the
    // two are checked apart.
    rig.fake.add_rule(rule("GET", "/drive/", [](Rule& r) { r.status = 200; }));
    auto empty = rig.client->request(rig.get("/drive/v3/files/x"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(error_text(read_json(std::move(*empty))),
              "dữ liệu không hợp lệ: phản hồi Google không phải JSON");
    EXPECT_EQ(err_no_file_id().display_text(), "dữ liệu không hợp lệ: Drive không trả id file");

    // The permissions need a real file on the fake, and this call makes it. The earlier rule
    // matched GET only, so it can't touch the POST.
    auto folder = rig.client->create_folder("Zelvik", std::nullopt, rig.cancel);
    ASSERT_TRUE(folder) << error_text(folder);
    const std::string at = rig.fake.base() + "/drive/v3/files/" + folder->id + "/permissions";
    EXPECT_TRUE(rig.client->post_permission(rig.cancel, at, true, permission_body(std::nullopt)));
    EXPECT_TRUE(rig.client->post_permission(rig.cancel, at, false, permission_body("lan@example.test")));
    // Covers the whole log, so a request the fake found wrong fails the test even when its reply
    // looked fine to the client.
    for (const auto& r : rig.fake.requests())
        EXPECT_EQ(r.rejected, "") << r.path << "?" << r.query;
    const auto files = rig.fake.files();
    ASSERT_EQ(files.size(), 1u);
    // Both POSTs reached the same file and were kept in order, so index 1 is the one with an
    // address.
    ASSERT_EQ(files[0].permissions.size(), 2u);
    EXPECT_EQ(files[0].permissions[1].email, "lan@example.test");
    EXPECT_EQ(permission_body("a@b.test"), R"({"emailAddress":"a@b.test","role":"reader","type":"user"})");
}

TEST(DriveCreateFolder, OneFolderAfterALostReply) {
    DriveRig rig;
    // The fake carries the POST out and then drops the reply, so the folder exists although the
    // client saw a failure. Posting again blindly would leave two folders of the same name.
    rig.fake.add_rule(rule("POST", "/drive/v3/files", [](Rule& r) { r.drop_reply = true; }));
    auto top = rig.client->create_folder("Zelvik", std::nullopt, rig.cancel);
    ASSERT_TRUE(top) << error_text(top);
    const auto files = rig.fake.files();
    ASSERT_EQ(files.size(), 1u);
    // The id came from looking the folder up, since the reply that carried it was lost.
    EXPECT_EQ(top->id, files[0].id);
    EXPECT_EQ(top->link, "https://" + std::string(build_config::kDriveWebHost) + "/drive/folders/" + top->id);
    EXPECT_EQ(rig.requests("POST", "/drive/").size(), 1u) << "the look found it; no second POST";

    // The blanks at both ends belong to the name and must reach Drive untouched. The parent makes
    // this an inner folder.
    auto inner = rig.client->create_folder(" Cưới Lan ", top->id, rig.cancel);
    ASSERT_TRUE(inner) << error_text(inner);
    EXPECT_EQ(rig.fake.files().back().parents, std::vector<std::string>{top->id});
    EXPECT_EQ(rig.fake.files().back().name, " Cưới Lan ");
    for (const auto& r : rig.fake.requests())
        EXPECT_EQ(r.rejected, "") << r.path;

    // A lost reply of a POST that made nothing: the look finds nothing and the POST goes again.
    rig.fake.add_rule(rule("POST", "/drive/v3/files", [](Rule& r) { r.close_after_bytes = 0; }));
    ASSERT_TRUE(rig.client->create_folder("Again", std::nullopt, rig.cancel));
    // Zelvik, the inner folder and Again: the try that was cut off added nothing, and the one
    // after it added exactly one.
    EXPECT_EQ(rig.fake.files().size(), 3u);

    rig.fake.add_rule(rule("POST", "/drive/v3/files", [](Rule& r) {
        r.status = 200;
        r.body = R"({"id":"abc"})";
    }));
    // The reply has an id but no link, so the link is built from the web host and the id.
    EXPECT_EQ(rig.client->create_folder("x", std::nullopt, rig.cancel)->link,
              "https://" + std::string(build_config::kDriveWebHost) + "/drive/folders/abc");
    rig.fake.add_rule(rule("POST", "/drive/v3/files", [](Rule& r) {
        r.status = 200;
        r.body = R"({"webViewLink":"https://x.test/"})";
    }));
    // An id is a must. A link alone is refused, as nothing could be put into a folder without its
    // id.
    EXPECT_EQ(error_text(rig.client->create_folder("x", std::nullopt, rig.cancel)),
              "dữ liệu không hợp lệ: Drive không trả id thư mục");
}

} // namespace
} // namespace kesta::cloud::drive_request_test
