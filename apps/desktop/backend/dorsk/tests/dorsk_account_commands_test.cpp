// The Dorsk account commands through the road, against the loopback fake service, and the frame
// the family's commands share.
#include "dorsk_commands_support.hpp"
#include "dorsk_support.hpp"

#include "dorsk/dorsk.hpp"
#include "dorsk/state.hpp"
#include "log/file_log.hpp"

#include "kesta/cloud/build_config.hpp"
#include "kesta/dorsk/store.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;

namespace dorsk_account_commands_test {

// The road and loopback service of DorskRoad plus shortcuts for this family's state. Each test
// builds its own rig, so settings, events and the service's request log start afresh.
struct CommandRig : DorskRoad {
    explicit CommandRig(bool paired = false) : DorskRoad(paired) {
        expect_dorsk_registered(*this, {"dorsk_status"});
    }
    std::string server_setting() {
        auto rows =
            road.library.core_lib.query_texts("SELECT value FROM settings WHERE key='dorsk.server_url'");
        return rows.empty() ? "<none>" : rows.front();
    }
    // Holds the job slot as a running album job would.
    void occupy(std::int64_t album) {
        // The slot is shared state behind job_mu, so the test takes the same lock before it writes
        // there.
        std::lock_guard lock(state->job_mu);
        // The flag is the job's cancel flag, initially false. No job runs behind it, so the slot
        // stays taken for the rest of the test.
        state->job = Dorsk::Job{album, std::make_shared<std::atomic<bool>>(false)};
    }
};

TEST(DorskAccountCommands, StatusOnAFreshLibrary) {
    CommandRig rig;
    // The whole reply is compared as text, so an added, dropped or renamed key fails here, as does
    // a null that is left out.
    EXPECT_EQ(rig.road.answer("dorsk_status", "{}"),
              Road::J(R"({"serverUrl":")" + std::string(cloud::build_config::kDorskDefaultServer) +
                      R"(","account":null,"accountError":null,"accountErrorCode":null,"busyAlbum":null,)"
                      R"("adminPairing":false})"));
    // An unreadable account is part of the answer; the running job is named.
    rig.road.dorsk_item->fail_load = true;
    // Set together with the failing keychain item, so one reply must carry both the account error
    // and the busy album; the first must not hide the second.
    rig.occupy(7);
    const std::string broken = rig.road.answer("dorsk_status", "{}");
    EXPECT_NE(broken.find(R"("accountError":"lỗi kho khoá bảo mật)"), std::string::npos) << broken;
    EXPECT_NE(broken.find(R"("busyAlbum":7)"), std::string::npos) << broken;
    // Asking for the status is a pure read and tells the windows nothing.
    EXPECT_TRUE(rig.road.event_names().empty());
}

TEST(DorskAccountCommands, PairStoresTheAddressAndTellsTheWindows) {
    // The device name is left out of the arguments, so the name sent is built from the HOST
    // variable set on the next line. It is unset again after the call because the environment
    // belongs to the whole test process.
    CommandRig rig;
    ::setenv("HOST", "studio-pc", 1);
    rig.fake.add_invite("ABC", fakes::Invite::Valid);
    // The address carries a trailing slash and the code has blanks around it. The reply, the
    // stored setting and the request body below must all show them without.
    const std::string args = R"({"serverUrl":")" + rig.fake.base() + R"(/","inviteCode":" ABC "})";
    EXPECT_EQ(rig.road.answer("dorsk_pair_invite", args),
              Road::J(R"({"serverUrl":")" + rig.fake.base() +
                      R"(","deviceId":"dev-1","studioName":"Studio Sen"})"));
    ::unsetenv("HOST");
    EXPECT_EQ(rig.road.event_names(), std::vector<std::string>{"dorsk-account-changed"});
    EXPECT_EQ(rig.server_setting(), rig.fake.base());
    const auto log = rig.fake.log();
    // Pairing costs exactly one request; the index below also relies on the log not being empty.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].body, R"({"inviteCode":"ABC","name":"Zelvik Ateln – studio-pc"})");

    // A second command reads the pairing back, which shows that it was kept and not merely echoed
    // in the reply.
    const std::string status = rig.road.answer("dorsk_status", "{}");
    EXPECT_NE(status.find(R"("account":{"deviceId":"dev-1")"), std::string::npos) << status;
    EXPECT_NE(status.find(R"("serverUrl":")" + rig.fake.base() + "\"}"), std::string::npos) << status;
}

