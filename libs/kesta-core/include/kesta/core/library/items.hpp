#pragma once
// Items, the facts read from their files, and lookup by path.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/items.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/records.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kesta::core {

class ItemOps final : public LibraryArea {
public:
    // Any item, live or not; nothing when no row has the id.
    Result<std::optional<Item>, CoreError> item(std::int64_t id);
    // Live items of one folder or of all; limit and offset below 0 count as 0.
    Result<std::vector<Item>, CoreError> items(std::optional<std::int64_t> folder_id, SortKey sort, bool asc,
                                               std::int64_t offset, std::int64_t limit);
    Result<std::int64_t, CoreError> count_items(std::optional<std::int64_t> folder_id);
    // Sizes of all present files, trashed items and companions included.
    Result<std::int64_t, CoreError> total_bytes();
    Result<std::vector<std::string>, CoreError> lenses();
    Result<std::vector<std::string>, CoreError> cameras();
    Result<void, CoreError> set_dimensions(std::int64_t id, std::uint32_t width, std::uint32_t height);
    Result<void, CoreError> set_media_meta(std::int64_t id, const MediaInfo& info);
    Result<void, CoreError> set_exif(std::int64_t id, const ExifFacts& exif);
    Result<void, CoreError> mark_exif_checked(std::int64_t id);
    Result<void, CoreError> mark_media_checked(std::int64_t id);
    // Items still waiting for a reading, local volumes before network ones, offline folders left out.
    Result<std::vector<WorkItem>, CoreError> items_needing_exif(std::int64_t limit);
    Result<std::vector<WorkItem>, CoreError> items_needing_media_meta(std::int64_t limit);
    // The item that catalogues the file at `path` (through links, in any normalization), present
    // before missing; nothing when no folder holds one.
    Result<std::optional<std::int64_t>, CoreError> find_item_by_path(const std::filesystem::path& path);

private:
    friend class Library; // builds one per library
    explicit ItemOps(LibraryCore& core) : LibraryArea(core) {}
};

} // namespace kesta::core
