#pragma once
// Tag steps that run inside a transaction the caller has opened on the write connection: cleaning
// name lists, the name map, creating tags, attaching and removing them with their event rows and
// full-text refresh, renaming (or merging into an existing tag) and the group and colour checks.
// None of them begins, commits or rolls back; an error leaves the caller to roll back.
//
// Two names are one tag when their tag_key (full Unicode lower case, tag_key.hpp) is equal. The
// NOCASE collation of tags.name folds only A to Z, so it sorts and guards uniqueness but never
// decides identity; every insert consults the name map first.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/sqlite.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kesta::core {

// tag_key of every stored name to its tag id; when two stored names share a key, the row read
// last wins.
using TagNameMap = std::unordered_map<std::string, std::int64_t>;

// Names trimmed of Unicode White_Space, empty ones dropped, and only the first spelling of each
// tag kept, in order of first appearance.
std::vector<std::string> clean_names(std::span<const std::string> names);

// One scan of the tags table.
Result<TagNameMap, CoreError> tag_ids_by_name(Connection& tx);

// Inserts a tag with `name` exactly as given and returns the number of rows inserted; the new id
// is the connection's last inserted row id. A name equal to a stored one under NOCASE fails with
// SQLite's uniqueness error, so callers look the name up in the map first.
Result<std::int64_t, CoreError> insert_tag(Connection& tx, std::string_view name);

// Attaches the tags to the items, creating missing tags first (also when `item_ids` is empty).
// Ids without an item are skipped. Each item that gained a tag gets its full-text row rebuilt and
// one "tags_added" event listing the names it gained. Returns the number of such items.
Result<std::uint64_t, CoreError> add_tags_in(Connection& tx, std::span<const std::int64_t> item_ids,
                                             std::span<const std::string> names, std::int64_t at_ms,
                                             std::string_view actor);

// Takes the tags off one item; names that are no tag are skipped. When any went, the item's
// full-text row is rebuilt and one "tags_removed" event written; answers whether any went.
Result<bool, CoreError> remove_tags_in(Connection& tx, std::int64_t item_id,
                                       std::span<const std::string> names, std::int64_t at_ms,
                                       std::string_view actor);

// Renames the tag `old_name`; when another tag already has `new_name`, the old tag is merged into
// it (items, groups and star) and deleted, and the other tag keeps its stored spelling. Every item
// of the old tag gets a "tag_renamed" event with the current thread's actor. False when no tag has
// the old name; nothing is written then.
Result<bool, CoreError> rename_tag_in(Connection& tx, std::string_view old_name, std::string_view new_name,
                                      std::int64_t at_ms);

// The target joins every group of the source and takes its star; nothing of the target is cleared.
Result<void, CoreError> merge_tag_extras(Connection& tx, std::int64_t source, std::int64_t target);

// A virtual folder's auto_tags column as a name list; anything unreadable is an empty list.
std::vector<std::string> parse_auto_tags(std::string_view text);

// Tag-group colours share the eight label names, compared byte for byte; none passes.
Result<void, CoreError> check_colour_name(const std::optional<std::string>& colour);

// NotFound "tag group {id}" when no group has the id.
Result<void, CoreError> ensure_tag_group(Connection& conn, std::int64_t group_id);

} // namespace kesta::core