TEST(DorskAccountCommands, PairingRefusals) {
    CommandRig rig;
    // Collects log lines while the refusals run, so that the warnings can be compared in order and
    // searched for the code.
    LogLines lines;
    rig.fake.add_invite("USED", fakes::Invite::Used);
    // The extra text is placed behind the invite code inside the same JSON object, so it has to
    // begin with a comma.
    auto pair = [&](std::string code, std::string extra = "") {
        return rig.road.answer("dorsk_pair_invite", R"({"serverUrl":")" + rig.fake.base() +
                                                        R"(","inviteCode":")" + code + "\"" + extra + "}");
    };
    // Two invites, two codes: a used one is told apart from one the service does not know.
    EXPECT_EQ(pair("USED", R"(,"deviceName":"Máy 2")"), "error: dorsk-invite-used");
    EXPECT_EQ(pair("NOPE"), "error: dorsk-invite-invalid");
    EXPECT_EQ(lines.messages(log::Level::Warn, "zelvik_kesta_lib::dorsk"),
              (std::vector<std::string>{"dorsk: pair by invite refused: dorsk-invite-used",
                                        "dorsk: pair by invite refused: dorsk-invite-invalid"}));
    // The name as given, when it is not blank.
    EXPECT_EQ(rig.fake.log()[0].body, R"({"inviteCode":"USED","name":"Máy 2"})");
    // With no attempts left the service's rate limit answers, even for a code it would otherwise
    // call invalid. The limit is lifted again so that it cannot colour the next case.
    rig.fake.limit_pairing(0);
    EXPECT_EQ(pair("NOPE"), "error: dorsk-pair-rate-limited");
    rig.fake.limit_pairing(std::nullopt);
    // Only the error prefix is checked for an address with an unsupported scheme, so the wording
    // may change freely.
    EXPECT_EQ(rig.road.answer("dorsk_pair_invite", R"({"serverUrl":"ftp://x","inviteCode":"A"})")
                  .rfind("error: ", 0),
              0u);
    // Holds for all the refusals above together: none told the windows of a change or stored an
    // address.
    EXPECT_TRUE(rig.road.event_names().empty());
    EXPECT_EQ(rig.server_setting(), "<none>");
    // No invite code reaches the log.
    for (const auto& line : lines.lines())
        EXPECT_EQ(line.message.find("USED"), std::string::npos) << line.message;
}

TEST(DorskAccountCommands, NeitherInviteCodeNorTokenReachesTheLogFile) {
    CommandRig rig;
    const auto dir = rig.road.library.core_lib.dir.path() / "logs";
    std::filesystem::create_directories(dir);
    // A fixed clock keeps the time in the log independent of the day the test runs.
    auto file_log = std::make_shared<FileLog>(dir, 0, [] { return std::int64_t{1'767'225'600'000}; });
    // The sink is process-wide. It is taken off again before the files are read, so later tests do
    // not write into this directory.
    log::set_sink(FileLog::sink(file_log));
    rig.fake.add_invite("SECRET-INVITE-1", fakes::Invite::Valid);
    rig.fake.add_invite("SECRET-INVITE-2", fakes::Invite::Used);
    // Gives the token a known text, so that its absence from the files can be searched for.
    rig.fake.issue_token("dkd_0123456789abcdef0123456789abcdef");
    auto pair = [&](std::string code) {
        return rig.road.answer("dorsk_pair_invite", R"({"serverUrl":")" + rig.fake.base() +
                                                        R"(","inviteCode":")" + code + R"("})");
    };
    // The refused pairing comes first because it is the one known to write a warning; the
    // successful pairing, the status and the unpairing then run with a real token in play.
    EXPECT_EQ(pair("SECRET-INVITE-2"), "error: dorsk-invite-used");
    EXPECT_EQ(pair("SECRET-INVITE-1").rfind("{", 0), 0u);
    EXPECT_EQ(rig.road.answer("dorsk_status", "{}").find("dkd_"), std::string::npos);
    EXPECT_EQ(rig.road.answer("dorsk_unpair", "{}"), "true");
    log::set_sink({});
    // Every file in the directory is joined into one text, so the search does not depend on how
    // the log names its files.
    std::ostringstream text;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        text << std::ifstream(entry.path()).rdbuf();
    // This line must be present first. Without it, an empty log would pass the two absence checks
    // below.
    EXPECT_NE(text.str().find("dorsk: pair by invite refused: dorsk-invite-used"), std::string::npos)
        << text.str();
    EXPECT_EQ(text.str().find("SECRET-INVITE"), std::string::npos) << text.str();
    // Searches for the token's digits without their prefix, so a token logged without "dkd_" is
    // caught as well.
    EXPECT_EQ(text.str().find("0123456789abcdef"), std::string::npos) << text.str();
    // The events are another way out: a null payload means that neither secret can travel to a
    // window with them.
    for (const auto& event : rig.road.sink->events())
        EXPECT_EQ(json::to_json(event.payload).value(), "null") << event.name;
}

