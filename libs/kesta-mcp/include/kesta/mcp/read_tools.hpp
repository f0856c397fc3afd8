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
#include <span>
#include <string>
#include <string_view>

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

inline constexpr std::string_view kPicturesOff = "Sending pictures is off for this connection. It is on only "
                                                 "for the Claude Desktop extension with \"Allow "
                                                 "viewing images\", or a server started with --allow-images.";

// A small JPEG of the item's picture, made fresh from its pixels (no metadata); refused before
// anything is opened unless pictures are allowed. The side is 1024 when absent, else 256..1568.
Result<Picture, ToolError> view_image(const Kesta& kesta, std::int64_t id,
                                      std::optional<std::uint32_t> max_side);
// The picture in `bytes` (any format the codecs know, by its own signature) fitted into
// max_side x max_side with a triangle filter, as a baseline JPEG of quality 80 without chroma
// subsampling and without any marker but JFIF.
Result<Picture, ToolError> reencode(std::span<const std::uint8_t> bytes, std::uint32_t max_side);

// "YYYY-MM-DDTHH:MM:SSZ" of milliseconds since 1970 (UTC, proleptic Gregorian), the milliseconds
// dropped; the year has at least four places, a negative year's sign among them.
std::string iso_utc(std::int64_t ms);

} // namespace kesta::mcp
