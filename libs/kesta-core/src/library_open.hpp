#pragma once
// What the ways of opening a library share: the path every connection opens and the set-up each
// connection gets.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/sqlite.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace kesta::core {

// Pooled readers, of either kind of handle; their pragmas keep them from ever writing.
inline constexpr std::string_view kReaderPragmas = "PRAGMA foreign_keys=ON; PRAGMA query_only=ON;";

// Registers vfold, sets the busy timeout, then runs `pragmas`.
Result<void, CoreError> set_up_connection(Connection& conn, std::string_view pragmas);

// The absolute, symlink-resolved path, so that SQLite never reads a user path as a URI.
Result<std::string, CoreError> canonical_library_path(const std::filesystem::path& path);

} // namespace kesta::core
