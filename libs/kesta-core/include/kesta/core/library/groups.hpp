/*
 * Declares the operations on tag groups and their member tags, which reach the database through
 * the LibraryCore they are built on and report failure as a CoreError in the Result.
 */
#pragma once
// Tag groups, addressed by id; lists come by sort_order then id.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/records.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::core {

// Adds no fields to LibraryArea, which cannot be copied: callers use the reference from
// Library::groups(), good only while that library lives.
class GroupOps final : public LibraryArea {
public:
    Result<std::vector<TagGroup>, CoreError> tag_groups();
    Result<TagGroup, CoreError> create_tag_group(std::string_view name,
                                                 const std::optional<std::string>& color);
    Result<void, CoreError> delete_tag_group(std::int64_t id);
    Result<void, CoreError> rename_tag_group(std::int64_t id, std::string_view name);
    Result<void, CoreError> set_tag_group_color(std::int64_t id, const std::optional<std::string>& color);
    // Tags go by name here, the group by id; the span owns nothing, so the strings must outlive
    // the call.
    Result<void, CoreError> add_tags_to_group(std::int64_t id, std::span<const std::string> names);
    Result<void, CoreError> remove_tags_from_group(std::int64_t id, std::span<const std::string> names);

private:
    friend class Library; // builds one per library
    // Keeps a reference to the core, not a share in it.
    explicit GroupOps(LibraryCore& core) : LibraryArea(core) {}
};

} // namespace kesta::core
