// The pairing session in the secret store, unpairing, the studio read, and the following of a
// moved server, against the loopback fake (over TLS where the studio's own address is needed).
#include "dorsk_client_support.hpp"

#include "fakes/dorsk/certs.hpp"
#include "kesta/base/temp_dir.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kesta::cloud::dorsk_test {
namespace {

using fakes::Answer;

// A port on the loopback address that nothing listens on.
int closed_port() {
    // The address is zeroed, so the port passed to bind is 0 and the kernel picks a free one. The
    // socket never calls listen, and once it is closed a connection to that port is refused at
    // once instead of waiting for a timeout.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), size);
    // The chosen port is known only after bind, so it is read back here; it arrives in network
    // byte order and is converted on return.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    close(fd);
    return ntohs(addr.sin_port);
}

// The text is compared byte for byte. Members stand in alphabetical order rather than in the order
// of the Session fields, and "v" is added by the encoder. Quotes inside the token and the name
// must survive the round trip.
TEST(DorskSession, StoredFormIsCompactInMemberOrder) {
    const Session s{"https://a.dorsk.test", "dev-1", SecretString("dkd_\"x\""), "Studio \"Sen\""};
    EXPECT_EQ(encode_session(s).view(), R"({"deviceId":"dev-1","serverUrl":"https://a.dorsk.test",)"
                                        R"("studioName":"Studio \"Sen\"","token":"dkd_\"x\"","v":1})");
    auto back = decode_session(encode_session(s).view());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->token.view(), "dkd_\"x\"");
    EXPECT_EQ(back->studio_name, "Studio \"Sen\"");
}

TEST(DorskSession, StoredTextsThatReadAndThatDoNot) {
    struct Case {
        std::string text;
        std::optional<PairedAccount> account; // none: broken
    };
    // The token and serverUrl must both be present as strings. The other members are lenient: a
    // deviceId of 7 or a null studioName reads as empty, a "v" of 9 is accepted and the unknown
    // "x" is skipped. The address "s" shows that reading does not check the URL's form.
    const std::vector<Case> cases{
        {R"({"token":"dkd_a","serverUrl":"https://a.dorsk.test"})",
         PairedAccount{"https://a.dorsk.test", "", ""}},
        {R"({"token":"dkd_a","serverUrl":"s","deviceId":7,"studioName":null,"v":9,"x":[]})",
         PairedAccount{"s", "", ""}},
        {R"({"token":"dkd_a","serverUrl":"s","deviceId":"d","studioName":"n"})",
         PairedAccount{"s", "d", "n"}},
        {"[1]", std::nullopt},
        {"not json", std::nullopt},
        {R"({"serverUrl":"s"})", std::nullopt},
        {R"({"token":"dkd_a"})", std::nullopt},
        {R"({"token":5,"serverUrl":"s"})", std::nullopt},
        {R"({"token":"dkd_a","serverUrl":null})", std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case needs its own rig, because a client that has read one account keeps it and
        // would not look at the next text. Passing false starts the rig with nothing stored.
        ClientRig rig(false);
        rig.store_text(c.text);
        auto account = rig.client->account();
        if (c.account) {
            // Two layers are tested: the outer one says whether the read worked, the inner one
            // whether a pairing exists.
            ASSERT_TRUE(account && *account) << c.text << error_text(account);
            EXPECT_EQ(**account, *c.account) << c.text;
        } else {
            // Broken text must surface as a store error, not as "not paired", or damaged data
            // would look like a device that was never paired.
            EXPECT_EQ(error_text(account), "lỗi kho khoá bảo mật: dữ liệu ghép đôi Zelvik Dorsk hỏng")
                << c.text;
        }
    }
}

TEST(DorskSession, AnEmptyCacheAsksTheStoreAgainAndAFullOneNever) {
    ClientRig rig(false);
    auto none = rig.client->account();
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // Written meanwhile by another store of the same item.
    rig.store(Session{"https://a.dorsk.test", "d", SecretString("dkd_a"), "n"});
    auto found = rig.client->account();
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->server_url, "https://a.dorsk.test");
    // With loading made to fail, the next two reads can succeed only from the cache filled by the
    // previous call.
    rig.item->fail_load = true;
    EXPECT_TRUE(rig.client->account());
    EXPECT_EQ(rig.client->paired_server(), std::string("https://a.dorsk.test"));
}

