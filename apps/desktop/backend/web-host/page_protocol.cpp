/*
 * A page's request is read by its type and sent down one path: commands go to the router, while
 * dialogs, window operations and zoom are handled here against the permission table, the app's
 * services and the transport's window. The helpers that read or check a request answer the page
 * themselves when they fail, so a handler just returns after a failure and each request gets a
 * single answer. Dialog and window requests are checked in a fixed order: known name, permission,
 * then arguments. Dialogs are then moved to the loop thread, while window operations and zoom stay
 * on the calling one.
 */
#include "web-host/page_protocol.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/json.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace kesta::app {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> kDialogKinds{"open", "save", "folder", "message", "confirm"};
// These are full names with the "window." prefix, so an operation is compared only after the
// prefix has been put before it. The zoom is absent because it has a request type of its own.
constexpr std::array<std::string_view, 7> kWindowOps{window_op::toggle_maximize, window_op::is_fullscreen,
                                                     window_op::set_fullscreen,  window_op::set_always_on_top,
                                                     window_op::start_dragging,  window_op::close,
                                                     window_op::set_size};

// Reads one member of a request; on failure answers the argument text.
template <class T>
std::optional<T> read(std::string_view name, const json::Value& request, std::string_view key, Responder& r) {
    auto v = json::Args(name, request).get<T>(key);
    if (!v) {
        r.error_text(v.error().text());
        return std::nullopt;
    }
    return std::move(*v);
}

// Two layers of optional keep two cases apart: an empty outer one means the read failed and the
// error has been answered, an empty inner one means the request gave no value and the caller picks
// its default.
template <class T>
std::optional<std::optional<T>> read_optional(std::string_view name, const json::Value& request,
                                              std::string_view key, Responder& r) {
    auto v = json::Args(name, request).get_optional<T>(key);
    if (!v) {
        r.error_text(v.error().text());
        return std::nullopt;
    }
    return std::move(*v);
}

// The shape follows the request, not the number of picks: with `multiple`, a single pick is still
// a list of one; without it, the first path goes back as a plain string. No pick gives null in
// both cases.
json::Value paths_answer(const std::vector<fs::path>& picked, bool multiple) {
    if (picked.empty())
        return json::Value();
    if (!multiple)
        return json::Value(picked.front().string());
    json::Array list;
    for (const auto& p : picked)
        list.emplace_back(p.string());
    return json::Value(std::move(list));
}

std::string_view drawer_name(DialogDrawer d) {
    switch (d) {
    case DialogDrawer::Native:
        return "native";
    case DialogDrawer::Page:
        return "page";
    case DialogDrawer::Queue:
        return "queue";
    }
    return "native";
}

} // namespace

// The body goes under "value" or "error" depending on `ok`, and a code is written only for a
// failure that has one.
json::Value envelope(Reply reply) {
    json::Object o;
    o["ok"] = json::Value(reply.ok);
    if (!reply.ok && reply.code)
        o["code"] = json::Value(code_name(*reply.code));
    o[reply.ok ? "value" : "error"] = std::move(reply.body);
    return json::Value(std::move(o));
}

FileDialog file_dialog_of(std::string_view kind, const DialogOptions& o) {
    FileDialog d;
    d.title = o.title.value_or(std::string());
    d.folders = kind == "folder" || o.directory;
    d.multiple = o.multiple;
    if (o.defaultPath && !o.defaultPath->empty()) {
        fs::path p = *o.defaultPath;
        // For a save, "/photos/a.jpg" becomes the name "a.jpg" and the start folder "/photos"; a
        // bare "a.jpg" has no parent, so the start folder stays unset. For other kinds the whole
        // path is the start folder.
        if (kind == "save") {
            d.file_name = p.filename().string();
            if (p.has_parent_path())
                d.start_dir = p.parent_path();
        } else {
            d.start_dir = p;
        }
    }
    for (const auto& f : o.filters)
        d.filters.push_back(FileFilter{f.name, f.extensions});
    return d;
}

// The protocol keeps references only, so the app, router, window and permission table must all
// outlive it.
PageProtocol::PageProtocol(App& app, CommandRouter& router, PageWindow& window,
                           const PermissionTable& permissions)
    : app_(app), router_(router), window_(window), permissions_(permissions) {}

// On false the refusal has already been answered, so the caller must return without using the
// responder again. The labels and origin come from the caller's context, never from the request's
// own members.
bool PageProtocol::permitted(const CallContext& caller, std::string_view name, Responder& r) const {
    if (permissions_.allowed(name, caller.window_label, caller.webview_label, caller.origin_local))
        return true;
    r.error_text(not_allowed_text(name));
    return false;
}

json::Value PageProtocol::session(const CallContext& caller) const {
    json::Object o;
    o["label"] = json::Value(caller.webview_label);
    o["window"] = json::Value(caller.window_label);
    o["webview"] = json::Value(caller.webview_label);
    o["platform"] = json::Value("linux");
    o["transport"] = json::Value(window_.transport());
    o["dialogs"] = json::Value(drawer_name(window_.dialogs()));
    return json::Value(std::move(o));
}

