/*
 * Obtains the Google OAuth client settings, from values built into the program or from a JSON file
 * in a folder, and lists the default Google endpoints. Both sources trim the client id and insist
 * on one, and both treat a blank secret as no secret. They differ in how they report a gap:
 * built-in settings without an id give an empty optional, while the file path gives a
 * ConfigMissing or ConfigInvalid error.
 */
#include "kesta/cloud/oauth_config.hpp"

#include "kesta/base/file_text.hpp"
#include "kesta/base/json_value.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/cloud/build_config.hpp"

#include <cerrno>

namespace kesta::cloud {
namespace {

// Far above any client file; a larger one is not read into memory.
constexpr std::size_t kMaxFile = 1 << 20;

CloudError invalid(std::string text) {
    return CloudError::ConfigInvalid{std::move(text)};
}

} // namespace

std::optional<OAuthConfig> OAuthConfig::embedded() {
    return from_settings(build_config::kGoogleClientId, build_config::kGoogleClientSecret);
}

std::optional<OAuthConfig> OAuthConfig::from_settings(std::string_view client_id,
                                                      std::string_view client_secret) {
    const std::string_view id = utf8::trim(client_id);
    if (id.empty())
        return std::nullopt;
    OAuthConfig config{std::string(id), std::nullopt};
    if (const std::string_view secret = utf8::trim(client_secret); !secret.empty())
        config.client_secret.emplace(secret);
    return config;
}

// Reads the client file and passes its text to from_json. Only an absent file is ConfigMissing;
// one that cannot be read, is too large or is not UTF-8 is ConfigInvalid, with the path in the
// message.
Result<OAuthConfig, CloudError> OAuthConfig::load(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / kGoogleOAuthFile;
    bool truncated = false;
    auto text = read_file_text(path, kMaxFile, &truncated);
    if (!text) {
        if (text.error() == std::errc::no_such_file_or_directory)
            return fail(CloudError::ConfigMissing{path.string()});
        return fail(invalid(path.string() + ": " + text.error().message()));
    }
    if (truncated)
        return fail(
            invalid(path.string() + ": " + std::make_error_code(std::errc::file_too_large).message()));
    if (!utf8::is_valid(*text))
        return fail(
            invalid(path.string() + ": " + std::make_error_code(std::errc::illegal_byte_sequence).message()));
    // The file may hold a client secret: its buffer is wiped once read.
    SecretString held(*text);
    // The wipe comes after the copy into held, which from_json reads through a view. The config it
    // returns owns its own strings, so nothing points into held afterwards.
    secure_wipe(*text);
    return from_json(held.view());
}

Result<OAuthConfig, CloudError> OAuthConfig::from_json(std::string_view text) {
    auto parsed = json::parse_value(text);
    if (!parsed)
        return fail(invalid("không đọc được JSON (" + parsed.error().message + ")"));
    if (!parsed->is_object())
        return fail(invalid("thiếu client_id"));
    // The client data may sit under "installed" or directly at the top level. A file with only a
    // "web" entry is refused with its own message, so the user learns that the client type is
    // wrong and not that an id is missing.
    const json::Value* client = parsed->find("installed");
    if (!client) {
        if (parsed->find("web"))
            return fail(invalid("đây là client loại Web; cần tạo client loại \"Desktop app\""));
        client = &*parsed;
    }
    // An "installed" entry that is not an object, or an id that is not a string, ends up as an
    // empty id and is refused below. Past that check client is known to be an object, so the
    // search for the secret needs no test.
    const json::Value* id = client->is_object() ? client->find("client_id") : nullptr;
    const std::string* id_text = id ? id->as_string() : nullptr;
    const std::string_view trimmed_id = id_text ? utf8::trim(*id_text) : std::string_view();
    if (trimmed_id.empty())
        return fail(invalid("thiếu client_id"));
    OAuthConfig config{std::string(trimmed_id), std::nullopt};
    if (const json::Value* secret = client->find("client_secret")) {
        // The secret is optional: one that is blank or not a string is left out without an error.
        if (const std::string* s = secret->as_string(); s && !utf8::trim(*s).empty())
            config.client_secret.emplace(utf8::trim(*s));
    }
    return config;
}

Endpoints Endpoints::defaults() {
    // The values are matched to the fields by position, so their order must follow the declaration
    // of Endpoints; google_endpoints builds its list in the same order.
    return Endpoints{
        "https://accounts.google.com/o/oauth2/v2/auth", "https://oauth2.googleapis.com/token",
        "https://oauth2.googleapis.com/revoke",         "https://openidconnect.googleapis.com/v1/userinfo",
        "https://www.googleapis.com/drive/v3",          "https://www.googleapis.com/upload/drive/v3",
    };
}

} // namespace kesta::cloud
