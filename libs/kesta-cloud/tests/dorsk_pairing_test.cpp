// Pairing by invite against the loopback fake: what is sent, what is stored, and the revoke of a
// device whose token could not be kept.
#include "dorsk_client_support.hpp"

namespace kesta::cloud::dorsk_test {
namespace {

using fakes::Answer;
using fakes::Invite;

TEST(DorskPairing, PairsOnceAndStoresTheNormalisedAddress) {
    ClientRig rig(false);
    rig.fake.add_invite("ABC", Invite::Valid);
    rig.fake.issue_token("dkd_new0001");
    SecretString code(" ABC\n");
    auto account = rig.client->pair_invite(" " + rig.fake.base() + "/ ", std::move(code), "  ");
    ASSERT_TRUE(account) << error_text(account);
    EXPECT_EQ(*account, (PairedAccount{rig.fake.base(), "dev-1", "Studio Sen"}));
    EXPECT_TRUE(code.empty());

    const auto log = rig.fake.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].path, "/api/v1/studio/devices");
    EXPECT_EQ(log[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(log[0].header("Accept"), "application/json");
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    EXPECT_EQ(log[0].body, R"({"inviteCode":"ABC","name":"Zelvik"})");

    EXPECT_EQ(rig.stored(), R"({"deviceId":"dev-1","serverUrl":")" + rig.fake.base() +
                                R"(","studioName":"Studio Sen","token":"dkd_new0001","v":1})");
    // The new session is the one later calls use.
    ASSERT_TRUE(rig.client->me());
    EXPECT_EQ(rig.fake.log().back().device, "dev-1");
    auto again = rig.client->account();
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->server_url, rig.fake.base());
}

TEST(DorskPairing, RefusalsSendNothingOrStoreNothing) {
    struct Case {
        std::string address, code, token;
        std::string error;
        std::size_t requests;
    };
    ClientRig probe(false);
    const std::string base = probe.fake.base();
    const std::vector<Case> cases{
        {base, " \t ", "dkd_x", "dữ liệu không hợp lệ: chưa dán mã mời", 0},
        {"ftp://example.com", "ABC", "dkd_x",
         "dữ liệu không hợp lệ: địa chỉ máy chủ phải là https://…, hoặc http://127.0.0.1 / http://localhost "
         "khi chạy "
         "thử",
         0},
        {base, "ABC", "xyz_token", "dữ liệu không hợp lệ: máy chủ Dorsk trả token thiết bị sai dạng", 1},
        {base, "ABC", "dk", "dữ liệu không hợp lệ: máy chủ Dorsk trả token thiết bị sai dạng", 1},
        {base, "USED", "dkd_x", "máy chủ Zelvik Dorsk báo lỗi 409: Mã mời đã được dùng", 1},
        {base, "OLD", "dkd_x", "máy chủ Zelvik Dorsk báo lỗi 410: Mã mời đã hết hạn", 1},
        {base, "GONE", "dkd_x", "máy chủ Zelvik Dorsk báo lỗi 403: Mã mời đã bị thu hồi", 1},
        {base, "NOPE", "dkd_x", "máy chủ Zelvik Dorsk báo lỗi 404: Mã mời không đúng", 1},
    };
    for (const auto& c : cases) {
        ClientRig rig(false);
        const std::string address = c.address == base ? rig.fake.base() : c.address;
        rig.fake.add_invite("ABC", Invite::Valid);
        rig.fake.add_invite("USED", Invite::Used);
        rig.fake.add_invite("OLD", Invite::Expired);
        rig.fake.add_invite("GONE", Invite::Revoked);
        rig.fake.issue_token(c.token);
        auto r = rig.client->pair_invite(address, SecretString(c.code), "Máy 1");
        EXPECT_EQ(error_text(r), c.error) << c.code;
        EXPECT_EQ(rig.fake.log().size(), c.requests) << c.code;
        EXPECT_EQ(rig.stored(), std::nullopt) << c.code;
        auto account = rig.client->account();
        ASSERT_TRUE(account);
        EXPECT_FALSE(*account);
    }
}

