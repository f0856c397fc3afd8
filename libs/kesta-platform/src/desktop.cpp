#include "kesta/platform/desktop.hpp"
#include "gobject_ptr.hpp"

#include <gio/gio.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace kesta::platform {

namespace {

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GFree {
    void operator()(char* s) const { g_free(s); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GFilePtr = std::unique_ptr<GFile, GObjectUnref>;

std::optional<std::filesystem::path> user_dir(GUserDirectory which, const char* fallback) {
    g_reload_user_special_dirs_cache();
    std::filesystem::path dir;
    // GLib answers $HOME/Desktop for a missing Desktop entry; Downloads has no such default.
    if (const char* named = g_get_user_special_dir(which); named && *named)
        dir = named;
    else if (auto home = home_dir())
        dir = *home / fallback;
    else
        return std::nullopt;
    char resolved[PATH_MAX];
    if (::realpath(dir.c_str(), resolved))
        return std::filesystem::path(resolved);
    return dir;
}

std::string message_of(GError* e, const char* fallback) {
    return e && e->message ? std::string(e->message) : std::string(fallback);
}

} // namespace

bool session_bus_available() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

Result<void, std::string> open_uri(std::string_view uri) {
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(std::string(uri).c_str(), nullptr, &raw)) {
        GErrorPtr err(raw);
        return fail(message_of(raw, "no application to open it"));
    }
    return {};
}

Result<void, std::string> open_default(const std::filesystem::path& path) {
    GFilePtr file(g_file_new_for_path(path.c_str()));
    std::unique_ptr<char, GFree> uri(g_file_get_uri(file.get()));
    return open_uri(uri.get());
}

Result<void, std::string> reveal(const std::filesystem::path& path) {
    GFilePtr file(g_file_new_for_path(path.c_str()));
    std::unique_ptr<char, GFree> uri(g_file_get_uri(file.get()));
    if (uri && session_bus_available()) {
        std::unique_ptr<GDBusConnection, GObjectUnref> bus(
            g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (bus) {
            const char* uris[] = {uri.get(), nullptr};
            GError* raw = nullptr;
            GVariant* reply = g_dbus_connection_call_sync(
                bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &raw);
            GErrorPtr err(raw);
            if (reply) {
                g_variant_unref(reply);
                return {};
            }
        }
    }
    return open_default(path.parent_path());
}

Result<void, std::string> trash(const std::filesystem::path& path) {
    GFilePtr file(g_file_new_for_path(path.c_str()));
    GError* raw = nullptr;
    if (!g_file_trash(file.get(), nullptr, &raw)) {
        GErrorPtr err(raw);
        return fail(message_of(raw, "could not move to the trash"));
    }
    return {};
}

std::optional<std::filesystem::path> pictures_dir() {
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    if (!dir || !*dir)
        return std::nullopt;
    return std::filesystem::path(dir);
}

std::optional<std::filesystem::path> home_dir() {
    const char* dir = g_get_home_dir();
    if (!dir || !*dir)
        return std::nullopt;
    return std::filesystem::path(dir);
}

std::optional<std::filesystem::path> downloads_dir() {
    return user_dir(G_USER_DIRECTORY_DOWNLOAD, "Downloads");
}

std::optional<std::filesystem::path> desktop_dir() {
    return user_dir(G_USER_DIRECTORY_DESKTOP, "Desktop");
}

} // namespace kesta::platform
