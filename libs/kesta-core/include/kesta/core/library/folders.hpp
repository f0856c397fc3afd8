#pragma once
// Source folders, their volumes and online flags, their directory trees and their removal.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/listing.hpp"
#include "kesta/core/records.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kesta::core {
struct VolumeProbe; // folders.hpp

class FolderOps final : public LibraryArea {
public:
    // Replaces the volume probe of this handle (the system's until then).
    void set_volume_probe(std::shared_ptr<const VolumeProbe> probe);
    std::shared_ptr<const VolumeProbe> volume_probe();
    // The folder at `path`, added when new; a folder already in the library is returned as it is.
    Result<Folder, CoreError> add_folder(const std::filesystem::path& path, std::string_view kind,
                                         std::optional<std::string_view> name = std::nullopt);
    Result<std::vector<Folder>, CoreError> folders();
    // Live items per source folder, leaving out direct members of any of `locked_ids` (virtual
    // folders); a folder left with none has no entry.
    Result<std::unordered_map<std::int64_t, std::int64_t>, CoreError>
    folder_counts_outside(std::span<const std::int64_t> locked_ids);
    Result<std::optional<Folder>, CoreError> folder(std::int64_t id);
    void set_folder_online(std::int64_t id, bool is_online);
    bool folder_online(std::int64_t id); // true for a folder not seen yet
    Result<void, CoreError> init_volume_status();
    // Probes every folder; the folders whose online flag changed, by id.
    Result<std::vector<Folder>, CoreError> refresh_volume_status();
    // Built from the folder's live items alone; the disk is not read.
    Result<DirNode, CoreError> dir_tree(std::int64_t folder_id);
    // Forgets a folder with its items and everything attached to them, in one transaction.
    Result<void, CoreError> remove_folder(std::int64_t folder_id);

private:
    friend class Library; // builds one per library
    explicit FolderOps(LibraryCore& core) : LibraryArea(core) {}
};

} // namespace kesta::core
