// The Drive account commands through the road, with the data folder in a temporary XDG tree and
// Google played by the in-process fake. The sign-in's browser is the test: it follows the address
// the shell was asked to open.
#include "drive_commands_support.hpp"
#include "library_commands_support.hpp"

#include "drive/codes.hpp"
#include "drive/drive_state.hpp"
#include "fakes/google/fake_google.hpp"
#include "library/state.hpp"

#include "kesta/base/temp_dir.hpp"
#include "kesta/cloud/http.hpp"
#include "kesta/cloud/oauth_config.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <thread>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;

namespace drive_account_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The message for a missing configuration file; the file's full path follows it.
const std::string kNoFile = "chưa cấu hình Google: thiếu file ";

// Recording services whose open_url fails while `refuse` is set.
class RefusingOpen final : public ShellServices {
public:
    // Keeps the record of the calls passed on. A refused open_url does not reach it, so
    // opened_urls() lists only the addresses that were really handed over.
    RecordingServices inner;
    std::atomic<bool> refuse{false};

    void message_box(const MessageBox& b) override { inner.message_box(b); }
    bool confirm(const MessageBox& b) override { return inner.confirm(b); }
    std::vector<fs::path> open_dialog(const FileDialog& d) override { return inner.open_dialog(d); }
    std::optional<fs::path> save_dialog(const FileDialog& d) override { return inner.save_dialog(d); }
    Result<void, std::string> clipboard_set_text(std::string_view t) override {
        return inner.clipboard_set_text(t);
    }
    Result<void, std::string> clipboard_set_image(std::span<const std::uint8_t> p) override {
        return inner.clipboard_set_image(p);
    }
    Result<void, std::string> clipboard_set_files(std::span<const fs::path> f) override {
        return inner.clipboard_set_files(f);
    }
    std::optional<std::string> clipboard_text() override { return inner.clipboard_text(); }
    Result<void, std::string> notify(std::string_view t, std::string_view b) override {
        return inner.notify(t, b);
    }
    Result<bool, std::string> autostart_enabled() override { return inner.autostart_enabled(); }
    Result<void, std::string> set_autostart(bool on) override { return inner.set_autostart(on); }
    Result<void, std::string> open_path(const fs::path& p) override { return inner.open_path(p); }
    Result<void, std::string> open_url(std::string_view u) override {
        if (refuse)
            return fail(std::string("Operation not supported"));
        return inner.open_url(u);
    }
    Result<void, std::string> reveal(const fs::path& p) override { return inner.reveal(p); }
    Result<void, std::string> launch_with(const fs::path& a, std::span<const fs::path> f) override {
        return inner.launch_with(a, f);
    }
    Result<void, std::string> trash(const fs::path& p) override { return inner.trash(p); }
    std::vector<std::string> window_labels() override { return inner.window_labels(); }
    Result<void, std::string> window_op(std::string_view l, WindowOp op) override {
        return inner.window_op(l, op);
    }
};

// The fixture for these tests: a road with the Drive feature declared, the fake Google and a
// private data folder. It changes XDG_DATA_HOME for the whole process, so two of them must not
// overlap; a test that needs several makes them one after the other.
struct DriveRoad {
    // Declared first and so destroyed last: the folder is still there while the road, the services
    // and the fake go away.
    TempDir home{"kesta-drive-account"};
    // Empty when the variable was not set, which the destructor needs to know to unset it again
    // instead of leaving it as an empty string.
    std::optional<std::string> saved_data_home;
    fakes::google::FakeGoogle fake;
    // Held by the fixture and handed to each road, so the recorded calls and the `refuse` switch
    // carry over a restart.
    std::shared_ptr<RefusingOpen> services = std::make_shared<RefusingOpen>();
    std::optional<Road> road;
    std::shared_ptr<drive::DriveFeature> feature;

