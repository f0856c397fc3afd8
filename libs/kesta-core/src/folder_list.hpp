#pragma once
// The source folders' ids and paths in listing order (added_at_ms, then id), without the live
// item counts that FolderOps::folders computes: for readers that need only where folders are.
#include "kesta/core/library_core.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kesta::core {

Result<std::vector<std::pair<std::int64_t, std::string>>, CoreError> folder_paths(LibraryCore& lib);

} // namespace kesta::core
