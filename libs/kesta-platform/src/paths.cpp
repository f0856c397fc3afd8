/*
 * Works out the application's folders from the XDG variables, falling back on the home folder, and
 * creates them on request. The plain functions only build a path; the ensure_ variants pass it
 * through ensure_private_dir, which creates what is missing with access for the owner alone.
 */
#include "kesta/platform/paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kesta::platform {
namespace fs = std::filesystem;

namespace {

Result<fs::path, std::error_code> home_dir() {
    if (const char* h = std::getenv("HOME"); h && h[0] == '/')
        return fs::path(h);
    // No usable $HOME (a service environment): the password database knows.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // A missing user entry also returns 0, with found left null. The strings point into buf, so
    // the path is built before it goes away.
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return fs::path(found->pw_dir);
    return fail(std::make_error_code(std::errc::no_such_file_or_directory));
}

// A relative value is ignored, as the XDG rules ask. With XDG_CACHE_HOME unset and a home of
// /home/u, the result is /home/u/.cache/ followed by kAppId.
Result<fs::path, std::error_code> xdg_app_dir(const char* var, const char* fallback) {
    if (const char* v = std::getenv(var); v && v[0] == '/')
        return fs::path(v) / kAppId;
    auto home = home_dir();
    if (!home)
        return fail(home.error());
    return *home / fallback / kAppId;
}

Result<fs::path, std::error_code> ensured(Result<fs::path, std::error_code> dir) {
    if (!dir)
        return dir;
    if (auto r = ensure_private_dir(*dir); !r)
        return fail(r.error());
    return dir;
}

} // namespace

Result<fs::path, std::error_code> data_dir() {
    return xdg_app_dir("XDG_DATA_HOME", ".local/share");
}
Result<fs::path, std::error_code> cache_dir() {
    return xdg_app_dir("XDG_CACHE_HOME", ".cache");
}
Result<fs::path, std::error_code> log_dir() {
    return xdg_app_dir("XDG_STATE_HOME", ".local/state");
}

// The shared configuration folder, without kAppId. Unlike the others it does not consult the
// password database.
Result<fs::path, std::error_code> config_home() {
    if (const char* v = std::getenv("XDG_CONFIG_HOME"); v && v[0] == '/')
        return fs::path(v);
    if (const char* h = std::getenv("HOME"); h && h[0] == '/')
        return fs::path(h) / ".config";
    return fail(std::make_error_code(std::errc::no_such_file_or_directory));
}

Result<fs::path, std::error_code> executable_path() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return fail(ec);
    return self;
}

Result<fs::path, std::error_code> thumbs_dir() {
    auto d = cache_dir();
    if (d)
        *d /= "thumbs";
    return d;
}
Result<fs::path, std::error_code> large_dir() {
    auto d = cache_dir();
    if (d)
        *d /= "large";
    return d;
}

Result<void, std::error_code> ensure_private_dir(const fs::path& dir) {
    if (dir.empty())
        return fail(std::make_error_code(std::errc::invalid_argument));
    // Walk up to the first folder that exists, then create downwards; every folder made here is
    // private from birth (no window in which it is readable by others).
    std::vector<fs::path> missing;
    fs::path p = dir.lexically_normal();
    // A trailing slash leaves an empty last part, which would otherwise be listed as a folder of
    // its own.
    if (p.has_filename() == false && p.has_parent_path())
        p = p.parent_path();
    struct stat st{};
    while (::stat(p.c_str(), &st) != 0) {
        // Only a missing folder may be created; an error such as denied access ends the walk.
        if (errno != ENOENT)
            return fail(last_os_error());
        missing.push_back(p);
        // A relative path runs out of parents here: "x/y" stops after adding "x".
        if (!p.has_parent_path() || p.parent_path() == p)
            break;
        p = p.parent_path();
    }
    // True when the loop ended on a path that exists, so st describes it. After the break above,
    // st holds nothing usable.
    if (missing.empty() || missing.back() != p) {
        if (!S_ISDIR(st.st_mode))
            return fail(std::make_error_code(std::errc::not_a_directory));
    }
    // The walk collected the innermost folder first, so going backwards creates parents before
    // children. EEXIST is accepted because another process may have made the folder meanwhile; the
    // checks below still examine the final one.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            return fail(last_os_error());
    }
    if (::stat(dir.c_str(), &st) != 0)
        return fail(last_os_error());
    if (!S_ISDIR(st.st_mode))
        return fail(std::make_error_code(std::errc::not_a_directory));
    // Only the final folder is tightened, for example from 0755 to 0700, and only if this user
    // owns it. Parents that already existed keep their mode.
    if (st.st_uid == geteuid() && (st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
        return fail(last_os_error());
    return {};
}

Result<fs::path, std::error_code> ensure_data_dir() {
    return ensured(data_dir());
}
Result<fs::path, std::error_code> ensure_cache_dir() {
    return ensured(cache_dir());
}
Result<fs::path, std::error_code> ensure_log_dir() {
    return ensured(log_dir());
}

Result<fs::path, std::error_code> ensure_runtime_dir() {
    // Used as it stands: no application subfolder is added and nothing is created.
    if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v && v[0] == '/')
        return fs::path(v);
    return ensure_cache_dir();
}

} // namespace kesta::platform