// The default rig starts paired as "dev-1". The returned flag is true when the service confirmed
// the revocation; the local pairing is removed in either case, as the unreachable service below
// shows.
TEST(DorskSession, UnpairRevokesThenForgets) {
    ClientRig rig;
    auto confirmed = rig.client->unpair();
    ASSERT_TRUE(confirmed);
    EXPECT_TRUE(*confirmed);
    EXPECT_FALSE(rig.fake.device_known("dev-1"));
    ASSERT_EQ(rig.fake.log().size(), 1u);
    EXPECT_EQ(rig.fake.log()[0].method, "DELETE");
    EXPECT_EQ(rig.fake.log()[0].path, "/api/v1/studio/devices/current");
    EXPECT_EQ(rig.stored(), std::nullopt);
    auto account = rig.client->account();
    ASSERT_TRUE(account);
    EXPECT_FALSE(*account);

    // While unpaired: nothing is sent, and whatever is stored is deleted.
    auto again = rig.client->unpair();
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(rig.fake.log().size(), 1u);
}

TEST(DorskSession, UnpairAgainstAnUnreachableServiceStillForgets) {
    ClientRig rig(false);
    rig.store(Session{"http://127.0.0.1:" + std::to_string(closed_port()), "d", SecretString("dkd_a"), "n"});
    auto confirmed = rig.client->unpair();
    ASSERT_TRUE(confirmed) << error_text(confirmed);
    // The call succeeds with false: the pairing is gone locally, but the service never confirmed
    // it. A caller can use this to tell the user that the device may still be listed there.
    EXPECT_FALSE(*confirmed);
    EXPECT_EQ(rig.stored(), std::nullopt);
    // The limited form does not repeat a transport failure.
    EXPECT_TRUE(rig.clock->slices().empty());
}

TEST(DorskSession, UnpairKeepsThePairingWhenTheStoreCannotDelete) {
    ClientRig rig;
    // If the cache were cleared although the delete failed, the app would look unpaired while the
    // store still held the token, and a later start would read the pairing back. So both must
    // still hold it after the error.
    rig.item->fail_delete = true;
    EXPECT_EQ(error_text(rig.client->unpair()), "lỗi kho khoá bảo mật: keyring xoá lỗi (mã -1)");
    auto account = rig.client->account();
    ASSERT_TRUE(account && *account);
    EXPECT_EQ((*account)->device_id, "dev-1");
    EXPECT_TRUE(rig.stored());
}

TEST(DorskSession, MeKeepsTheStudioNameFresh) {
    struct Case {
        std::string served;
        std::string stored;
    };
    // The rig's stored name is "Studio Sen". A blank served name must not overwrite it, an equal
    // one changes nothing, and a new one is kept exactly as served, with its trailing space.
    const std::vector<Case> cases{
        {"   ", "Studio Sen"},
        {"Studio Sen", "Studio Sen"},
        {"Studio Mai ", "Studio Mai "},
    };
    for (const auto& c : cases) {
        ClientRig rig;
        rig.fake.set_studio_name(c.served);
        const auto before = rig.stored();
        auto me = rig.client->me();
        ASSERT_TRUE(me) << error_text(me);
        // The caller gets the name as served even when it is blank; the rule about blanks applies
        // to the stored copy.
        EXPECT_EQ(me->studio.name, c.served);
        EXPECT_EQ(rig.stored_member("studioName"), c.stored) << c.served;
        // Comparing the whole stored text, not just the name, shows that the other members were
        // left alone too.
        if (c.stored == "Studio Sen") {
            EXPECT_EQ(rig.stored(), before);
        }
    }
    // A store that refuses: the error is returned and the cache keeps the new name.
    ClientRig rig;
    rig.fake.set_studio_name("Studio Mai");
    rig.item->fail_save = true;
    EXPECT_EQ(error_text(rig.client->me()), "lỗi kho khoá bảo mật: keyring ghi lỗi (mã -1)");
    // Store and cache now differ on purpose: the old name remains on disk while account() already
    // answers with the new one.
    EXPECT_EQ(rig.stored_member("studioName"), "Studio Sen");
    auto account = rig.client->account();
    ASSERT_TRUE(account && *account);
    EXPECT_EQ((*account)->studio_name, "Studio Mai");
}