    DriveRoad() {
        if (const char* v = std::getenv("XDG_DATA_HOME"))
            saved_data_home = v;
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        EXPECT_TRUE(fake.start(0));
        road.emplace(true, true, services);
        // The fake's base address is copied into the function once the fake has started. Every
        // endpoint points at it, so the sign-in, token and Drive requests stay inside the process.
        road->drive_seams->endpoints = [b = fake.base()] {
            return cloud::Endpoints{b + "/o/oauth2/auth", b + "/token",    b + "/revoke",
                                    b + "/userinfo",      b + "/drive/v3", b + "/upload/drive/v3"};
        };
        feature = declare_drive(*road, {"drive_status", "drive_sign_in", "drive_cancel_sign_in",
                                        "drive_sign_out", "drive_folder_name", "drive_reveal_config_dir"});
    }
    ~DriveRoad() {
        // A sign-in still waiting for its browser ends with the App's threads.
        EXPECT_TRUE(stop_app_threads(road->app, Deadline::clock::now() + 5s));
        // The threads have ended by now, so nothing still uses the feature or the road when the
        // fixture lets go of them.
        feature.reset();
        road.reset();
        if (saved_data_home)
            ::setenv("XDG_DATA_HOME", saved_data_home->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }

    // A new run of the application over the same data folder and keychain item: a new road and
    // Drive state, nothing kept in memory.
    void restart() {
        // The old run's threads must end first, or a waiting sign-in could go on using a state
        // that the new run is meant to replace.
        EXPECT_TRUE(stop_app_threads(road->app, Deadline::clock::now() + 5s));
        // The keychain item belongs to the road, so its text is copied out before the road is
        // destroyed. An empty item stays empty in the new run.
        std::optional<std::string> kept;
        if (road->drive_item->value)
            kept = std::string(road->drive_item->value->view());
        feature.reset();
        road.reset();
        road.emplace(true, true, services);
        if (kept)
            road->drive_item->value.emplace(*kept);
        // The new road has seams of its own, so the endpoints are pointed at the fake again before
        // the feature can build a client.
        road->drive_seams->endpoints = [b = fake.base()] {
            return cloud::Endpoints{b + "/o/oauth2/auth", b + "/token",    b + "/revoke",
                                    b + "/userinfo",      b + "/drive/v3", b + "/upload/drive/v3"};
        };
        feature = declare_drive(*road, {"drive_status", "drive_sign_in", "drive_folder_name"});
    }

    Drive& state() const { return feature->state(); }
    fs::path data() const { return home / "data" / "com.zelvik.kesta"; }
    void write_config(std::string_view text) const {
        fs::create_directories(data());
        std::ofstream(data() / "google-oauth.json", std::ios::trunc) << text;
    }
    void valid_config() const { write_config(R"({"installed":{"client_id":"kesta-test.apps.fake"}})"); }
    // The token sign_in_stored last put in the keychain item, kept so that a test can search the
    // data folder for it. It stays empty when a test signs in through the browser only.
    std::string refresh;
    // Signs in without a browser: the fake is told of a refresh token and the same token goes into
    // the keychain item, in the form the client stores. It sends no request, so a test can still
    // expect the fake to have seen none.
    void sign_in_stored() {
        refresh = fake.seed_refresh_token();
        road->drive_item->value.emplace(
            cloud::stored_sign_in_json(
                {SecretString(refresh), "owner@example.test", std::nullopt, std::nullopt})
                .view());
    }
    std::string answer(std::string_view name) { return road->answer(name, "{}"); }
    // Gives one key of a fresh drive_status as JSON text, so a string keeps its quotes and an
    // absent account reads as null. A key that is not in the answer gives "<missing>", which
    // cannot be mistaken for null.
    std::string status_key(std::string_view key) {
        auto r = road->call("drive_status", "{}");
        EXPECT_TRUE(r.ok);
        const json::Value* v = r.body.find(key);
        return v ? json::to_json(*v).value() : "<missing>";
    }
    // Picks the sign-in ends out of all the events of the present road, oldest first. A restart
    // brings a new road, and the counting starts over with its sink.
    std::vector<json::Value> auth_done() {
        std::vector<json::Value> out;
        for (const auto& e : road->sink->events())
            if (e.name == "drive-auth-done")
                out.push_back(e.payload);
        return out;
    }
    // Waits for the n-th "drive-auth-done" (a guard against a hang, not a timing) and gives it as JSON.
    std::string wait_auth_done(std::size_t n = 1) {
        // Polls every 10 ms, 2000 times at most, so a sign-in that never ends fails the comparison
        // after some 20 seconds instead of hanging the run. `n` counts from 1: n = 2 waits for two
        // events and gives events[1].
        for (int i = 0; i < 2000 && auth_done().size() < n; ++i)
            std::this_thread::sleep_for(10ms);
        auto events = auth_done();
        return events.size() >= n ? json::to_json(events[n - 1]).value() : "<no event>";
    }
    // The addresses in the order they were opened. The services outlive a restart, so a test that
    // restarts takes the last one and not the first.
    std::vector<std::string> opened_urls() {
        std::vector<std::string> out;
        for (const auto& v : services->inner.calls("open_url"))
            if (const json::Value* url = v.find("url"); url && url->as_string())
                out.push_back(std::string(*url->as_string()));
        return out;
    }
};

TEST(DriveAccount, StatusFollowsTheConfiguration) {
    DriveRoad r;
    const std::string dir = r.data().string();
    // A missing file is not an error of the configuration: configured is false while configError
    // stays null. Only a file that is there and cannot be used fills configError, as the loop
    // below shows.
    EXPECT_EQ(
        r.answer("drive_status"),
        Road::J(
            R"({"configured":false,"embedded":false,"configError":null,"configDir":")" + dir +
            R"(","configFile":"google-oauth.json","email":null,"signInExpired":false,"accountError":null,)"
            R"("accountErrorCode":null,)"
            R"("signingIn":false,"signInRefused":false,"uploading":false,"rootFolderName":"Zelvik"})"));
    EXPECT_EQ(r.answer("drive_sign_in"), "error: " + kNoFile + dir + "/google-oauth.json");
    // Nothing is cached on error: a broken file shows, and its fix counts at the next call.
    for (std::string_view bad : {R"({"web":{"client_id":"w"}})", "{"}) {
        r.write_config(bad);
        EXPECT_NE(r.status_key("configError").find("file cấu hình Google không hợp lệ: "), std::string::npos)
            << bad;
        EXPECT_EQ(r.status_key("configured"), "false");
    }
    r.valid_config();
    EXPECT_EQ(r.status_key("configured"), "true");
    EXPECT_EQ(r.status_key("configError"), "null");
    // Once cached the client stays, whatever the file becomes.
    fs::remove(r.data() / "google-oauth.json");
    EXPECT_EQ(r.status_key("configured"), "true");
    // The client is already cached here, yet the sign-in stored afterwards shows at the next
    // status. Having found no account before is therefore not remembered.
    r.sign_in_stored();
    EXPECT_EQ(r.status_key("email"), R"("owner@example.test")");
    // From here on the keychain item cannot be read. The address was read once by the status
    // above, so the client can still give it.
    r.road->drive_item->fail_load = true;
    EXPECT_EQ(r.status_key("email"), R"("owner@example.test")") << "the client's cache answers";
    EXPECT_TRUE(r.fake.requests().empty()) << "drive_status never asks Google";
}

