#pragma once
// Locks of virtual folders.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/folder_locks.hpp"
#include "kesta/core/library_core.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::core {

class LockOps final : public LibraryArea {
public:
    Result<std::vector<VFolderLock>, CoreError> vfolder_locks();
    Result<std::optional<std::string>, CoreError> vfolder_lock_hash(std::int64_t vfolder_id);
    // Sets or replaces a folder's lock, closed; `hash` must be an Argon2 PHC string.
    Result<void, CoreError> set_vfolder_lock(std::int64_t vfolder_id, std::string_view hash,
                                             std::string_view hint);
    Result<void, CoreError> remove_vfolder_lock(std::int64_t vfolder_id);
    Result<void, CoreError> set_vfolder_unlocked(std::int64_t vfolder_id, bool unlocked);
    // Closes every lock; the application runs it when it opens a library and when it exits.
    Result<void, CoreError> reset_vfolder_unlocks();
    Result<bool, CoreError> item_locked(std::int64_t item_id);
    // Whether the item lies in a folder that has a lock, open or closed, or below one.
    Result<bool, CoreError> item_guarded(std::int64_t item_id);
    // The ids outside closed folders, in their order, duplicates kept.
    Result<std::vector<std::int64_t>, CoreError> without_locked(std::span<const std::int64_t> ids);
    // The one test of the commands addressed by item ids: the ids of items the library holds now
    // and that lie outside closed folders, in their order, duplicates kept. An id never used, a
    // purged item and an item of a removed folder drop out alike, whatever a cache still holds.
    Result<std::vector<std::int64_t>, CoreError> shown_ids(std::span<const std::int64_t> ids);
    // shown_ids of one id.
    Result<bool, CoreError> item_shown(std::int64_t item_id);

private:
    friend class Library; // builds one per library
    explicit LockOps(LibraryCore& core) : LibraryArea(core) {}
};

} // namespace kesta::core
