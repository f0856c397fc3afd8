#pragma once
// The read tools over the chosen library. Nothing inside a password-locked virtual folder (locked
// in the database, whatever the application shows) is listed or counted.
#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"
#include "kesta/mcp/state.hpp"
#include "kesta/mcp/tools.hpp"

#include "kesta/core/listing.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kesta::mcp {

// {clientCommentsAllowed, editsNeedConfirmationInApp, imagesAllowed, items, library, otherLibraries,
// readOnly}
Result<json::Value, ToolError> library_info(const Kesta& kesta);
// {smartFolders, sourceFolders, virtualFolders}
Result<json::Value, ToolError> list_folders(const Kesta& kesta);
// {tags: [{items, tag}], total}: the first `limit` (200 when absent, held to 1..1000) by count, then name.
Result<json::Value, ToolError> list_tags(const Kesta& kesta, std::optional<std::int64_t> limit);

// One page of items {items, offset, total}; `now_ms` is the clock `addedWithinHours` counts back from.
Result<json::Value, ToolError> search(const Kesta& kesta, const SearchArgs& args, std::int64_t now_ms);
Result<json::Value, ToolError> search(const Kesta& kesta, const SearchArgs& args);
// One item's details with its comments (client ones only with --allow-client-comments).
Result<json::Value, ToolError> get_item(const Kesta& kesta, std::int64_t id);
// The item's detail as the client may see it: an item of a locked folder, or a companion file,
// is "no item <id>" like one that does not exist.
Result<core::ItemDetail, ToolError> visible_item_detail(core::Library& library, std::int64_t id);

// "YYYY-MM-DDTHH:MM:SSZ" of milliseconds since 1970 (UTC, proleptic Gregorian), the milliseconds
// dropped; the year has at least four places, a negative year's sign among them.
std::string iso_utc(std::int64_t ms);

} // namespace kesta::mcp
