#pragma once
// The counts the windows show, by the rule every item list and search follows: an item in a
// virtual folder under a closed lock (or in a sub-folder of one) counts nowhere, neither in its
// source folder, nor in its tags, nor in another virtual folder that holds it too. Without a
// closed lock each answers what the store's plain count does.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/records.hpp"
#include "kesta/core/vfolders.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace kesta::core {
class Library;
}

namespace kesta::app::cmd {

// The virtual folders closed locks cover, each with all its sub-folders; empty without one.
Result<std::vector<std::int64_t>, core::CoreError> covered_vfolders(core::Library& lib);

// Every virtual folder with the count of its items that are shown; a covered folder counts 0.
Result<std::vector<core::VFolder>, core::CoreError> shown_vfolders(core::Library& lib);
// Each source folder's item count replaced by the number of its items that are shown.
Result<void, core::CoreError> show_folder_counts(core::Library& lib, std::vector<core::Folder>& folders);
// The live items of one source folder, or of all, that are shown.
Result<std::int64_t, core::CoreError> shown_item_count(core::Library& lib,
                                                       std::optional<std::int64_t> folder);
// Tags with the number of their items that are shown; a tag left with none is absent, as one on
// no item is.
Result<std::vector<core::TagCount>, core::CoreError> shown_tags(core::Library& lib);
// Every tag with the number of its items that are shown, 0 allowed, but for a tag that only items
// under closed locks carry: its name is not shown either.
Result<std::vector<core::TagInfo>, core::CoreError> shown_tag_infos(core::Library& lib);

} // namespace kesta::app::cmd
