// The Google sign-in: the loopback listener that takes the browser's redirect (one route, on
// kesta-base's loopback listener), the code exchange, the grant check, the e-mail and the stored sign-in.
#include "kesta/cloud/drive_sign_in.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/base64.hpp"
#include "kesta/base/constant_time.hpp"
#include "kesta/base/json_value.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/loopback.hpp"
#include "kesta/base/os_error.hpp"
#include "kesta/base/random.hpp"
#include "kesta/base/url.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/cloud/drive_client.hpp"
#include "kesta/cloud/error_reply.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>
#include <variant>

namespace kesta::cloud {
namespace {

constexpr std::size_t kHeadMax = 16'384;
constexpr std::size_t kReadPiece = 1'024;
// Pause between two looks at an idle listener, and so roughly how late a cancel or the deadline is
// noticed there.
constexpr auto kAcceptPoll = std::chrono::milliseconds(50);
constexpr std::string_view kPageHead =
    R"(<!doctype html><meta charset="utf-8"><title>Zelvik</title><p style="font:16px system-ui;margin:3em">)";

const std::string kSuccessPage =
    std::string(kPageHead) + "Đăng nhập Google thành công. Bạn có thể đóng tab này và quay lại Zelvik.</p>";
const std::string kFailurePage =
    std::string(kPageHead) + "Đăng nhập không thành công. Hãy quay lại Zelvik và thử lại.</p>";

CloudError io(int err) {
    return CloudError::FileRead{os_error_text(err)};
}

// The WHATWG form parser: pairs split at "&", "+" as a space, %XX decoded, bytes read as UTF-8.
struct RedirectQuery {
    // Unset and empty differ: "code=" gives an empty value, which serve() treats as a redirect
    // that lacks its code, while a query with neither code nor error is no redirect at all.
    std::optional<SecretString> code;
    std::optional<SecretString> state;
    std::optional<std::string> error;
};
RedirectQuery read_redirect_query(std::string_view query) {
    RedirectQuery out;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty())
            continue;
        const auto eq = pair.find('=');
        // The "+" signs are replaced before the decoding, since "%2B" must come out as a real
        // plus: "a%2Bb+c" becomes "a+b c".
        auto decode = [](std::string_view part) {
            std::string plus(part);
            std::ranges::replace(plus, '+', ' ');
            std::string bytes = url::percent_decode(plus);
            std::string text = utf8::lossy(bytes);
            secure_wipe(plus);
            secure_wipe(bytes);
            return text;
        };
        const std::string key = decode(pair.substr(0, eq));
        std::string value = decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        // A later value replaces an earlier one, whose copy is wiped with the old SecretString.
        if (key == "code")
            out.code.emplace(value);
        else if (key == "state")
            out.state.emplace(value);
        else if (key == "error")
            out.error = value;
        secure_wipe(value);
    }
    return out;
}

// What one connection means for the wait: KeepWaiting was no redirect, RefusedRedirect had a wrong
// or missing state, a CloudError ends the sign-in and a SecretString is the code.
struct KeepWaiting {};
struct RefusedRedirect {};
using Served = std::variant<KeepWaiting, RefusedRedirect, CloudError, SecretString>;

void send_empty(int fd, std::string_view status) {
    send_page(fd, status, "");
}

