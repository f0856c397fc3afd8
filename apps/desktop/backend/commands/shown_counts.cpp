/*
 * Works out counts that leave out the items under closed locks. The public functions start from
 * covered_vfolders: when it is empty the store's plain counts stand, otherwise counts taken
 * outside the covered folders replace them. Any failed read ends the function with that error.
 */
#include "commands/shown_counts.hpp"

#include "kesta/base/try.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/core/library/locks.hpp"
#include "kesta/core/library/tags.hpp"
#include "kesta/core/library/vfolders.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace kesta::app::cmd {

namespace {

// Whether a lock is closed at all: the plain counts are right without one, and cheaper.
Result<bool, core::CoreError> any_closed(core::Library& lib) {
    KESTA_TRY(locks, lib.locks().vfolder_locks());
    // Locks that are all unlocked count like no locks at all: both give false.
    return std::ranges::any_of(locks, [](const core::VFolderLock& l) { return !l.unlocked; });
}

// Joins the two lists by tag name. A tag missing from `shown` has no shown item and gets 0,
// whatever count it held before.
void count_from(std::vector<core::TagInfo>& tags, std::vector<core::TagCount> shown) {
    std::unordered_map<std::string, std::int64_t> by_name;
    for (auto& t : shown)
        by_name.emplace(std::move(t.name), t.count);
    for (auto& t : tags) {
        auto it = by_name.find(t.name);
        t.count = it == by_name.end() ? 0 : it->second;
    }
}

} // namespace

// Which folders are covered is read from the locks and the tree alone: listing the folders with
// their counts only to learn their ids cost a whole second listing.
Result<std::vector<std::int64_t>, core::CoreError> covered_vfolders(core::Library& lib) {
    KESTA_TRY(closed, any_closed(lib));
    if (!closed)
        return std::vector<std::int64_t>{};
    return lib.vfolders().closed_vfolder_ids();
}

Result<std::vector<core::VFolder>, core::CoreError> shown_vfolders(core::Library& lib) {
    KESTA_TRY(covered, covered_vfolders(lib));
    KESTA_TRY(folders, lib.vfolders().vfolders_outside(covered));
    if (covered.empty())
        return folders;
    const std::unordered_set<std::int64_t> hidden(covered.begin(), covered.end());
    // Listed, so that the sidebar can offer to unlock it, but its size is not told.
    for (auto& f : folders)
        if (hidden.contains(f.id))
            f.item_count = 0;
    return folders;
}

// Both reads come before the first write, so a failure leaves the caller's list untouched. With
// nothing covered the list is not changed either, so it must already hold the plain counts.
Result<void, core::CoreError> show_folder_counts(core::Library& lib, std::vector<core::Folder>& folders) {
    KESTA_TRY(covered, covered_vfolders(lib));
    if (covered.empty())
        return {};
    KESTA_TRY(counts, lib.folders().folder_counts_outside(covered));
    for (auto& f : folders) {
        auto it = counts.find(f.id);
        f.item_count = it == counts.end() ? 0 : it->second;
    }
    return {};
}

Result<std::int64_t, core::CoreError> shown_item_count(core::Library& lib,
                                                       std::optional<std::int64_t> folder) {
    KESTA_TRY(covered, covered_vfolders(lib));
    if (covered.empty())
        return lib.items().count_items(folder);
    // Folders missing from the map have no shown items. With counts {1: 4, 3: 2}, folder 3 answers
    // 2, folder 2 answers 0, and no folder given answers 6.
    KESTA_TRY(counts, lib.folders().folder_counts_outside(covered));
    if (folder) {
        auto it = counts.find(*folder);
        return it == counts.end() ? std::int64_t{0} : it->second;
    }
    std::int64_t total = 0;
    for (const auto& [id, n] : counts)
        total += n;
    return total;
}

Result<std::vector<core::TagCount>, core::CoreError> shown_tags(core::Library& lib) {
    KESTA_TRY(covered, covered_vfolders(lib));
    if (covered.empty())
        return lib.tags().tags();
    return lib.tags().tags_outside(covered);
}

Result<std::vector<core::TagInfo>, core::CoreError> shown_tag_infos(core::Library& lib) {
    KESTA_TRY(all, lib.tags().tag_infos());
    KESTA_TRY(covered, covered_vfolders(lib));
    if (covered.empty())
        return all;
    // Hidden tags go before the counts are replaced: afterwards a tag on no item and one carried
    // only by covered items would both read 0 and could not be told apart. `all` is moved from
    // here and must not be used again.
    KESTA_TRY(tags, lib.tags().without_hidden_tags(std::move(all)));
    KESTA_TRY(shown, lib.tags().tags_outside(covered));
    count_from(tags, std::move(shown));
    return tags;
}

} // namespace kesta::app::cmd
