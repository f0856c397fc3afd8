#pragma once
// Tags, addressed by name. Counts are of live items; lists come in NOCASE name order.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/records.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::core {

class TagOps final : public LibraryArea {
public:
    Result<std::vector<TagCount>, CoreError> tags();
    Result<std::vector<TagInfo>, CoreError> tag_infos();
    // Tags with the number of live items that are not direct members of any of `locked_ids`
    // (virtual folders); tags left with none are absent. NOCASE name order, then id.
    Result<std::vector<TagCount>, CoreError> tags_outside(std::span<const std::int64_t> locked_ids);
    // `infos` without the tags that items carry only where a closed lock hides them (in the
    // library's view of the locks): such a tag's name would tell what the folder holds. A tag on no
    // item at all stays.
    Result<std::vector<TagInfo>, CoreError> without_hidden_tags(std::vector<TagInfo> infos);
    // Both answer the number of items that changed.
    Result<std::uint64_t, CoreError> add_tags(std::span<const std::int64_t> ids,
                                              std::span<const std::string> names);
    Result<std::uint64_t, CoreError> remove_tags(std::span<const std::int64_t> ids,
                                                 std::span<const std::string> names);
    // Takes `remove_names` off the items and puts `add_names` on them in one transaction, names
    // cleaned and events written as the two calls above do: either both halves are stored or
    // neither. The number of items that changed in either half.
    Result<std::uint64_t, CoreError> swap_tags(std::span<const std::int64_t> ids,
                                               std::span<const std::string> remove_names,
                                               std::span<const std::string> add_names);
    Result<void, CoreError> delete_tag(std::string_view name);
    Result<void, CoreError> rename_tag(std::string_view from, std::string_view to);
    Result<void, CoreError> merge_tags(std::span<const std::string> sources, std::string_view target);
    Result<void, CoreError> set_tag_starred(std::span<const std::string> names, bool starred);
    // (old, new) pairs applied in order in one transaction, each seeing the ones before; the number
    // that changed a tag. An empty new name refuses the whole list before anything is written.
    Result<std::uint64_t, CoreError>
    rename_tags_bulk(std::span<const std::pair<std::string, std::string>> renames);

private:
    friend class Library; // builds one per library
    explicit TagOps(LibraryCore& core) : LibraryArea(core) {}
};

} // namespace kesta::core