TEST(DriveAccount, BuiltInClientIgnoresTheFile) {
    DriveRoad r;
    // Set before the first command, because the parts are read as the client is built and a cached
    // client would not notice the change.
    r.state().parts.embedded = [] { return cloud::OAuthConfig::from_settings("kesta-test.apps.fake", ""); };
    r.write_config("not json");
    EXPECT_EQ(r.status_key("configured"), "true");
    EXPECT_EQ(r.status_key("embedded"), "true");
    EXPECT_EQ(r.status_key("configError"), "null");
    // No account has been read in this test, so there is none to fall back on and the failed load
    // reaches the status as an error.
    r.road->drive_item->fail_load = true;
    EXPECT_NE(r.status_key("accountError"), "null");
    EXPECT_EQ(r.status_key("email"), "null");
}

// A sign-in the keyring cannot give is never "not signed in": the status names what stands in
// the way, by its code.
TEST(DriveAccount, StatusNamesWhatKeepsTheKeyringShut) {
    using Reason = cloud::CloudError::Keychain::Reason;
    const std::pair<Reason, std::string> reasons[] = {{Reason::Locked, R"("keyring_locked")"},
                                                      {Reason::NoService, R"("keyring_missing")"},
                                                      {Reason::NoKeyring, R"("keyring_no_default")"},
                                                      {Reason::Failed, R"("keyring_failed")"}};
    for (const auto& [reason, code] : reasons) {
        SCOPED_TRACE(code);
        // A new fixture for each reason, so no client or account cached in one round can answer in
        // the next.
        DriveRoad r;
        r.valid_config();
        r.road->drive_item->fail_load = true;
        r.road->drive_item->fail_reason = reason;
        EXPECT_EQ(r.status_key("email"), "null");
        EXPECT_NE(r.status_key("accountError"), "null");
        EXPECT_EQ(r.status_key("accountErrorCode"), code);
    }
    // The counterpart: a keyring that opens but holds no sign-in is no error, so the code is null.
    DriveRoad fine;
    fine.valid_config();
    EXPECT_EQ(fine.status_key("accountErrorCode"), "null");
}

