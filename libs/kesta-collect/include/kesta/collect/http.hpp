#pragma once
// One request per connection: the head read in small pieces against a deadline, the checks in
// their fixed order (embed pages, Origin, Host, ping, CORS, pairing, bearer token), the route
// table, and every answer written as head and body with "Connection: close".
#include "kesta/base/result.hpp"
#include "kesta/collect/server.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesta::collect {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t kHeadLimit = 16'384;
inline constexpr std::size_t kHeadPiece = 2'048;
inline constexpr std::size_t kBodyPiece = 65'536;

// The clock and the socket times a request's reads and writes go by.
struct Timing {
    SteadyClock clock;
    std::chrono::milliseconds receive_cap{5'000};
    std::chrono::milliseconds send{5'000};

    Clock::time_point now() const { return clock ? clock() : Clock::now(); }
};

struct Request {
    // As sent; compared case-sensitively.
    std::string method;
    // The target up to the first "?", not percent-decoded.
    std::string path;
    // In the order received; names trimmed and ASCII-lowercased, values trimmed, repeats kept.
    Headers headers;
    // What arrived after the blank line.
    std::string body_start;
    std::chrono::milliseconds body_timeout{120'000};
    std::uint64_t max_body = 67'108'864;
    Timing timing;
    // The connection; the connection thread closes it once the answer is written.
    int fd = -1;

    // The first header of that name (asked for in any case).
    std::optional<std::string_view> header(std::string_view name) const;
};

// A body that could not be read: the status to answer (400 when none) and the message.
struct BodyFailure {
    std::optional<int> status;
    std::string message;
};

// A Content-Length value: an optional "+", then digits only, within 64 bits.
std::optional<std::uint64_t> content_length(std::string_view value);

// Reads the whole body of a JSON route (at most `max_body` bytes).
Result<std::string, BodyFailure> read_body(Request& request);

// {"error": message} with the status: every refusal of a route.
Reply error_reply(int status, std::string message);

// The body read whole and read as the route's record; the refusal otherwise (the reader's status,
// 400 when it has none; 400 "bad JSON: " and the JSON reader's description).
template <class T>
Result<T, Reply> read_record(Request& request) {
    auto body = read_body(request);
    if (!body)
        return fail(error_reply(body.error().status.value_or(400), std::move(body.error().message)));
    auto record = json::from_json<T>(*body);
    if (!record)
        return fail(error_reply(400, "bad JSON: " + record.error().message));
    return std::move(*record);
}

// The body of one large upload, delivered piece by piece.
class BodyStream {
public:
    struct Error {
        enum class Kind : std::uint8_t { TimedOut, UnexpectedEnd, Io };
        Kind kind;
        int code = 0;
        std::string message;
    };

    // Refuses a chunked body (411), a missing or bad Content-Length (411) and one over `limit` (413).
    static Result<BodyStream, BodyFailure> open(Request& request, std::uint64_t limit,
                                                Clock::time_point deadline);

    // The count of bytes put into `buffer`; 0 once the body is complete (or for an empty buffer).
    Result<std::size_t, Error> read(std::span<char> buffer);

    std::uint64_t left() const { return left_; }

private:
    BodyStream() = default;

    std::string received_;
    std::size_t pos_ = 0;
    Clock::time_point deadline_{};
    Timing timing_;
    int fd_ = -1;
    std::uint64_t left_ = 0;
};

// Content-Type, Cache-Control, X-Content-Type-Options, Vary, then the four Access-Control headers
// only for an allowed Origin.
Headers json_headers(std::optional<std::string_view> allowed_origin);

// The first "host" header names 127.0.0.1 or localhost, with no port or exactly `port` in
// canonical decimal.
bool host_allowed(std::uint16_t port, const Headers& headers);
inline bool host_allowed(const Ctx& ctx, const Headers& headers) {
    return host_allowed(ctx.port, headers);
}

// "OK", "Not Found" ...; "Error" for a status without a reason of its own.
std::string_view reason_text(int status);

// Writes the head and the body in two sends, then shuts the sending side and discards what the
// peer still sends for at most 50 ms, so that unread request bytes do not turn the close into a
// reset that loses the answer, while a client that never closes holds its handler only briefly.
// The caller closes the socket afterwards.
void write_response(int fd, int status, std::string_view body, const Headers& headers, const Timing& timing);

// A parsed head, or the answer its fault gets.
struct HeadFault {
    int status;
    std::string message;
};
struct Head {
    std::string method;
    std::string target;
    Headers headers;
};
Result<Head, HeadFault> parse_head(std::string_view head);

// A whole answer as it goes out.
struct Answer {
    int status = 200;
    std::string body;
    Headers headers;
};

// The checks and the route table for one parsed request.
Answer answer_request(Ctx& ctx, Request& request);

// What the server learns of a connection while its request arrives.
struct ConnectionWatch {
    // Told once, when the request's first bytes have come (while they still wait in the socket):
    // from then on the connection is a request being made, never a silent one. False gives the
    // connection up unanswered (the server let a newer connection take its place meanwhile).
    std::function<bool()> began;
};

// The whole life of one request on an accepted connection; returns once the answer is written
// (or the connection is given up). Throws nothing a route throws: that ends the connection.
void handle_connection(Ctx& ctx, int fd, const ConnectionWatch& watch = {});

} // namespace kesta::collect
