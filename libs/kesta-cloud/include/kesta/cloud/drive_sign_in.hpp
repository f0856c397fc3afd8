#pragma once
// Signing in to Google for the Drive export: the authorization-code flow with PKCE and a loopback
// redirect listener on 127.0.0.1. DriveClient::auth_url prepares a sign-in and DriveClient::finish_auth
// waits for the browser, exchanges the code and stores the sign-in; the pieces they share are here.
#include "kesta/base/handles.hpp"
#include "kesta/base/result.hpp"
#include "kesta/base/secret_string.hpp"
#include "kesta/cloud/error.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kesta::cloud {

inline constexpr std::string_view kDriveFileScope = "https://www.googleapis.com/auth/drive.file";

// From auth_url to finish_auth, which consumes it; the secrets are wiped when it goes.
struct PendingSignIn {
    std::string address;      // opened in the browser by the caller
    std::string redirect_uri; // "http://127.0.0.1:{port}"
    SecretString state;       // 22 characters
    SecretString verifier;    // 43 characters
    UniqueFd listener;
    std::uint16_t port = 0;
    // How long one browser connection may take to send its request head and read the reply.
    std::chrono::milliseconds connection_timeout{5000};
    // Told, on the waiting thread, of each redirect refused for a missing or wrong state. The wait
    // goes on (a forged redirect must not end the real sign-in), but the user may want to know
    // that the browser's answer did not fit.
    std::function<void()> redirect_refused = {};
};

// n random bytes as unpadded base64url; Io "không lấy được số ngẫu nhiên: {}".
Result<SecretString, CloudError> random_token(std::size_t n);
// ASCII letters, digits and "_", at most 64 of them; "unknown" when none is left.
std::string safe_code(std::string_view text);
// One whole reply on a browser connection; write errors are ignored.
void send_page(int fd, std::string_view status, std::string_view body);

std::string_view sign_in_success_page();
std::string_view sign_in_failure_page();

} // namespace kesta::cloud
