/*
 * Keeps the sessions in one vector behind a mutex: a label leads to a session when a window is
 * opened, and a token leads back to it afterwards. `open` first sorts the label into the kinds it
 * accepts and derives the window label and plug-in host, then takes the lock to look for an
 * existing session or add a new one. `open_main` with a token stores that token for "main";
 * without one it goes through `open`. Sessions are appended and handed out as copies, so a caller
 * holds no pointer into the vector.
 */
#include "serve/sessions.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/constant_time.hpp"
#include "kesta/base/random.hpp"
#include "schemes/plugins.hpp"

#include <fmt/core.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace kesta::app {

namespace {

Result<std::string, std::string> new_token() {
    auto token = random_hex(16);
    if (!token)
        return fail(token.error().message());
    return std::move(*token);
}

bool all_digits(std::string_view s) {
    // The loop below would pass an empty rest, so "item-" and "pin-" with no number are refused
    // here.
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A plug-in label whose rest is written in the label's own letters but breaks the id rule
// ("plugin:ab", "plugin:localhost"): a page that calls as such a view names no plug-in, so it
// stays on the loopback origin and plugin_call answers it "not a plugin window".
bool idless_plugin_label(std::string_view label) {
    // No prefix here is the start of another, since each ends in its colon, so the first match
    // decides the answer.
    for (std::string_view prefix : {"plugin-svc:", "plugin-insp:", "plugin:"}) {
        if (!label.starts_with(prefix))
            continue;
        const std::string_view rest = label.substr(prefix.size());
        if (rest.empty() || rest.size() > 64)
            return false;
        for (char c : rest)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
                return false;
        return true;
    }
    return false;
}

} // namespace

std::string plugin_host_of(std::string_view plugin_id) {
    std::string out(plugin_id);
    for (char& c : out)
        if (c == '.')
            c = '-';
    return out + ".localhost";
}

Result<Session, std::string> SessionTable::open_main(std::string_view token) {
    if (token.empty())
        return open("main");
    bool hex = token.size() == 32;
    for (char c : token)
        hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!hex)
        return fail(std::string("the main window's token must be 32 hexadecimal digits"));
    std::lock_guard lk(mu_);
    // A second call fails instead of answering the stored session, whose token may differ from the
    // one asked for. A token shared with another label would leave `find` unable to tell the two
    // apart.
    for (const auto& other : sessions_)
        if (other.label == "main" || constant_time_equal(other.token, token))
            return fail(std::string("the main window has a session already"));
    Session s;
    s.token = std::string(token);
    s.label = s.window_label = s.webview_label = "main";
    sessions_.push_back(s);
    return s;
}

Result<Session, std::string> SessionTable::open(std::string_view label) {
    Session s;
    s.label = std::string(label);
    s.window_label = s.label;
    s.webview_label = s.label;
    if (label == "main" || label == "pinterest-side") {
        if (label == "pinterest-side")
            s.window_label = "pinterest";
    } else if ((label.starts_with("item-") && all_digits(label.substr(5))) ||
               (label.starts_with("pin-") && all_digits(label.substr(4)))) {
    } else if (auto id = id_from_label(label); id && valid_plugin_id(*id)) {
        // The id "a.b" gives the host "a-b.localhost". This field stays empty for the other kinds
        // of label, which skips the host check below.
        s.plugin_host = plugin_host_of(*id);
        // An inspector frame sits inside the main window.
        if (label.starts_with("plugin-insp:"))
            s.window_label = "main";
    } else if (idless_plugin_label(label)) {
        if (label.starts_with("plugin-insp:"))
            s.window_label = "main";
    } else {
        return fail(fmt::format("no window can have the label {}", label));
    }

    std::lock_guard lk(mu_);
    for (const auto& other : sessions_) {
        if (other.label == s.label)
            return other;
        // Two ids such as "a.b" and "a-b" share a host; the page origins must stay apart.
        if (!s.plugin_host.empty() && other.plugin_host == s.plugin_host &&
            id_from_label(other.label) != id_from_label(s.label))
            return fail(fmt::format("the plug-in {} can not be opened: {} already serves another plug-in",
                                    *id_from_label(s.label), s.plugin_host));
    }
    // Made under the lock and before the table changes, so two calls for one label can not both
    // add a session, and a failure here adds none.
    auto token = new_token();
    if (!token)
        return fail(token.error());
    s.token = std::move(*token);
    sessions_.push_back(s);
    return s;
}

std::optional<Session> SessionTable::find(std::string_view token) const {
    std::lock_guard lk(mu_);
    const Session* hit = nullptr;
    // The loop runs on after a hit, so the time taken does not show where in the table the token
    // stands.
    for (const auto& s : sessions_)
        if (constant_time_equal(s.token, token))
            hit = &s;
    if (!hit)
        return std::nullopt;
    // The copy is made while the lock is held; a later push_back may move the vector's elements
    // and leave `hit` dangling.
    return *hit;
}

} // namespace kesta::app
