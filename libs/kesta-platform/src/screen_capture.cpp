// The capture methods of a Linux desktop. Programs run from an argument vector (never a shell)
// with standard input on /dev/null; every wait happens without a lock held.
#include "kesta/platform/screen_capture.hpp"

#include "gio_ptr.hpp"
#include "kesta/base/ascii.hpp"
#include "kesta/base/random.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/platform/desktop.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <sys/wait.h>
#include <vector>

namespace kesta::platform {

namespace fs = std::filesystem;
using gio::CharPtr;
using gio::ErrorPtr;
using gio::FilePtr;
using gio::message_of;

// Matches exactly and case-sensitively; unknown or empty text falls back to an area capture.
CaptureMode capture_mode(std::string_view text) {
    if (text == "full")
        return CaptureMode::Full;
    if (text == "window")
        return CaptureMode::Window;
    return CaptureMode::Area;
}

// Takes the raw wait status, not an exit code. On Linux, 256 reads as "exit status: 1" and 9 as
// "signal: 9".
std::string wait_status_text(int status) {
    if (WIFSIGNALED(status))
        return fmt::format("signal: {}", WTERMSIG(status));
    return fmt::format("exit status: {}", WIFEXITED(status) ? WEXITSTATUS(status) : status);
}

// Accepts exactly "X,Y WxH" and nothing before or after it. "-1920,0 800x600" passes, while "10,20
// -5x30" fails because a size takes no sign.
bool valid_geometry(std::string_view text) {
    // Digits with an optional leading minus (outputs left of or above the origin) for X and Y.
    auto number = [&](std::size_t& i, bool sign) {
        if (sign && i < text.size() && text[i] == '-')
            ++i;
        std::size_t start = i;
        // Stops after nine digits, and the return below refuses a number that goes on, so an
        // accepted value fits a 32-bit integer: 999999999 passes and 1000000000 does not.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 9)
            ++i;
        return i > start && !(i < text.size() && text[i] >= '0' && text[i] <= '9');
    };
    std::size_t i = 0;
    auto expect = [&](char c) { return i < text.size() && text[i++] == c; };
    return number(i, true) && expect(',') && number(i, true) && expect(' ') && number(i, false) && expect('x') &&
           number(i, false) && i == text.size();
}

namespace {

bool on_path(const char* program) {
    CharPtr found(g_find_program_in_path(program));
    return found != nullptr;
}

// A variable that is set but empty counts as unset.
bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

struct Ran {
    int status = 0;
    std::string out;
    std::string err;
};

// Runs the program to its end; the error is GLib's text when it cannot be started.
Result<Ran, std::string> run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers borrow from `args`, which has to stay unchanged until the program has ended.
    // The const_cast is there to satisfy GLib's signature.
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char* out = nullptr;
    char* err = nullptr;
    int status = 0;
    GError* raw = nullptr;
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL);
    // Success here means that the program was started and waited for. A non-zero exit still gives
    // a Ran, and the caller judges its status.
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, &out, &err, &status, &raw)) {
        ErrorPtr e(raw);
        return fail(message_of(raw, "cannot start"));
    }
    Ran ran;
    ran.status = status;
    if (out)
        ran.out = out;
    if (err)
        ran.err = err;
    g_free(out);
    g_free(err);
    return ran;
}

// Lower-casing first lets "Cancelled" and "aborted" both match.
bool mentions_cancel(std::string_view err) {
    std::string lower = ascii_lower(err);
    return lower.find("cancel") != std::string::npos || lower.find("abort") != std::string::npos;
}

// What a finished tool leaves: its file, or a cancel (a clean end without one, or a selection
// the user gave up when `cancel_words` counts), or its exit status.
CaptureOutcome judge(const Ran& ran, const fs::path& out, bool cancel_words) {
    // The error_code overload does not throw; a path that cannot be examined counts as no file.
    std::error_code ec;
    // The file is looked at before the exit status, so a tool that wrote its file but ended with
    // an error still counts as a capture.
    if (fs::is_regular_file(out, ec))
        return CaptureOutcome::written();
    if (WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0)
        return CaptureOutcome::cancelled();
    if (cancel_words && mentions_cancel(ran.err))
        return CaptureOutcome::cancelled();
    return CaptureOutcome::failed(wait_status_text(ran.status));
}

CaptureOutcome run_tool(const std::vector<std::string>& args, const fs::path& out, bool cancel_words) {
    auto ran = run(args);
    if (!ran)
        return CaptureOutcome::failed(ran.error());
    return judge(*ran, out, cancel_words);
}

