#pragma once
// Plug-in pages in serve mode. Each runs in a sandboxed frame of the main page (no popups, no
// top navigation, the plug-in's own host as its origin, which is not the page's); a browser has no
// per-view initialization scripts, no navigation policy of the embedder and no WebKit message
// channel, so a plug-in session's HTML documents start with the first script (the sandbox and
// the navigation guard, inline, admitted by its hash) and a tag that loads the bridge from the
// plug-in's own host; the bridge posts its calls to the main page, which sends them as the plug-in
// view's plugin_call, and the page events pushed to the view's label reach it the same way. Every
// other answer of a plug-in session is served sandboxed, so that no script runs without the guard.
#include "kesta/base/json_value.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kesta::app {

// The text of the inline first script: the sandbox script as the plug-in's grants have it, then
// the navigation guard, which lets nothing of the page run unless both hold in this browser.
std::string plugin_first_script(std::string_view sandbox);

// The first script and the bridge's tag put before the document's first byte, or right after a
// leading "<!doctype …>" (a byte-order mark and white space may come before it), so that the page
// keeps its standards mode. None for a document in UTF-16, which cannot carry them.
std::optional<std::string> with_plugin_scripts(std::string_view html, std::string_view token,
                                               std::string_view first_script);

// The plug-in page policy as a plug-in session serves it: the plug-in's own without the command
// channel's scheme, only the main page of this port may frame it, and for a document that starts
// with the first script its hash (Base64 SHA-256) joins script-src; any other answer is sandboxed.
std::string serve_plugin_policy(std::string_view policy, std::uint16_t port,
                                std::optional<std::string_view> first_script_hash);

// The bridge as a plug-in session loads it, behind a stand-in for the WebKit channel that posts
// each call to the main page on this port and answers what it posts back, followed by the reader
// of the page events the main page posts.
std::string serve_bridge_script(std::string_view bridge, std::uint16_t port);

// Page events of plug-in views, by web-view label, for the event streams of their sessions.
// Delivery never blocks the sender; a label nobody listens to drops its events.
class PluginPageEvents {
public:
    using Id = std::uint64_t;
    using Sink = std::function<void(const json::Value& event)>; // {"name", "payload"}

    Id listen(std::string label, Sink sink);
    void unlisten(Id id);
    void push(std::string_view label, std::string_view name, const json::Value& payload);

private:
    struct Entry {
        std::string label;
        Sink sink;
    };
    std::mutex mu_;
    Id next_ = 1;
    std::map<Id, Entry> sinks_;
};

} // namespace kesta::app
