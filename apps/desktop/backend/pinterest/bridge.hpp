#pragma once
// What the Pinterest page web view may do: which navigations it may make, how a request of the
// page script (a navigation to the bridge host) is read, and how a save's outcome is answered.
// A malformed request is dropped without an answer.
#include "pinterest/site.hpp"

#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"
#include "kesta/base/url.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The saver's answer as the page reads it: "duplicate", "saved" or "failed".
std::string save_answer(const Result<json::Value, std::string>& outcome);

// The script that tells the page how request `n` ended.
std::string done_script(std::uint32_t n, std::string_view answer);

} // namespace kesta::app::pinterest
