/*
 * Checks how OAuth client settings are taken from JSON text, from a file in the data folder and
 * from build settings, and pins the default service addresses. The layout rules are tested on text
 * alone; the file test then covers what reading adds, where failures name the path. Its steps
 * reuse one path in a temporary folder, each replacing what the last one left, so their order
 * matters.
 */
#include "kesta/base/temp_dir.hpp"
#include "kesta/cloud/build_config.hpp"
#include "kesta/cloud/oauth_config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using kesta::cloud::CloudError;
using kesta::cloud::Endpoints;
using kesta::cloud::OAuthConfig;

// Keeps only the word "accepted" on success, as it serves the cases that expect a refusal.
std::string invalid_text(const kesta::Result<OAuthConfig, CloudError>& r) {
    if (r)
        return "accepted";
    const auto* e = r.error().get<CloudError::ConfigInvalid>();
    return e ? e->text : "another kind: " + r.error().display_text();
}

// Copies the secret out of its wrapper so it can be compared and printed. A config without one
// gives nullopt, which stays distinct from an empty text.
std::optional<std::string> secret_of(const OAuthConfig& c) {
    return c.client_secret ? std::optional<std::string>(std::string(c.client_secret->view())) : std::nullopt;
}

// The client may sit under "installed" or at the top level, and "installed" wins when "web" is
// there too. A secret that is blank, a number or null counts as none and does not refuse the file.
// Trimming goes beyond ASCII: the last row strips U+3000 and U+00A0.
TEST(OAuthConfig, ClientFileLayouts) {
    struct Case {
        const char* json;
        const char* id;
        std::optional<std::string> secret;
    };
    const Case cases[] = {
        {R"({"installed":{"client_id":"  id.apps  ","client_secret":" GOCSPX-s3cr3t ","redirect_uris":["x"]}})",
         "id.apps", "GOCSPX-s3cr3t"},
        {R"({"client_id":"flat-id"})", "flat-id", std::nullopt},
        {R"({"client_id":"flat-id","client_secret":"   "})", "flat-id", std::nullopt},
        {R"({"client_id":"flat-id","client_secret":42})", "flat-id", std::nullopt},
        {R"({"client_id":"flat-id","client_secret":null})", "flat-id", std::nullopt},
        {R"({"installed":{"client_id":"desk"},"web":{"client_id":"web"}})", "desk", std::nullopt},
        {"{\"client_id\":\"\u3000wide\u00a0\"}", "wide", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = OAuthConfig::from_json(c.json);
        ASSERT_TRUE(r) << c.json << ": " << r.error().display_text();
        EXPECT_EQ(r->client_id, c.id);
        EXPECT_EQ(secret_of(*r), c.secret) << c.json;
    }
}

// A file with only a "web" client gets its own message, because the user has to create another
// type of client. The other rows share one text, whether the id is blank, not a string, misspelt
// in case or inside something that is not an object.
TEST(OAuthConfig, RefusedFiles) {
    const std::string missing = "thiếu client_id";
    struct Case {
        const char* json;
        std::string text;
    };
    const Case cases[] = {
        {R"({"web":{"client_id":"w"}})", "đây là client loại Web; cần tạo client loại \"Desktop app\""},
        {R"({"installed":"id"})", missing},
        {R"(["client_id"])", missing},
        {R"({"client_id":"   "})", missing},
        {R"({"client_id":5})", missing},
        {R"({"Client_Id":"x"})", missing},
        {R"({"installed":{"client_secret":"s"}})", missing},
    };
    for (const auto& c : cases)
        EXPECT_EQ(invalid_text(OAuthConfig::from_json(c.json)), c.text) << c.json;
    // Empty text is not valid JSON. Only the fixed start and the closing bracket are compared,
    // leaving the detail between them open.
    const std::string not_json = invalid_text(OAuthConfig::from_json(""));
    EXPECT_TRUE(not_json.starts_with("không đọc được JSON (")) << not_json;
    EXPECT_TRUE(not_json.ends_with(")")) << not_json;
}

TEST(OAuthConfig, LoadReadsTheFileOfTheDataFolder) {
    kesta::TempDir dir;
    const auto path = dir.path() / "google-oauth.json";

    // Nothing has been written yet. An absent file is ConfigMissing with the full path, a
    // different kind from a file that is there but unusable.
    auto missing = OAuthConfig::load(dir.path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), CloudError(CloudError::ConfigMissing{path.string()}));
    EXPECT_EQ(missing.error().display_text(), "chưa cấu hình Google: thiếu file " + path.string());

    // The stream is a temporary, destroyed at the end of the statement; that flushes and closes
    // the file before load reads it.
    std::ofstream(path) << R"({"installed":{"client_id":"from-file"}})";
    auto ok = OAuthConfig::load(dir.path());
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->client_id, "from-file");

    // The byte 0xFF never occurs in UTF-8, so the refusal is about the bytes and names the path,
    // before any JSON message.
    std::ofstream(path, std::ios::trunc) << "{\"client_id\":\"\xff\"}";
    EXPECT_EQ(invalid_text(OAuthConfig::load(dir.path())),
              path.string() + ": " + std::make_error_code(std::errc::illegal_byte_sequence).message());

    // Truncating and writing nothing leaves a file of zero bytes. It reads without error, so the
    // refusal is the JSON one, with no path in front.
    std::ofstream(path, std::ios::trunc) << "";
    EXPECT_TRUE(invalid_text(OAuthConfig::load(dir.path())).starts_with("không đọc được JSON ("));

    // The file has to go first, since a directory cannot be created while a file holds the name.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_EQ(invalid_text(OAuthConfig::load(dir.path())),
              path.string() + ": " + std::make_error_code(std::errc::is_a_directory).message());
}

