/*
 * Serves one HTTP request on a connected socket and answers it, mostly in JSON. handle_connection
 * reads the head under a deadline, parse_head splits it, answer_request applies the host, origin
 * and token rules in a fixed order and runs the matching route, and write_response sends the
 * result. A handler that wants the body takes it through read_body or BodyStream, which first use
 * the bytes that arrived together with the head and then read from the socket. Those early bytes
 * are moved out of the request, so a body can be taken only once. Waits on the socket use short
 * receive timeouts that are checked against an overall deadline.
 */
#include "kesta/collect/http.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/json_value.hpp"
#include "kesta/base/loopback.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/collect/embed.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>

#include <sys/socket.h>
#include <sys/time.h>

namespace kesta::collect {

namespace {

using std::chrono::milliseconds;

// The drain after an answer: long enough for a client on this machine to read the answer and
// close, short enough that a client that never closes cannot hold a handler for long.
constexpr milliseconds kLinger{50};
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;

void set_timeout(int fd, int option, milliseconds d) {
    // timeval wants whole seconds and microseconds apart: 1500 ms becomes 1 s and 500000 us. A
    // value of zero would mean no timeout at all.
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(d.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
    (void)setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Time left before `deadline`, clamped to 1 ms .. cap.
milliseconds receive_time(Clock::time_point now, Clock::time_point deadline, milliseconds cap) {
    // Rounding up and the 1 ms floor keep the result above zero, which the socket option would
    // take as "wait forever". With 0.3 ms left the answer is 1 ms. The max on the cap keeps the
    // upper bound from falling below the lower one, which clamp does not allow.
    const auto left = std::chrono::ceil<milliseconds>(deadline - now);
    return std::clamp(left, milliseconds(1), std::max(cap, milliseconds(1)));
}

// A receive timeout shows up as EAGAIN or EWOULDBLOCK. Callers go round their loop again on it,
// and the loop's own deadline test decides when to stop.
bool transient(int err) {
    return err == EINTR || err == EAGAIN || err == EWOULDBLOCK;
}

std::string_view trim(std::string_view s) {
    return utf8::trim(s);
}

// The interim answer a client waits for before it sends its body; a failure is the client's to
// notice.
void answer_expect(const Request& request) {
    const auto expect = request.header("expect");
    if (!expect || !ascii_iequals(*expect, "100-continue"))
        return;
    set_timeout(request.fd, SO_SNDTIMEO, request.timing.send);
    constexpr std::string_view line = "HTTP/1.1 100 Continue\r\n\r\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error result, where the
        // default would raise SIGPIPE and could end the process.
        const auto n = ::send(request.fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

// Sends all of `bytes`; false when the rest had to be abandoned.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // A send timeout also lands here and gives up, since only EINTR is retried.
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Ends the sending side and then discards what the client still sends. Closing a socket with
// unread input can reset the connection and cost the client the answer, for example when a large
// upload was refused before its body was read. The descriptor itself stays open. Both the time and
// the number of bytes are limited, so a client that keeps sending cannot prolong this.
void linger_close(int fd, const Timing& timing) {
    if (::shutdown(fd, SHUT_WR) != 0)
        return;
    const auto deadline = timing.now() + kLinger;
    std::size_t discarded = 0;
    char sink[16 * 1024];
    while (discarded < kLingerBytes) {
        const auto now = timing.now();
        if (now >= deadline)
            return;
        set_timeout(fd, SO_RCVTIMEO, receive_time(now, deadline, kLinger));
        const auto n = ::recv(fd, sink, sizeof sink, 0);
        if (n < 0 && transient(errno))
            continue;
        if (n <= 0)
            return;
        discarded += static_cast<std::size_t>(n);
    }
}

std::string write_json(const json::Value& body) {
    // An exception while writing the value becomes a fixed body, so it does not leave the client
    // without an answer.
    try {
        return json::write_value(body);
    } catch (...) {
        return R"({"error":"internal"})";
    }
}

Answer json_answer(int status, const json::Value& body, std::optional<std::string_view> origin) {
    // 204 means "no content", so the JSON value passed with that status is ignored.
    Answer a{status, status == 204 ? std::string() : write_json(body), json_headers(origin)};
    return a;
}

Answer error_answer(int status, std::string_view message, std::optional<std::string_view> origin) {
    json::Object o;
    o.emplace("error", std::string(message));
    return json_answer(status, json::Value(std::move(o)), origin);
}

// The bearer rule: "Bearer " or "bearer " only, the rest trimmed and not empty.
std::optional<std::string_view> bearer_token(const Request& request) {
    const auto auth = request.header("authorization");
    // 7 is the length of "Bearer ". parse_head trims values, so a header with the scheme but no
    // token arrives as six characters and stops here. The returned token is a view into the
    // request's headers.
    if (!auth || auth->size() < 7)
        return std::nullopt;
    const auto scheme = auth->substr(0, 7);
    if (scheme != "Bearer " && scheme != "bearer ")
        return std::nullopt;
    const auto token = trim(auth->substr(7));
    if (token.empty())
        return std::nullopt;
    return token;
}

const Route* find_route(const Ctx& ctx, const Request& request) {
    // Method and path must match exactly, and the first match wins. The pointer refers into
    // ctx.routes and is good only while that container is left unchanged.
    for (const auto& r : ctx.routes)
        if (r.method == request.method && r.path == request.path)
            return &r;
    return nullptr;
}

Answer run_route(Ctx& ctx, Request& request, const Route& route, std::optional<std::string_view> origin) {
    Reply reply = route.handler(ctx, request);
    return json_answer(reply.status, reply.body, origin);
}

std::optional<Answer> embed_answer(const Ctx& ctx, const Request& request) {
    constexpr std::string_view prefix = "/embed/";
    // Nothing means "not an embed request" and lets answer_request go on. Once the prefix matches,
    // an answer is always returned.
    if (request.method != "GET" || !request.path.starts_with(prefix))
        return std::nullopt;
    // A refused host and a path that yields no player both lead to the same 404.
    const auto player = host_allowed(ctx, request.headers)
                            ? embed_player_url(std::string_view(request.path).substr(prefix.size()))
                            : std::nullopt;
    if (!player)
        return error_answer(404, "not found", std::nullopt);
    std::vector<std::string> ancestors;
    if (ctx.config.ui_origins)
        ancestors = ctx.config.ui_origins();
    return Answer{200, embed_page(*player), embed_headers(embed_policy(ancestors))};
}

} // namespace

Reply error_reply(int status, std::string message) {
    json::Object o;
    o.emplace("error", std::move(message));
    return Reply{status, json::Value(std::move(o))};
}

// Accepts decimal digits with one optional leading "+": "+12" gives 12, while "", "+", "-1" and "1
// 2" give nothing. A number beyond 64 bits, such as 18446744073709551616, is refused through the
// from_chars error rather than wrapped.
std::optional<std::uint64_t> content_length(std::string_view s) {
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty() || !std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

std::optional<std::string_view> Request::header(std::string_view name) const {
    // Only the searched name is lowered here. Stored names must already be lower case, as
    // parse_head makes them. If a header occurs twice, the first one counts.
    const auto lower = ascii_lower(name);
    for (const auto& [n, v] : headers)
        if (n == lower)
            return std::string_view(v);
    return std::nullopt;
}

// Collects the whole body in memory. A missing Content-Length counts as an empty body, unlike in
// BodyStream::open, which refuses it.
Result<std::string, BodyFailure> read_body(Request& request) {
    if (request.header("transfer-encoding"))
        return fail(BodyFailure{411, "chunked bodies are not supported"});
    std::uint64_t length = 0;
    if (const auto cl = request.header("content-length")) {
        const auto parsed = content_length(*cl);
        if (!parsed)
            return fail(BodyFailure{400, "bad Content-Length"});
        length = *parsed;
    }
    // Checked before anything is reserved or received, so the announced length cannot make the
    // reserve below exceed max_body.
    if (length > request.max_body)
        return fail(BodyFailure{413, "request body too large"});
    // Comes after the length checks, so a client waiting for "100 Continue" is not told to send a
    // body that has just been refused.
    answer_expect(request);

    std::string body = std::move(request.body_start);
    request.body_start.clear();
    // Bytes beyond the announced length are dropped. The subtraction in the loop relies on the
    // body never being longer than length.
    if (body.size() > length)
        body.resize(static_cast<std::size_t>(length));
    body.reserve(static_cast<std::size_t>(length));
    // One deadline covers the entire body, so a client that sends a byte now and then does not
    // gain time with each one.
    const auto deadline = request.timing.now() + request.body_timeout;
    // Large enough for every later read: the amount still missing only shrinks, so want never
    // exceeds this size.
    std::string piece(std::min<std::uint64_t>(kBodyPiece, length - body.size()), '\0');
    while (body.size() < length) {
        const auto now = request.timing.now();
        if (now >= deadline)
            return fail(BodyFailure{408, "request body timeout"});
        set_timeout(request.fd, SO_RCVTIMEO, receive_time(now, deadline, request.timing.receive_cap));
        const auto want = std::min<std::uint64_t>(kBodyPiece, length - body.size());
        const auto n = ::recv(request.fd, piece.data(), static_cast<std::size_t>(want), 0);
        if (n < 0 && transient(errno))
            continue;
        if (n == 0)
            return fail(BodyFailure{400, "body ended early"});
        // No status is set for a failed socket, in contrast to the other failures here.
        if (n < 0)
            return fail(BodyFailure{std::nullopt, "read error"});
        body.append(piece.data(), static_cast<std::size_t>(n));
    }
    return body;
}

// Prepares reading in pieces without receiving body bytes itself. The limit and the deadline come
// from the caller, not from the request's max_body and body_timeout.
Result<BodyStream, BodyFailure> BodyStream::open(Request& request, std::uint64_t limit,
                                                 Clock::time_point deadline) {
    if (request.header("transfer-encoding"))
        return fail(BodyFailure{411, "chunked bodies are not supported"});
    const auto cl = request.header("content-length");
    const auto length = cl ? content_length(*cl) : std::nullopt;
    // A missing and an unreadable Content-Length are treated alike, since the stream needs the
    // length to know where the body ends.
    if (!length)
        return fail(BodyFailure{411, "Content-Length required"});
    if (*length > limit)
        return fail(BodyFailure{413, "request body too large"});
    answer_expect(request);

    BodyStream s;
    s.received_ = std::move(request.body_start);
    request.body_start.clear();
    if (s.received_.size() > *length)
        s.received_.resize(static_cast<std::size_t>(*length));
    s.deadline_ = deadline;
    s.timing_ = request.timing;
    s.fd_ = request.fd;
    // left_ counts the whole body, including the bytes already in received_, and read lowers it
    // for both sources.
    s.left_ = *length;
    return s;
}

Result<std::size_t, BodyStream::Error> BodyStream::read(std::span<char> buffer) {
    // 0 means the end of the body, or an empty buffer. A connection that closes too soon is
    // reported as an error below, so a cut-off body cannot pass for a complete one.
    if (buffer.empty() || left_ == 0)
        return std::size_t{0};
    // Early bytes go out first and are not mixed with socket data in one call. With length 10, 4
    // bytes received and a buffer of 8, the first read returns 4 and the next asks the socket for
    // min(8, 6) = 6.
    if (pos_ < received_.size()) {
        const auto n = std::min<std::uint64_t>({buffer.size(), received_.size() - pos_, left_});
        std::copy_n(received_.data() + pos_, n, buffer.data());
        pos_ += static_cast<std::size_t>(n);
        left_ -= n;
        return static_cast<std::size_t>(n);
    }
    for (;;) {
        const auto now = timing_.now();
        if (now >= deadline_)
            return fail(Error{Error::Kind::TimedOut, ETIMEDOUT, "request body timeout"});
        set_timeout(fd_, SO_RCVTIMEO, receive_time(now, deadline_, timing_.receive_cap));
        const auto want = std::min<std::uint64_t>(buffer.size(), left_);
        const auto n = ::recv(fd_, buffer.data(), static_cast<std::size_t>(want), 0);
        if (n > 0) {
            left_ -= static_cast<std::uint64_t>(n);
            return static_cast<std::size_t>(n);
        }
        if (n == 0)
            return fail(Error{Error::Kind::UnexpectedEnd, 0, "body ended early"});
        // errno is saved at once because later calls may overwrite it.
        const int err = errno;
        if (transient(err))
            continue;
        return fail(Error{Error::Kind::Io, err, std::error_code(err, std::system_category()).message()});
    }
}

Headers json_headers(std::optional<std::string_view> allowed_origin) {
    Headers h{
        {"Content-Type", "application/json; charset=utf-8"},
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Vary", "Origin"},
    };
    // Without these headers a browser does not let a page from another origin read the answer. The
    // origin is named exactly, not as "*", and the preflight result may be kept for 600 seconds.
    if (allowed_origin) {
        h.emplace_back("Access-Control-Allow-Origin", std::string(*allowed_origin));
        h.emplace_back("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
        h.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type");
        h.emplace_back("Access-Control-Max-Age", "600");
    }
    return h;
}

// Accepts only the loopback names. A web page whose own domain resolves to this machine still
// sends that domain as Host, so it is turned away here.
bool host_allowed(std::uint16_t port, const Headers& headers) {
    const auto it = std::ranges::find(headers, std::string_view("host"), &Headers::value_type::first);
    if (it == headers.end())
        return false;
    const auto value = ascii_lower(trim(it->second));
    const auto loopback = [](std::string_view h) { return h == "127.0.0.1" || h == "localhost"; };
    const auto colon = value.rfind(':');
    if (colon == std::string::npos)
        return loopback(value);
    // The port is compared as text. For port 8080, "localhost:8080" passes and "localhost:81"
    // fails, while a bare "localhost" passes above whatever the port is.
    return loopback(std::string_view(value).substr(0, colon)) &&
           std::string_view(value).substr(colon + 1) == std::to_string(port);
}

std::string_view reason_text(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    // Other codes, 500 among them, get this general phrase. Clients act on the number, not on the
    // text.
    default:
        return "Error";
    }
}

void write_response(int fd, int status, std::string_view body, const Headers& headers, const Timing& timing) {
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status, reason_text(status));
    for (const auto& [name, value] : headers) {
        // A line break in a value would let it write headers of its own.
        if (value.find_first_of("\r\n") != std::string::npos)
            continue;
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    }
    // The length is taken from the body itself, and "Connection: close" tells the client that no
    // second request will be served on this connection.
    head += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", body.size());
    set_timeout(fd, SO_SNDTIMEO, timing.send);
    // If the head did not get through, the body is not tried.
    if (send_all(fd, head))
        (void)send_all(fd, body);
    linger_close(fd, timing);
}

// Expects the head without the blank line that ends it. The result holds its own copies, so it
// does not depend on the buffer behind head.
Result<Head, HeadFault> parse_head(std::string_view head) {
    // Runs first, so the method, target and header strings built below are all valid UTF-8.
    if (!utf8::is_valid(head))
        return fail(HeadFault{400, "bad request"});
    auto next_line = [&head]() {
        const auto cut = head.find("\r\n");
        const auto line = head.substr(0, cut);
        // Consumes the line together with its CRLF. When no CRLF is left, head becomes empty,
        // which ends the header loop.
        head = cut == std::string_view::npos ? std::string_view() : head.substr(cut + 2);
        return line;
    };
    const bool more = !head.empty();
    auto line = next_line();
    std::string_view pieces[3];
    std::size_t count = 0;
    // Splits at single spaces: "GET /a HTTP/1.1" gives three pieces, while two spaces after GET
    // give an empty target, which is refused below.
    for (std::string_view rest = line; count < 3;) {
        const auto sp = rest.find(' ');
        pieces[count++] = rest.substr(0, sp);
        if (sp == std::string_view::npos)
            break;
        rest.remove_prefix(sp + 1);
    }
    const auto& [method, target, version] = pieces;
    if (!more || count < 3 || method.empty() || target.empty() || version.size() < 7 ||
        !version.starts_with("HTTP/1.") || !target.starts_with('/'))
        return fail(HeadFault{400, "bad request line"});

    Head out{std::string(method), std::string(target), {}};
    while (!head.empty()) {
        line = next_line();
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            return fail(HeadFault{400, "bad header"});
        // Lower-case names are what Request::header and host_allowed search for. Only the first
        // colon separates, so "Host: localhost:8080" keeps its port in the value.
        out.headers.emplace_back(ascii_lower(trim(line.substr(0, colon))),
                                 std::string(trim(line.substr(colon + 1))));
    }
    return out;
}

// The order of the checks decides what a client learns. Embed pages come first and need neither an
// origin nor a token. After that the host must be a loopback name, a foreign origin is refused,
// and ping, preflight and pairing are handled before the token is required.
Answer answer_request(Ctx& ctx, Request& request) {
    if (auto embed = embed_answer(ctx, request))
        return std::move(*embed);

    const auto origin_header = request.header("origin");
    std::optional<std::string_view> allowed;
    if (origin_header &&
        std::ranges::find(ctx.config.allowed_origins, *origin_header) != ctx.config.allowed_origins.end())
        allowed = origin_header;
    // A request without an Origin header, as programs other than browsers usually send, is neither
    // allowed nor foreign. It may ping and use a token, but the preflight and pairing branches
    // insist on an allowed origin.
    const bool foreign = origin_header && !allowed;

    if (!host_allowed(ctx, request.headers))
        return error_answer(403, "forbidden host", allowed);
    if (request.method == "GET" && request.path == "/api/v1/ping") {
        if (foreign)
            return error_answer(403, "origin not allowed", std::nullopt);
        json::Object o;
        o.emplace("app", "zelvik-kesta");
        return json_answer(200, json::Value(std::move(o)), allowed);
    }
    if (foreign)
        return error_answer(403, "origin not allowed", std::nullopt);
    if (request.method == "OPTIONS") {
        if (!allowed)
            return error_answer(403, "origin not allowed", std::nullopt);
        return json_answer(204, json::Value(), allowed);
    }
    const Route* route = find_route(ctx, request);
    // Pairing has to work without a token, as the client does not have one yet. Only a route
    // marked as needing none is run here, and such a route is not reachable through the token
    // branch below.
    if (request.method == "POST" &&
        (request.path == "/api/v1/pair" || request.path == "/api/v1/pair/confirm")) {
        if (!allowed)
            return error_answer(403, "origin not allowed", std::nullopt);
        if (route && !route->token)
            return run_route(ctx, request, *route, allowed);
        return error_answer(404, "not found", allowed);
    }
    const auto token = bearer_token(request);
    // Tested before the route, so a client without a valid token gets 401 for known and unknown
    // paths alike and cannot tell which exist.
    if (!token || !is_valid_token(ctx, *token))
        return error_answer(401, "not paired or invalid token", allowed);
    if (!route || !route->token)
        return error_answer(404, "not found", allowed);
    return run_route(ctx, request, *route, allowed);
}

// Handles exactly one request and does not close fd.
void handle_connection(Ctx& ctx, int fd, const ConnectionWatch& watch) {
    const Timing timing{ctx.clock, ctx.limits.receive_cap, ctx.limits.send};
    // Used before the headers are known, so these answers name no allowed origin.
    const auto reject = [&](int status, std::string_view message) {
        const auto a = error_answer(status, message, std::nullopt);
        write_response(fd, a.status, a.body, a.headers, timing);
    };

    loopback::Head got = loopback::read_head(fd, {.max_bytes = kHeadLimit,
                                                  .piece = kHeadPiece,
                                                  .deadline = timing.now() + ctx.limits.head,
                                                  .receive_cap = timing.receive_cap,
                                                  .now = [&] { return timing.now(); },
                                                  .began = watch.began});
    switch (got.end) {
    case loopback::Head::End::complete:
        break;
    case loopback::Head::End::too_large:
        return reject(431, "request headers too large");
    case loopback::Head::End::timed_out:
        return reject(408, "request timeout");
    // Nothing is sent in these two cases, and the function simply returns.
    case loopback::Head::End::closed:
    case loopback::Head::End::given_up:
        return;
    }
    const std::string& buffer = got.bytes;
    const std::size_t blank = got.blank;

    auto head = parse_head(std::string_view(buffer).substr(0, blank));
    if (!head)
        return reject(head.error().status, head.error().message);
    Request request;
    request.method = std::move(head->method);
    const auto q = head->target.find('?');
    // The query is cut off and not stored: "/a?b=1" becomes "/a", so routes match on the path
    // alone. Without a "?" the whole target is kept.
    request.path = head->target.substr(0, q);
    request.headers = std::move(head->headers);
    // Skips the four bytes of CRLF CRLF. The rest is the part of the body that came in with the
    // head. It has to be handed on, since the socket will not deliver it again.
    request.body_start = buffer.substr(blank + 4);
    request.body_timeout = ctx.limits.body;
    request.max_body = ctx.limits.max_body;
    request.timing = timing;
    request.fd = fd;

    const auto answer = answer_request(ctx, request);
    write_response(fd, answer.status, answer.body, answer.headers, timing);
}

} // namespace kesta::collect
