#include "serve/plugin_pages.hpp"

#include "kesta/base/ascii.hpp"

#include <fmt/format.h>

#include <algorithm>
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
// raw bytes of a byte answer. The page is a sandboxed frame of the main page, with an origin of
// its own that reaches nothing: the message goes to the main page, which hands it to the
// application as this view's call and posts the answer back.
constexpr std::string_view kChannel = R"JS((function () {
'use strict';
if (window.parent === window) return;
var parentOrigin = '{parent}';
var waiting = new Map();
var next = 0;
window.addEventListener('message', function (e) {
  if (e.source !== window.parent || e.origin !== parentOrigin) return;
  var d = e.data;
  if (!d || d.kestaBridge !== 1 || d.kind !== 'reply') return;
  var done = waiting.get(d.seq);
  if (!done) return;
  waiting.delete(d.seq);
  done(d.reply);
});
var channel = Object.freeze({
  postMessage: function (message) {
    return new Promise(function (resolve) {
      var seq = ++next;
      waiting.set(seq, resolve);
      window.parent.postMessage({ kestaBridge: 1, kind: 'call', seq: seq, message: message }, parentOrigin);
    });
  }
});
Object.defineProperty(window, 'webkit', {
  value: Object.freeze({ messageHandlers: Object.freeze({ kplugin: channel }) }),
  writable: false, enumerable: false, configurable: false
});
})();
)JS";

// The page events pushed to this view come from the main page, which reads them for it.
constexpr std::string_view kEvents = R"JS(
(function () {
'use strict';
var deliver = window.__kestaEvent;
if (typeof deliver !== 'function' || window.parent === window) return;
var parentOrigin = '{parent}';
// Delivered once the page has loaded, as the window's views start hearing events after their
// load: the page's own handlers are there by then.
var early = [];
var loaded = document.readyState === 'complete';
if (!loaded)
  window.addEventListener('load', function () {
    loaded = true;
    early.splice(0).forEach(deliver);
  }, { once: true });
window.addEventListener('message', function (e) {
  if (e.source !== window.parent || e.origin !== parentOrigin) return;
  var d = e.data;
  if (!d || d.kestaBridge !== 1 || d.kind !== 'event' || !d.event) return;
  if (loaded) deliver(d.event);
  else early.push(d.event);
});
window.parent.postMessage({ kestaBridge: 1, kind: 'ready' }, parentOrigin);
})();
)JS";

// The end of the first script of every plug-in document, after the sandbox and before anything of
// the plug-in's own can run. A browser looks up the host of a navigation it has started before the
// main page's frame-src refuses it, so a navigation of the frame ends in its navigate event unless
// it stays on the plug-in's own pages; everything the guard calls is taken now, before the page can
// replace it. The browser's own ways to open a link past the page (another tab, its context menu, a
// link dragged out) are kept too, and the document cannot be opened again without them. Without the
// Navigation API nothing stops a navigation in time, and without the sandbox's Trusted Types policy
// in force markup from a string could make a frame: then nothing of the page runs.
constexpr std::string_view kGuard = R"JS((function () {
'use strict';
var nav = window.navigation, Nav = window.NavigateEvent, Dest = window.NavigationDestination;
var framesRefused = false;
try { document.createElement('div').innerHTML = '<iframe>'; } catch (e) { framesRefused = true; }
if (!nav || !Nav || !Dest || !framesRefused) {
  document.write('<plaintext hidden>');
  return;
}
var apply = Reflect.apply;
var describe = Object.getOwnPropertyDescriptor;
var prevent = Event.prototype.preventDefault;
var listen = EventTarget.prototype.addEventListener;
var pathOf = Event.prototype.composedPath;
var destination = describe(Nav.prototype, 'destination').get;
var address = describe(Dest.prototype, 'url').get;
var sameDocument = describe(Dest.prototype, 'sameDocument').get;
var nameOf = describe(Element.prototype, 'localName').get;
var mouse = MouseEvent.prototype;
var button = describe(mouse, 'button').get, ctrl = describe(mouse, 'ctrlKey').get;
var meta = describe(mouse, 'metaKey').get, shift = describe(mouse, 'shiftKey').get;
var alt = describe(mouse, 'altKey').get;
var slice = String.prototype.slice;
var own = location.protocol === 'http:' ? location.origin + '/' : null;
apply(listen, nav, ['navigate', function (e) {
  var to = apply(destination, e, []);
  if (apply(sameDocument, to, [])) return;
  var url = apply(address, to, []);
  if (own !== null && typeof url === 'string' && apply(slice, url, [0, own.length]) === own) return;
  apply(prevent, e, []);
}]);
var onLink = function (e) {
  var path = apply(pathOf, e, []);
  for (var i = 0; i < path.length; i++) {
    var name = null;
    try { name = apply(nameOf, path[i], []); } catch (x) {}
    if (name === 'a' || name === 'area') return true;
  }
  return false;
};
var elsewhere = function (e) {
  return apply(button, e, []) !== 0 || apply(ctrl, e, []) || apply(meta, e, []) || apply(shift, e, []) ||
    apply(alt, e, []);
};
// A link opened in another tab or window, or saved, leaves by no navigate event of this frame.
apply(listen, window, ['click', function (e) { if (elsewhere(e) && onLink(e)) apply(prevent, e, []); }, true]);
apply(listen, window, ['auxclick', function (e) { if (onLink(e)) apply(prevent, e, []); }, true]);
apply(listen, window, ['contextmenu', function (e) { apply(prevent, e, []); }, true]);
apply(listen, window, ['dragstart', function (e) { if (onLink(e)) apply(prevent, e, []); }, true]);
// Opening the document again would take these listeners away with the old one.
var doc = Document.prototype, loading = describe(doc, 'readyState').get;
var refuse = function () { throw new DOMException('reopening the document is not allowed in plugins', 'NotSupportedError'); };
var fixed = function (name, value) {
  Object.defineProperty(doc, name, { value: value, writable: false, configurable: false });
};
['write', 'writeln'].forEach(function (name) {
  var original = doc[name];
  fixed(name, function () {
    if (apply(loading, this, []) !== 'loading') refuse();
    return apply(original, this, arguments);
  });
});
fixed('open', refuse);
})();
)JS";

