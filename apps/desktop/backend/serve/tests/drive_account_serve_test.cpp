// The Drive account in serve mode: the headless shell records what a sign-in asked it to open, and
// the sign-in's end reaches the page over the event stream.
#include "serve_test_support.hpp"

#include "drive/feature.hpp"
#include "fakes/google/fake_google.hpp"
#include "road/commands_table.hpp"
#include "web-host/features.hpp"

#include "kesta/base/temp_dir.hpp"
#include "kesta/cloud/memory_store.hpp"
#include "kesta/cloud/oauth_config.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;

namespace drive_account_serve_test {

namespace fs = std::filesystem;

bool ok_of(const json::Value& envelope) {
    const json::Value* ok = envelope.find("ok");
    return ok && ok->as_bool() && *ok->as_bool();
}

// Serve mode: the headless shell records what it was asked to open, and the test route lists it.
TEST(DriveAccountServe, ServeModeOpenedRouteAndCancelledSignIn) {
    TempDir home{"kesta-drive-serve"};
    std::optional<std::string> saved;
    if (const char* v = std::getenv("XDG_DATA_HOME"))
        saved = v;
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    fakes::google::FakeGoogle fake;
    ASSERT_TRUE(fake.start(0));
    {
        ServeWorld s;
        // The Drive feature's client, not built yet, is put together for the fake.
        Drive& d = s.features->drive->state();
        d.parts.embedded = [] { return std::optional<cloud::OAuthConfig>(); };
        d.parts.make_store = [] {
            return std::unique_ptr<cloud::SecretStore>(std::make_unique<cloud::testing::MemoryStore>());
        };
        d.parts.endpoints = [b = fake.base()] {
            return cloud::Endpoints{b + "/o/oauth2/auth", b + "/token",    b + "/revoke",
                                    b + "/userinfo",      b + "/drive/v3", b + "/upload/drive/v3"};
        };
        const fs::path data = home / "data" / "com.zelvik.kesta";
        auto opened = [&] {
            auto r = s.client().Get(s.main_base() + "__test/opened");
            EXPECT_TRUE(r && r->status == 200);
            return r ? r->body : std::string();
        };
        EXPECT_EQ(opened(), "[]");
        EXPECT_TRUE(ok_of(s.ipc(s.server->main_session().token, command_names::drive_reveal_config_dir)));
        EXPECT_TRUE(fs::is_directory(data));
        EXPECT_EQ(opened(), json::write_value(json::Value(json::Array{json::Value(data.string())})));

        std::ofstream(data / "google-oauth.json") << R"({"installed":{"client_id":"kesta-test.apps.fake"}})";
        StreamReader stream(s.port, s.main_base() + "events");
        // An event sent before the stream is listened to is not the stream's: wait until it is.
        ASSERT_TRUE(stream.wait_for(": open"));
        const std::string token = s.server->main_session().token;
        EXPECT_TRUE(ok_of(s.ipc(token, command_names::drive_sign_in)));
        const auto list = json::parse_value(opened()).value();
        ASSERT_EQ(list.as_array()->size(), 2u);
        EXPECT_TRUE(list.as_array()->back().as_string()->starts_with(fake.base() + "/o/oauth2/auth?"));
        EXPECT_TRUE(ok_of(s.ipc(token, command_names::drive_cancel_sign_in)));
        EXPECT_TRUE(stream.wait_for(R"(event: drive-auth-done)"
                                    "\n"
                                    R"(data: {"cancelled":true,"error":null,"ok":false})"))
            << stream.text();
    }
    if (saved)
        ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

} // namespace drive_account_serve_test
