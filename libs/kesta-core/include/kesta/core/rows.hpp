#pragma once
// Row readers: each turns one row of one kind of query into a value; read operations collect
// their rows through them (collect_rows). Small helpers that many operations share.
#include "kesta/base/clock.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/records.hpp"
#include "kesta/core/sqlite.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace kesta::core {

using kesta::now_ms;

// "[3,-1,12]": ids for SQL's json_each.
std::string ids_json(std::span<const std::int64_t> ids);
// ["jpg","tif"]: texts for SQL's json_each, written by the JSON layer.
std::string texts_json(std::span<const std::string> texts);

// The names whose full Unicode lower-case form is not in `lower_set`, in list order.
std::vector<std::string> names_not_in(std::span<const std::string> names,
                                      const std::set<std::string>& lower_set);

// A folder path and a relative path joined with one "/" (none added when the folder ends in one).
std::string joined_path(std::string_view folder, std::string_view rel);

// The item columns every Item listing selects, from items i JOIN folders f ON f.id=i.folder_id.
inline constexpr std::string_view kItemColumns =
    "i.id, i.folder_id, f.path, i.rel_path, i.name, i.ext, i.size, i.mtime_ms, i.width, i.height, i.rating, "
    "i.label, i.file_id, i.missing, i.title, i.added_at_ms, (i.trashed_at_ms IS NOT NULL), i.duration_ms, "
    "i.companion_of, i.quick_hash";

Result<Item, CoreError> item_from_row(const Statement& row);

Result<std::int64_t, CoreError> id_rows(const Statement& row);
Result<std::pair<std::string, std::int64_t>, CoreError> text_count_rows(const Statement& row);
// (id, folder path joined with the relative path), read from the columns id, folder path, rel_path
Result<std::pair<std::int64_t, std::filesystem::path>, CoreError> id_path_rows(const Statement& row);
Result<TagGroup, CoreError> tag_group_rows(const Statement& row);
Result<Comment, CoreError> comment_rows(const Statement& row);
Result<std::pair<std::int64_t, std::string>, CoreError> id_text_rows(const Statement& row);
// (id, path, optional volume key, volume kind)
Result<std::tuple<std::int64_t, std::string, std::optional<std::string>, std::string>, CoreError>
folder_volume_rows(const Statement& row);
// (id, joined path, size, mtime_ms)
Result<std::tuple<std::int64_t, std::filesystem::path, std::int64_t, std::int64_t>, CoreError>
hash_job_rows(const Statement& row);
// (id, path, optional volume key)
Result<std::tuple<std::int64_t, std::string, std::optional<std::string>>, CoreError>
folder_key_rows(const Statement& row);
Result<std::string, CoreError> text_rows(const Statement& row);
// (id, joined path as lossy text, size, mtime_ms)
Result<std::tuple<std::int64_t, std::string, std::int64_t, std::int64_t>, CoreError>
phash_job_rows(const Statement& row);
Result<PhashEntry, CoreError> phash_entry_rows(const Statement& row);
inline Result<Item, CoreError> item_rows(const Statement& row) {
    return item_from_row(row);
}

} // namespace kesta::core
