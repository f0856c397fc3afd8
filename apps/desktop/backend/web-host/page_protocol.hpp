#pragma once
// The page protocol: what a page asks of its own window rather than of the application's commands
// (dialogs, window operations, zoom, its session), and its commands. Every transport hands the
// request over as it came, an object {"type": "invoke" | "dialog" | "window" | "zoom" | "session",
// …}; it is read once here with the strict JSON layer and checked once against the permission
// table, so every request behaves the same whichever transport carried it:
//   {"type":"invoke","cmd":c,"args":{…}}      the command road (CommandRouter)
//   {"type":"dialog","kind":k,"options":{…}}   k: open | save | folder | message | confirm
//   {"type":"window","op":o,…}                 o: toggle_maximize | is_fullscreen | set_fullscreen
//                                              (value) | set_always_on_top (value) |
//                                              start_dragging | close | set_size (width, height)
//   {"type":"zoom","factor":f}                 the web view's zoom, f > 0
//   {"type":"session"}                         {label, window, webview, platform, transport, dialogs}
// A request that names nothing known fails "Command … not found", one the caller may not make
// "Command … not allowed by ACL", malformed arguments with the argument texts of the command road
// (the name is "dialog.<kind>", "window.<op>" or "webview.set_zoom").
#include "road/permissions.hpp"
#include "road/responder.hpp"
#include "road/router.hpp"

#include "kesta/app/shell_services.hpp"
#include "kesta/base/json_record.hpp"
#include "kesta/base/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {

class App;

struct DialogFilterSpec {
    std::string name;
    std::vector<std::string> extensions; // without the dot
};

// The options of a dialog request, as the page's pickers send them.
struct DialogOptions {
    std::optional<std::string> title;
    bool directory = false;
    bool multiple = false;
    std::optional<std::string> defaultPath;
    std::vector<DialogFilterSpec> filters;
    std::optional<std::string> message; // message and confirm
};

// A window operation, its arguments read.
struct WindowRequest {
    std::string name; // "window.set_size" …
    std::optional<bool> value;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// Who draws a page's dialogs: the window's native dialogs, the page itself (serve mode, with the
// folder listing route), or the answer queue of the recording services (automation).
enum class DialogDrawer { Native, Page, Queue };

// What a transport does for a page's own window. Called on the thread that handed the request
// over (the GTK shell's loop thread, a serve-mode request thread).
class PageWindow {
public:
    virtual ~PageWindow() = default;
    virtual std::string_view transport() const = 0; // "webkit" | "http"
    virtual DialogDrawer dialogs() const = 0;
    // The web view's zoom; the factor is finite and positive.
    virtual Result<void, std::string> set_zoom(const CallContext& caller, double factor) = 0;
    // A permitted operation with its arguments read; answers through `responder`.
    virtual void window_op(const CallContext& caller, const WindowRequest& request, Responder& responder) = 0;
};

// A reply as every transport hands it to the page: {"ok":true,"value":…}, or
// {"ok":false,"error":…} with "code" beside the error when the refusal has one.
json::Value envelope(Reply reply);

// The file dialog of a dialog request: "folder" picks folders; a save dialog's default path is a
// folder and a name, an open dialog's a folder.
FileDialog file_dialog_of(std::string_view kind, const DialogOptions& options);

class PageProtocol {
public:
    PageProtocol(App& app, CommandRouter& router, PageWindow& window,
                 const PermissionTable& permissions = PermissionTable::builtin());

    void handle(const CallContext& caller, const json::Value& request, Responder responder);

    // The session record of a caller.
    json::Value session(const CallContext& caller) const;

private:
    void dialog(const CallContext& caller, const json::Value& request, Responder responder);
    void window(const CallContext& caller, const json::Value& request, Responder responder);
    void zoom(const CallContext& caller, const json::Value& request, Responder responder);
    bool permitted(const CallContext& caller, std::string_view name, Responder& responder) const;

    App& app_;
    CommandRouter& router_;
    PageWindow& window_;
    const PermissionTable& permissions_;
};

} // namespace kesta::app

template <>
struct kesta::json::Record<kesta::app::DialogFilterSpec> {
    using T = kesta::app::DialogFilterSpec;
    static constexpr std::string_view name = "DialogFilter";
    static constexpr auto fields = StaticList{dflt("name", &T::name), dflt("extensions", &T::extensions)};
};

template <>
struct kesta::json::Record<kesta::app::DialogOptions> {
    using T = kesta::app::DialogOptions;
    static constexpr std::string_view name = "DialogOptions";
    static constexpr auto fields = StaticList{
        opt("title", &T::title).omit_none(),
        dflt("directory", &T::directory),
        dflt("multiple", &T::multiple),
        opt("defaultPath", &T::defaultPath).omit_none(),
        dflt("filters", &T::filters).omit_empty(),
        opt("message", &T::message).omit_none(),
    };
};
