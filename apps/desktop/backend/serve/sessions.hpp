#pragma once
// Who may talk to the serve-mode server. Every window label gets its own random 128-bit token,
// which stands in the address (/s/<token>/…); there are no cookies, so one label's page can not
// ride on another's session. Pages of the application's own windows live on the loopback origin
// (127.0.0.1 or localhost); each plug-in gets an origin of its own, http://<id with "." as
// "-">.localhost:<port>, so that no plug-in page is same-origin with the main window or with
// another plug-in.
#include "kesta/base/result.hpp"
#include "web-host/request_target.hpp"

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

class SessionTable {
public:
    // The session of "main", with a fresh token, or with `token` when one is given (the same
    // address across a restart): 32 small hexadecimal digits, refused otherwise.
    Result<Session, std::string> open_main(std::string_view token = {});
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
