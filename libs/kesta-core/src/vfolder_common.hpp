#pragma once
// Steps the virtual-folder tree and membership operations share.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/sqlite.hpp"

#include <cstdint>

namespace kesta::core {

// NotFound "vfolder {id}".
CoreError vfolder_not_found(std::int64_t id);
// FolderLocked ("invalid argument: folderLocked"): a closed lock blocks the edit.
CoreError folder_locked();
Result<bool, CoreError> vfolder_exists(Connection& conn, std::int64_t id);
// True when the calling thread works for a bridge or plug-in rather than the user. Such callers
// may not rename, restyle or fill a folder that a closed lock covers: they cannot open the lock,
// and items they put there would vanish from every view.
bool edit_from_elsewhere();

} // namespace kesta::core
