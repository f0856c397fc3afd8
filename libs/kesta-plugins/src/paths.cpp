/*
 * Turns a relative path from outside into an open file below a given folder. The text is checked
 * and split first, then the folder tree is walked one component at a time, each opened relative to
 * the descriptor of the one before. At the end the opened file's real location is compared with
 * the real location of the folder. A hook can be set to run between the check and the open of each
 * component.
 */
#include "kesta/plugins/paths.hpp"

#include "kesta/base/debug_text.hpp"
#include "kesta/base/path_text.hpp"
#include "kesta/base/utf8.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace kesta::plugin {

namespace fs = std::filesystem;

namespace {

std::mutex hook_mu;
std::function<void(int, std::string_view)> walk_hook;

// The hook is copied under the lock and called after it is released, so a hook that itself calls
// set_walk_hook does not deadlock on the mutex.
void run_hook(int dirfd, std::string_view component) {
    std::function<void(int, std::string_view)> hook;
    {
        std::lock_guard lk(hook_mu);
        hook = walk_hook;
    }
    if (hook)
        hook(dirfd, component);
}

PluginError unsafe(std::string_view rel) {
    return PluginError::invalid(fmt::format("unsafe path {}", debug_quoted(rel)));
}

bool control(char32_t c) {
    return utf8::is_control_or_format(c);
}

PluginError io_error(int err) {
    return PluginError::from(std::error_code(err, std::generic_category()));
}

// Asks the kernel where the open descriptor points, so the answer concerns the file that was
// really opened and not a fresh lookup by name. The error is a plain errno value, which io_error
// wraps.
Result<fs::path, int> canonical_of_fd(int fd) {
    std::error_code ec;
    fs::path p = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd), ec);
    if (ec)
        return fail(ec.value());
    return p;
}

} // namespace

namespace testing {
void set_walk_hook(std::function<void(int, std::string_view)> hook) {
    std::lock_guard lk(hook_mu);
    walk_hook = std::move(hook);
}
} // namespace testing

// The returned parts are views into rel, so the caller must keep that text alive while using them.
Result<std::vector<std::string_view>, PluginError> check_rel_path(std::string_view rel) {
    if (rel.empty() || rel.size() > kMaxRelPath)
        return fail(PluginError::invalid("bad path length"));
    // The explicit length of 3 keeps the NUL in the set; without it the view would end before that
    // character.
    if (rel.front() == '/' || rel.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos)
        return fail(unsafe(rel));
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = rel.find('/', start);
        std::string_view part =
            rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Empty parts cover doubled and trailing slashes: a//b and a/ are both refused, as is
        // a/../b.
        if (part.empty() || part == "." || part == "..")
            return fail(unsafe(rel));
        std::size_t pos = 0;
        while (auto c = utf8::next(part, pos))
            if (control(*c))
                return fail(unsafe(rel));
        parts.push_back(part);
        if (slash == std::string_view::npos)
            return parts;
        start = slash + 1;
    }
}

// Symlinks are refused at every component below dir, while dir itself may be reached through one.
// For ui/a.js the walk opens ui from dir, then a.js from ui.
Result<OpenedFile, PluginError> open_in_folder(const fs::path& dir, std::string_view rel) {
    auto parts = check_rel_path(rel);
    if (!parts)
        return fail(std::move(parts.error()));
    UniqueFd at(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at)
        return fail(PluginError::not_found());
    OpenedFile out;
    for (std::size_t i = 0; i < parts->size(); ++i) {
        // The part is a view with no terminating NUL, so the system calls need a copy.
        const std::string name((*parts)[i]);
        const bool last = i + 1 == parts->size();
        struct stat st{};
        if (::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(PluginError::not_found());
        if (S_ISLNK(st.st_mode))
            return fail(PluginError::invalid(fmt::format("symlink in path {}", debug_quoted(rel))));
        if (last && !S_ISREG(st.st_mode))
            return fail(PluginError::not_found());
        run_hook(at.get(), (*parts)[i]);
        // O_NOFOLLOW: an entry swapped for a link since fstatat fails to open. O_NONBLOCK: a pipe
        // swapped in does not hold the walk.
        int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (last ? O_NONBLOCK : O_DIRECTORY);
        UniqueFd next(::openat(at.get(), name.c_str(), flags));
        if (!next)
            return fail(PluginError::not_found());
        at = std::move(next);
    }
    // The earlier fstatat described a name; this describes the open file, so out.st and out.fd
    // belong to the same file even if the entry was replaced in between.
    if (::fstat(at.get(), &out.st) != 0 || !S_ISREG(out.st.st_mode))
        return fail(PluginError::not_found());
    std::error_code ec;
    // Links in dir are resolved here because the path read from the descriptor has none; comparing
    // it with the unresolved dir would refuse good files.
    fs::path base = fs::canonical(dir, ec);
    if (ec)
        return fail(PluginError::from(ec));
    auto path = canonical_of_fd(at.get());
    if (!path)
        return fail(io_error(path.error()));
    // Whole components, and strictly below: /a/b holds /a/b/c but neither /a/bc nor itself.
    if (!path_within(path->native(), base.native(), {.self = false}))
        return fail(
            PluginError::invalid(fmt::format("path escapes the plugin folder: {}", debug_quoted(rel))));
    // The descriptor was opened non-blocking only for the walk.
    if (int fl = ::fcntl(at.get(), F_GETFL); fl >= 0)
        ::fcntl(at.get(), F_SETFL, fl & ~O_NONBLOCK);
    out.fd = std::move(at);
    out.path = std::move(*path);
    return out;
}

// Does the whole walk but keeps only the path; the descriptor does not outlive the call.
Result<fs::path, PluginError> resolve_in_folder(const fs::path& dir, std::string_view rel) {
    auto opened = open_in_folder(dir, rel);
    if (!opened)
        return fail(std::move(opened.error()));
    return std::move(opened->path);
}

} // namespace kesta::plugin