// A default build carries no Google client, so the data folder's file is what the Drive export reads.
TEST(OAuthConfig, DefaultBuildHasNoBuiltInClient) {
    EXPECT_TRUE(kesta::cloud::build_config::kGoogleClientId.empty());
    EXPECT_TRUE(kesta::cloud::build_config::kGoogleClientSecret.empty());
    EXPECT_FALSE(OAuthConfig::embedded());
    // The .invalid ending is reserved and never resolves, so a default build points at no real
    // domain.
    EXPECT_EQ(kesta::cloud::build_config::kDorskStudioDomain, "dorsk.invalid");
}

// A blank id gives no config at all, even with a secret beside it, while a blank secret still
// gives a config, just without one.
TEST(OAuthConfig, BuildSettingsAreTrimmed) {
    EXPECT_FALSE(OAuthConfig::from_settings("  ", "secret"));
    auto without_secret = OAuthConfig::from_settings(" id ", " ");
    ASSERT_TRUE(without_secret);
    EXPECT_EQ(without_secret->client_id, "id");
    EXPECT_FALSE(without_secret->client_secret);
    auto both = OAuthConfig::from_settings("id", " GOCSPX-abc ");
    ASSERT_TRUE(both);
    EXPECT_EQ(secret_of(*both), "GOCSPX-abc");
}

// The addresses are written out in full so that any change to one fails here. The two Drive bases
// end without a slash, so a path added to them must bring its own.
TEST(OAuthConfig, DefaultEndpoints) {
    const Endpoints e = Endpoints::defaults();
    EXPECT_EQ(e.auth_url, "https://accounts.google.com/o/oauth2/v2/auth");
    EXPECT_EQ(e.token_url, "https://oauth2.googleapis.com/token");
    EXPECT_EQ(e.revoke_url, "https://oauth2.googleapis.com/revoke");
    EXPECT_EQ(e.userinfo_url, "https://openidconnect.googleapis.com/v1/userinfo");
    EXPECT_EQ(e.drive_api, "https://www.googleapis.com/drive/v3");
    EXPECT_EQ(e.upload_api, "https://www.googleapis.com/upload/drive/v3");
}

} // namespace
