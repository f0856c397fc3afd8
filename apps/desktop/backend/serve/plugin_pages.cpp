#include "serve/plugin_pages.hpp"

#include "kesta/base/ascii.hpp"

#include <fmt/format.h>

#include <vector>

namespace kesta::app {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Where the tags go: after a leading doctype, else at the start (after a byte-order mark).
std::size_t script_spot(std::string_view html) {
    std::size_t start = html.starts_with(kBom) ? kBom.size() : 0;
    std::size_t i = start;
    while (i < html.size() && space(html[i]))
        ++i;
    constexpr std::string_view doctype = "<!doctype";
    if (html.size() - i > doctype.size() && ascii_iequals(html.substr(i, doctype.size()), doctype) &&
        (space(html[i + doctype.size()]) || html[i + doctype.size()] == '>')) {
        std::size_t end = html.find('>', i);
        if (end != std::string_view::npos)
            return end + 1;
    }
    return start;
}

// The WebKit channel as the bridge expects it: postMessage answers the reply envelope, or the
// raw bytes of a byte answer.
constexpr std::string_view kChannel = R"JS((function () {
'use strict';
if (window.top !== window && !{inspector}) return;
var address = '/s/{token}/ipc/plugin_call';
var channel = Object.freeze({
  postMessage: function (message) {
    return fetch(address, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(message),
      credentials: 'omit',
      cache: 'no-store'
    }).then(function (r) {
      var type = r.headers.get('Content-Type') || '';
      return type.indexOf('application/octet-stream') === 0 ? r.arrayBuffer() : r.json();
    });
  }
});
Object.defineProperty(window, 'webkit', {
  value: Object.freeze({ messageHandlers: Object.freeze({ kplugin: channel }) }),
  writable: false, enumerable: false, configurable: false
});
})();
)JS";

// The session's event stream hands each page event to the bridge's receiver.
constexpr std::string_view kEvents = R"JS(
(function () {
'use strict';
var deliver = window.__kestaEvent;
if (typeof deliver !== 'function') return;
// Opened once the page has loaded, as the window's views start hearing events after their load:
// the page's own handlers are there by then.
function open() {
  var source = new EventSource('/s/{token}/events');
  source.onmessage = function (e) {
    var event;
    try { event = JSON.parse(e.data); } catch (err) { return; }
    deliver(event);
  };
}
if (document.readyState === 'complete') open();
else window.addEventListener('load', open, { once: true });
})();
)JS";

std::string fill(std::string_view text, std::string_view token, bool inspector) {
    std::string out;
    out.reserve(text.size() + 32);
    for (std::size_t pos = 0;;) {
        std::size_t hit = text.find('{', pos);
        if (hit == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        out.append(text.substr(pos, hit - pos));
        if (text.substr(hit).starts_with("{token}")) {
            out.append(token);
            pos = hit + 7;
        } else if (text.substr(hit).starts_with("{inspector}")) {
            out.append(inspector ? "true" : "false");
            pos = hit + 11;
        } else {
            out.push_back('{');
            pos = hit + 1;
        }
    }
}

} // namespace

std::string with_plugin_scripts(std::string_view html, std::string_view token) {
    const std::string tags = fmt::format(R"(<script src="/s/{0}/plugin-scripts/bridge.js"></script>)"
                                         R"(<script src="/s/{0}/plugin-scripts/sandbox.js"></script>)",
                                         token);
    const std::size_t at = script_spot(html);
    std::string out;
    out.reserve(html.size() + tags.size());
    out.append(html.substr(0, at));
    out.append(tags);
    out.append(html.substr(at));
    return out;
}

std::string serve_plugin_policy(std::string_view policy) {
    constexpr std::string_view key = "connect-src ";
    std::size_t at = policy.find(key);
    if (at == std::string_view::npos)
        return std::string(policy);
    std::string out(policy);
    out.insert(at + key.size(), "'self' ");
    return out;
}

std::string serve_bridge_script(std::string_view bridge, std::string_view token, bool inspector) {
    std::string out = fill(kChannel, token, inspector);
    std::string text(bridge);
    // The inspector's page is a frame of the main page here, not a view of its own: the bridge's
    // top-frame test would keep window.kesta from it.
    constexpr std::string_view top_only = "window !== window.top || ";
    if (auto at = text.find(top_only); inspector && at != std::string::npos)
        text.erase(at, top_only.size());
    out.append(text);
    out.append(fill(kEvents, token, inspector));
    return out;
}

PluginPageEvents::Id PluginPageEvents::listen(std::string label, Sink sink) {
    std::lock_guard lk(mu_);
    Id id = next_++;
    sinks_.emplace(id, Entry{std::move(label), std::move(sink)});
    return id;
}

void PluginPageEvents::unlisten(Id id) {
    std::lock_guard lk(mu_);
    sinks_.erase(id);
}

void PluginPageEvents::push(std::string_view label, std::string_view name, const json::Value& payload) {
    std::vector<Sink> to;
    {
        std::lock_guard lk(mu_);
        for (const auto& [id, e] : sinks_)
            if (e.label == label)
                to.push_back(e.sink);
    }
    if (to.empty())
        return;
    json::Value event(json::Object{{"name", json::Value(std::string(name))}, {"payload", payload}});
    for (const auto& sink : to)
        sink(event);
}

} // namespace kesta::app
