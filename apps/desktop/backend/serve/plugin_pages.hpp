#pragma once
// Plug-in pages in serve mode. A browser has no per-view initialization scripts and no WebKit
// message channel, so a plug-in session's HTML documents get two script tags that load the
// bridge and the frame guard from the plug-in's own origin, the bridge posts to ipc/plugin_call,
// and the page events pushed to a plug-in's label reach its page over that session's event
// stream.
#include "kesta/base/json_value.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace kesta::app {

// The two script tags put before the document's first byte, or right after a leading
// "<!doctype …>" (a byte-order mark and white space may come before it), so that the page keeps
// its standards mode.
std::string with_plugin_scripts(std::string_view html, std::string_view token);

// The plug-in page policy with 'self' added to connect-src: the bridge's post and the event stream
// go to the page's own origin here, not to the "ipc" scheme.
std::string serve_plugin_policy(std::string_view policy);

// The frame guard and the bridge as a plug-in session loads them: the bridge behind a stand-in
// for the WebKit channel that posts to the session's ipc/plugin_call and answers as the channel
// does, followed by the event stream's reader.
// In an inspector session the page is a frame of the main page, so the stand-in runs there too.
std::string serve_bridge_script(std::string_view bridge, std::string_view token, bool inspector);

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
