// The Dorsk state: one client for every thread, the paired client, the device name, the
// studio-name refresh, and the codes the page shows a message of its own for.
#include "dorsk_support.hpp"

#include "dorsk/errors.hpp"
#include "dorsk/refusals.hpp"
#include "dorsk/state.hpp"

#include <cstdlib>
#include <thread>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;
using cloud::CloudError;

namespace dorsk_state_test {

// client() must build under a guard: four threads race for it, yet the factory may run once and
// the four must share its result. A second build would leave two client objects over separate
// stores.
TEST(DorskState, ThreadsAskingAtOnceGetOneClient) {
    Dorsk d;
    std::atomic<int> built{0};
    d.make_client = [&] {
        ++built;
        // Keeps the first build open for 20 ms so the other threads arrive while it is still
        // running. Without the wait the first could finish before the rest start, and the race
        // would not be exercised.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::make_shared<cloud::DorskClient>(std::make_unique<cloud::testing::MemoryStore>(),
                                                    cloud::DorskConfig{});
    };
    // Sized before any thread starts, so each thread writes its own element and no growth moves
    // the slots under them.
    std::vector<std::shared_ptr<cloud::DorskClient>> got(4);
    std::vector<std::thread> threads;
    for (auto& slot : got)
        threads.emplace_back([&] { slot = d.client(); });
    // The slots may be read only after the joins, which also make the threads' writes visible
    // here.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(built, 1);
    for (const auto& c : got)
        EXPECT_EQ(c, got.front());
}

TEST(DorskState, PairedClientAnswersTheAccountOrWhyNot) {
    DorskRoad rig;
    auto none = dorsk::paired_client(rig.feature());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), Failure::of(dorsk_codes::not_paired));
    EXPECT_EQ(dorsk::sending_client(rig.feature()).error(), Failure::of(dorsk_codes::not_paired));

    // A store that cannot be read must not pass for one that holds no pairing: the item is still
    // empty here, yet the answer changes from not_paired to keyring_failed with the error's text.
    rig.road.dorsk_item->fail_load = true;
    EXPECT_EQ(dorsk::paired_client(rig.feature()).error(),
              Failure(RefusalCode::keyring_failed,
                      CloudError(CloudError::Keychain{"keyring đọc lỗi (mã -1)"}).display_text()));
    rig.road.dorsk_item->fail_load = false;

    // Writes the session straight into the item behind the client's store. The client built by the
    // first call has to find it, so an earlier "not paired" answer must not be remembered.
    rig.store("https://studio-a.dorsk.test");
    auto paired = dorsk::paired_client(rig.feature());
    ASSERT_TRUE(paired) << paired.error().message;
    EXPECT_EQ(paired->account, (cloud::PairedAccount{"https://studio-a.dorsk.test", "dev-1", "Studio Sen"}));
    EXPECT_EQ(paired->client, rig.state->client());
}

// HOST wins over the host name lookup whenever it is set, even if blank: "   " with "studio-pc"
// gives the bare product name. Blankness is only tested, not trimmed away, so " Studio " keeps
// both its spaces in the result.
TEST(DorskState, DefaultDeviceName) {
    const char* saved = std::getenv("HOST");
    // Copied at once, because the setenv calls below may invalidate the pointer getenv returned.
    const std::string before = saved ? saved : "";
    auto host = [](std::optional<std::string> name) { return [name] { return name; }; };
    struct Case {
        std::optional<const char*> env;
        std::optional<std::string> host_name;
        std::string expected;
    } cases[] = {
        {" Studio ", "ignored", "Zelvik Ateln \u2013  Studio "},
        {"   ", "studio-pc", "Zelvik Ateln"},
        {std::nullopt, "studio-pc", "Zelvik Ateln \u2013 studio-pc"},
        {std::nullopt, " ", "Zelvik Ateln"},
        {std::nullopt, std::nullopt, "Zelvik Ateln"},
    };
    for (const auto& c : cases) {
        if (c.env)
            ::setenv("HOST", *c.env, 1);
        else
            ::unsetenv("HOST");
        EXPECT_EQ(dorsk::default_device_name(host(c.host_name)), c.expected) << (c.env ? *c.env : "<unset>");
    }
    // HOST belongs to the whole process, so later tests would see the last case's value. An unset
    // variable is unset again rather than left as an empty string, which the function treats
    // differently.
    if (saved)
        ::setenv("HOST", before.c_str(), 1);
    else
        ::unsetenv("HOST");
}

TEST(DorskState, StudioNameRefreshAtMostOncePerMinute) {
    DorskRoad rig(true);
    std::atomic<std::int64_t> now{1'000'000};
    rig.state->now_seconds = [&] { return now.load(); };
    rig.fake.set_studio_name("Studio Sen Mới");

    // True means a request was started, not that the name changed; the outcome arrives later from
    // a "dorsk-me" thread, hence the settle() before each count of events.
    EXPECT_TRUE(dorsk::refresh_studio_name(rig.feature(), "Studio Sen"));
    now += 59;
    EXPECT_FALSE(dorsk::refresh_studio_name(rig.feature(), "Studio Sen"));
    rig.settle();
    EXPECT_EQ(rig.count("dorsk-account-changed"), 1u);
    // Exactly 60 seconds after the first refresh, which is enough. The refused call at 59 did not
    // restart the minute.
    now += 1;
    // The same name as shown: asked, nothing emitted.
    EXPECT_TRUE(dorsk::refresh_studio_name(rig.feature(), "Studio Sen Mới"));
    rig.settle();
    EXPECT_EQ(rig.count("dorsk-account-changed"), 1u);
    int me = 0;
    for (const auto& r : rig.fake.log())
        me += r.path == "/api/v1/studio/me";
    // Three calls so far but two requests: the refused one never reached the service.
    EXPECT_EQ(me, 2);

    // A failed request is logged, and emits nothing.
    LogLines log;
    rig.fake.script("GET", "/studio/me", fakes::Answer::error(404, "not_found", "gone"));
    now += 60;
    EXPECT_TRUE(dorsk::refresh_studio_name(rig.feature(), "Khác"));
    rig.settle();
    EXPECT_EQ(rig.count("dorsk-account-changed"), 1u);
    ASSERT_EQ(log.messages(log::Level::Debug, "zelvik_kesta_lib::dorsk").size(), 1u);
    EXPECT_TRUE(
        log.messages(log::Level::Debug, "zelvik_kesta_lib::dorsk")[0].starts_with("dorsk: me() failed: "));

    // Before the epoch no refresh ever starts.
    now = -5;
    // Clears the mark left by the earlier refreshes, so the refusal below comes from the negative
    // clock and not from a recent request.
    rig.state->last_name_refresh = 0;
    EXPECT_FALSE(dorsk::refresh_studio_name(rig.feature(), "Khác"));
}

