#pragma once
// The Google OAuth client the Drive export signs in with, and the addresses of Google's interfaces.
#include "kesta/base/result.hpp"
#include "kesta/base/secret_string.hpp"
#include "kesta/cloud/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kesta::cloud {

inline constexpr std::string_view kGoogleOAuthFile = "google-oauth.json";

struct OAuthConfig {
    std::string client_id;                     // never empty, trimmed
    std::optional<SecretString> client_secret; // never empty when present, trimmed

    // The client built into the program, or none (a default build carries none).
    static std::optional<OAuthConfig> embedded();
    // The same rule over given settings: a blank identifier gives none, a blank secret no secret.
    static std::optional<OAuthConfig> from_settings(std::string_view client_id,
                                                    std::string_view client_secret);
    // "google-oauth.json" in `folder`.
    static Result<OAuthConfig, CloudError> load(const std::filesystem::path& folder);
    // Google's desktop-client file ("installed") or a flat object.
    static Result<OAuthConfig, CloudError> from_json(std::string_view text);
};

// Base addresses, without trailing "/"; tests build their own with loopback addresses.
struct Endpoints {
    std::string auth_url;
    std::string token_url;
    std::string revoke_url;
    std::string userinfo_url;
    std::string drive_api;
    std::string upload_api;

    // Google's published hosts.
    static Endpoints defaults();
    friend bool operator==(const Endpoints&, const Endpoints&) = default;
};

// The addresses the application uses: Google's, except in a test build running under
// KESTA_AUTOMATION=1 with KESTA_TEST_GOOGLE_BASE set to "http://127.0.0.1:<port>", where they are
// the fake's "<base>/o/oauth2/auth", "/token", "/revoke", "/userinfo", "/drive/v3" and
// "/upload/drive/v3". Defined beside the other test hooks, which a release build compiles empty.
Endpoints google_endpoints();

} // namespace kesta::cloud
