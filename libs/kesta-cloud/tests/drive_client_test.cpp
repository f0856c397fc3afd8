// The Drive client's stored sign-in, access tokens, revocation and sign-out against the loopback
// Google fake, with the stored sign-in in memory and the fake clock.
#include "drive_client_support.hpp"

#include <condition_variable>
#include <thread>

namespace kesta::cloud::drive_client_test {
namespace {

using namespace drive_test;

// Each text gets a rig of its own, since a sign-in cached from one case would hide the text of the
// next.
TEST(DriveSignInStore, StoredTextsAsTheyLoad) {
    struct Case {
        std::string text;
        bool ok;
        std::string email;
        std::optional<std::string> id, name;
    };
    // An id that is present, even "", brings a folder name with it: a missing, null or empty name
    // then reads as "Zelvik Kesta". With the id missing or null the name reads as absent too. An
    // unknown order of keys and the extra "v" do no harm. Only a refresh token that is a non-empty
    // string makes the text valid.
    const std::vector<Case> cases{
        {R"({"refresh_token":"r"})", true, "", std::nullopt, std::nullopt},
        {R"({"refresh_token":"r","root_folder_id":""})", true, "", "", "Zelvik Kesta"},
        {R"({"refresh_token":"r","root_folder_id":"x","root_folder_name":null})", true, "", "x",
         "Zelvik Kesta"},
        {R"({"refresh_token":"r","root_folder_id":"x","root_folder_name":""})", true, "", "x",
         "Zelvik Kesta"},
        {R"({"refresh_token":"r","root_folder_id":null,"root_folder_name":""})", true, "", std::nullopt,
         std::nullopt},
        {R"({"email":"a@b.test","refresh_token":"r","root_folder_id":"x","root_folder_name":"Mine","v":2})",
         true, "a@b.test", "x", "Mine"},
        {"[]", false, "", std::nullopt, std::nullopt},
        {"{}", false, "", std::nullopt, std::nullopt},
        {"not json", false, "", std::nullopt, std::nullopt},
        {R"({"refresh_token":""})", false, "", std::nullopt, std::nullopt},
        {R"({"refresh_token":5})", false, "", std::nullopt, std::nullopt},
        {R"({"email":"a@b.test"})", false, "", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        DriveRig rig(false);
        rig.store_text(c.text);
        auto view = rig.client->stored_sign_in();
        if (!c.ok) {
            ASSERT_FALSE(view) << c.text;
            // A damaged text is an error of its own and is not taken for "not signed in", which
            // would be a success holding nothing.
            EXPECT_EQ(view.error().display_text(), "lỗi kho khoá bảo mật: dữ liệu phiên đăng nhập hỏng");
            EXPECT_EQ(rig.stored(), c.text) << "the item is left as it was";
            continue;
        }
        ASSERT_TRUE(view) << c.text;
        // The check above asks whether the read worked; this one asks whether it found a sign-in.
        ASSERT_TRUE(**view);
        const StoredSignIn& s = (*view)->value();
        EXPECT_EQ(s.refresh_token.view(), "r");
        EXPECT_EQ(s.email, c.email) << c.text;
        EXPECT_EQ(s.root_folder_id, c.id) << c.text;
        EXPECT_EQ(s.root_folder_name, c.name) << c.text;
    }
}

TEST(DriveSignInStore, NothingStoredIsReadAgainAndTheRootFolderIsSavedOnChange) {
    DriveRig rig(false);
    // With nothing stored, account() succeeds and holds no value, while the two calls that must
    // hand out a token fail.
    EXPECT_EQ(rig.client->account().value(), std::nullopt);
    EXPECT_EQ(error_text(rig.client->refresh_token()), "chưa đăng nhập Google");
    EXPECT_EQ(error_text(rig.client->access_token(rig.cancel)), "chưa đăng nhập Google");
    // There is no sign-in to attach the folder to, so the item must stay empty and not become a
    // text without a refresh token.
    rig.client->save_root_folder("id", "Zelvik");
    EXPECT_EQ(rig.stored(), std::nullopt);

    rig.store(StoredSignIn{SecretString("r1"), "owner@example.test", std::nullopt, std::nullopt});
    // The whole text is compared, which pins the order of the keys and that a missing folder is
    // written as null and not left out.
    EXPECT_EQ(rig.stored(), R"({"email":"owner@example.test","refresh_token":"r1","root_folder_id":null,)"
                            R"("root_folder_name":null,"v":1})");
    EXPECT_EQ(rig.client->account().value(), "owner@example.test") << "the store is read again";

    rig.client->save_root_folder("f1", "Zelvik");
    EXPECT_EQ(rig.stored(), R"({"email":"owner@example.test","refresh_token":"r1","root_folder_id":"f1",)"
                            R"("root_folder_name":"Zelvik","v":1})");
    // The same id and name write nothing.
    rig.store_text(R"({"refresh_token":"sentinel"})");
    // The sentinel went in behind the client's back. Its cache still says f1 and Zelvik, so this
    // call has nothing to change; had it written, the sentinel would be gone.
    rig.client->save_root_folder("f1", "Zelvik");
    EXPECT_EQ(rig.stored(), R"({"refresh_token":"sentinel"})");

    CapturedLog log;
    // A folder id that can't be saved costs one warning and no error to the caller, since the
    // sign-in itself still works.
    rig.item->fail_save = true;
    rig.client->save_root_folder("f2", "Zelvik");
    EXPECT_EQ(log.messages(log::Level::Warn, "kesta_cloud"),
              std::vector<std::string>{"kesta-cloud: could not save root folder id "
                                       "error=lỗi kho khoá bảo mật: Keychain ghi lỗi (OSStatus -1)"});
    EXPECT_EQ(rig.client->stored_root_folder_name().value(), "Zelvik");
    auto view = rig.client->stored_sign_in();
    EXPECT_EQ((*view)->value().root_folder_id, "f2") << "the cache keeps the new values";
}

// The fake clock moves only when told to, so both sides of the limit are tested to the second.
TEST(DriveAccessToken, CachedUntilSixtySecondsBeforeItsExpiry) {
    DriveRig rig;
    auto first = rig.client->access_token(rig.cancel);
    ASSERT_TRUE(first) << error_text(first);
    EXPECT_EQ(rig.requests("POST", "/token").size(), 1u);
    const auto form = rig.requests("POST", "/token")[0].form;
    // The fake logs a fingerprint in place of the refresh token, so the expected form is built the
    // same way. The rig's configuration leaves its second field empty, and the form then has these
    // three pairs and no more.
    EXPECT_EQ(form, (std::vector<std::pair<std::string, std::string>>{
                        {"grant_type", "refresh_token"},
                        {"refresh_token", FakeGoogle::fingerprint(rig.refresh)},
                        {"client_id", "kesta-test.apps.fake"}}));
    // 3600 s of life: at 3539 s it expires in 61 s and is kept, even with the flag set.
    rig.clock->sleep_for(3539s);
    // A cached token needs neither a request nor a wait, so the flag has nothing to stop here.
    rig.cancel = true;
    auto kept = rig.client->access_token(rig.cancel);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->view(), first->view());
    rig.cancel = false;
    // At 3540 s it expires in exactly 60 s: refreshed.
    rig.clock->sleep_for(1s);
    // The limit counts as too late: 3600 - 3540 leaves 60 s, and a token must have more than that
    // to be handed out again.
    auto renewed = rig.client->access_token(rig.cancel);
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed->view(), first->view());
    EXPECT_EQ(rig.requests("POST", "/token").size(), 2u);