TEST(DriveAccount, SignInThroughTheBrowser) {
    DriveRoad r;
    r.valid_config();
    EXPECT_EQ(r.answer("drive_sign_in"), "null");
    ASSERT_EQ(r.opened_urls().size(), 1u);
    EXPECT_EQ(r.status_key("signingIn"), "true");
    // The sign-in slot is taken until the first one ends, so a second start is refused before it
    // reaches the shell.
    EXPECT_EQ(r.answer("drive_sign_in"), "error: drive-auth-busy");
    EXPECT_EQ(r.opened_urls().size(), 1u) << "a refused sign-in opens nothing";
    // A sign-out meanwhile drops the shared client; the waiting thread keeps its own.
    EXPECT_EQ(r.answer("drive_sign_out"), "false");
    // The answer was false because no account is stored yet, but the cached client is dropped all
    // the same. The sign-in still has to succeed below with the client its thread holds.
    EXPECT_FALSE(r.state().cached_client);
    EXPECT_EQ(r.status_key("signingIn"), "true");

    // The browser: Google's consent answers with a redirect to the loopback listener.
    const std::string address = r.opened_urls()[0];
    EXPECT_TRUE(address.starts_with(r.fake.base() + "/o/oauth2/auth?")) << address;
    // The redirect must come back as a response and not be followed by the agent, since the test
    // checks the 302 and then visits the Location itself.
    cloud::http::HttpAgent agent{cloud::http::AgentOptions{}};
    cloud::http::Request consent;
    consent.url = address;
    auto redirect = agent.send(consent);
    ASSERT_TRUE(redirect);
    ASSERT_EQ(redirect->status, 302);
    const std::string location(redirect->header("Location").value_or(""));
    cloud::http::Request back;
    back.url = location;
    auto page = agent.send(back);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);

    EXPECT_EQ(r.wait_auth_done(), Road::J(R"({"ok":true,"cancelled":false,"error":null})"));
    // Read without waiting, so the slot has to be empty by the time the event is sent. A page that
    // reacts to the event can then start a new sign-in at once.
    EXPECT_EQ(r.status_key("signingIn"), "false");
    // The shared client was dropped during the sign-in, so this status builds a new one. It finds
    // the account only because the finished sign-in was stored.
    EXPECT_EQ(r.status_key("email"), R"("owner@example.test")");
    EXPECT_TRUE(drive::drive_signed_in(r.state()));
}

