#pragma once
// One Drive request as every call of the Drive client makes it: its method, address, query pairs,
// headers and JSON body, carried by the client's shared request loop (access token, bearer header,
// classification, back-off, one token refresh on 401, cancellation). Also the reading of a
// reply as JSON and the sharing permission bodies.
#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"
#include "kesta/base/secret_string.hpp"
#include "kesta/cloud/error.hpp"
#include "kesta/cloud/http.hpp"

#include <atomic>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesta::cloud {

inline constexpr std::string_view kDriveFolderMime = "application/vnd.google-apps.folder";
// Where the retry lines of the Drive client go (at debug level: never into the application's log).
inline constexpr std::string_view kDriveRetryTarget = "kesta_cloud::http";

// Where the upload and sign-in lines of the Drive client go.
inline constexpr std::string_view kDriveTarget = "kesta_cloud::drive";

// 429, 500 and above, and a 403 that names "rateLimitExceeded" or "userRateLimitExceeded".
bool google_rate_limited(std::uint16_t status, std::string_view body);

struct DriveCall {
    std::string_view method = "GET";
    // Without a query; the pairs are form-encoded after it in their order.
    std::string address;
    std::vector<std::pair<std::string, std::string>> query;
    // Whole header lines beyond Authorization and the JSON Content-Type.
    std::vector<std::string> headers;
    // Sent with "Content-Type: application/json; charset=UTF-8".
    std::optional<std::string> json_body;
    const std::atomic<bool>* cancel = nullptr;
    // Each attempt on a new connection (http::Request::fresh_connection).
    bool fresh_connection = false;
    // Asked before the loop repeats an attempt that ended without an answer, with a 5xx or a 429:
    // a response it gives ends the request as if the attempt had answered it.
    std::function<std::optional<http::Response>()> before_retry;
};

// The whole body as JSON: Network "đọc phản hồi lỗi: {}" when it cannot be read as UTF-8 text,
// InvalidData "phản hồi Google không phải JSON" when it is no JSON.
Result<json::Value, CloudError> read_json(http::Response response);

// InvalidData "Drive không trả id file".
CloudError err_no_file_id();

// {"role":"reader","type":"anyone"}, or {"emailAddress":…,"role":"reader","type":"user"}.
std::string permission_body(std::optional<std::string_view> email);

// "Authorization: Bearer <token>" built in one buffer, so that no unwiped copy is left behind.
SecretString bearer_line(std::string_view token);

// "a=b&c=d" with each value form-encoded, in a buffer sized up front and wiped when dropped.
SecretString secret_form(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

// The address with its query pairs form-encoded after "?".
std::string with_query(std::string_view address,
                       const std::vector<std::pair<std::string, std::string>>& query);

} // namespace kesta::cloud