    // A reply without expires_in lives 3600 s.
    rig.client->forget_token();
    // Dropping the cached token first sends the next call to the endpoint, where this rule answers
    // it.
    rig.fake.add_rule(rule("POST", "/token", [](Rule& r) {
        r.status = 200;
        r.body = R"({"access_token":"ya29.scripted","token_type":"Bearer"})";
    }));
    EXPECT_EQ(rig.client->access_token(rig.cancel)->view(), "ya29.scripted");
    rig.clock->sleep_for(3539s);
    EXPECT_EQ(rig.client->access_token(rig.cancel)->view(), "ya29.scripted");
    // Two requests from before and the scripted one: the call at 3539 s came from the cache, which
    // shows the default life was applied.
    EXPECT_EQ(rig.requests("POST", "/token").size(), 3u);
}

// Each case gives the endpoint's scripted replies, the error the caller sees and the number of
// requests made. A count of 1 means the first reply was final, 2 that one more try succeeded, 9
// that the tries ran out.
TEST(DriveAccessToken, RefusalsRetriesAndReplies) {
    struct Case {
        std::vector<Rule> rules;
        std::string error; // empty: a token
        std::size_t requests;
    };
    auto answer = [](int status, std::string body, int times = 1) {
        // The captures by reference hold because rule() runs the function before it returns; the
        // finished Rule has its own copies.
        return rule("POST", "/token", [&](Rule& r) {
            r.status = status;
            r.body = body;
            r.times = times;
        });
    };
    // The body can outweigh the status: invalid_grant ends the session at once even under a 500,
    // which would otherwise look like a passing fault. A 403 is tried again only when its reason
    // is a rate limit. A 200 is refused when a key appears twice or the life is negative, and
    // repeating the request is no cure for that. A connection closed before the first byte is
    // worth another try.
    const std::vector<Case> cases{
        {{answer(500, R"({"error":"invalid_grant"})")}, "phiên Google đã hết hạn, cần đăng nhập lại", 1},
        {{answer(403, R"({"error":{"message":"slow down","errors":[{"reason":"userRateLimitExceeded"}]}})")},
         "",
         2},
        {{answer(403, R"({"error":{"message":"no","errors":[{"reason":"insufficientPermissions"}]}})")},
         "Google từ chối đăng nhập: no",
         1},
        {{answer(503, "{}", 9)}, "Google Drive báo lỗi HTTP 503: HTTP 503", 9},
        {{answer(200, R"({"access_token":"a","access_token":"b"})")},
         "Google từ chối đăng nhập: phản hồi token không hợp lệ",
         1},
        {{answer(200, R"({"access_token":"a","expires_in":-5})")},
         "Google từ chối đăng nhập: phản hồi token không hợp lệ",
         1},
        {{rule("POST", "/token", [](Rule& r) { r.close_after_bytes = 0; })}, "", 2},
    };
    for (const auto& c : cases) {
        // A new rig for each case, so that no cached token or unused rule from the case before can
        // answer.
        DriveRig rig;
        for (const auto& r : c.rules)
            rig.fake.add_rule(r);
        auto token = rig.client->access_token(rig.cancel);
        // A success is turned into an empty string, which is how the table writes "a token".
        EXPECT_EQ(token ? std::string() : token.error().display_text(), c.error) << c.rules[0].body;
        EXPECT_EQ(rig.requests("POST", "/token").size(), c.requests) << c.rules[0].body;
    }
    // A revoked grant is a session that has ended; the stored sign-in stays.
    DriveRig rig;
    // revoke_token() ends the grant at the fake and leaves the item alone, so the client still
    // believes it is signed in until the next refresh is refused.
    ASSERT_TRUE(rig.client->revoke_token(rig.refresh));
    EXPECT_EQ(error_text(rig.client->access_token(rig.cancel)), "phiên Google đã hết hạn, cần đăng nhập lại");
    EXPECT_TRUE(rig.stored());
}

// Once Google has refused the stored refresh token the account reads as signed out, so the
// interface asks for a new sign-in instead of offering uploads that all end "session expired".
TEST(DriveAccessToken, ARefusedGrantReadsAsSignedOutUntilItIsReplaced) {
    // The refusal is reached in two ways, through a grant the fake itself no longer knows and
    // through a scripted 400. Both must leave the client in the same state.
    for (const bool revoked : {true, false}) {
        SCOPED_TRACE(revoked ? "revoked at Google" : "expired");
        DriveRig rig;
        // Read before the refusal, so the change further down can come only from the failed
        // refresh and not from a store that never loaded.
        EXPECT_EQ(rig.client->account().value(), "owner@example.test");
        if (revoked)
            ASSERT_TRUE(rig.client->revoke_token(rig.refresh));
        else
            rig.fake.add_rule(rule("POST", "/token", [](Rule& r) {
                r.status = 400;
                r.body = R"({"error":"invalid_grant","error_description":"Token has been expired"})";
            }));
        EXPECT_FALSE(rig.client->access_token(rig.cancel));
        // The item is still there, so this answer comes from the refusal the client remembers and
        // not from the store.
        EXPECT_EQ(rig.client->account().value(), std::nullopt);
        EXPECT_TRUE(rig.stored()) << "the item stays until it is replaced";
        // Other failures of the token endpoint say nothing of the grant.
        DriveRig busy;
        // Nine 503s use up the tries, so the call fails as it did above, but the account must
        // still read as signed in.
        busy.fake.add_rule(rule("POST", "/token", [](Rule& r) {
            r.status = 503;
            r.times = 9;
        }));
        EXPECT_FALSE(busy.client->access_token(busy.cancel));
        EXPECT_EQ(busy.client->account().value(), "owner@example.test");
        // A sign-out forgets the refusal with the sign-in.
        EXPECT_TRUE(rig.client->sign_out());
        // The new item goes in after the sign-out. Without that call the remembered refusal and
        // the cached sign-in would still stand, and the account would not read as the new one.
        rig.refresh = rig.fake.seed_refresh_token();
        rig.store(StoredSignIn{SecretString(rig.refresh), "next@example.test", std::nullopt, std::nullopt});
        EXPECT_EQ(rig.client->account().value(), "next@example.test");
    }
}

// Caller A sits in a back-off while it holds the token lock and caller B queues behind it. B must
// be able to leave on its own flag, without waiting for A and without disturbing A's refresh.
TEST(DriveAccessToken, AQueuedCallerEndsOnItsOwnFlag) {
    DriveRig rig;
    rig.fake.add_rule(rule("POST", "/token", [](Rule& r) { r.status = 503; }));
    std::mutex m;
    std::condition_variable cv;
    bool held = false, release = false;
    // Runs on A's thread when the client sleeps after the 503. It reports that A has got there and
    // then parks it, so the order of the two callers doesn't depend on timing.
    rig.clock->on_sleep = [&](http::Duration) {
        std::unique_lock lock(m);
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    std::atomic<bool> cancel_a{false}, cancel_b{false};
    // Starts as an error, so the check at the end passes only if the worker has really stored a
    // token.
    Result<SecretString, CloudError> a = fail(CloudError::Cancelled{});
    std::thread worker_a([&] { a = rig.client->access_token(cancel_a); });
    {
        std::unique_lock lock(m);
        // B may start only once A is known to be asleep; otherwise B could take the lock first and
        // do the refresh itself.
        cv.wait(lock, [&] { return held; });
    }
    // A is in its back-off, holding the token lock.
    std::thread worker_b([&] {
        auto b = rig.client->access_token(cancel_b);
        EXPECT_EQ(error_text(b), "đã huỷ");
    });
    // B may or may not have reached the lock by now. It ends as cancelled either way.
    cancel_b = true;
    // Joined while A is still parked: a B that waited for the lock regardless of its flag would
    // hang the test here.
    worker_b.join();
    {
        std::lock_guard lock(m);
        // Set under the mutex that guards the waiter's condition, so the wake-up that follows
        // can't be missed.
        release = true;
        rig.clock->on_sleep = nullptr;
    }
    cv.notify_all();
    worker_a.join();
    EXPECT_TRUE(a) << error_text(a);
    // Both requests are A's, the 503 and the try that worked. B sent nothing.
    EXPECT_EQ(rig.requests("POST", "/token").size(), 2u);
}

TEST(DriveSignOut, RevokesDeletesAndClears) {
    {
        DriveRig rig;
        ASSERT_TRUE(rig.client->access_token(rig.cancel));
        // The value tells whether a grant was revoked: true here, false in the next block, where
        // the item holds no token to revoke.
        EXPECT_EQ(rig.client->sign_out().value(), true);
        EXPECT_FALSE(rig.fake.refresh_token_live(rig.refresh));
        EXPECT_EQ(rig.stored(), std::nullopt);
        EXPECT_EQ(error_text(rig.client->access_token(rig.cancel)), "chưa đăng nhập Google");
    }
    {
        DriveRig rig(false);
        // An item that can't be read must still go, or the user could never get rid of it by
        // signing out.
        rig.store_text("{}");
        EXPECT_EQ(rig.client->sign_out().value(), false);
        EXPECT_TRUE(rig.requests("POST", "/revoke").empty());
        EXPECT_EQ(rig.stored(), std::nullopt);
    }
    {
        // The first form refused: the token goes again in the query, once.
        DriveRig rig;
        // The 400 is an answer, so the client knows the request arrived and was not accepted, and
        // tries the other form.
        rig.fake.add_rule(rule("POST", "/revoke", [](Rule& r) { r.status = 400; }));
        EXPECT_EQ(rig.client->sign_out().value(), true);
        const auto revokes = rig.requests("POST", "/revoke");
        ASSERT_EQ(revokes.size(), 2u);
        EXPECT_EQ(revokes[1].query, "token=" + FakeGoogle::fingerprint(rig.refresh));
        // The token moves from the body to the query, so the second request must carry no body at
        // all.
        EXPECT_EQ(revokes[1].body_length, 0u);
        EXPECT_TRUE(revokes[1].rejected.empty());
    }
    {
        // No answer to the first: no second request.
        DriveRig rig;
        rig.fake.add_rule(rule("POST", "/revoke", [](Rule& r) { r.close_after_bytes = 0; }));
        // A closed connection says nothing of the form being wrong, so the query form is not tried
        // and the caller gets the failure.
        EXPECT_FALSE(rig.client->revoke_token(rig.refresh));
        EXPECT_EQ(rig.requests("POST", "/revoke").size(), 1u);
    }
    {
        DriveRig rig;
        ASSERT_TRUE(rig.client->access_token(rig.cancel));
        // With the item still in place the client must go on as signed in; clearing the caches
        // alone would make it disagree with the store.
        rig.item->fail_delete = true;
        EXPECT_EQ(error_text(rig.client->sign_out()), "lỗi kho khoá bảo mật: Keychain xoá lỗi (OSStatus -1)");
        EXPECT_EQ(rig.client->account().value(), "owner@example.test") << "the caches stay";
        rig.fake.add_rule(rule("POST", "/token", [](Rule& r) { r.status = 500; }));
        EXPECT_TRUE(rig.client->access_token(rig.cancel)) << "the cached token stays";
    }
}

TEST(DriveSignOut, NoTokenReachesTheLog) {
    // Set up before the rig, so that lines written while the client is built are caught as well.
    CapturedLog log;
    DriveRig rig;
    // One failed try makes the client log a retry, which is one of the places where a token could
    // slip into a message.
    rig.fake.add_rule(rule("POST", "/token", [](Rule& r) { r.status = 503; }));
    // The 401 makes the client fetch a second token and repeat the request. The fake has no file
    // x, so the repeat ends as an HTTP error and the error path is searched too.
    rig.fake.add_rule(rule("GET", "/drive/", [](Rule& r) {
        r.status = 401;
        r.body = R"({"error":{"code":401,"message":"Invalid Credentials"}})";
    }));
    auto token = rig.client->access_token(rig.cancel);
    ASSERT_TRUE(token);
    const std::string access(token->view());
    EXPECT_TRUE(
        rig.client->request(rig.get("/drive/v3/files/x?fields=id")).error().is<CloudError::DriveHttp>());
    rig.client->sign_out();
    const auto lines = log.lines();
    // Without any lines the loop below would pass and prove nothing.
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        EXPECT_EQ(line.message.find(rig.refresh), std::string::npos) << line.message;
        EXPECT_EQ(line.message.find(access), std::string::npos) << line.message;
        // The prefix catches tokens the test holds no copy of, such as the one fetched after the
        // 401.
        EXPECT_EQ(line.message.find("ya29."), std::string::npos) << line.message;
    }
}

} // namespace
} // namespace kesta::cloud::drive_client_test
