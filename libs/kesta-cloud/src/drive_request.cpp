// The loop every Drive request goes through, the reading of replies, sharing and folder creation.
#include "kesta/cloud/drive_request.hpp"

#include "kesta/base/log.hpp"
#include "kesta/base/random.hpp"
#include "kesta/cloud/build_config.hpp"
#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/cloud/drive_client.hpp"
#include "kesta/cloud/error_reply.hpp"

#include <fmt/format.h>

namespace kesta::cloud {
namespace {

constexpr std::string_view kJsonType = "Content-Type: application/json; charset=UTF-8";

// Stands for a call without a cancel flag; static, so the reference the retry policy keeps stays
// valid.
const std::atomic<bool> kNever{false};

} // namespace

// Reserves the final length, so the token is not copied by a growing buffer, and wipes that buffer
// once the SecretString has its copy.
SecretString bearer_line(std::string_view token) {
    constexpr std::string_view head = "Authorization: Bearer ";
    std::string line;
    line.reserve(head.size() + token.size());
    line.append(head).append(token);
    SecretString out(line);
    secure_wipe(line);
    return out;
}

// Decides for the retry loops whether a status is worth another try. A 403 is one only with a
// rate-limit reason in its body; otherwise it is a real refusal. Both words are searched because
// the match is case-sensitive: "userRateLimitExceeded" has a capital R and does not contain
// "rateLimitExceeded".
bool google_rate_limited(std::uint16_t status, std::string_view body) {
    return status == 429 || status >= 500 ||
           (status == 403 && (body.find("rateLimitExceeded") != std::string_view::npos ||
                              body.find("userRateLimitExceeded") != std::string_view::npos));
}

// address must have no query of its own, since the first separator is "?". "/files" with fields=id
// and q=x gives "/files?fields=id&q=x"; an empty list leaves the address as it is.
std::string with_query(std::string_view address,
                       const std::vector<std::pair<std::string, std::string>>& query) {
    std::string out(address);
    char sep = '?';
    for (const auto& [k, v] : query) {
        out += sep;
        out += form_encode(k);
        out += '=';
        out += form_encode(v);
        sep = '&';
    }
    return out;
}

// A body that cannot be read to its end is a Network error; one that arrives but does not parse is
// InvalidData.
Result<json::Value, CloudError> read_json(http::Response response) {
    auto text = std::move(response).text();
    if (!text)
        return fail(CloudError::Network{"đọc phản hồi lỗi: " + text.error()});
    auto value = json::parse_value(*text);
    if (!value)
        return fail(CloudError::InvalidData{"phản hồi Google không phải JSON",
                                            CloudError::InvalidData::About::Reply});
    return std::move(*value);
}

CloudError err_no_file_id() {
    return CloudError::InvalidData{"Drive không trả id file", CloudError::InvalidData::About::Reply};
}

// With an address the right goes to that user, without one to anyone who has the link.
std::string permission_body(std::optional<std::string_view> email) {
    json::Value v = json::Object{};
    if (email)
        v["emailAddress"] = *email;
    v["role"] = "reader";
    v["type"] = email ? "user" : "anyone";
    return json::write_value(v);
}

// Sends one Drive call with retries and returns the success reply with its body still unread. Each
// attempt asks access_token() anew, so a token dropped after a 401, or one that ran out during a
// wait, is replaced.
Result<http::Response, CloudError> DriveClient::request(const DriveCall& call) {
    const std::atomic<bool>& cancel = call.cancel ? *call.cancel : kNever;
    if (cancel.load())
        return fail(CloudError::Cancelled{});
    const std::string address = with_query(call.address, call.query);
    // Shared by all attempts: the first 401 costs the cached token and asks for one more try, a
    // second one in the same call is returned as DriveHttp.
    bool refreshed = false;
    // The last try went unanswered (a rate limit or the net): the caller may look before the next.
    bool unanswered = false;
    return with_retries<http::Response, CloudError>(
        retries(cancel), [&](std::uint32_t attempt) -> Attempt<http::Response, CloudError> {
            // The hook runs only after a try whose effect is unknown. A 401 was turned away before
            // it did anything, so it needs no look. A response from the hook ends the call in
            // place of a repeat.
            if (attempt > 0 && unanswered && call.before_retry)
                if (auto done = call.before_retry())
                    return std::move(*done);
            CloudError error = CloudError::Cancelled{};
            std::optional<std::uint64_t> server_wait;
            unanswered = false;
            {
                auto token = access_token(cancel);
                if (!token)
                    return fail(std::move(token.error()));
                const SecretString bearer = bearer_line(token->view());
                // The bearer line has its own copy, and that one goes when this block ends, before
                // the wait for the next attempt.
                token->clear();

                http::Request request;
                request.method = call.method;
                request.url = address;
                request.headers.push_back(bearer.view());
                if (call.json_body)
                    request.headers.push_back(kJsonType);
                for (const auto& h : call.headers)
                    request.headers.push_back(h);
                if (call.json_body)
                    request.body = std::string_view(*call.json_body);
                request.fresh_connection = call.fresh_connection;
                auto outcome = http::into_outcome(agent_.send(request));

                if (auto* reply = std::get_if<http::Reply>(&outcome))
                    return std::move(reply->response);
                if (auto* status = std::get_if<http::Status>(&outcome)) {
                    const std::string message = error_message(status->status, status->body);
                    if (status->status == 401 && !refreshed) {
                        forget_token();
                        refreshed = true;
                        error = CloudError::SessionExpired{};
                        // Zero in place of a server's wait: the token was the trouble, not the
                        // pace.
                        server_wait = 0;
                    } else if (status->status != 401 && google_rate_limited(status->status, status->body)) {
                        error = CloudError::DriveHttp{status->status, message};
                        server_wait = status->retry_after;
                        unanswered = true;
                    } else {
                        return fail(CloudError::DriveHttp{status->status, message});
                    }
                } else {
                    error = CloudError::Network{std::move(std::get<http::Transport>(outcome).text)};
                    unanswered = true;
                }
            }
            return TryAgain<CloudError>{std::move(error), server_wait};
        });
}

// sendNotificationEmail goes along only for a named person. The reply's body is not read, as
// success is all that is reported.
Result<void, CloudError> DriveClient::post_permission(const std::atomic<bool>& cancel,
                                                      std::string_view address, bool anyone,
                                                      std::string_view body) {
    DriveCall call;
    call.method = "POST";
    call.address = std::string(address);
    call.query = {{"fields", "id"}};
    if (!anyone)
        call.query.emplace_back("sendNotificationEmail", "false");
    call.json_body = std::string(body);
    call.cancel = &cancel;
    auto reply = request(call);
    if (!reply)
        return fail(std::move(reply.error()));
    return {};
}

Result<DriveClient::Folder, CloudError> DriveClient::create_folder(std::string_view name,
                                                                   std::optional<std::string_view> parent,
                                                                   const std::atomic<bool>& cancel) {
    // New for each call and stored on the folder itself, so before_retry can tell this call's
    // folder from others of the same name.
    auto marker = random_hex(16);
    if (!marker)
        return fail(CloudError::from_io(marker.error()));
    json::Value body = json::Object{};
    body["appProperties"]["zelvikCreate"] = *marker;
    body["mimeType"] = kDriveFolderMime;
    body["name"] = name;
    // Without a parent the key is left out, and Drive puts the folder in the root of My Drive.
    if (parent)
        body["parents"] = json::Array{json::Value(*parent)};

    DriveCall call;
    call.method = "POST";
    call.address = endpoints_.drive_api + "/files";
    call.query = {{"fields", "id,webViewLink"}};
    call.json_body = json::write_value(body);
    call.cancel = &cancel;
    // Never repeated behind the loop's back, so that the look below sees every repeat.
    call.fresh_connection = true;
    // One look for the marker before a repeat: a first POST whose answer was lost may have made the
    // folder. The look's own failures only mean that the POST goes again.
    const std::string probe_address = with_query(
        endpoints_.drive_api + "/files",
        {{"q", fmt::format("appProperties has {{ key='zelvikCreate' and value='{}' }} and trashed = false",
                           *marker)},
         {"fields", "files(id,webViewLink)"}});
    // Runs inside request(), so the locals it refers to are still alive. A failed look gives
    // nullopt, and the POST is then sent again.
    call.before_retry = [&]() -> std::optional<http::Response> {
        auto token = access_token(cancel);
        if (!token)
            return std::nullopt;
        const SecretString bearer = bearer_line(token->view());
        http::Request look;
        look.url = probe_address;
        look.headers = {bearer.view()};
        auto outcome = http::into_outcome(agent_.send(look));
        auto* reply = std::get_if<http::Reply>(&outcome);
        if (!reply || reply->response.status != 200)
            return std::nullopt;
        auto found = read_json(std::move(reply->response));
        const json::Value* files = found ? found->find("files") : nullptr;
        const json::Array* list = files ? files->as_array() : nullptr;
        if (!list || list->empty() || !list->front().is_object())
            return std::nullopt;
        // Dressed as the POST's own reply: the search asks for the same id and webViewLink, so the
        // code after request() reads either one alike.
        http::Response made;
        made.status = 200;
        made.body = json::write_value(list->front());
        return made;
    };

    auto reply = request(call);
    if (!reply)
        return fail(std::move(reply.error()));
    auto value = read_json(std::move(*reply));
    if (!value)
        return fail(std::move(value.error()));
    // The id is required, the link is not: a missing link is built from the id.
    const json::Value* id = value->find("id");
    if (!id || !id->as_string() || id->as_string()->empty())
        return fail(
            CloudError::InvalidData{"Drive không trả id thư mục", CloudError::InvalidData::About::Reply});
    Folder folder{*id->as_string(), {}};
    const json::Value* link = value->find("webViewLink");
    folder.link = link && link->as_string()
                      ? *link->as_string()
                      : fmt::format("https://{}/drive/folders/{}", build_config::kDriveWebHost, folder.id);
    return folder;
}

} // namespace kesta::cloud