TEST(DorskPairing, RepliesThatAreNotAPairing) {
    struct Case {
        Answer answer;
        std::string error;
    };
    const std::vector<Case> cases{
        {Answer::json(201, R"({"token":"dkd_a","device":{"id":"d","name":"n"}})"),
         "dữ liệu không hợp lệ: phản hồi máy chủ Dorsk không đúng hợp đồng (missing field `studio` at line 1 "
         "column "
         "48)"},
        {Answer::json(204, ""), "dữ liệu không hợp lệ: máy chủ Dorsk trả phản hồi rỗng"},
        {Answer::json(200, "\"\xff\""), "lỗi mạng: đọc phản hồi lỗi: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        ClientRig rig(false);
        rig.fake.script("POST", "/studio/devices", c.answer);
        EXPECT_EQ(error_text(rig.client->pair_invite(rig.fake.base(), SecretString("ABC"), "")), c.error);
        EXPECT_EQ(rig.stored(), std::nullopt);
    }
}

TEST(DorskPairing, AMoveAnnouncedWhilePairingIsReturnedAsItIs) {
    ClientRig rig(false);
    rig.fake.script(
        "POST", "/studio/devices",
        Answer::json(410, R"({"error":{"code":"server_moved","newBaseUrl":"https://b.dorsk.test"}})"));
    auto r = rig.client->pair_invite(rig.fake.base(), SecretString("ABC"), "");
    ASSERT_FALSE(r);
    const auto* moved = r.error().get<CloudError::ServerMoved>();
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->new_url, "https://b.dorsk.test");
    EXPECT_EQ(rig.client->take_moved(), std::nullopt);
    EXPECT_EQ(rig.stored(), std::nullopt);
}

TEST(DorskPairing, ATokenThatCannotBeSavedRevokesTheNewDevice) {
    ClientRig rig(false);
    CapturedLog log;
    rig.fake.add_invite("ABC", Invite::Valid);
    rig.fake.issue_token("dkd_orphan01");
    rig.item->fail_save = true;
    auto r = rig.client->pair_invite(rig.fake.base(), SecretString("ABC"), "Máy 1");
    EXPECT_EQ(error_text(r), "lỗi kho khoá bảo mật: keyring ghi lỗi (mã -1)");

    const auto requests = rig.fake.log();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[1].method, "DELETE");
    EXPECT_EQ(requests[1].path, "/api/v1/studio/devices/current");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer dkd_");
    // Authenticated as the device just issued, which the service no longer knows.
    EXPECT_EQ(requests[1].device, "dev-1");
    EXPECT_FALSE(rig.fake.device_known("dev-1"));

    EXPECT_EQ(
        log.messages(log::Level::Warn, "kesta_cloud::dorsk"),
        std::vector<std::string>{"dorsk: device token not saved (lỗi kho khoá bảo mật: keyring ghi lỗi "
                                 "(mã -1)); orphan device revoked: true"});
    auto account = rig.client->account();
    ASSERT_TRUE(account);
    EXPECT_FALSE(*account);
}

TEST(DorskPairing, TheRevokeRepeatsOnlyBusyAnswersAndItsFailureIsNamed) {
    ClientRig rig(false);
    CapturedLog log;
    rig.fake.add_invite("ABC", Invite::Valid);
    rig.item->fail_save = true;
    rig.fake.script("DELETE", "/studio/devices/current", Answer::error(503, ""));
    rig.fake.script("DELETE", "/studio/devices/current", Answer::error(500, "internal"));
    EXPECT_FALSE(rig.client->pair_invite(rig.fake.base(), SecretString("ABC"), ""));
    // POST, the 503 repeated, then the 500 ends it.
    EXPECT_EQ(rig.fake.log().size(), 3u);
    auto warned = log.messages(log::Level::Warn, "kesta_cloud::dorsk");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_TRUE(warned[0].ends_with("orphan device revoked: false"));
}

} // namespace
} // namespace kesta::cloud::dorsk_test