class GnomeScreenshot final : public CaptureProvider {
public:
    // A window capture to /tmp/a.png runs "gnome-screenshot -w -f /tmp/a.png". A full one passes
    // no mode flag. Its error text is not searched for cancel words, so a cancel shows as a clean
    // exit without a file.
    CaptureOutcome capture(CaptureMode mode, const fs::path& out) override {
        std::vector<std::string> args{"gnome-screenshot"};
        if (mode == CaptureMode::Area)
            args.emplace_back("-a");
        else if (mode == CaptureMode::Window)
            args.emplace_back("-w");
        args.insert(args.end(), {"-f", out.string()});
        return run_tool(args, out, false);
    }
};

class GrimSlurp final : public CaptureProvider {
public:
    // Works in two steps unless the full screen is wanted: slurp lets the user pick a rectangle
    // and prints it, then grim captures that rectangle. Window mode goes the same way and is
    // picked as an area.
    CaptureOutcome capture(CaptureMode mode, const fs::path& out) override {
        if (mode == CaptureMode::Full)
            return run_tool({"grim", out.string()}, out, false);
        auto picked = run({"slurp"});
        if (!picked)
            return CaptureOutcome::failed(picked.error());
        // Trimming removes the line end after slurp's output, which valid_geometry would refuse.
        std::string geometry(utf8::trim(picked->out));
        // No output with a failing status is taken as the user giving up. No output with a clean
        // exit is unexpected and reported as a failure.
        if (geometry.empty())
            return picked->status != 0 ? CaptureOutcome::cancelled() : CaptureOutcome::failed("slurp: no selection");
        if (!valid_geometry(geometry))
            return CaptureOutcome::failed("slurp: unexpected selection");
        // The geometry contains a space but stays one argument, as no shell splits it.
        return run_tool({"grim", "-g", geometry, out.string()}, out, false);
    }
};

// maim or scrot: "-s" selects interactively (a window is picked as an area).
class X11Tool final : public CaptureProvider {
public:
    explicit X11Tool(std::string program) : program_(std::move(program)) {}
    CaptureOutcome capture(CaptureMode mode, const fs::path& out) override {
        std::vector<std::string> args{program_};
        // Also decides whether cancel words count: without an interactive selection, an "abort" in
        // the error text is a real failure.
        const bool select = mode != CaptureMode::Full;
        if (select)
            args.emplace_back("-s");
        args.push_back(out.string());
        return run_tool(args, out, select);
    }

private:
    std::string program_;
};

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
using BusPtr = std::unique_ptr<GDBusConnection, gio::ObjectUnref>;

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenshot = "org.freedesktop.portal.Screenshot";

// Answers null when there is no bus. The connection from g_bus_get_sync is shared within the
// process, and BusPtr gives back just its own reference.
BusPtr session_bus() {
    if (!session_bus_available())
        return nullptr;
    return BusPtr(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
}

// Asks for the version property of the screenshot interface, so a portal without that interface
// counts as absent. The 500 ms limit keeps a hanging service from stalling the probe.
bool portal_answers() {
    auto bus = session_bus();
    if (!bus)
        return false;
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus.get(), kPortal, kPortalPath, "org.freedesktop.DBus.Properties",
                                                 "Get", g_variant_new("(ss)", kScreenshot, "version"), nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, 500, nullptr, &raw));
    ErrorPtr err(raw);
    return reply != nullptr;
}

// Shared between Portal::capture, on whose stack it lives, and on_response. An empty `response`
// means that no signal has been handled yet.
struct PortalWait {
    GMainLoop* loop = nullptr;
    std::optional<std::uint32_t> response;
    std::string uri;
};

void on_response(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                 gpointer p) {
    auto* w = static_cast<PortalWait*>(p);
    // Starts as 2, the portal's code for a request that ended in some other way.
    guint32 code = 2;
    GVariant* results = nullptr;
    // The "@" hands over a new reference to the dictionary, which is released below. The "&s"
    // lookup merely borrows the text, so the URI is copied before that release.
    g_variant_get(params, "(u@a{sv})", &code, &results);
    const char* uri = nullptr;
    if (results && g_variant_lookup(results, "uri", "&s", &uri) && uri)
        w->uri = uri;
    if (results)
        g_variant_unref(results);
    w->response = code;
    g_main_loop_quit(w->loop);
}