TEST(DorskSession, FormEncodingOfIdentifiers) {
    // This is form encoding, not plain URI escaping: a space becomes "+", "*" stays and "~" is
    // escaped. Other text is escaped byte by byte with upper-case hex, so "é" gives two groups for
    // its two UTF-8 bytes. The last case passes its length of 2 explicitly, since a plain literal
    // would end at the zero byte.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"aZ09*-._", "aZ09*-._"}, {"a b", "a+b"},  {"a/b?c=d&e", "a%2Fb%3Fc%3Dd%26e"},
        {"~+%", "%7E%2B%25"},     {"é", "%C3%A9"}, {std::string("\0\xff", 2), "%00%FF"},
    };
    for (const auto& [text, encoded] : cases)
        EXPECT_EQ(form_encode(text), encoded) << text;
}

// The studio's own addresses, all served by one TLS fake through the test routing.
struct TlsStudios {
    // Declared first and so destroyed last: the TLS material made in it outlives the fake and the
    // client.
    TempDir dir;
    std::unique_ptr<fakes::FakeDorsk> fake;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    // Shared with the client's store, so a test can read or change the stored item behind the
    // client's back.
    std::shared_ptr<testing::MemoryItem> item = std::make_shared<testing::MemoryItem>();
    std::unique_ptr<DorskClient> client;

    TlsStudios() {
        auto tls = fakes::make_tls_material(dir.path());
        EXPECT_TRUE(tls);
        fake = std::make_unique<fakes::FakeDorsk>(fakes::FakeOptions().with_tls(*tls));
        fake->add_device(std::string(kStoredToken), "dev-1");
        DorskConfig config;
        config.clock = clock;
        // Moves are followed only to hosts under this domain, which is why the names below all end
        // in it.
        config.studio_domain = "dorsk.test";
        config.test_routing.ca_file = tls->ca;
        // Each entry maps a host on port 443 to the fake's loopback port. The URL, the Host header
        // and the name checked in the certificate stay those of the studio; only the socket goes
        // elsewhere.
        for (const char* name : {"studio-a", "studio-b", "studio-c"})
            config.test_routing.connect_to.push_back(
                std::string(name) + ".dorsk.test:443:127.0.0.1:" + std::to_string(fake->tls_port()));
        client = std::make_unique<DorskClient>(std::make_unique<testing::MemoryStore>(item), config);
        // Storing the session after the client is built works because an empty store is not
        // remembered: the first call that needs the pairing reads it.
        item->value.emplace(
            encode_session(Session{"https://studio-a.dorsk.test", "dev-1", SecretString(kStoredToken), "S"})
                .view());
    }
    // Reads the store, not the client's cache. The item must hold a value; text that does not
    // decode gives an empty string.
    std::string stored_server() const {
        auto s = decode_session(item->value->view());
        return s ? s->server_url : std::string();
    }
};

TEST(DorskMove, FollowsAnAnnouncedStudioOrigin) {
    ClientRig rig;
    CapturedLog log;
    // The trailing slash is dropped before the address is stored, reported or logged.
    rig.fake.move_to("https://studio-b.dorsk.test/");
    auto r = rig.client->json_request(get("/studio/albums"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              CloudError(CloudError::ServerMoved{"Máy chủ Zelvik Dorsk đã chuyển sang "
                                                 "https://studio-b.dorsk.test. App đã tự đổi địa chỉ, hãy "
                                                 "thử lại thao tác.",
                                                 "https://studio-b.dorsk.test"}));
    // The client switches address but does not repeat the request itself; the error asks the user
    // to try again.
    EXPECT_EQ(rig.fake.log().size(), 1u);
    EXPECT_EQ(rig.stored_member("serverUrl"), "https://studio-b.dorsk.test");
    EXPECT_EQ(rig.stored_member("token"), std::string(kStoredToken));
    EXPECT_EQ(rig.client->paired_server(), std::string("https://studio-b.dorsk.test"));
    // The note pairs the old address with the new one and is handed out once; taking it clears it.
    EXPECT_EQ(rig.client->take_moved(), (MovedServer{rig.fake.base(), "https://studio-b.dorsk.test"}));
    EXPECT_EQ(rig.client->take_moved(), std::nullopt);
    EXPECT_EQ(log.messages(log::Level::Info, "kesta_cloud::dorsk"),
              std::vector<std::string>{"dorsk: server moved " + rig.fake.base() +
                                       " -> https://studio-b.dorsk.test"});
}

TEST(DorskMove, AnnouncementsThatChangeNothing) {
    // Off the studio domain: refused by the error reader, never followed.
    ClientRig off;
    off.fake.move_to("https://evil.example/");
    auto r = off.client->json_request(get("/studio/albums"));
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().is<CloudError::ServerMoved>());
    // The caller still learns that the server moved, but gets no new address, so it has nothing to
    // switch to.
    EXPECT_EQ(r.error().get<CloudError::ServerMoved>()->new_url, std::nullopt);
    EXPECT_EQ(off.stored_member("serverUrl"), off.fake.base());
    EXPECT_EQ(off.client->take_moved(), std::nullopt);

    // To the address in use.
    TlsStudios studios;
    studios.fake->move_to("https://studio-a.dorsk.test");
    auto same = studios.client->json_request(get("/studio/albums"));
    EXPECT_EQ(error_text(same),
              "Máy chủ Zelvik Dorsk báo chuyển nhà về chính địa chỉ đang dùng. Hãy cập nhật app "
              "Zelvik Ateln.");
    EXPECT_EQ(studios.fake->log().size(), 1u);
    EXPECT_EQ(studios.stored_server(), "https://studio-a.dorsk.test");
    EXPECT_EQ(studios.client->take_moved(), std::nullopt);
}

