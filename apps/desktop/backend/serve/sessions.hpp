#pragma once
// Who may talk to the serve-mode server. Every window label gets its own random 128-bit token,
// which stands in the address (/s/<token>/…); there are no cookies, so one label's page can not
// ride on another's session. Pages of the application's own windows live on the loopback origin
// (127.0.0.1 or localhost); each plug-in gets an origin of its own, http://<id with "." as
// "-">.localhost:<port>, so that no plug-in page is same-origin with the main window or with
// another plug-in.
#include "kesta/base/result.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {

struct Session {
    std::string token;
    std::string label;        // as asked for: "main", "item-3", "pinterest-side", "plugin:x"
    std::string window_label; // "pinterest" for "pinterest-side", "main" for an inspector frame
    std::string webview_label;
    // The host (without port) the session's pages are served from: "" for the loopback origin,
    // "<id>.localhost" for a plug-in.
    std::string plugin_host;
};

// The loopback host name of a plug-in: its id with every "." as "-", then ".localhost".
std::string plugin_host_of(std::string_view plugin_id);

// Host header checks: "127.0.0.1:<port>", "localhost:<port>", or "<name>.localhost:<port>" with a
// name of letters, digits and "-" (ASCII case ignored). Anything else answers 421.
enum class HostKind { Invalid, Loopback, PluginHost };
struct HostCheck {
    HostKind kind = HostKind::Invalid;
    std::string host; // lower-cased, without the port
};
HostCheck check_host(std::string_view host_header, std::uint16_t port);

// A request target "<prefix><token>[/<rest>][?<query>]" taken apart, for the two listeners whose
// paths begin with a token ("/s/" serve mode, "/m/" the window's media); none without the prefix.
struct TokenTarget {
    std::string_view token;
    std::optional<std::string_view> rest; // none when not even a "/" follows the token
    std::string_view query;
};
std::optional<TokenTarget> split_token_target(std::string_view target, std::string_view prefix);

// A POST may carry no Origin (not a browser) or exactly the origin of the host it was sent to.
bool origin_allowed(std::optional<std::string_view> origin, std::string_view host_header);

class SessionTable {
public:
    // The session of "main".
    Result<Session, std::string> open_main();
    // A session for a window of the interface or a plug-in: "item-<digits>", "pin-<digits>",
    // "pinterest-side", or "plugin:", "plugin-svc:", "plugin-insp:" and a plug-in id written with
    // "_" for ".". The same label answers the same session. A plug-in whose host another
    // plug-in already holds is refused.
    Result<Session, std::string> open(std::string_view label);
    // The session whose token is `token`, compared without early exit.
    std::optional<Session> find(std::string_view token) const;

private:
    mutable std::mutex mu_;
    std::vector<Session> sessions_;
};

} // namespace kesta::app