void PageProtocol::handle(const CallContext& caller, const json::Value& request, Responder responder) {
    if (!request.is_object())
        return responder.error_text("the request must be a JSON object");
    auto type = read<std::string>("page", request, "type", responder);
    if (!type)
        return;
    if (*type == "invoke") {
        auto cmd = read<std::string>("page", request, "cmd", responder);
        if (!cmd)
            return;
        // Arguments that are absent or not an object become an empty object, so the router is
        // always handed an object.
        json::Value args = json::Object{};
        if (const json::Value* a = request.find("args"); a && a->is_object())
            args = *a;
        return router_.call(caller, *cmd, std::move(args), std::move(responder));
    }
    if (*type == "dialog")
        return dialog(caller, request, std::move(responder));
    if (*type == "window")
        return window(caller, request, std::move(responder));
    if (*type == "zoom")
        return zoom(caller, request, std::move(responder));
    if (*type == "session")
        return responder.ok(session(caller));
    responder.error_text(not_found_text(*type));
}

void PageProtocol::dialog(const CallContext& caller, const json::Value& request, Responder responder) {
    auto kind = read<std::string>("dialog", request, "kind", responder);
    if (!kind)
        return;
    const std::string name = "dialog." + *kind;
    // Unknown kinds are turned away before the permission check, so they read as not found rather
    // than as not allowed.
    if (std::find(kDialogKinds.begin(), kDialogKinds.end(), *kind) == kDialogKinds.end())
        return responder.error_text(not_found_text(name));
    // Message and confirm boxes belong to the open dialog's grant.
    if (!permitted(caller, *kind == "save" ? window_op::save_dialog : window_op::open_dialog, responder))
        return;
    auto options = read_optional<DialogOptions>(name, request, "options", responder);
    if (!options)
        return;
    DialogOptions o = options->value_or(DialogOptions{});
    // A page that draws its own dialogs only needed the checks.
    if (window_.dialogs() == DialogDrawer::Page)
        return responder.ok(json::Value());

    // Dialogs run on the loop thread, as the services expect; a request thread waits there.
    auto shared = std::make_shared<Responder>(std::move(responder));
    // The closure may run after this call has returned, so it copies the kind and options instead
    // of referring to the request. The responder is shared because the failure branch below still
    // needs it when the loop refuses the closure. `this` is captured bare, so the protocol must
    // outlive a queued dialog.
    auto run = [this, kind = *kind, o, shared] {
        ShellServices& services = app_.services();
        if (kind == "message" || kind == "confirm") {
            // An empty title is the drawer's to fill (the product's name).
            MessageBox box{MessageKind::Info, o.title.value_or(std::string()),
                           o.message.value_or(std::string())};
            if (kind == "confirm")
                return shared->ok(json::Value(services.confirm(box)));
            services.message(box);
            return shared->ok(json::Value());
        }
        FileDialog d = file_dialog_of(kind, o);
        if (kind == "save") {
            auto p = services.save_dialog(d);
            // A save that yields no path answers null, which the page can tell from an error.
            return shared->ok(p ? json::Value(p->string()) : json::Value());
        }
        // "open" and "folder" both end here; the difference travels in the `folders` flag of the
        // dialog.
        shared->ok(paths_answer(services.open_dialog(d), d.multiple));
    };
    // On the loop thread the dialog runs at once, and the page is answered before this returns.
    if (app_.loop().is_loop_thread())
        return run();
    if (!app_.loop().post(run))
        shared->error_text("the application is stopping");
}

void PageProtocol::window(const CallContext& caller, const json::Value& request, Responder responder) {
    auto op = read<std::string>("window", request, "op", responder);
    if (!op)
        return;
    WindowRequest w;
    w.name = "window." + *op;
    if (std::find(kWindowOps.begin(), kWindowOps.end(), w.name) == kWindowOps.end())
        return responder.error_text(not_found_text(w.name));
    if (!permitted(caller, w.name, responder))
        return;
    // Only these two operations read "value"; for the others it stays empty in the request handed
    // to the window.
    if (w.name == window_op::set_fullscreen || w.name == window_op::set_always_on_top) {
        auto value = read<bool>(w.name, request, "value", responder);
        if (!value)
            return;
        w.value = *value;
    } else if (w.name == window_op::set_size) {
        auto width = read<std::int64_t>(w.name, request, "width", responder);
        if (!width)
            return;
        auto height = read<std::int64_t>(w.name, request, "height", responder);
        if (!height)
            return;
        // Both bounds are included: 1 and 16384 pass, 0 and 16385 are refused. The check is made
        // on the 64-bit numbers, before the window sees them.
        if (*width < 1 || *height < 1 || *width > 16384 || *height > 16384)
            return responder.error_text("width and height must be whole numbers from 1 to 16384");
        w.width = *width;
        w.height = *height;
    }
    // The responder goes by reference, and from here the window gives the answer, success or
    // failure.
    window_.window_op(caller, w, responder);
}

void PageProtocol::zoom(const CallContext& caller, const json::Value& request, Responder responder) {
    if (!permitted(caller, window_op::set_zoom, responder))
        return;
    auto factor = read<double>(window_op::set_zoom, request, "factor", responder);
    if (!factor)
        return;
    // The finite test is needed beside the sign test: infinity is above 0, and a NaN compares
    // false with `<= 0`, so both would otherwise reach the window, which is promised a finite,
    // positive factor.
    if (!std::isfinite(*factor) || *factor <= 0)
        return responder.error_text("the zoom factor must be a positive number");
    if (auto r = window_.set_zoom(caller, *factor); !r)
        return responder.error_text(r.error());
    responder.ok(json::Value());
}

} // namespace kesta::app
