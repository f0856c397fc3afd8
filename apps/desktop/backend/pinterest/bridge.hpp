#pragma once
// What the Pinterest page web view may do: which navigations it may make, how a request of the
// page script (a navigation to the bridge host) is read, and how a save's outcome is answered.
// A malformed request is dropped without an answer.
#include "pinterest/site.hpp"
#include "pinterest/state.hpp"

#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"
#include "kesta/base/url.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app::pinterest {

enum class Navigation {
    Allow,
    Refuse,
    // Refused, and read as a bridge request.
    Bridge,
};

// Pages of any site over "https", and "about", "data" and "blob"; nothing else, "http" included.
Navigation navigation_policy(const Site& site, std::string_view address);

struct BridgeRequest {
    enum class Kind { Save, Open } kind = Kind::Save;
    std::uint32_t n = 0;
    std::string img;                  // save: the picture, normalised
    std::optional<std::string> page;  // the pin's page, normalised
    std::optional<std::string> title; // save: cleaned
    friend bool operator==(const BridgeRequest&, const BridgeRequest&) = default;
};

// The request, or none at the first failed test: "https" on the bridge host, the token (not
// empty, compared in constant time), "/save" or "/open" and their values.
std::optional<BridgeRequest> read_bridge_request(const Site& site, std::string_view token,
                                                 const url::Url& address);

// A decimal unsigned 32-bit number, one leading "+" allowed.
std::optional<std::uint32_t> request_number(std::string_view text);

// What handling a request needs of the application, so that it runs against fakes in tests.
struct BridgeHooks {
    struct PageAddress {
        bool gone = false;                  // the page web view no longer exists
        std::optional<std::string> address; // none: no answer within the bound
    };
    // The address the page web view shows, asked on the loop thread; waits at most `bound` (and
    // no longer once a stop is asked for).
    std::function<PageAddress(std::chrono::milliseconds bound)> page_address;
    // Saves the first candidate that downloads; none while no collection server runs.
    std::function<std::optional<Result<json::Value, std::string>>(
        const std::vector<std::string>& candidates, const std::string& referer,
        const std::optional<std::string>& page, const std::optional<std::string>& title)>
        save;
    std::function<void(const std::string& url)> open_url;
    // Answers the page (nothing when its web view is gone).
    std::function<void(std::uint32_t n, const std::string& answer)> notify;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(const std::string& text)> warn;
};

inline constexpr std::chrono::seconds kPageAddressWait{5};

// The loop thread's answer about the page's address, waited for in short slices until `bound` has
// passed by `now` or a stop is asked for (which ends the request like a page that is gone).
BridgeHooks::PageAddress
await_page_address(std::future<BridgeHooks::PageAddress>& answer, std::chrono::milliseconds bound,
                   std::stop_token stop, const std::function<std::chrono::steady_clock::time_point()>& now);

// The work of one accepted request, on its own thread: requests are honoured only while the page
// web view shows a page of the site; a save is rate-limited, tried from the largest stored version
// down and answered.
void handle_bridge_request(const Site& site, Pinterest& state, const BridgeRequest& request,
                           const BridgeHooks& hooks);

// The saver's answer as the page reads it: "duplicate", "saved" or "failed".
std::string save_answer(const Result<json::Value, std::string>& outcome);

// The script that tells the page how request `n` ended.
std::string done_script(std::uint32_t n, std::string_view answer);

} // namespace kesta::app::pinterest
