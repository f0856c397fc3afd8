#pragma once
// The library's folder views beside the source folders: smart folders (rule trees and the groups
// that hold them), virtual folders (albums that reference items) with their memberships and
// properties, the Quick Access list of shortcuts to both, and the icons of smart folders.
// The operations live in library/vfolders.hpp, quick_access.hpp and icons.hpp; these are their
// records and shared steps.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/folder_locks.hpp"
#include "kesta/core/json_documents.hpp"
#include "kesta/core/smart_rules.hpp"
#include "kesta/core/sqlite.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kesta::core {

// One row of smart_folders as the listing shows it.
struct SmartFolder {
    std::int64_t id = 0;
    std::optional<std::int64_t> parent_id{};
    std::string name{};
    bool is_group = false;
    std::optional<SmartNode> rules{}; // none when the column is NULL or does not read
    std::int64_t sort_order = 0;
    std::int64_t item_count = 0; // 0 for a group and when the count failed

    friend bool operator==(const SmartFolder&, const SmartFolder&) = default;
};

// One virtual folder with the number of items it shows (its own and those of the sub-folders
// that roll up into it).
struct VFolder {
    std::int64_t id = 0;
    std::optional<std::int64_t> parent_id{};
    std::string name{};
    std::int64_t sort_order = 0;
    std::int64_t item_count = 0;
    std::optional<std::string> color{};
    std::optional<std::string> icon{};
    std::string description{};
    bool quick_access = false;
    std::vector<std::string> auto_tags{};
    bool show_subfolder_content = true;

    friend bool operator==(const VFolder&, const VFolder&) = default;
};

// The editable properties of a virtual folder; only members that carry a value change anything.
// Colour and icon tell "remove" (inner none) apart from "leave" (outer none).
struct VFolderProps {
    std::optional<std::optional<std::string>> color{};
    std::optional<std::optional<std::string>> icon{};
    std::optional<std::string> description{};
    std::optional<bool> quick_access{};
    std::optional<std::vector<std::string>> auto_tags{};
    std::optional<bool> show_subfolder_content{};

    friend bool operator==(const VFolderProps&, const VFolderProps&) = default;
};

// The two kinds of Quick Access entries, spelled exactly so.
inline constexpr std::string_view kQuickAccessVFolder = "vfolder";
inline constexpr std::string_view kQuickAccessSmart = "smart";

// One Quick Access entry as listed: icon and colour only for virtual folders.
struct QuickAccessEntry {
    std::string kind{}; // "vfolder" or "smart"
    std::int64_t target_id = 0;
    std::string name{};
    std::optional<std::string> icon{};
    std::optional<std::string> color{};

    friend bool operator==(const QuickAccessEntry&, const QuickAccessEntry&) = default;
};

// An entry named for reordering.
struct QuickAccessKey {
    std::string kind{};
    std::int64_t id = 0;

    friend bool operator==(const QuickAccessKey&, const QuickAccessKey&) = default;
};

// Steps of a walk up a folder tree before it is called corrupt.
inline constexpr std::int64_t kTreeWalkBudget = 10000;
// Folders whose auto tags an addition collects: the folder and this many ancestors.
inline constexpr std::int64_t kAutoTagAncestors = 1000;
// Characters of an icon name, for virtual and smart folders alike.
inline constexpr std::size_t kMaxIconChars = 64;

// The colour names a virtual folder may carry, compared byte for byte.
inline constexpr std::string_view kFolderColours[] = {"red",  "orange", "yellow", "green",
                                                      "aqua", "blue",   "purple", "pink"};

// Whether a closed lock lies on a strict ancestor of the folder (always), on the folder itself
// (include_self) or on a strict descendant (include_descendants). One statement; the folder need
// not exist, and a damaged tree cannot make it loop.
Result<bool, CoreError> vfolder_lock_applies(Connection& conn, std::int64_t vfolder_id, bool include_self,
                                             bool include_descendants, LockView view = LockView::Flags);

// The virtual folders that no closed lock covers, on the folder itself or on an ancestor: what
// callers outside the running application's own views may show or file into. One statement; a
// damaged tree cannot make it loop.
Result<std::unordered_set<std::int64_t>, CoreError> open_vfolder_ids(Connection& conn,
                                                                     LockView view = LockView::Flags);
// The others: the virtual folders a closed lock covers, each with all its sub-folders, in id
// order. One statement, as open_vfolder_ids.
Result<std::vector<std::int64_t>, CoreError> closed_vfolder_ids(Connection& conn,
                                                                LockView view = LockView::Flags);

// InvalidArgument "unknown Quick Access kind \"x\"" unless the kind is "vfolder" or "smart".
Result<void, CoreError> check_quick_access_kind(std::string_view kind);

// Adds (on) or removes Quick Access entries inside the caller's open transaction on the write
// connection. A new entry goes to the end of the whole list; one that exists keeps its place.
// Adding a folder that does not exist fails NotFound "vfolder {id}" or "smart folder {id}".
Result<void, CoreError> set_entries(Connection& tx, std::string_view kind, std::span<const std::int64_t> ids,
                                    bool on);

// Validates a rule tree and writes it as the compact text smart_folders.rules_json holds.
Result<std::string, CoreError> rules_json_text(const SmartNode& rules);

// create_smart_folder's checks and insert inside the caller's open transaction on the write
// connection, so that several folders can be made all or nothing; the new folder's id.
Result<std::int64_t, CoreError> insert_smart_folder(Connection& tx, std::optional<std::int64_t> parent_id,
                                                    std::string_view name, bool is_group,
                                                    const std::optional<SmartNode>& rules);

// The order in which sort_vfolders puts folded names: runs of ASCII digits compare as numbers
// (leading zeros ignored), everything else by code point.
bool natural_less(std::string_view a, std::string_view b);

} // namespace kesta::core
