#pragma once
// The AI bridge: the loopback line server through which the MCP server hands one edit at a time to
// the running application, the file `ai-bridge.json` that names it, and the client every caller of
// the bridge goes through. One connection carries one request line and at most one reply line.
#include "kesta/ai/edit.hpp"
#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace kesta::ai::bridge {

inline constexpr std::string_view kInfoFile = "ai-bridge.json";
// Both ends read one line of at most this many bytes, its LF included.
inline constexpr std::size_t kMaxLine = 65537;
inline constexpr std::uint32_t kProtocol = 1;
// The read time-out of an edit: the server's 50 s deadline and a margin for the reply.
inline constexpr std::chrono::milliseconds kEditReadTimeout{58000};

inline constexpr std::string_view kBusy = "Zelvik is busy with other AI requests; try again";
inline constexpr std::string_view kLateReason =
    "no answer in time (another request was waiting for the user)";
inline constexpr std::string_view kNoAnswer = "no answer from the app (restart Zelvik if this repeats)";
inline constexpr std::string_view kShortWrite = "failed to write whole buffer";
// Sent when a reply cannot be encoded.
inline constexpr std::string_view kInternalReply = R"({"status":"error","message":"internal"})";

// The content of `ai-bridge.json`.
struct BridgeInfo {
    std::uint16_t port = 0;
    std::string token;
    std::uint32_t pid = 0;
    friend bool operator==(const BridgeInfo&, const BridgeInfo&) = default;
};

// The request line.
struct Envelope {
    std::uint32_t v = kProtocol;
    std::string token;
    std::string library;
    EditRequest request;
    friend bool operator==(const Envelope&, const Envelope&) = default;
};

namespace reply {
struct Done {
    std::uint64_t changed = 0;
    friend bool operator==(const Done&, const Done&) = default;
};
struct Declined {
    std::string reason;
    friend bool operator==(const Declined&, const Declined&) = default;
};
struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
};
} // namespace reply

struct Reply : std::variant<reply::Done, reply::Declined, reply::Error> {
    using Done = reply::Done;
    using Declined = reply::Declined;
    using Error = reply::Error;
    using variant::variant;
    Reply() = default;
    friend bool operator==(const Reply&, const Reply&) = default;
};

// The reply line with its LF; the internal error when the reply cannot be encoded. Text that is
// not UTF-8 is written with U+FFFD, so the line a client reads is always UTF-8.
std::string reply_line(const Reply& reply);

// The application's side. One object serves every connection thread; calls never overlap.
class Handler {
public:
    virtual ~Handler() = default;
    // `request` is normalised; `deadline` lies on the steady clock, 50 s after the connection began.
    virtual Reply handle(std::string_view library, const EditRequest& request,
                         std::chrono::steady_clock::time_point deadline) = 0;
};

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// The bridge's time-outs and limits; tests shorten them.
struct Options {
    // Requests whose token line has come and passed, served at once; one more is answered busy.
    std::size_t max_in_flight = 4;
    // Connections whose line has not come yet; one more is answered busy without being read.
    std::size_t max_pending = 32;
    // The whole request line, from the connection's start: a client sends it at once, and one
    // that does not is closed unanswered then.
    std::chrono::milliseconds line_deadline{2000};
    std::chrono::milliseconds send_timeout{5000};
    std::chrono::milliseconds deadline{50000};
    std::chrono::milliseconds wake_timeout{200};
    // None: the steady clock.
    SteadyClock clock;
};

class Server {
public:
    // Binds 127.0.0.1 on a free port, draws the token, creates `data_dir` with its parents (0700),
    // writes `ai-bridge.json` (0600) and starts the accept thread. The error is a sentence.
    static Result<Server, std::string> start(const std::filesystem::path& data_dir,
                                             std::shared_ptr<Handler> handler, Options options = {});

    Server(Server&&) noexcept;
    Server& operator=(Server&&) noexcept;
    // Stops: closes the connections whose line has not come, waits for the requests being served to
    // be answered (none more reaches the handler) and joins their threads, then deletes
    // `ai-bridge.json` when it still names this server.
    ~Server();

    std::uint16_t port() const;
    const std::string& token() const;

private:
    struct Impl;
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

enum class BridgeErrorKind { NotRunning, Failed };

struct BridgeError {
    BridgeErrorKind kind = BridgeErrorKind::NotRunning;
    std::string message; // empty for NotRunning

    static BridgeError not_running() { return {BridgeErrorKind::NotRunning, {}}; }
    static BridgeError failed(std::string message) { return {BridgeErrorKind::Failed, std::move(message)}; }
    friend bool operator==(const BridgeError&, const BridgeError&) = default;
};

// One request to the application whose `ai-bridge.json` lies in `data_dir`: the file is read
// afresh and trusted only when it is the calling user's own, unwritable by others, and names a
// running process of that user. Never retries.
Result<Reply, BridgeError> send_with_timeout(const std::filesystem::path& data_dir, std::string_view library,
                                             const EditRequest& request,
                                             std::chrono::milliseconds read_timeout);

} // namespace kesta::ai::bridge

template <>
struct kesta::json::Record<kesta::ai::bridge::BridgeInfo> {
    using T = kesta::ai::bridge::BridgeInfo;
    static constexpr std::string_view name = "BridgeInfo";
    static constexpr auto fields =
        StaticList{req("port", &T::port), req("token", &T::token), req("pid", &T::pid)};
    static constexpr bool seq_form = true;
    static constexpr bool seq_complete = true;
};

template <>
struct kesta::json::Record<kesta::ai::bridge::Envelope> {
    using T = kesta::ai::bridge::Envelope;
    static constexpr std::string_view name = "Envelope";
    static constexpr auto fields = StaticList{req("v", &T::v), req("token", &T::token),
                                              req("library", &T::library), req("request", &T::request)};
    static constexpr bool seq_form = true;
    static constexpr bool seq_complete = true;
    static constexpr bool deny_unknown = true;
};

template <>
struct kesta::json::Record<kesta::ai::bridge::reply::Done> {
    using T = kesta::ai::bridge::reply::Done;
    static constexpr std::string_view name = "Reply::Done";
    static constexpr auto fields = StaticList{req("changed", &T::changed)};
};
template <>
struct kesta::json::Record<kesta::ai::bridge::reply::Declined> {
    using T = kesta::ai::bridge::reply::Declined;
    static constexpr std::string_view name = "Reply::Declined";
    static constexpr auto fields = StaticList{req("reason", &T::reason)};
};
template <>
struct kesta::json::Record<kesta::ai::bridge::reply::Error> {
    using T = kesta::ai::bridge::reply::Error;
    static constexpr std::string_view name = "Reply::Error";
    static constexpr auto fields = StaticList{req("message", &T::message)};
};

template <>
struct kesta::json::Enum<kesta::ai::bridge::Reply> {
    static constexpr std::string_view name = "Reply";
    static constexpr auto tagging = Tagging::Internal;
    static constexpr std::string_view tag = "status";
    static constexpr auto variants = StaticList{alt<kesta::ai::bridge::reply::Done>("done"),
                                                alt<kesta::ai::bridge::reply::Declined>("declined"),
                                                alt<kesta::ai::bridge::reply::Error>("error")};
};
