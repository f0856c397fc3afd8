#pragma once
// The cloud clients' HTTP layer: one agent over libcurl (connections, DNS and TLS sessions shared
// by every thread), the sorting of one call's result into an outcome, the back-off of the retry
// loops, and the clock those loops wait on.
#include "kesta/base/result.hpp"
#include "kesta/base/retry.hpp"

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kesta::cloud::http {

using Duration = std::chrono::nanoseconds;

inline constexpr std::string_view kUserAgent = "ZelvikAteln/0.1.0";
// The most of an error reply's body that is read.
inline constexpr std::size_t kErrorBodyMax = 65536;
// The most of a successful reply's body that is read into text.
inline constexpr std::size_t kReplyMax = 10 * 1024 * 1024;

// Monotonic time and sleeping; the retry loops take theirs from here so that tests run the
// schedule without waiting.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    // Sleeps the whole duration; a sleep cut short by a signal goes on for the time left.
    virtual void sleep_for(Duration d) = 0;
    // Milliseconds since the Unix epoch, for ticket expiry (the system's unless a test says).
    virtual std::int64_t wall_ms();
};

// The process's steady clock and the kernel's sleep.
Clock& system_clock();

// Idle connections kept: `per_host` as the service's settings size it, `total` the most kept in
// all (CURLOPT_MAXCONNECTS; libcurl has no per-host idle limit for a single transfer).
struct IdlePool {
    std::size_t per_host = 0;
    std::size_t total = 0;
    friend bool operator==(const IdlePool&, const IdlePool&) = default;
};
// 9 for a concurrency of 0, else min(concurrency, 64) + 8; in all at least 16.
IdlePool idle_pool(std::size_t upload_concurrency);

// What only test code sets, in code: extra CURLOPT_CONNECT_TO mappings ("host:port:to-host:to-port")
// and a CA file to trust. Empty in the application; nothing outside the code reaches them.
struct TestRouting {
    std::vector<std::string> connect_to;
    std::string ca_file;
};

struct AgentOptions {
    std::chrono::seconds connect_timeout{15};
    // A stall limit: a transfer that moves less than one byte a second for this long fails.
    std::chrono::seconds io_timeout{60};
    IdlePool pool = idle_pool(0);
    TestRouting test_routing;
};

// A streamed request body; the agent pulls it in pieces. Answers the bytes put into `out`, 0 at the
// end, or none to abort the transfer (its reason then comes back as the transport text).
class BodyReader {
public:
    virtual ~BodyReader() = default;
    virtual std::optional<std::size_t> read(std::span<char> out) = 0;
    // The whole length when known (sent as Content-Length), else the body goes chunked.
    virtual std::optional<std::uint64_t> length() const = 0;
    // Why the last read answered none.
    virtual std::string failure() const = 0;
};

struct Request {
    std::string_view method = "GET";
    std::string_view url;
    // Whole header lines, "Name: value". The agent keeps no copy once the call returns; its own
    // list of them is wiped and freed as soon as the transfer ends.
    std::vector<std::string_view> headers;
    // None, a text sent as it is, or a streamed body.
    std::variant<std::monostate, std::string_view, BodyReader*> body;
    // Bytes of the response body kept for a status below 400 and for one of 400 or more.
    std::size_t success_cap = kReplyMax;
    std::size_t error_cap = kErrorBodyMax;
    // On a connection of its own: libcurl sends a request again by itself when a reused connection
    // dies before any answer, which a request that must not be made twice cannot allow.
    bool fresh_connection = false;
    // Set, it ends the transfer within about a second, waiting for the answer included; the
    // transport text is then kCancelledText.
    const std::atomic<bool>* cancel = nullptr;
};

inline constexpr std::string_view kCancelledText = "cancelled";

struct Response {
    std::uint16_t status = 0;
    // In the order received, names as the server spelled them.
    std::vector<std::pair<std::string, std::string>> headers;
    // At most the cap for the status.
    std::string body;
    // The server sent more than the cap; reading stopped there.
    bool over_cap = false;
    std::size_t cap = 0;
    // The transfer broke after the status and headers; `body` holds what came before.
    std::optional<std::string> read_error;

    // The first header of that name, in any letter case.
    std::optional<std::string_view> header(std::string_view name) const;
    // The whole body as UTF-8 text, or the read error's text: the transfer's own, "body larger than
    // <cap> bytes", or "stream did not contain valid UTF-8".
    Result<std::string, std::string> text() &&;
    // The whole body as bytes, or the read error's text.
    Result<std::string, std::string> bytes() &&;
};

// One agent per client, shared by every thread. Each call takes an easy handle of its own.
class HttpAgent {
public:
    explicit HttpAgent(AgentOptions options);
    ~HttpAgent();
    HttpAgent(const HttpAgent&) = delete;
    HttpAgent& operator=(const HttpAgent&) = delete;

    // Follows no redirect: a 3xx is an answer like any other. Fails with the transport text when no
    // status and headers came (name resolution, connection, TLS, time-out, protocol).
    Result<Response, std::string> send(const Request& request);

    const AgentOptions& options() const { return options_; }

private:
    static void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlock_share(CURL*, curl_lock_data data, void* self);

    AgentOptions options_;
    CURLSH* share_ = nullptr;
    // One lock per kind of shared data libcurl names (CURL_LOCK_DATA_*).
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;
};

// What one attempt came to.
struct Reply {
    Response response;
};
struct Status {
    std::uint16_t status = 0;
    std::optional<std::uint64_t> retry_after;
    std::string body;
    friend bool operator==(const Status&, const Status&) = default;
};
struct Transport {
    std::string text;
    friend bool operator==(const Transport&, const Transport&) = default;
};
using Outcome = std::variant<Reply, Status, Transport>;

// Below 400 a Reply; from 400 a Status with the Retry-After seconds and the body as text (at most
// the agent's error cap; empty when it is not UTF-8; what came before a read error kept).
Outcome into_outcome(Result<Response, std::string> result);

// The seconds of a Retry-After value: trimmed, one leading "+" allowed, decimal digits within
// 64 bits; anything else (an HTTP date among them) is none.
std::optional<std::uint64_t> retry_after_seconds(std::string_view value);

// The waits between tries: kesta-base's, so every retry loop waits alike.
using kesta::os_random;
using kesta::RandomBytes;
using kesta::retry_delay;

} // namespace kesta::cloud::http
