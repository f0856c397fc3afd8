/*
 * Declares one area of an open library, through which callers change items by id and read back
 * comments and events. EditOps adds no data members, so its calls share state only through the
 * LibraryCore passed to its base. Every operation reports failure as a CoreError in its Result.
 */
#pragma once
// Item edits: ratings, labels, texts, trash, comments, colours, and the history their event
// rows make.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/records.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::json {
// Declared only, which is enough to name the span in set_palette; a caller that builds the span
// needs the definition in json_documents.hpp.
struct PaletteColor;
} // namespace kesta::json

namespace kesta::core {

class EditOps final : public LibraryArea {
public:
    // An int argument is narrowed to eight bits at the call, so 256 would arrive as 0; check wider
    // values before passing them.
    Result<void, CoreError> set_rating(std::int64_t id, std::uint8_t rating);
    Result<std::uint64_t, CoreError> set_rating_many(std::span<const std::int64_t> ids, std::uint8_t rating);
    Result<void, CoreError> set_label(std::int64_t id, const std::optional<std::string>& label);
    Result<std::uint64_t, CoreError> set_label_many(std::span<const std::int64_t> ids,
                                                    const std::optional<std::string>& label);
    Result<void, CoreError> set_title(std::int64_t id, const std::optional<std::string>& title);
    Result<void, CoreError> set_item_field(std::int64_t id, ItemField field, std::string_view text);
    Result<void, CoreError> set_url(std::int64_t id, std::string_view link);
    Result<std::uint64_t, CoreError> set_trashed(std::span<const std::int64_t> ids, bool trashed);
    Result<std::int64_t, CoreError> add_comment(std::int64_t item_id, std::string_view text,
                                                std::optional<CommentRect> region);
    Result<std::vector<Comment>, CoreError> comments(std::int64_t item_id, bool local_only);
    // Takes the comment's id, not the item's. Both are std::int64_t, so the compiler accepts a
    // mix-up; comment_item leads from a comment to its item.
    Result<void, CoreError> update_comment(std::int64_t comment_id, std::string_view text,
                                           std::optional<CommentRect> region);
    Result<void, CoreError> delete_comment(std::int64_t comment_id);
    // The item a comment of any source belongs to; nothing when no comment has the id.
    Result<std::optional<std::int64_t>, CoreError> comment_item(std::int64_t comment_id);
    Result<void, CoreError> set_palette(std::int64_t id, std::span<const json::PaletteColor> palette);
    // An absent colour differs from black, which is {0, 0, 0}.
    Result<void, CoreError> set_primary_color(std::int64_t id,
                                              std::optional<std::array<std::uint8_t, 3>> rgb);
    Result<std::vector<ItemEvent>, CoreError> item_events(std::int64_t id, std::int64_t limit);
    Result<void, CoreError> touch_viewed(std::int64_t id);

private:
    friend class Library; // builds one per library
    explicit EditOps(LibraryCore& core) : LibraryArea(core) {}
};

} // namespace kesta::core