// One browser connection: its head read within the time-out, checked, answered and closed.
Served serve(UniqueFd conn, const PendingSignIn& pending) {
    const int fd = conn.get();
    // On some systems an accepted socket inherits O_NONBLOCK from the listener, where
    // finish_auth() sets it; the sends here rely on blocking with a time-out.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const auto ms = pending.connection_timeout.count();
    timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

    // The whole head within the connection's time-out: a browser sends it at once, and a client
    // that sends a byte now and then cannot hold the only listener.
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(pending.connection_timeout);
    loopback::Head got = loopback::read_head(fd, {.max_bytes = kHeadMax,
                                                  .piece = kReadPiece,
                                                  .deadline = std::chrono::steady_clock::now() + timeout,
                                                  .receive_cap = timeout});
    const bool bad = got.end == loopback::Head::End::too_large || got.end == loopback::Head::End::timed_out;
    // Everything below reads views into this copy, which may hold the code; the raw bytes are
    // wiped at once.
    const SecretString held(utf8::lossy(got.bytes));
    secure_wipe(got.bytes);
    if (bad) {
        send_empty(fd, "400 Bad Request");
        return KeepWaiting{};
    }
    const std::string_view text = held.view();

    // The listener answers only for its own address: a page on another name (DNS rebinding) gets nothing.
    const std::string host = fmt::format("127.0.0.1:{}", pending.port);
    // Stays false without a Host header, so such a request is refused. The first Host line
    // decides, and it must match address and port exactly.
    bool host_ok = false;
    std::string_view lines = text;
    const auto first_end = lines.find('\n');
    std::string_view first = lines.substr(0, first_end);
    lines = first_end == std::string_view::npos ? std::string_view() : lines.substr(first_end + 1);
    while (!lines.empty()) {
        const auto end = lines.find('\n');
        std::string_view line = lines.substr(0, end);
        lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && ascii_iequals(ascii_trim(line.substr(0, colon)), "host")) {
            host_ok = ascii_trim(line.substr(colon + 1)) == host;
            break;
        }
    }
    if (first.ends_with('\r'))
        first.remove_suffix(1);
    // "GET /?code=x HTTP/1.1" gives the method "GET" and the target "/?code=x". A line without a
    // space has no target and is refused below.
    const auto sp = first.find(' ');
    const std::string_view method = first.substr(0, sp);
    const std::string_view rest = sp == std::string_view::npos ? std::string_view() : first.substr(sp + 1);
    const std::string_view target = rest.substr(0, rest.find(' '));
    if (!host_ok || method != "GET" || sp == std::string_view::npos) {
        send_empty(fd, "400 Bad Request");
        return KeepWaiting{};
    }
    if (target.empty() || !target.starts_with('/')) {
        send_empty(fd, "404 Not Found");
        return KeepWaiting{};
    }
    // Only the path goes through the URL parser, which would keep an unwiped copy of the query and
    // its code; the parser never refuses a URL for its query, and the form reading undoes its
    // percent-encoding, so the raw query reads the same.
    const std::string_view before_fragment = target.substr(0, target.find('#'));
    // For "/?code=x#y" the path handed to the parser is "/" and the query is "code=x".
    const auto question = before_fragment.find('?');
    auto parsed = url::parse("http://127.0.0.1" + std::string(before_fragment.substr(0, question)));
    if (!parsed || parsed->path() != "/") {
        send_empty(fd, "404 Not Found");
        return KeepWaiting{};
    }
    RedirectQuery query = read_redirect_query(
        question == std::string_view::npos ? std::string_view() : before_fragment.substr(question + 1));
    // A plain visit to the root, without code or error, is not the redirect, so the wait goes on.
    if (!query.code && !query.error) {
        send_empty(fd, "404 Not Found");
        return KeepWaiting{};
    }
    // A forged redirect without the state must not end the sign-in that the real one will finish.
    if (!query.state || !constant_time_equal(query.state->view(), pending.state.view())) {
        send_page(fd, "400 Bad Request", kFailurePage);
        log::Fields f;
        f.text("message", "kesta-cloud: sign-in redirect with a wrong state");
        log::write(log::Level::Warn, kDriveTarget, f);
        return RefusedRedirect{};
    }
    // Reached only with the right state, so an error here is the answer to this sign-in and ends
    // it. The text came through the browser, hence safe_code().
    if (query.error) {
        send_page(fd, "400 Bad Request", kFailurePage);
        return CloudError::AuthRefused{safe_code(*query.error)};
    }
    if (query.code->view().empty()) {
        send_page(fd, "400 Bad Request", kFailurePage);
        return CloudError::AuthRefused{"thiếu mã xác nhận"};
    }
    send_page(fd, "200 OK", kSuccessPage);
    return std::move(*query.code);
}

// The "email" of the id token's payload, unverified; it only names the account.
std::optional<std::string> id_token_email(std::string_view token) {
    // A JWT is header.payload.signature, so the payload lies between the first two dots. Padding
    // is dropped for the unpadded decoder. A token that cannot be read gives nullopt, and
    // finish_auth() then asks the userinfo address.
    const auto dot = token.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    std::string_view payload = token.substr(dot + 1);
    payload = payload.substr(0, payload.find('.'));
    while (payload.ends_with('='))
        payload.remove_suffix(1);
    auto bytes = base64url_decode_unpadded(payload);
    if (!bytes)
        return std::nullopt;
    auto value =
        json::parse_value(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!value)
        return std::nullopt;
    const json::Value* email = value->find("email");
    if (!email || !email->as_string())
        return std::nullopt;
    return *email->as_string();
}

} // namespace

std::string_view sign_in_success_page() {
    return kSuccessPage;
}
std::string_view sign_in_failure_page() {
    return kFailurePage;
}