std::string fill(std::string_view text, std::string_view parent) {
    std::string out;
    out.reserve(text.size() + 32);
    for (std::size_t pos = 0;;) {
        std::size_t hit = text.find('{', pos);
        if (hit == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        out.append(text.substr(pos, hit - pos));
        if (text.substr(hit).starts_with("{parent}")) {
            out.append(parent);
            pos = hit + 8;
        } else {
            out.push_back('{');
            pos = hit + 1;
        }
    }
}

} // namespace

std::string plugin_first_script(std::string_view sandbox) {
    std::string out(sandbox);
    out.push_back('\n');
    out.append(kGuard);
    return out;
}

std::optional<std::string> with_plugin_scripts(std::string_view html, std::string_view token,
                                               std::string_view first_script) {
    // A UTF-16 document would read the tags as other characters and run without them.
    if (html.starts_with("\xFE\xFF") || html.starts_with("\xFF\xFE"))
        return std::nullopt;
    const std::string tags = fmt::format(
        R"(<script>{}</script><script src="/s/{}/plugin-scripts/bridge.js"></script>)", first_script, token);
    const std::size_t at = script_spot(html);
    std::string out;
    out.reserve(html.size() + tags.size());
    out.append(html.substr(0, at));
    out.append(tags);
    out.append(html.substr(at));
    return out;
}

std::string serve_plugin_policy(std::string_view policy, std::uint16_t port,
                                std::optional<std::string_view> first_script_hash) {
    // A browser has no command channel scheme; the bridge goes through the main page instead.
    constexpr std::string_view dropped[] = {"ipc:"};
    std::string out;
    for (std::string_view rest = policy; !rest.empty();) {
        const std::size_t end = rest.find(';');
        const std::string_view part = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        std::vector<std::string_view> words;
        for (std::size_t i = 0; i < part.size();) {
            while (i < part.size() && space(part[i]))
                ++i;
            std::size_t j = i;
            while (j < part.size() && !space(part[j]))
                ++j;
            if (j > i)
                words.push_back(part.substr(i, j - i));
            i = j;
        }
        if (words.empty())
            continue;
        std::string directive(words.front());
        std::size_t kept = 0;
        for (std::size_t k = 1; k < words.size(); ++k) {
            if (std::ranges::find(dropped, words[k]) != std::end(dropped))
                continue;
            directive += fmt::format(" {}", words[k]);
            ++kept;
        }
        if (first_script_hash && ascii_iequals(words.front(), "script-src")) {
            directive += fmt::format(" 'sha256-{}'", *first_script_hash);
            ++kept;
        }
        if (kept == 0)
            directive += " 'none'";
        if (!out.empty())
            out += "; ";
        out += directive;
    }
    out += fmt::format("; frame-ancestors http://127.0.0.1:{}", port);
    // What would run without the first script may be shown, never run.
    if (!first_script_hash)
        out += "; sandbox";
    return out;
}

std::string serve_bridge_script(std::string_view bridge, std::uint16_t port) {
    const std::string parent = fmt::format("http://127.0.0.1:{}", port);
    std::string out = fill(kChannel, parent);
    std::string text(bridge);
    // Every plug-in page is a frame of the main page here, not a view of its own: the bridge's
    // top-frame test would keep window.kesta from it. Frames inside it the page cannot make.
    constexpr std::string_view top_only = "window !== window.top || ";
    if (auto at = text.find(top_only); at != std::string::npos)
        text.erase(at, top_only.size());
    out.append(text);
    out.append(fill(kEvents, parent));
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
