#pragma once
// Smart folders and virtual folders.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/vfolders.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kesta::core {

class VFolderOps final : public LibraryArea {
public:
    // Smart folders: the whole tree, top level first, then by parent id, each level by sort_order
    // and id; every smart folder with its item count.
    Result<std::vector<SmartFolder>, CoreError> smart_folders();
    Result<SmartFolder, CoreError> create_smart_folder(std::optional<std::int64_t> parent_id,
                                                       std::string_view name, bool is_group,
                                                       const std::optional<SmartNode>& rules);
    // Neither a name nor rules only checks that the folder exists.
    Result<void, CoreError> update_smart_folder(std::int64_t id, const std::optional<std::string>& name,
                                                const std::optional<SmartNode>& rules);
    // Index clamped to the new siblings; they are renumbered 0, 1, 2 ...
    Result<void, CoreError> move_smart_folder(std::int64_t id, std::optional<std::int64_t> parent_id,
                                              std::int64_t index);
    Result<void, CoreError> delete_smart_folder(std::int64_t id);
    // Virtual folders: every folder with its count, members of the `excluded` folders counted
    // nowhere; same order as smart_folders.
    Result<std::vector<VFolder>, CoreError> vfolders_outside(std::span<const std::int64_t> excluded);
    // open_vfolder_ids with this handle's view of the locks.
    Result<std::unordered_set<std::int64_t>, CoreError> open_vfolder_ids();
    // closed_vfolder_ids with this handle's view of the locks.
    Result<std::vector<std::int64_t>, CoreError> closed_vfolder_ids();
    Result<VFolder, CoreError> create_vfolder(std::optional<std::int64_t> parent_id, std::string_view name);
    Result<void, CoreError> rename_vfolder(std::int64_t id, std::string_view name);
    Result<void, CoreError> move_vfolder(std::int64_t id, std::optional<std::int64_t> parent_id,
                                         std::int64_t index);
    // Orders the children of `parent_id` (the top level when none) by name, and every level below
    // when `recursive`.
    Result<void, CoreError> sort_vfolders(std::optional<std::int64_t> parent_id, bool recursive,
                                          bool ascending);
    // Copies the folder's subtree (structure and properties, no members) right after it.
    Result<VFolder, CoreError> duplicate_vfolder(std::int64_t id);
    Result<void, CoreError> delete_vfolder(std::int64_t id);
    // Adds or removes items; the number of items whose membership changed.
    Result<std::uint64_t, CoreError> change_vfolder_items(std::int64_t id,
                                                          std::span<const std::int64_t> item_ids, bool add);
    Result<void, CoreError> set_vfolder_props(std::int64_t id, const VFolderProps& props);

private:
    friend class Library; // builds one per library
    explicit VFolderOps(LibraryCore& core) : LibraryArea(core) {}
};

} // namespace kesta::core