// n counts random bytes, not characters: base64url carries six bits in each, so 32 bytes need 43
// characters and 16 need 22.
Result<SecretString, CloudError> random_token(std::size_t n) {
    std::vector<unsigned char> bytes(n);
    if (auto filled = fill_random(bytes); !filled)
        return fail(CloudError::FileRead{"không lấy được số ngẫu nhiên: " + os_error_text(filled.error())});
    std::string text = base64url_encode(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
    SecretString out(text);
    secure_wipe(text);
    std::fill(bytes.begin(), bytes.end(), 0);
    return out;
}

// Reduces text from outside to something fit for a message: ASCII letters, digits and "_", at most
// 64 of them. "access_denied" stays as it is, "bad code!" becomes "badcode", and text with nothing
// left becomes "unknown".
std::string safe_code(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (out.size() == 64)
            break;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
            out += c;
    }
    return out.empty() ? std::string("unknown") : out;
}

// Writes a full reply and ends quietly if the client has gone, since the sign-in does not depend
// on the page arriving. The length is in bytes, which differs from the number of characters in the
// Vietnamese pages.
void send_page(int fd, std::string_view status, std::string_view body) {
    const std::string head =
        fmt::format("HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                    "{}\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n",
                    status, body.size());
    auto write_all = [fd](std::string_view data) {
        while (!data.empty()) {
            // send() may take only part of the data, so the loop goes on with the rest.
            // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE, which by
            // default ends the process.
            const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    };
    write_all(head);
    write_all(body);
}

// Prepares a sign-in without waiting for it. The listener is bound before the address is built,
// because the redirect must name its port. The result goes to finish_auth(), which needs the same
// listener, state, verifier and redirect_uri.
Result<PendingSignIn, CloudError> DriveClient::auth_url() {
    // A port the system picks, on 127.0.0.1 only.
    auto listener = loopback::listen_on(0);
    if (!listener)
        return fail(io(listener.error().value()));
    PendingSignIn p;
    p.listener = std::move(*listener);
    p.port = loopback::port_of(p.listener.get());
    if (p.port == 0)
        return fail(io(errno));
    p.redirect_uri = fmt::format("http://127.0.0.1:{}", p.port);
    // PKCE: the verifier stays in p until the code exchange, while the address carries only its
    // SHA-256 as the challenge. Google compares the two, so the exchange must send this same
    // verifier. The 43 characters that 32 bytes need are the least a verifier may have.
    auto verifier = random_token(32);
    if (!verifier)
        return fail(std::move(verifier.error()));
    p.verifier = std::move(*verifier);
    auto state = random_token(16);
    if (!state)
        return fail(std::move(state.error()));
    p.state = std::move(*state);
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    ::SHA256(reinterpret_cast<const unsigned char*>(p.verifier.view().data()), p.verifier.size(),
             digest.data());
    const std::string challenge = base64url_encode(digest);

    auto endpoint = url::parse(endpoints_.auth_url);
    if (!endpoint)
        return fail(CloudError::ConfigInvalid{"địa chỉ đăng nhập sai: " + endpoint.error().reason});
    std::string address = endpoint->href();
    // The query has to come before the fragment, so the fragment is cut off here and put back at
    // the end.
    if (const auto hash = address.find('#'); hash != std::string::npos)
        address.resize(hash);
    const std::string scope = fmt::format("openid email {}", kDriveFileScope);
    // offline and consent together make Google return a refresh token also to an account that
    // agreed before; finish_auth() refuses a reply without one.
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {"client_id", oauth_.client_id}, {"redirect_uri", p.redirect_uri},
        {"response_type", "code"},       {"scope", scope},
        {"code_challenge", challenge},   {"code_challenge_method", "S256"},
        {"state", p.state.view()},       {"access_type", "offline"},
        {"prompt", "consent"},
    };
    // Three cases: an address without a query gets "?", one that ends in a bare "?" gets nothing,
    // one with parameters gets "&".
    char sep = endpoint->query() ? (endpoint->query()->empty() ? '\0' : '&') : '?';
    for (const auto& [k, v] : pairs) {
        if (sep)
            address += sep;
        address += k;
        address += '=';
        address += form_encode(v);
        sep = '&';
    }
    if (const auto& fragment = endpoint->fragment())
        address += "#" + *fragment;
    p.address = std::move(address);
    return p;
}

