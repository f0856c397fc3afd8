#pragma once
// Relative paths that come from outside (a manifest, a package entry, a plug-in page's request)
// kept inside the plug-in's folder. The walk goes from a descriptor of the folder, one component at
// a time, never following a link, so what it checked is what the caller reads.
#include "kesta/base/handles.hpp"
#include "kesta/base/result.hpp"
#include "kesta/plugins/error.hpp"

#include <filesystem>
#include <functional>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace kesta::plugin {

inline constexpr std::size_t kMaxRelPath = 1024;

// The components of a safe relative path: 1 to 1,024 bytes, no leading "/", no NUL, ":" or "\",
// no empty, "." or ".." component, no control character (below U+0020, U+007F to U+009F).
// Invalid "bad path length" or "unsafe path {quoted path}".
Result<std::vector<std::string_view>, PluginError> check_rel_path(std::string_view rel);

struct OpenedFile {
    UniqueFd fd;
    struct stat st{};           // of the open descriptor
    std::filesystem::path path; // canonical
};

// The regular file at `rel` inside `dir`, open for reading. Not found for anything missing, a
// non-folder on the way or a final entry that is not a regular file (also when an entry changes
// under the walk); "symlink in path {quoted rel}" for a link among the components; core "io: …"
// when a canonical path cannot be made; "path escapes the plugin folder: {quoted rel}". The
// folder itself and its ancestors may be links.
Result<OpenedFile, PluginError> open_in_folder(const std::filesystem::path& dir, std::string_view rel);
// The canonical path of that file, by the same walk.
Result<std::filesystem::path, PluginError> resolve_in_folder(const std::filesystem::path& dir,
                                                             std::string_view rel);

namespace testing {
// Called with the folder descriptor and the component between its classification and its opening.
void set_walk_hook(std::function<void(int dirfd, std::string_view component)> hook);
} // namespace testing

} // namespace kesta::plugin
