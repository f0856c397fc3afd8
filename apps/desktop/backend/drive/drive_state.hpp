#pragma once
// Access to the Google Drive export for commands, jobs and threads: the one client of the process
// in the feature's Drive state, and the signed-in check the upload runs first.
#include "drive/state.hpp"
#include "road/refusal.hpp"

#include "kesta/base/json_record.hpp"
#include "kesta/base/result.hpp"
#include "kesta/cloud/drive_client.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kesta::app::drive {

inline constexpr std::string_view kKeychainService = "com.zelvik.kesta.google-drive";
inline constexpr std::string_view kKeychainAccount = "default";
inline constexpr std::string_view kNotSignedIn = "drive-not-signed-in";
inline constexpr std::string_view kAuthBusy = "drive-auth-busy";
inline constexpr std::string_view kBusy = "drive-busy";
// Beside the keychain item in the data folder: that Google refused the stored grant.
inline constexpr std::string_view kRefusalFile = "drive-sign-in.json";

// The cached client, else a new one, cached. A configuration error is returned and nothing is
// cached, so a fixed "google-oauth.json" counts at the next call; with a built-in client the file
// is never read.
Result<std::shared_ptr<cloud::DriveClient>, cloud::CloudError> client(Drive& d,
                                                                      const std::filesystem::path& data);

// The settings every client of the product runs with.
cloud::DriveSettings product_settings();

// A Drive client's error as the page receives it: the display text, and beside it the code of
// a service error (Google's answer, no answer, the sign-in) the page words itself.
Failure drive_failure(const cloud::CloudError& error);

// The shared client when an account is signed in; "drive-not-signed-in" (with its code), the
// data-folder text or the client's error text otherwise.
Result<std::shared_ptr<cloud::DriveClient>, Failure> drive_signed_in(Drive& d);

struct DriveStatus {
    bool configured = false;
    bool embedded = false;
    std::optional<std::string> config_error;
    std::string config_dir;
    std::string config_file;
    std::optional<std::string> email;
    // A sign-in is stored but Google refused its grant (expired or revoked), in this run or an
    // earlier one: the account must sign in again.
    bool sign_in_expired = false;
    std::optional<std::string> account_error;
    // The refusal code of that error where the user can mend it (a locked keyring, none running).
    std::optional<std::string> account_error_code;
    bool signing_in = false;
    // While signing in: the browser came back with an answer the sign-in had to refuse.
    bool sign_in_refused = false;
    bool uploading = false;
    std::string root_folder_name;
};

// What the preferences page shows; no request to Google.
Result<DriveStatus, std::string> status(Drive& d);

// The payload of "drive-auth-done".
struct AuthDone {
    bool ok = false;
    bool cancelled = false;
    std::optional<std::string> error;
    // The refusal code of `error`, where the page words it itself.
    std::optional<std::string> error_code;
};

} // namespace kesta::app::drive

namespace kesta::json {
template <>
struct Record<app::drive::DriveStatus> {
    using R = app::drive::DriveStatus;
    static constexpr std::string_view name = "DriveStatus";
    static constexpr auto fields = StaticList{req("configured", &R::configured),
                                              req("embedded", &R::embedded),
                                              opt("configError", &R::config_error),
                                              req("configDir", &R::config_dir),
                                              req("configFile", &R::config_file),
                                              opt("email", &R::email),
                                              req("signInExpired", &R::sign_in_expired),
                                              opt("accountError", &R::account_error),
                                              opt("accountErrorCode", &R::account_error_code),
                                              req("signingIn", &R::signing_in),
                                              req("signInRefused", &R::sign_in_refused),
                                              req("uploading", &R::uploading),
                                              req("rootFolderName", &R::root_folder_name)};
};
template <>
struct Record<app::drive::AuthDone> {
    using R = app::drive::AuthDone;
    static constexpr std::string_view name = "DriveAuthDone";
    static constexpr auto fields =
        StaticList{req("ok", &R::ok), req("cancelled", &R::cancelled), opt("error", &R::error),
                   opt("errorCode", &R::error_code).omit_none()};
};
} // namespace kesta::json
