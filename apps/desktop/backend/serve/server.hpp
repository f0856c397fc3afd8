#pragma once
// Serve mode's HTTP transport: the interface, its commands, its events and its URI schemes over
// loopback HTTP, for a browser (Playwright) instead of the GTK window. Every route sits under a
// label's capability prefix /s/<token>/:
//   GET  ""                      index.html with a fresh style nonce and the http policy
//   GET  <asset path>            the embedded asset (index.html for a path that names none)
//   GET  session                 the page protocol's session record
//   POST ipc/<command>           the reply envelope {"ok":true,"value":…} / {"ok":false,"error":…}
//                                (with "code" beside the error for a refusal that has one)
//   POST page                    a request of the page protocol (page_protocol.hpp), same envelope
//   GET  events                  server-sent events for the label, ": ping" while idle; for a
//                                plug-in label only the page events pushed to it, as unnamed
//                                messages {"name","payload"}
//   GET|HEAD scheme/<name>/<rest> the URI scheme's answer, Range passed through; a plug-in
//                                session's HTML documents run the first script and load the
//                                bridge before their own, and its other answers are sandboxed
//   GET  plugin-scripts/bridge.js the bridge, plug-in sessions only
//   GET  plugin-frame/<id>       {"src"} of the plug-in's inspector view on its own host, main
//                                only; 404 until the view exists
//   GET  windows                 the windows the main page draws (page_windows.hpp), main only:
//   GET  window/<label>          the record of each (or of one; 404 "no window"), with "src" (a
//                                plug-in's page on its host) or "base" (the label's own prefix)
//   GET  browse[?path=<folder>]  the page-drawn choosers' listing: the starting places, or one
//                                folder's entries (folder_listing.hpp); pages that may open dialogs;
//                                423 while the application is locked
//   POST menu                    {"role","id"}: an item of the menu bar the main page draws
//                                (road/menu_table.hpp), main only; the session record carries it;
//                                while the application is locked only Quit and Lock Now run (423)
//   …/__test/…                   only when asked for, and only for the main label
// The bare root "/" answers a short page saying where the address with the token is printed.
// Checks, in this order: Host (421), token (401), Origin of a POST or a listing (403), then the
// permission table for whatever the route runs.
#include "kesta/base/result.hpp"
#include "road/run_events.hpp"
#include "schemes/schemes.hpp"
#include "serve/sessions.hpp"
#include "web-host/asset_store.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kesta {
class BlockingPool;
}

namespace kesta::app {

class App;
using kesta::BlockingPool;
class CommandRouter;
class PluginPageEvents;
namespace plugins {
class PluginHost;
}

struct ServeOptions {
    std::uint16_t port = 0; // 0 picks a free one
    // Without `port`: the one to try first (the last start's); when it is taken a free one is picked.
    std::uint16_t preferred_port = 0;
    // The main window's token; empty draws a fresh one (a restart keeps the page's address).
    std::string main_token;
    // The __test routes (window labels, dialog answers, menu items, notifications); with them the
    // services' answer queue answers the page's dialogs, without them the page draws its own.
    bool test_routes = false;
    // How long an idle event stream waits before it sends ": ping".
    std::chrono::milliseconds ping_interval{15'000};
    // How long a connection may wait between its requests.
    std::chrono::seconds keep_alive{2};
    // How long the server waits on the socket to read a request and to write an answer's bytes. A
    // request whose command runs longer than any of these still waits for its answer.
    std::chrono::milliseconds read_timeout{5'000};
    std::chrono::milliseconds write_timeout{5'000};
    // Events waiting for a slow stream; past it the oldest are dropped.
    std::size_t stream_backlog = 1024;
    // Threads that answer requests at once; past them a request is answered 503. Event streams
    // do not count: each label keeps at most `streams_per_token` open, the oldest closing first.
    std::size_t request_threads = 64;
    std::size_t streams_per_token = 16;
    // The application menu's handler for the page's menu bar and __test/menu/<id>; runs on the
    // main loop. Without one those routes answer 501.
    std::function<void(App&, std::string_view id)> menu_event;
    // How to start the program again, for the main page's notice once it has stopped
    // (start_command.hpp); empty leaves the page without one.
    std::string start_command;
};

// What the routes reach of the features and of the windows the page draws, as the transport
// hands them over when it builds the server; each empty member serves nothing.
struct ServeParts {
    // The plug-ins' host once their registry opened (plug-in pages, their first item).
    std::function<std::shared_ptr<plugins::PluginHost>()> plugin_host;
    // The page events pushed to plug-in views.
    std::shared_ptr<PluginPageEvents> plugin_events;
    // An exit request's word to the plug-ins.
    PluginEvents exit_events;
    // The scheme router's pin pictures and plug-in registry (its page origins are the server's).
    SchemeRouter::Options schemes;
};

struct FeatureSet;

// The parts of `features` the routes reach, with the page events of plug-in views that the
// transport's windows push.
ServeParts serve_parts(const FeatureSet& features, std::shared_ptr<PluginPageEvents> page_events);

class ServeServer {
public:
    ServeServer(App& app, CommandRouter& router, BlockingPool& pool, AssetStore assets, ServeOptions options,
                ServeParts parts = {});
    ~ServeServer();
    ServeServer(const ServeServer&) = delete;
    ServeServer& operator=(const ServeServer&) = delete;

    // Binds 127.0.0.1 and serves on a thread of its own; answers the bound port.
    Result<std::uint16_t, std::string> start();
    // Ends every event stream and the listener; waits for the server's threads. Idempotent.
    void stop();

    std::uint16_t port() const;
    const Session& main_session() const;
    SessionTable& sessions();
    // The line serve mode prints once it listens, for tools: "KESTA_SERVE http://127.0.0.1:<port>/ <token>".
    std::string banner() const;
    // The line printed after it, for people: "Open http://127.0.0.1:<port>/s/<token>/ in a browser".
    std::string address_line() const;
    // Event streams open now.
    std::size_t open_streams() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace kesta::app
