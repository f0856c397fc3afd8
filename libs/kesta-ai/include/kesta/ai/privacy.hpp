#pragma once
// What the AI side may not see: every virtual folder that has a password lock, open in the
// application or not, with all its sub-folders. Stricter than the application's own view on
// purpose: unlocking a folder for the user never opens it to an assistant.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/vfolders.hpp"

#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

namespace kesta::core {
class Library;
} // namespace kesta::core

namespace kesta::ai::privacy {

struct LockedSet {
    // The folders that carry a lock row, ascending.
    std::vector<std::int64_t> lock_ids;
    // Those folders and all their descendants.
    std::unordered_set<std::int64_t> folders;

    bool contains(std::int64_t vfolder_id) const { return folders.contains(vfolder_id); }
    bool empty() const { return folders.empty(); }
};

// Reads the folder list only when some lock exists.
Result<LockedSet, core::CoreError> locked_vfolders(core::Library& library);

// `ids` and every folder below one of them at any depth, whatever the order of `folders`.
std::unordered_set<std::int64_t> with_descendants(std::span<const std::int64_t> ids,
                                                  std::span<const core::VFolder> folders);

} // namespace kesta::ai::privacy
