/*
 * Finds desktop applications through GIO, by id, by file or by URI scheme, and starts them with
 * files or a URI. A lookup hands its GAppInfo to a DesktopApp, which hides it behind a shared void
 * pointer, and the launch calls take it out again. Failures come back as message strings, with
 * GLib's own text where it gives one.
 */
#include "kesta/platform/launch.hpp"

#include "gio_ptr.hpp"

#include <gio/gdesktopappinfo.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace kesta::platform {

struct DesktopAppAccess {
    // Takes over the caller's reference and adds none, so pass a pointer that is owned; copies of
    // the DesktopApp share it and the last one releases it.
    static DesktopApp wrap(GAppInfo* info) {
        DesktopApp app;
        app.info_ = std::shared_ptr<void>(info, g_object_unref);
        return app;
    }
    static GAppInfo* info(const DesktopApp& app) { return static_cast<GAppInfo*>(app.info_.get()); }
};

namespace {

constexpr std::string_view kNoApp = "no application to start";

// Takes ownership of raw, which may be null; the message is formatted before err goes out of
// scope.
Result<void, std::string> launched(const DesktopApp& app, gboolean ok, GError* raw) {
    gio::ErrorPtr err(raw);
    if (!ok)
        return fail(fmt::format("{}: {}", app.executable(), gio::message_of(raw, "could not start")));
    return {};
}

} // namespace

std::string DesktopApp::id() const {
    GAppInfo* info = DesktopAppAccess::info(*this);
    const char* id = info ? g_app_info_get_id(info) : nullptr;
    return id ? id : "";
}

std::string DesktopApp::executable() const {
    GAppInfo* info = DesktopAppAccess::info(*this);
    const char* exe = info ? g_app_info_get_executable(info) : nullptr;
    return exe ? exe : "";
}

Result<DesktopApp, std::string> app_by_id(std::string_view id_or_path) {
    // GIO needs a terminated string, which a string_view does not promise.
    const std::string name(id_or_path);
    GDesktopAppInfo* info = std::filesystem::path(name).is_absolute()
                                ? g_desktop_app_info_new_from_filename(name.c_str())
                                : g_desktop_app_info_new(name.c_str());
    if (!info)
        return fail(fmt::format("{}: no such application", name));
    return DesktopAppAccess::wrap(G_APP_INFO(info));
}

Result<DesktopApp, std::string> default_for_file(const std::filesystem::path& path) {
    gio::FilePtr file(g_file_new_for_path(path.c_str()));
    GError* raw = nullptr;
    GAppInfo* info = g_file_query_default_handler(file.get(), nullptr, &raw);
    gio::ErrorPtr err(raw);
    if (!info)
        return fail(gio::message_of(raw, "no application to open it"));
    return DesktopAppAccess::wrap(info);
}

Result<DesktopApp, std::string> default_for_scheme(std::string_view scheme) {
    std::string lower(scheme);
    // The unsigned char parameter matters: tolower is undefined for negative char values. "HTTP"
    // is looked up as "http".
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    GAppInfo* info = g_app_info_get_default_for_uri_scheme(lower.c_str());
    if (!info)
        return fail(fmt::format("no application opens {} links", lower));
    return DesktopAppAccess::wrap(info);
}

Result<void, std::string> launch(const DesktopApp& app, std::span<const std::filesystem::path> files) {
    if (!DesktopAppAccess::info(app))
        return fail(std::string(kNoApp));
    GList* list = nullptr;
    // Prepending is constant time while appending walks the list, so the files are walked
    // backwards to end up in their given order.
    for (auto it = files.rbegin(); it != files.rend(); ++it)
        list = g_list_prepend(list, g_file_new_for_path(it->c_str()));
    GError* raw = nullptr;
    // No launch context and GLib's default spawn flags: the intermediate child is reaped by GLib.
    const gboolean ok = g_app_info_launch(DesktopAppAccess::info(app), list, nullptr, &raw);
    g_list_free_full(list, g_object_unref);
    return launched(app, ok, raw);
}

Result<void, std::string> launch_uri(const DesktopApp& app, std::string_view uri) {
    if (!DesktopAppAccess::info(app))
        return fail(std::string(kNoApp));
    const std::string text(uri);
    // A single list node on the stack is enough for one URI; text must outlive the launch call,
    // since the node only points into it.
    GList list{};
    list.data = const_cast<char*>(text.c_str());
    GError* raw = nullptr;
    const gboolean ok = g_app_info_launch_uris(DesktopAppAccess::info(app), &list, nullptr, &raw);
    return launched(app, ok, raw);
}

} // namespace kesta::platform