TEST(DorskAccountCommands, AJobInTheSlotRefusesPairingAndUnpairing) {
    // Starts paired, so both commands would have work to do and the taken slot is what refuses
    // them.
    CommandRig rig(true);
    rig.occupy(3);
    rig.fake.add_invite("ABC", fakes::Invite::Valid);
    EXPECT_EQ(rig.road.answer("dorsk_pair_invite",
                              R"({"serverUrl":")" + rig.fake.base() + R"(","inviteCode":"ABC"})"),
              "error: dorsk-busy");
    EXPECT_EQ(rig.road.answer("dorsk_unpair", "{}"), "error: dorsk-busy");
    // The refusal comes before any request, so the valid invite is not spent and the device stays
    // known to the service.
    EXPECT_TRUE(rig.fake.log().empty());
    EXPECT_TRUE(rig.road.dorsk_item->value.has_value());
}

TEST(DorskAccountCommands, Unpair) {
    CommandRig rig(true);
    EXPECT_EQ(rig.road.answer("dorsk_unpair", "{}"), "true");
    EXPECT_FALSE(rig.road.dorsk_item->value.has_value());
    // Unpairing reaches both sides: the keychain item is emptied and the service forgets the
    // device.
    EXPECT_FALSE(rig.fake.device_known("dev-1"));
    // Not paired: false, and the windows still hear of it.
    EXPECT_EQ(rig.road.answer("dorsk_unpair", "{}"), "false");
    EXPECT_EQ(rig.road.event_names(),
              (std::vector<std::string>{"dorsk-account-changed", "dorsk-account-changed"}));
    // A keychain that cannot delete keeps the pairing.
    rig.store(rig.fake.base());
    // The pairing was put back just above, so there is something to delete and the failure comes
    // from the keychain.
    rig.road.dorsk_item->fail_delete = true;
    EXPECT_EQ(rig.road.answer("dorsk_unpair", "{}").rfind("error: ", 0), 0u);
    EXPECT_TRUE(rig.road.dorsk_item->value.has_value());
    // Still the two events from before: a failed unpairing is not announced.
    EXPECT_EQ(rig.road.event_names().size(), 2u);
}

// A command with the shape of the album commands that take `lib` and an album id, registered by
// the test only: the frame reads `lib`, then the keys, then checks the library.
namespace frame_args {
// The smallest argument record the frame can read: a single required integer key.
struct Album {
    std::int64_t album_id = 0;
    static constexpr auto keys() { return StaticList{cmd::key("albumId", &Album::album_id)}; }
};
} // namespace frame_args

TEST(DorskFrame, ArgumentsThenTheLibraryThenTheJob) {
    Road road;
    // The handler returns its own argument, so an answer of -5 below shows that the call passed
    // every step of the frame and reached the job.
    auto registered = road.router.declare(
        Owner::Dorsk, {command<frame_args::Album, std::int64_t>("dorsk_update", [library = road.current()](
                                                                                    CommandCall& call) {
            cmd::LibArgs a;
            frame_args::Album args;
            // A false result means that the call must go no further; the error the tests expect
            // has then already been given.
            if (!dorsk_cmd::dorsk_args(call, library, a, args))
                return;
            dorsk_cmd::dorsk_job(call, a, [&] { return Result<std::int64_t, std::string>(args.album_id); });
        })});
    ASSERT_TRUE(registered) << registered.error();
    // Both things are wrong here, a stale library and a missing key. The key's error wins, which
    // fixes the order: arguments first, library second.
    const std::string missing = road.answer("dorsk_update", R"({"lib":"stale"})");
    EXPECT_EQ(missing.rfind("error: invalid args `albumId` for command `dorsk_update`: ", 0), 0u) << missing;
    // Even 12.0 is refused for an integer key: the written form counts, not whether the value is
    // whole.
    for (const char* bad : {"12.0", R"("12")", "null"}) {
        const std::string r = road.answer("dorsk_update", road.with_lib(std::string(R"("albumId":)") + bad));
        EXPECT_EQ(r.rfind("error: invalid args `albumId` for command `dorsk_update`: invalid type", 0), 0u)
            << r;
    }
    // This is 2^64 - 1, a whole number beyond what int64 holds, so the complaint is about the
    // value and not the type.
    const std::string huge = road.answer("dorsk_update", road.with_lib(R"("albumId":18446744073709551615)"));
    EXPECT_EQ(huge.rfind("error: invalid args `albumId` for command `dorsk_update`: invalid value", 0), 0u)
        << huge;
    // The frame checks no range, so a negative id gets through to the command.
    EXPECT_EQ(road.answer("dorsk_update", road.with_lib(R"("albumId":-5)")), "-5");
    EXPECT_EQ(road.answer("dorsk_update", R"({"lib":"","albumId":1})"), "error: " + kSwitched);
    // The same stale library as in the first case, now with valid arguments, so the library check
    // is finally the one that answers.
    EXPECT_EQ(road.answer("dorsk_update", R"({"lib":"stale","albumId":1})"), "error: " + kSwitched);
}

} // namespace dorsk_account_commands_test