// The message is the same for every error built here, so expected texts vary only with code and
// status. Note the order: status comes first here, last in Service.
CloudError service(std::uint16_t status, std::string code) {
    return CloudError::Service{std::move(code), "lời của dịch vụ", status};
}

// A known invite code decides whatever the status: invite_used gives the same failure with 409 and
// with 429. Codes match by exact case, so "INVITE_USED" is unknown and its status 400 makes it
// pair_name, as for "bad_name". What remains becomes server_error or unreachable and carries the
// display text.
TEST(InviteErr, CodesFirstThenStatus) {
    LogLines log;
    const CloudError keychain = CloudError::Keychain{"keyring ghi lỗi (mã -1)"};
    const CloudError network = CloudError::Network{"mất mạng"};
    const struct {
        CloudError error;
        Failure expected;
    } cases[] = {
        {keychain, Failure::of(dorsk_codes::pair_keychain)},
        {service(409, "invite_used"), Failure::of(dorsk_codes::invite_used)},
        {service(429, "invite_used"), Failure::of(dorsk_codes::invite_used)},
        {service(404, "invite_invalid"), Failure::of(dorsk_codes::invite_invalid)},
        {service(400, "invite_expired"), Failure::of(dorsk_codes::invite_expired)},
        {service(403, "invite_revoked"), Failure::of(dorsk_codes::invite_revoked)},
        {service(429, "rate_limited"), Failure::of(dorsk_codes::pair_rate_limited)},
        {service(400, "bad_name"), Failure::of(dorsk_codes::pair_name)},
        {service(400, "INVITE_USED"), Failure::of(dorsk_codes::pair_name)},
        {service(500, "invite_use"),
         Failure(dorsk_codes::server_error, service(500, "invite_use").display_text())},
        {network, Failure(dorsk_codes::unreachable, network.display_text())},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dorsk::invite_err(c.error), c.expected);
    const auto warns = log.messages(log::Level::Warn, "zelvik_kesta_lib::dorsk");
    // Eleven cases, nine warnings. The count fits one warning for each failure that is a bare
    // code; the last two cases hand their text to the page instead.
    ASSERT_EQ(warns.size(), 9u);
    EXPECT_EQ(warns[0], "dorsk: pair by invite not saved: " + keychain.display_text());
    EXPECT_EQ(warns[1], "dorsk: pair by invite refused: dorsk-invite-used");
    EXPECT_EQ(warns[6], "dorsk: pair by invite refused: dorsk-pair-rate-limited");
}

// Maintenance needs both the code and status 503: either one alone is a plain server_error. Quota
// codes count under any of the statuses tried, even 200. A keychain error becomes keyring_failed
// here, while invite_err turns it into pair_keychain.
TEST(CloudErr, MovesMaintenanceAndQuotas) {
    LogLines log;
    const CloudError moved = CloudError::ServerMoved{"đã chuyển", "https://studio-b.dorsk.test"};
    // A move without a usable address is told apart by the empty optional, not by the message.
    const CloudError moved_bad = CloudError::ServerMoved{"chuyển về chính địa chỉ đang dùng", std::nullopt};
    const CloudError keychain = CloudError::Keychain{"keyring đọc lỗi (mã -1)"};
    const struct {
        CloudError error;
        Failure expected;
    } cases[] = {
        {moved, Failure::of(dorsk_codes::server_moved)},
        {moved_bad, Failure::of(dorsk_codes::server_moved_bad)},
        {service(503, "maintenance"), Failure::of(dorsk_codes::maintenance)},
        {service(503, "overloaded"),
         Failure(dorsk_codes::server_error, service(503, "overloaded").display_text())},
        {service(500, "maintenance"),
         Failure(dorsk_codes::server_error, service(500, "maintenance").display_text())},
        {service(403, "quota_bytes"), Failure::of(dorsk_codes::quota_bytes)},
        {service(200, "quota_albums"), Failure::of(dorsk_codes::quota_albums)},
        {service(409, "quota_studio"), Failure::of(dorsk_codes::quota_studio)},
        {keychain, Failure(RefusalCode::keyring_failed, keychain.display_text())},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dorsk::cloud_err(c.error), c.expected);
    const auto warns = log.messages(log::Level::Warn, "zelvik_kesta_lib::dorsk");
    // Six of nine: the two server errors and the keyring failure already carry their text in the
    // failure.
    ASSERT_EQ(warns.size(), 6u);
    EXPECT_EQ(warns[0], "dorsk: " + moved.display_text());
}

} // namespace dorsk_state_test
