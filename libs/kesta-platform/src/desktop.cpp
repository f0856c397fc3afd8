#include "kesta/platform/desktop.hpp"

#include <gio/gio.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace kesta::platform {

namespace {

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
    void operator()(void* o) const { g_object_unref(o); }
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

Result<void, std::string> open_default(const std::filesystem::path& path) {
    GFilePtr file(g_file_new_for_path(path.c_str()));
    std::unique_ptr<char, GFree> uri(g_file_get_uri(file.get()));
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw)) {
        GErrorPtr err(raw);
        return fail(message_of(raw, "no application to open it"));
    }
    return {};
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
