#pragma once
// The application's own folders on Linux, from the XDG base directories: data, cache and logs,
// each a folder named after the application id. Tests point the XDG variables at a temporary tree.
#include "kesta/base/result.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace kesta::platform {

inline constexpr std::string_view kAppId = "com.zelvik.kesta";

// Resolution only, nothing is created. A relative XDG value is ignored (as the XDG rules say) and
// the default under the home folder applies; no home folder at all is an error.
// $XDG_DATA_HOME/com.zelvik.kesta, default ~/.local/share/com.zelvik.kesta
Result<std::filesystem::path, std::error_code> data_dir();
// $XDG_CACHE_HOME/com.zelvik.kesta, default ~/.cache/com.zelvik.kesta
Result<std::filesystem::path, std::error_code> cache_dir();
// $XDG_STATE_HOME/com.zelvik.kesta, default ~/.local/state/com.zelvik.kesta
Result<std::filesystem::path, std::error_code> log_dir();

// The user's configuration folder, where other desktop programs keep theirs: $XDG_CONFIG_HOME, or
// $HOME/.config when that is unset or relative. Read from the environment only, as those programs
// find it (no password-database fallback); neither set is an error.
Result<std::filesystem::path, std::error_code> config_home();

// The two picture caches inside cache_dir(): "thumbs" and "large".
Result<std::filesystem::path, std::error_code> thumbs_dir();
Result<std::filesystem::path, std::error_code> large_dir();

// Creates `dir` and its missing parents with mode 0700. An existing folder owned by this user
// that others can reach is narrowed to 0700; anything else in the way is an error.
Result<void, std::error_code> ensure_private_dir(const std::filesystem::path& dir);

// Resolved and created (0700).
Result<std::filesystem::path, std::error_code> ensure_data_dir();
Result<std::filesystem::path, std::error_code> ensure_cache_dir();
Result<std::filesystem::path, std::error_code> ensure_log_dir();

// The running program's own file (/proc/self/exe), for the programs installed beside it.
Result<std::filesystem::path, std::error_code> executable_path();

// Where short-lived private folders holding code to be loaded go: $XDG_RUNTIME_DIR when it is an
// absolute path (the user's own, and never mounted noexec as /tmp often is), else cache_dir(),
// created 0700. $XDG_RUNTIME_DIR itself is used as it is, never created.
Result<std::filesystem::path, std::error_code> ensure_runtime_dir();

} // namespace kesta::platform