// The portal's request: the call answers a request object, whose "Response" signal carries the
// outcome once the user is done; the signal is subscribed to before the call so it cannot be
// missed.
class Portal final : public CaptureProvider {
public:
    CaptureOutcome capture(CaptureMode mode, const fs::path& out) override {
        auto bus = session_bus();
        if (!bus)
            return CaptureOutcome::failed("no session bus");
        // The portal builds the request path from the caller's bus name: ":1.42" becomes "1_42",
        // giving "/org/freedesktop/portal/desktop/request/1_42/" followed by the token.
        std::string sender = g_dbus_connection_get_unique_name(bus.get());
        if (sender.starts_with(':'))
            sender.erase(0, 1);
        for (char& c : sender)
            if (c == '.')
                c = '_';
        // A random part keeps requests over the same connection on different paths, so one capture
        // does not take another's response.
        auto nonce = random_hex(8);
        if (!nonce)
            return CaptureOutcome::failed(nonce.error().message());
        const std::string token = "zelvik" + *nonce;
        const std::string request = fmt::format("{}/request/{}/{}", kPortalPath, sender, token);

        PortalWait wait;
        GMainContext* context = g_main_context_new();
        // GDBus delivers a signal in the context that was the thread's default when it was
        // subscribed to. The push therefore comes before the subscription, and the private context
        // keeps the loop from running unrelated application callbacks.
        g_main_context_push_thread_default(context);
        wait.loop = g_main_loop_new(context, FALSE);
        auto subscribe = [&](const char* path) {
            return g_dbus_connection_signal_subscribe(
                bus.get(), kPortal, "org.freedesktop.portal.Request", "Response", path, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, on_response, &wait, nullptr);
        };
        guint sub = subscribe(request.c_str());

        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        // Window and area captures ask the portal for its dialog, where the user makes the choice;
        // the mode itself is not sent.
        g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(mode != CaptureMode::Full));
        GError* raw = nullptr;
        // The reply carries just the request's path, not the outcome. GLib checks it against
        // "(o)", so the unpacking below can rely on that type.
        VariantPtr reply(g_dbus_connection_call_sync(bus.get(), kPortal, kPortalPath, kScreenshot, "Screenshot",
                                                     g_variant_new("(sa{sv})", "", &options),
                                                     G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                     &raw));
        ErrorPtr err(raw);
        if (reply) {
            // Older portals answer a request path of their own choosing.
            const char* handle = nullptr;
            g_variant_get(reply.get(), "(&o)", &handle);
            if (handle && request != handle && !wait.response) {
                g_dbus_connection_signal_unsubscribe(bus.get(), sub);
                sub = subscribe(handle);
            }
        }
        // Quitting a loop that is not yet running has no effect, so running it after the response
        // was handled would wait forever. After a failed call there is no response to wait for
        // either.
        if (reply && !wait.response)
            g_main_loop_run(wait.loop);
        // The subscription points at `wait` on this stack and must end before the function
        // returns. The context is popped on the thread that pushed it, before its last local
        // reference goes.
        g_dbus_connection_signal_unsubscribe(bus.get(), sub);
        g_main_loop_unref(wait.loop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        if (!reply)
            return CaptureOutcome::failed(message_of(raw, "portal call failed"));

        // The portal answers 0 for success, 1 for a cancel by the user and 2 for any other end.
        if (wait.response == 1u)
            return CaptureOutcome::cancelled();
        // An empty optional also differs from 0, so a missing response lands here and is reported
        // as 2.
        if (wait.response != 0u)
            return CaptureOutcome::failed(fmt::format("portal response {}", wait.response.value_or(2)));
        if (wait.uri.empty())
            return CaptureOutcome::failed("portal answered no file");
        FilePtr from(g_file_new_for_uri(wait.uri.c_str()));
        FilePtr to(g_file_new_for_path(out.c_str()));
        GError* moved = nullptr;
        // Without the overwrite flag, a file already at the destination makes the move fail
        // instead of being replaced.
        if (!g_file_move(from.get(), to.get(), G_FILE_COPY_NONE, nullptr, nullptr, nullptr, &moved)) {
            ErrorPtr e(moved);
            return CaptureOutcome::failed(message_of(moved, "cannot move the capture"));
        }
        return CaptureOutcome::written();
    }
};

// Tries the methods in order of preference and takes the first that is usable. The portal comes
// first and needs no capture program on the path; grim needs slurp as well as a Wayland display.
// Null means that there is no way to capture.
std::shared_ptr<CaptureProvider> probe() {
    if (portal_answers())
        return std::make_shared<Portal>();
    if (on_path("gnome-screenshot"))
        return std::make_shared<GnomeScreenshot>();
    if (env_set("WAYLAND_DISPLAY") && on_path("grim") && on_path("slurp"))
        return std::make_shared<GrimSlurp>();
    if (env_set("DISPLAY")) {
        if (on_path("maim"))
            return std::make_shared<X11Tool>("maim");
        if (on_path("scrot"))
            return std::make_shared<X11Tool>("scrot");
    }
    return nullptr;
}

} // namespace

std::shared_ptr<CaptureProvider> system_capture_provider() {
    // The probe runs once, on the first call, and its answer is kept for the life of the process,
    // null included. A tool installed later is noticed after a restart.
    static const std::shared_ptr<CaptureProvider> provider = probe();
    return provider;
}

} // namespace kesta::platform
