#pragma once
// The culling tables and the photo list of a folder. The tables are created on first use (a
// library that was never culled has none), except on a read-only handle, whose reads answer as
// from empty tables.
#include "kesta/base/result.hpp"
#include "kesta/core/cull.hpp"
#include "kesta/core/cull_pairing.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/library_core.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kesta::core {

class CullOps final : public LibraryArea {
public:
    // The stored settings text of a scope ("folder:{id}" for a folder's).
    Result<std::optional<std::string>, CoreError> cull_settings(std::string_view scope);
    // Stores the text byte for byte once it reads as any JSON value; InvalidArgument with the JSON
    // reader's message otherwise.
    Result<void, CoreError> set_cull_settings(std::string_view scope, std::string_view settings_json);
    // All or nothing, one stamp for the call; rows of items that no longer exist store nothing.
    Result<void, CoreError> set_cull_rows(std::span<const cull::CullRow> rows);
    // Only the ids that have a row; one statement whatever the number of ids.
    Result<std::unordered_map<std::int64_t, cull::CullRow>, CoreError>
    cull_rows(std::span<const std::int64_t> ids);
    // Every verdict, item id to "keep" or "reject".
    Result<std::unordered_map<std::int64_t, std::string>, CoreError> cull_decisions();
    // Sets ("keep" or "reject", exactly) or clears the verdict of each id, all or nothing; ids of no
    // item store nothing. Any other verdict is InvalidArgument "cull decision", before anything.
    Result<void, CoreError> set_cull_decisions(std::span<const std::int64_t> ids,
                                               std::optional<std::string_view> verdict);

    // The photos of a folder's part for culling: present, untrashed, not companions, not under a
    // closed lock, paired into photos and ordered by the primary's path. `subdir` is trimmed of
    // separators first; empty is the folder's top (or all of it, recursive). An unknown folder
    // has no photos.
    Result<std::vector<cull::CullPhoto>, CoreError> cull_photos(std::int64_t folder_id,
                                                                std::string_view subdir, bool recursive);

private:
    friend class Library; // builds one per library
    explicit CullOps(LibraryCore& core) : LibraryArea(core) {}

    // The three tables, under the write lock.
    Result<void, CoreError> ensure_cull_tables();
    // Before a read: the tables, except on a read-only handle, which cannot create them (its reads
    // answer as from an empty table where one is missing).
    Result<void, CoreError> ensure_cull_tables_for_read();
};

} // namespace kesta::core