TEST(DorskMove, AMoveTheStoreCannotKeepLeavesTheOldAddress) {
    ClientRig rig;
    CapturedLog log;
    const auto before = rig.stored();
    rig.fake.move_to("https://studio-b.dorsk.test");
    rig.item->fail_save = true;
    auto r = rig.client->json_request(get("/studio/albums"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              CloudError(CloudError::ServerMoved{"Máy chủ Zelvik Dorsk đã chuyển nhưng app không lưu "
                                                 "được địa chỉ mới (kho khoá). Hãy thử lại hoặc cập nhật "
                                                 "app.",
                                                 std::nullopt}));
    // The new address counts only once it is saved. Had the client switched in memory alone, a
    // restart would bring back the old address; instead cache, store and note all stay as they
    // were.
    EXPECT_EQ(rig.client->paired_server(), rig.fake.base());
    EXPECT_EQ(rig.stored(), before);
    EXPECT_EQ(rig.client->take_moved(), std::nullopt);
    EXPECT_EQ(
        log.messages(log::Level::Warn, "kesta_cloud::dorsk"),
        std::vector<std::string>{"dorsk: moved server not saved (lỗi kho khoá bảo mật: keyring ghi lỗi "
                                 "(mã -1))"});
}

TEST(DorskMove, TwoMovesBeforeASyncLeaveTheSecond) {
    TlsStudios studios;
    studios.fake->move_to("https://studio-b.dorsk.test");
    EXPECT_FALSE(studios.client->json_request(get("/studio/albums")));
    studios.fake->move_to("https://studio-c.dorsk.test");
    EXPECT_FALSE(studios.client->json_request(get("/studio/albums")));
    const auto log = studios.fake->log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].header("Host"), "studio-a.dorsk.test");
    // The second request already went to studio-b, so the first move took effect within the same
    // client.
    EXPECT_EQ(log[1].header("Host"), "studio-b.dorsk.test");
    EXPECT_EQ(studios.stored_server(), "https://studio-c.dorsk.test");

    const MovedServer first{"https://studio-a.dorsk.test", "https://studio-b.dorsk.test"};
    const MovedServer second{"https://studio-b.dorsk.test", "https://studio-c.dorsk.test"};
    // A newer note is pending, so putting the older one back must not replace it; the take below
    // returns the second move.
    studios.client->requeue_moved(first);
    EXPECT_EQ(studios.client->take_moved(), second);
    // Requeued into an empty note, it comes back.
    studios.client->requeue_moved(first);
    EXPECT_EQ(studios.client->take_moved(), first);
}

TEST(DorskMove, ACallWithItsOwnTokenGetsTheAnnouncementUnchanged) {
    ClientRig rig;
    rig.fake.move_to("https://studio-b.dorsk.test");
    const auto before = rig.stored();
    DorskClient::Call call;
    call.method = "DELETE";
    // This call brings its own URL and token instead of using the stored pairing, so a 410 reply
    // must not rewrite that pairing. The error is exactly what the reply reader makes of the body,
    // without the text of a followed move.
    call.own = DorskClient::Call::Own{rig.fake.base() + "/api/v1/studio/devices/current",
                                      SecretString(kStoredToken)};
    auto r = rig.client->json_request(std::move(call));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              error_from_reply(
                  410, R"({"error":{"code":"server_moved","newBaseUrl":"https://studio-b.dorsk.test"}})",
                  "dorsk.test"));
    EXPECT_EQ(rig.stored(), before);
    EXPECT_EQ(rig.client->take_moved(), std::nullopt);
}

} // namespace
} // namespace kesta::cloud::dorsk_test