// Waits for the redirect, trades the code for tokens, checks the grant, finds the e-mail and only
// then stores the sign-in, so a failure on the way leaves the one in memory as it was. pending is
// taken by value: its listener and secrets end with this call.
Result<std::string, CloudError> DriveClient::finish_auth(PendingSignIn pending,
                                                         const std::atomic<bool>& cancel) {
    // The code, or the error that ends the wait; the listener is closed before anything else.
    auto wait_for_code = [&]() -> Result<SecretString, CloudError> {
        // The listener must not block in accept, or neither the deadline nor a cancel would be
        // seen while nobody connects.
        const int flags = ::fcntl(pending.listener.get(), F_GETFL);
        if (flags < 0 || ::fcntl(pending.listener.get(), F_SETFL, flags | O_NONBLOCK) != 0)
            return fail(io(errno));
        const auto deadline = clock_->now() + settings_.sign_in_wait;
        if (cancel.load())
            return fail(CloudError::Cancelled{});
        for (;;) {
            // Tested before each connection, so a stream of wrong requests cannot stretch the wait
            // beyond the deadline by more than one of them.
            if (clock_->now() >= deadline)
                return fail(CloudError::AuthTimeout{});
            auto accepted = loopback::accept_one(pending.listener.get());
            if (!accepted) {
                const int err = accepted.error();
                // Nothing is waiting, a signal came, or the client left before it was accepted:
                // after these the listener can still be used.
                if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED)
                    std::this_thread::sleep_for(kAcceptPoll);
                else
                    return fail(io(err));
            } else {
                Served served = serve(std::move(accepted->fd), pending);
                if (auto* code = std::get_if<SecretString>(&served))
                    return std::move(*code);
                if (auto* error = std::get_if<CloudError>(&served))
                    return fail(std::move(*error));
                // The wait goes on after a wrong state; the callback only lets whoever set it
                // know.
                if (std::holds_alternative<RefusedRedirect>(served) && pending.redirect_refused)
                    pending.redirect_refused();
            }
            if (cancel.load())
                return fail(CloudError::Cancelled{});
        }
    };
    auto code = wait_for_code();
    // From here no further redirect can arrive. The verifier is still needed for the exchange and
    // is cleared only after body holds it.
    pending.listener.reset();
    pending.state.clear();
    if (!code) {
        pending.verifier.clear();
        return fail(std::move(code.error()));
    }

    // One attempt: a code is good once, and a repeat after a lost answer could only be refused.
    const SecretString body = oauth_.client_secret
                                  ? secret_form({{"grant_type", "authorization_code"},
                                                 {"code", code->view()},
                                                 {"redirect_uri", pending.redirect_uri},
                                                 {"code_verifier", pending.verifier.view()},
                                                 {"client_id", oauth_.client_id},
                                                 {"client_secret", oauth_.client_secret->view()}})
                                  : secret_form({{"grant_type", "authorization_code"},
                                                 {"code", code->view()},
                                                 {"redirect_uri", pending.redirect_uri},
                                                 {"code_verifier", pending.verifier.view()},
                                                 {"client_id", oauth_.client_id}});
    code->clear();
    pending.verifier.clear();
    http::Request exchange;
    exchange.method = "POST";
    exchange.url = endpoints_.token_url;
    exchange.headers = {"Content-Type: application/x-www-form-urlencoded"};
    exchange.body = body.view();
    auto outcome = http::into_outcome(agent_.send(exchange));
    std::optional<TokenResponse> tokens;
    if (auto* reply = std::get_if<http::Reply>(&outcome)) {
        auto text = std::move(reply->response).text();
        if (text) {
            tokens = read_token_response(*text);
            secure_wipe(*text);
        }
        // text() was called on the moved response; whatever it may have left in the body, tokens
        // included, is wiped too.
        secure_wipe(reply->response.body);
        if (!tokens)
            return fail(CloudError::AuthRefused{"phản hồi token không hợp lệ"});
    } else if (auto* status = std::get_if<http::Status>(&outcome)) {
        return fail(CloudError::AuthRefused{safe_code(error_message(status->status, status->body))});
    } else {
        return fail(CloudError::Network{std::move(std::get<http::Transport>(outcome).text)});
    }

    // From here on a failure revokes what Google gave, so no grant outlives a sign-in never stored.
    auto give_back = [&] {
        // Revoking the refresh token ends the whole grant, so it is preferred; the access token
        // serves when there is no other.
        if (tokens->refresh_token && !tokens->refresh_token->view().empty())
            revoke_token(tokens->refresh_token->view());
        else
            revoke_token(tokens->access_token.view());
    };
    const auto now = clock_->now();
    const std::uint64_t lifetime = tokens->expires_in.value_or(3600);
    // Keeps the addition from overflowing: room is the number of seconds the clock can still
    // count. A lifetime of 3600 gives now + 3600 s, while one of 2^63 would wrap and so becomes
    // the latest time point.
    const auto room =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::time_point::max() - now);
    const auto expires_at = lifetime >= static_cast<std::uint64_t>(room.count())
                                ? std::chrono::steady_clock::time_point::max()
                                : now + std::chrono::seconds(lifetime);
    // A reply without a scope means, by OAuth, that everything asked for was granted.
    if (tokens->scope) {
        bool drive = false;
        // Compares whole items between spaces, so a longer scope that merely contains the wanted
        // one does not count. The user can leave Drive unticked on Google's page and still get
        // this far.
        std::string_view items = *tokens->scope;
        while (!drive) {
            const auto sp = items.find(' ');
            drive = items.substr(0, sp) == kDriveFileScope;
            if (sp == std::string_view::npos)
                break;
            items.remove_prefix(sp + 1);
        }
        if (!drive) {
            if (tokens->refresh_token)
                revoke_token(tokens->refresh_token->view());
            return fail(CloudError::AuthRefused{
                "chưa cấp quyền Google Drive, hãy đăng nhập lại và đánh dấu ô Drive"});
        }
    }
    // An access token alone would run out with nothing to renew it.
    if (!tokens->refresh_token || tokens->refresh_token->view().empty()) {
        give_back();
        return fail(CloudError::AuthRefused{"Google không trả refresh token"});
    }

    std::optional<std::string> email =
        tokens->id_token ? id_token_email(tokens->id_token->view()) : std::nullopt;
    // The network is asked only if the id token is absent or does not give an e-mail.
    if (!email) {
        const SecretString bearer = bearer_line(tokens->access_token.view());
        auto policy = retries(cancel);
        // Replaces only the logging; the count, the waits and the cancel stay those of retries().
        policy.on_retry = [](std::uint32_t attempt, const CloudError& error) {
            log::Fields f;
            f.text("message", "kesta-cloud: retrying");
            f.text("attempt", fmt::to_string(attempt));
            f.text("error", error.display_text());
            log::write(log::Level::Debug, kDriveRetryTarget, f);
        };
        auto asked = with_retries<std::string, CloudError>(
            policy, [&](std::uint32_t) -> Attempt<std::string, CloudError> {
                if (cancel.load())
                    return fail(CloudError::Cancelled{});
                http::Request ask;
                ask.url = endpoints_.userinfo_url;
                ask.headers = {bearer.view()};
                auto got = http::into_outcome(agent_.send(ask));
                CloudError error = CloudError::Cancelled{};
                std::optional<std::uint64_t> retry_after;
                if (auto* reply = std::get_if<http::Reply>(&got)) {
                    auto value = read_json(std::move(reply->response));
                    const json::Value* found = value ? value->find("email") : nullptr;
                    if (!value)
                        return fail(std::move(value.error()));
                    if (!found || !found->as_string())
                        return fail(CloudError::AuthRefused{"không lấy được email"});
                    return std::string(*found->as_string());
                }
                if (auto* status = std::get_if<http::Status>(&got)) {
                    error =
                        CloudError::DriveHttp{status->status, error_message(status->status, status->body)};
                    if (!google_rate_limited(status->status, status->body))
                        return fail(std::move(error));
                    retry_after = status->retry_after;
                } else {
                    error = CloudError::Network{std::move(std::get<http::Transport>(got).text)};
                }
                return TryAgain<CloudError>{std::move(error), retry_after};
            });
        // A cancel during the question lands here too, so the grant is given back then as well.
        if (!asked) {
            give_back();
            return fail(std::move(asked.error()));
        }
        email = std::move(*asked);
    }

    // The folder fields start empty: a folder kept from an earlier sign-in may belong to another
    // account.
    StoredSignIn stored{*tokens->refresh_token, *email, std::nullopt, std::nullopt};
    {
        const SecretString text = stored_sign_in_json(stored);
        // The store comes before memory, so a failed save does not leave a sign-in that would
        // vanish at the next start.
        if (auto saved = store_->save(text.view()); !saved) {
            give_back();
            return fail(std::move(saved.error()));
        }
    }
    {
        std::lock_guard lock(sign_in_mutex_);
        sign_in_ = std::move(stored);
        set_refused(false);
    }
    {
        // The two locks follow each other and are not nested, as refresh_locked() takes
        // sign_in_mutex_ while token_mutex_ is held. The sign-in goes first: a refresh still
        // running with the old one ends before this lock is granted, and its token is replaced
        // here.
        std::lock_guard lock(token_mutex_);
        token_.reset();
        token_.emplace(AccessToken{std::move(tokens->access_token), expires_at});
    }
    return std::move(*email);
}

} // namespace kesta::cloud
