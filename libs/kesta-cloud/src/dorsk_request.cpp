// The request and retry loop every call of the Dorsk service goes through.
#include "kesta/base/log.hpp"
#include "kesta/base/retry.hpp"
#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/cloud/error_reply.hpp"

#include <fmt/format.h>

namespace kesta::cloud {
namespace {

constexpr std::string_view kLoopTarget = "kesta_cloud::http";

bool cancel_set(const std::atomic<bool>* cancel) {
    return cancel && cancel->load();
}

// "Authorization: Bearer <token>" in a buffer of its own, wiped by its owner.
SecretString authorization_line(std::string_view token) {
    constexpr std::string_view head = "Authorization: Bearer ";
    std::string line;
    line.reserve(head.size() + token.size());
    line.append(head).append(token);
    SecretString out(line);
    secure_wipe(line);
    return out;
}

bool kept_as_is(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
           c == '-' || c == '.' || c == '_';
}

} // namespace

std::string form_encode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // The worst case up front: a token encoded here leaves no unwiped smaller buffer behind.
    out.reserve(text.size() * 3);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (kept_as_is(c)) {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0f]);
        }
    }
    return out;
}

std::string album_path(std::string_view remote_id) {
    return "/studio/albums/" + form_encode(remote_id);
}

CloudError DorskClient::contract_error(std::string_view message) {
    return CloudError::InvalidData{fmt::format("phản hồi máy chủ Dorsk không đúng hợp đồng ({})", message),
                                   CloudError::InvalidData::About::Reply};
}

CloudError DorskClient::empty_reply() {
    return CloudError::InvalidData{"máy chủ Dorsk trả phản hồi rỗng", CloudError::InvalidData::About::Reply};
}

Result<std::string, CloudError> DorskClient::reply_text(http::Response response) {
    auto text = std::move(response).text();
    if (!text)
        return fail(CloudError::Network{"đọc phản hồi lỗi: " + text.error()});
    return std::move(*text);
}

Result<http::Response, CloudError> DorskClient::send(Call call) {
    const bool own_token = call.own.has_value();
    Call::Ticketed* ticket = call.ticket ? &*call.ticket : nullptr;
    std::string address;
    SecretString authorization;
    if (ticket) {
        address = ticket->url;
    } else if (own_token) {
        address = std::move(call.own->address);
        authorization = authorization_line(call.own->token.view());
        call.own->token.clear();
    } else {
        auto paired = base_and_token();
        if (!paired)
            return fail(std::move(paired.error()));
        address = paired->base + call.path;
        authorization = authorization_line(paired->token.view());
    }
    const std::string accept = fmt::format("Accept: {}", call.accept);
    const std::string content_type =
        fmt::format("Content-Type: {}",
                    ticket ? ticket->content_type.value_or(std::string()) : std::string(call.content_type));

    http::Request request;
    request.method = call.method;
    request.url = address;
    if (ticket) {
        // Only what the ticket names: the service pins the upload by the ticket, not by our token.
        // "Accept:" with no value keeps libcurl from adding its own.
        request.headers = {"Accept:"};
        if (ticket->content_type)
            request.headers.push_back(content_type);
        for (const std::string& line : ticket->extra_headers)
            request.headers.push_back(line);
    } else {
        request.headers = {accept, authorization.view()};
        if (call.body) {
            request.headers.push_back(content_type);
            request.body = std::string_view(*call.body);
        }
    }
    request.success_cap = call.reply_cap;
    // libcurl re-sends by itself a request whose kept connection turns out dead; a call that must
    // not reach the service twice takes a connection of its own.
    request.fresh_connection = call.retry == Retry::Limited;
    // A caller's cancel ends an attempt in flight too, not only the waits between attempts.
    request.cancel = call.cancel;

    if (cancel_set(call.cancel))
        return fail(CloudError::Cancelled{});
    RetryPolicy<CloudError> policy;
    policy.retries = config_.max_retries;
    policy.base = config_.retry_base;
    policy.longest = config_.retry_max;
    policy.wait = [&](http::Duration delay) { return wait(delay, call.cancel) && !cancel_set(call.cancel); };
    policy.cancelled = [] { return CloudError::Cancelled{}; };
    policy.on_retry = [](std::uint32_t attempt, const CloudError& error) {
        log::debug(kLoopTarget, "kesta-cloud: retrying attempt={} error={}", attempt, error.display_text());
    };
    auto sent = with_retries<http::Response, CloudError>(
        policy, [&](std::uint32_t) -> Attempt<http::Response, CloudError> {
            if (ticket) {
                auto reader = ticket->begin();
                if (!reader)
                    return fail(std::move(reader.error()));
                request.body = *reader;
            }
            // The agent has read the reply whole by now, so a success is drained before the slot goes.
            auto outcome = http::into_outcome(agent_.send(request));
            if (ticket)
                ticket->end();
            if (auto* reply = std::get_if<http::Reply>(&outcome))
                return std::move(reply->response);

            std::optional<std::uint64_t> retry_after;
            bool repeat = false;
            CloudError error = CloudError::Cancelled{};
            if (auto* status = std::get_if<http::Status>(&outcome)) {
                if (ticket && status->status == 403)
                    return fail(CloudError::TicketExpired{});
                error = error_from_reply(status->status, status->body, config_.studio_domain);
                retry_after = status->retry_after;
                const auto* service = error.get<CloudError::Service>();
                const bool maintenance = service && service->status == 503 && service->code == "maintenance";
                const std::uint16_t s = status->status;
                switch (call.retry) {
                case Retry::Full:
                    repeat = !maintenance && (s == 429 || s >= 500);
                    break;
                case Retry::Limited:
                    repeat = !maintenance && (s == 429 || s == 503);
                    break;
                case Retry::Upload:
                    repeat = s == 429 || s >= 500;
                    break;
                case Retry::Poll:
                    repeat = !maintenance && s >= 500;
                    break;
                }
            } else {
                // A transfer broken by the cancel flag (its reader, or the agent's own check) is the
                // cancel, not the net.
                if (cancel_set(call.cancel))
                    return fail(CloudError::Cancelled{});
                error = CloudError::Network{std::move(std::get<http::Transport>(outcome).text)};
                repeat = call.retry != Retry::Limited;
            }
            if (repeat)
                return TryAgain<CloudError>{std::move(error), retry_after};
            return fail(std::move(error));
        });
    if (sent)
        return sent;
    // A session moved by the service: the session follows, and the user repeats the call.
    const auto* moved = sent.error().get<CloudError::ServerMoved>();
    if (moved && moved->new_url && !own_token && call.retry != Retry::Upload)
        return fail(follow_move(*moved->new_url));
    return sent;
}

Result<std::optional<json::Value>, CloudError> DorskClient::json_request(Call call) {
    auto response = send(std::move(call));
    if (!response)
        return fail(std::move(response.error()));
    if (response->status == 204)
        return std::optional<json::Value>();
    auto text = reply_text(std::move(*response));
    if (!text)
        return fail(std::move(text.error()));
    auto value = json::parse_value(*text);
    if (!value)
        return fail(contract_error(value.error().message));
    return std::optional<json::Value>(std::move(*value));
}

bool DorskClient::wait(http::Duration d, const std::atomic<bool>* cancel) {
    constexpr http::Duration slice = std::chrono::milliseconds(50);
    http::Clock& c = clock();
    const auto deadline = c.now() + d;
    for (;;) {
        const auto now = c.now();
        if (now >= deadline)
            return true;
        if (cancel_set(cancel))
            return false;
        c.sleep_for(std::min<http::Duration>(deadline - now, slice));
    }
}

} // namespace kesta::cloud
