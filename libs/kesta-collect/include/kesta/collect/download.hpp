#pragma once
// Fetching a user-given address without letting it reach this machine or a private network: every
// hop is checked before it is requested, its names are pinned to the addresses the guarded
// resolver allowed, and proxies are off. The bytes that all transfers hold together are capped by
// one shared counter, and each download ends within a fixed time and size.
#include "kesta/base/result.hpp"
#include "kesta/base/url.hpp"
#include "kesta/collect/net.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesta::collect {

using Clock = std::chrono::steady_clock;
// A monotonic clock; tests pass a fake one.
using SteadyClock = std::function<Clock::time_point()>;
// Waits for the given time; tests record the waits instead.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

inline constexpr std::string_view kBudgetText = "too many downloads in progress, try again shortly";
inline constexpr std::string_view kTimedOutText = "download timed out";

class LimiterPermit;

// The bytes that transfers in progress hold, shared by every transfer of one server. Changed only
// by atomic add and subtract, never under a lock: nobody waits for room.
struct DownloadLimiter {
    std::atomic<std::uint64_t> held{0};

    // Holds `amount` more when the total stays within the budget; otherwise refuses with the
    // budget text and holds nothing.
    static Result<LimiterPermit, std::string> reserve(const std::shared_ptr<DownloadLimiter>& limiter,
                                                      std::uint64_t budget, std::uint64_t amount);
};

// A share of the limiter; gives back everything it holds when it goes.
class LimiterPermit {
public:
    LimiterPermit(LimiterPermit&& o) noexcept
        : limiter_(std::move(o.limiter_)), budget_(o.budget_), reserved_(std::exchange(o.reserved_, 0)) {}
    LimiterPermit& operator=(LimiterPermit&& o) noexcept;
    LimiterPermit(const LimiterPermit&) = delete;
    LimiterPermit& operator=(const LimiterPermit&) = delete;
    ~LimiterPermit() { release(); }

    // Holds n bytes more, or refuses with the budget text and holds what it held.
    Result<void, std::string> grow(std::uint64_t n);
    std::uint64_t reserved() const { return reserved_; }

private:
    friend struct DownloadLimiter;
    LimiterPermit(std::shared_ptr<DownloadLimiter> limiter, std::uint64_t budget, std::uint64_t reserved)
        : limiter_(std::move(limiter)), budget_(budget), reserved_(reserved) {}
    void release();

    std::shared_ptr<DownloadLimiter> limiter_;
    std::uint64_t budget_ = 0;
    std::uint64_t reserved_ = 0;
};

inline constexpr std::string_view kDownloadUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) ZelvikAteln/0.1";

// The settings every download's request is built from.
struct DownloadAgent {
    std::chrono::milliseconds connect_timeout{10'000};
    // The longest time without a byte of the body.
    std::chrono::milliseconds read_timeout{60'000};
    // Redirects are followed one guarded hop at a time by the fetch itself.
    long max_redirects = 0;
    std::shared_ptr<const GuardedResolver> resolver;
    std::string user_agent{kDownloadUserAgent};
};

struct DownloadSettings {
    std::chrono::milliseconds timeout{300'000};
    DownloadAgent agent;
    std::shared_ptr<DownloadLimiter> limiter;
    std::uint64_t budget = 2'147'483'648ULL;
    std::uint64_t max_bytes = 0;
    // Empty: the steady clock and a real sleep.
    SteadyClock clock;
    Sleeper sleep;

    Clock::time_point now() const { return clock ? clock() : Clock::now(); }
};

// A failed read of a response body.
struct BodyError {
    enum class Kind : std::uint8_t { TimedOut, Budget, Other };
    Kind kind = Kind::Other;
    std::string message;
};

// Why a fetch or a download failed, set where it fails: whether to try again is decided on the
// kind, never on the text, which is what the caller shows.
struct FetchError {
    enum class Kind : std::uint8_t {
        refused,   // the address, its scheme, host or a redirect is not to be fetched
        blocked,   // a local or private address
        timed_out, // the attempt's deadline, or no byte for the read time-out
        network,   // a transfer that broke: the next attempt may pass
        http,      // a refusal status, in `status`
        budget,    // the download budget is spent for now
        empty,     // a picture or video of no bytes
        other,     // anything else: the type, the size, the folder
    };
    Kind kind = Kind::other;
    std::string text;
    int status = 0;
};

class Transfer;

// The first response below 300 of a fetch, its body still on the wire.
class FetchResponse {
public:
    FetchResponse(FetchResponse&&) noexcept;
    FetchResponse& operator=(FetchResponse&&) noexcept;
    ~FetchResponse();

    int status() const { return status_; }
    // Names ASCII-lowercased, values trimmed, in the order received.
    const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
    std::optional<std::string_view> header(std::string_view name) const;
    // The address the response came from, after redirects.
    const url::Url& url() const { return url_; }

    // The count of body bytes put into `buffer`; 0 at the end of the body.
    Result<std::size_t, BodyError> read(std::span<char> buffer);

private:
    friend Result<FetchResponse, FetchError> guarded_fetch(const DownloadSettings&, std::string_view,
                                                           std::optional<std::string_view>,
                                                           std::optional<std::string_view>,
                                                           Clock::time_point);
    FetchResponse(int status, std::vector<std::pair<std::string, std::string>> headers, url::Url url,
                  std::unique_ptr<Transfer> transfer);

    int status_ = 0;
    std::vector<std::pair<std::string, std::string>> headers_;
    url::Url url_;
    std::unique_ptr<Transfer> transfer_;
};

// GET `url`, following at most five redirects, each hop checked before it is requested. A
// referer is sent (on every hop) only when it begins with "http://" or "https://".
Result<FetchResponse, FetchError> guarded_fetch(const DownloadSettings& settings, std::string_view url,
                                                std::optional<std::string_view> referer,
                                                std::optional<std::string_view> range,
                                                Clock::time_point deadline);

// A response body read against the attempt's deadline, every byte held from the budget: the
// permit's reservation first (the declared length), then byte by byte past it.
class GuardedBody {
public:
    GuardedBody(FetchResponse& response, LimiterPermit permit, Clock::time_point deadline, SteadyClock clock)
        : response_(response), permit_(std::move(permit)), deadline_(deadline), clock_(std::move(clock)) {}

    Result<std::size_t, BodyError> read(std::span<char> buffer);
    const LimiterPermit& permit() const { return permit_; }

private:
    FetchResponse& response_;
    LimiterPermit permit_;
    Clock::time_point deadline_;
    SteadyClock clock_;
    std::uint64_t read_ = 0;
};

// Saves `url` into `folder` (already readied) under a name from `name`, the final address or
// `fallback`; up to three attempts for the failures that may pass (a broken transfer, a 5xx).
Result<std::filesystem::path, std::string>
download_to_folder(const DownloadSettings& settings, std::string_view url,
                   std::optional<std::string_view> referer, const std::filesystem::path& folder,
                   std::optional<std::string_view> name, std::optional<std::string_view> fallback);

struct ProbeBody {
    std::string url;
    std::optional<std::string> referer;
};

struct Ctx;
struct Request;
struct Reply;

// POST /api/v1/probe: is the address a picture or a video? Always 200 once the body reads.
Reply probe(Ctx& ctx, Request& request);

} // namespace kesta::collect