TEST(DriveAccount, CancelAndFailedStarts) {
    DriveRoad r;
    r.valid_config();
    // Nothing pending: null, no event.
    EXPECT_EQ(r.answer("drive_cancel_sign_in"), "null");
    // The shell cannot open the address: the pending state is undone, no event follows.
    r.services->refuse = true;
    // The shell's error text follows the prefix "open: ". The next line shows that the slot is
    // free again, without which every later sign-in would answer busy.
    EXPECT_EQ(r.answer("drive_sign_in"), "error: open: Operation not supported");
    EXPECT_EQ(r.status_key("signingIn"), "false");
    r.services->refuse = false;
    EXPECT_EQ(r.answer("drive_sign_in"), "null");
    EXPECT_EQ(r.answer("drive_cancel_sign_in"), "null");
    EXPECT_EQ(r.wait_auth_done(), Road::J(R"({"ok":false,"cancelled":true,"error":null})"));
    // Exactly one event, although a sign-in also failed to start before: a failed start is told by
    // the command's answer alone.
    EXPECT_EQ(r.auth_done().size(), 1u);
    EXPECT_EQ(r.status_key("signingIn"), "false");
    EXPECT_EQ(r.answer("drive_sign_in"), "null") << "a new sign-in after the cancelled one";
    // The exit (the fixture's end) stops the wait at once instead of after 300 s.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(stop_app_threads(r.road->app, Deadline::clock::now() + 5s));
    // The stop may take 5 s by its deadline, but a waiting sign-in has to notice it well before
    // that. The bound of 2 s tells a wake-up from a wait that merely ran out of time.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    // The second event, as the cancelled sign-in above sent the first. A stop of the application
    // is reported like a cancel by the user. The fixture's destructor then stops the same threads
    // again, which must also succeed.
    EXPECT_EQ(r.wait_auth_done(2), Road::J(R"({"ok":false,"cancelled":true,"error":null})"));
}

TEST(DriveAccount, SignOutAndTheClientCache) {
    DriveRoad r;
    r.valid_config();
    EXPECT_EQ(r.answer("drive_sign_out"), "false") << "nobody signed in";
    EXPECT_EQ(drive::drive_signed_in(r.state()).error(),
              Failure(drive_codes::not_signed_in, "drive-not-signed-in"));

    r.sign_in_stored();
    // An upload holds the slot: refused, the account stays.
    r.state().upload_cancel = std::make_shared<std::atomic<bool>>(false);
    EXPECT_EQ(r.answer("drive_sign_out"), "error: drive-busy");
    EXPECT_EQ(r.status_key("uploading"), "true");
    EXPECT_EQ(r.status_key("email"), R"("owner@example.test")");
    r.state().upload_cancel.reset();

    // Built by the status calls above. Holding it here keeps the old client alive, so the new one
    // cannot get the same address and the comparison at the end means something.
    const auto first = r.state().cached_client;
    ASSERT_TRUE(first);
    // True says that an account was really removed; the same command answered false at the start,
    // when there was none.
    EXPECT_EQ(r.answer("drive_sign_out"), "true");
    EXPECT_FALSE(r.state().cached_client);
    EXPECT_FALSE(r.road->drive_item->value);
    // The next command builds a new client, reading the file again.
    fs::remove(r.data() / "google-oauth.json");
    // The client cached earlier would have hidden the missing file. That the status sees it proves
    // the sign-out emptied the cache.
    EXPECT_EQ(r.status_key("configured"), "false");
    r.valid_config();
    EXPECT_EQ(r.status_key("email"), "null");
    EXPECT_NE(r.state().cached_client, first);
}

