/*
 * Opens links and files with their default application, shows or trashes files through GIO, and
 * finds the user's folders. Opening takes two steps, finding an application and launching it, and
 * a failed lookup is passed on as the error of the whole call. Showing a file asks the file
 * manager over D-Bus and falls back to opening the parent folder. A folder that can't be found is
 * an empty optional, not an error.
 */
#include "kesta/platform/desktop.hpp"

#include "kesta/platform/launch.hpp"

#include "gio_ptr.hpp"

#include <climits>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

namespace kesta::platform {

namespace {

using gio::message_of;
using GErrorPtr = gio::ErrorPtr;
using GFilePtr = gio::FilePtr;
using GObjectUnref = gio::ObjectUnref;

std::optional<std::filesystem::path> user_dir(GUserDirectory which, const char* fallback) {
    // GLib caches the configured folders, so without the reload a change made while the program
    // runs would go unseen.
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
    // realpath fails for a folder that doesn't exist; the unresolved path is returned then, so a
    // result is no proof that the folder is there.
    if (::realpath(dir.c_str(), resolved))
        return std::filesystem::path(resolved);
    return dir;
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
    // "mailto:x" gives "mailto". Without a colon, find returns npos and the whole text is taken,
    // which the size check below rejects.
    std::string scheme(uri.substr(0, uri.find(':')));
    if (scheme.size() == uri.size() || scheme.empty())
        return fail(fmt::format("{}: not a link", uri));
    auto app = default_for_scheme(scheme);
    if (!app)
        return fail(std::move(app).error());
    return launch_uri(*app, uri);
}

Result<void, std::string> open_default(const std::filesystem::path& path) {
    auto app = default_for_file(path);
    if (!app)
        return fail(std::move(app).error());
    const std::filesystem::path files[] = {path};
    return launch(*app, files);
}

Result<void, std::string> reveal(const std::filesystem::path& path) {
    GFilePtr file(g_file_new_for_path(path.c_str()));
    gio::CharPtr uri(g_file_get_uri(file.get()));
    // Checked first because GLib may otherwise try to start a session bus of its own.
    if (uri && session_bus_available()) {
        std::unique_ptr<GDBusConnection, GObjectUnref> bus(
            g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (bus) {
            const char* uris[] = {uri.get(), nullptr};
            GError* raw = nullptr;
            // The call takes over the floating GVariant. A file manager that doesn't answer holds
            // the caller up for 2000 ms at most, then the fallback runs.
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
        // Owns the error until the block ends, after message_of has read it.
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