// The browser as the test plays it: the consent page's redirect, followed to the loopback listener.
int follow_consent(const std::string& address) {
    cloud::http::HttpAgent agent{cloud::http::AgentOptions{}};
    cloud::http::Request consent;
    consent.url = address;
    auto redirect = agent.send(consent);
    if (!redirect || redirect->status != 302)
        return 0;
    const std::string location(redirect->header("Location").value_or(""));
    cloud::http::Request back;
    back.url = location;
    auto page = agent.send(back);
    return page ? page->status : 0;
}

// A redirect whose state does not match is refused and the wait goes on (a forged one must not end
// the real sign-in), but the pages hear of it and the status says so until the sign-in ends.
TEST(DriveAccount, ARefusedRedirectIsToldWhileTheSignInWaits) {
    DriveRoad r;
    r.valid_config();
    EXPECT_EQ(r.status_key("signInRefused"), "false");
    ASSERT_EQ(r.answer("drive_sign_in"), "null");
    ASSERT_EQ(r.opened_urls().size(), 1u);
    // Set after the sign-in has started and before its address is followed, so the consent answers
    // with a state other than the one the sign-in waits for.
    r.fake.set_consent(fakes::google::Consent::WrongState);
    EXPECT_EQ(follow_consent(r.opened_urls()[0]), 400) << "the failure page";
    // The browser can have its page before the status shows the refusal, so the test polls, for
    // about 5 seconds at most.
    for (int i = 0; i < 500 && r.status_key("signInRefused") != "true"; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(r.status_key("signInRefused"), "true");
    EXPECT_EQ(r.status_key("signingIn"), "true");
    std::size_t refused = 0;
    for (const auto& e : r.road->sink->events())
        refused += e.name == "drive-auth-refused" ? 1 : 0;
    // One refused redirect sends one event, however often the status was asked in between.
    EXPECT_EQ(refused, 1u);
    EXPECT_TRUE(r.auth_done().empty()) << "the sign-in still waits";

    EXPECT_EQ(r.answer("drive_cancel_sign_in"), "null");
    EXPECT_EQ(r.wait_auth_done(), Road::J(R"({"ok":false,"cancelled":true,"error":null})"));
    // The mark belongs to the pending sign-in and goes with it. The last sign-in of the test is
    // left waiting and ends in the fixture's destructor.
    EXPECT_EQ(r.status_key("signInRefused"), "false");
    // A new sign-in starts without the mark.
    ASSERT_EQ(r.answer("drive_sign_in"), "null");
    EXPECT_EQ(r.status_key("signInRefused"), "false");
}

// A grant that Google no longer takes (revoked by the account holder, or expired) is a signed-out
// account: the status shows none and an upload asks for a sign-in first.
TEST(DriveAccount, ARevokedGrantReadsAsSignedOutUntilTheNextSignIn) {
    DriveRoad r;
    r.valid_config();
    r.sign_in_stored();
    EXPECT_EQ(r.status_key("email"), R"("owner@example.test")");
    // Revoking changes the fake only. The status asks Google nothing, so it takes the folder name
    // request below to find out that the grant is gone.
    r.fake.revoke_grants();
    EXPECT_EQ(r.answer("drive_folder_name"), "error: phiên Google đã hết hạn, cần đăng nhập lại");
    EXPECT_EQ(r.status_key("email"), "null");
    // An ended grant is not a fault of the keyring, so the account reads as absent and
    // accountError stays null.
    EXPECT_EQ(r.status_key("accountError"), "null");
    const auto check = drive::drive_signed_in(r.state());
    // The error is read only when there is one, so an unexpected success shows up as a failed
    // comparison instead of an invalid access.
    EXPECT_EQ(check ? std::string("signed in") : check.error().message, "drive-not-signed-in");
    EXPECT_EQ(check ? std::nullopt : check.error().code, drive_codes::not_signed_in);

    ASSERT_EQ(r.answer("drive_sign_in"), "null");
    ASSERT_EQ(r.opened_urls().size(), 1u);
    EXPECT_EQ(follow_consent(r.opened_urls()[0]), 200);
    EXPECT_EQ(r.wait_auth_done(), Road::J(R"({"ok":true,"cancelled":false,"error":null})"));
    EXPECT_EQ(r.status_key("email"), R"("owner@example.test")");
    EXPECT_TRUE(drive::drive_signed_in(r.state()));
}

// The refusal outlives the process: it is kept beside the account (never the token), so the next
// run reads the sign-in as expired before anything asks Google, and a new sign-in ends it.
TEST(DriveAccount, ARefusedGrantStillReadsExpiredAfterARestart) {
    DriveRoad r;
    r.valid_config();
    r.sign_in_stored();
    EXPECT_EQ(r.status_key("signInExpired"), "false");
    r.fake.revoke_grants();
    // Any answer but the folder's name will do here; the call serves to let the client meet the
    // refusal.
    EXPECT_NE(r.answer("drive_folder_name"), R"("Zelvik")");
    EXPECT_EQ(r.status_key("signInExpired"), "true");

    r.restart();
    EXPECT_EQ(r.status_key("signInExpired"), "true") << "read at start, before any request";
    EXPECT_EQ(r.status_key("email"), "null");
    EXPECT_TRUE(r.fake.requests().size() > 0);
    // The count is taken after the restart and compared after one more status, so the requests
    // made before the restart do not disturb the check.
    const auto asked = r.fake.requests().size();
    EXPECT_EQ(r.status_key("signInExpired"), "true");
    EXPECT_EQ(r.fake.requests().size(), asked) << "the status asks Google nothing";
    // Reads every file of the data folder whole and looks for the token as plain text. The refusal
    // has to be noted on disk to survive a restart, and this checks that the note does not carry
    // the token.
    for (const auto& entry : fs::directory_iterator(r.data())) {
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text.find(r.refresh), std::string::npos) << entry.path() << " holds no token";
    }

    ASSERT_EQ(r.answer("drive_sign_in"), "null");
    ASSERT_FALSE(r.opened_urls().empty());
    EXPECT_EQ(follow_consent(r.opened_urls().back()), 200);
    EXPECT_EQ(r.wait_auth_done(), Road::J(R"({"ok":true,"cancelled":false,"error":null})"));
    EXPECT_EQ(r.status_key("signInExpired"), "false");
    EXPECT_EQ(r.status_key("email"), R"("owner@example.test")");
    // The second restart shows that the kept refusal was cleared on disk and not just in memory.
    r.restart();
    EXPECT_EQ(r.status_key("signInExpired"), "false") << "the new sign-in ended the refusal for good";
}

TEST(DriveAccount, FolderNameWithoutSignInAsksNobody) {
    DriveRoad r;
    r.valid_config();
    // The configuration is valid, so a client exists, but with no account the command gives the
    // default name instead of an error.
    EXPECT_EQ(r.answer("drive_folder_name"), R"("Zelvik")");
    EXPECT_TRUE(r.fake.requests().empty());
}

TEST(DriveAccount, RevealMakesThePrivateDataFolder) {
    DriveRoad r;
    ASSERT_FALSE(fs::exists(r.data()));
    EXPECT_EQ(r.answer("drive_reveal_config_dir"), "null");
    struct stat st{};
    ASSERT_EQ(::stat(r.data().c_str(), &st), 0);
    // Only the permission bits are compared: the owner may do everything, group and others
    // nothing. The folder did not exist before, so the mode comes from the command that made it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const auto opened = r.services->inner.calls("open_path");
    ASSERT_EQ(opened.size(), 1u);
    // The recorded call is JSON, so the folder's path is looked for inside its text.
    EXPECT_NE(json::to_json(opened[0]).value().find(r.data().string()), std::string::npos);
}

} // namespace drive_account_test
