// The table of plain library commands: each row is a command name, the record of its arguments
// and the area operation it answers. Record types are named by what they hold and shared by every
// row of that shape; their keys are listed in the order the command reads them.
#include "road/binder.hpp"

#include "kesta/core/item_query.hpp"
#include "kesta/core/library/edits.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library/groups.hpp"
#include "kesta/core/library/hashes.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/core/library/listing.hpp"
#include "kesta/core/library/merge.hpp"
#include "kesta/core/library/quick_access.hpp"
#include "kesta/core/library/tags.hpp"
#include "kesta/core/library/vfolders.hpp"
#include "kesta/core/library/xmp.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/merge.hpp"
#include "kesta/wire/command_records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace kesta::app::cmd {

template <class Area>
Area& area_of(core::Library& lib) {
    if constexpr (std::is_same_v<Area, core::EditOps>)
        return lib.edits();
    else if constexpr (std::is_same_v<Area, core::FolderOps>)
        return lib.folders();
    else if constexpr (std::is_same_v<Area, core::GroupOps>)
        return lib.groups();
    else if constexpr (std::is_same_v<Area, core::HashOps>)
        return lib.hashes();
    else if constexpr (std::is_same_v<Area, core::ItemOps>)
        return lib.items();
    else if constexpr (std::is_same_v<Area, core::ListingOps>)
        return lib.listing();
    else if constexpr (std::is_same_v<Area, core::MergeOps>)
        return lib.merge();
    else if constexpr (std::is_same_v<Area, core::QuickAccessOps>)
        return lib.quick_access();
    else if constexpr (std::is_same_v<Area, core::TagOps>)
        return lib.tags();
    else if constexpr (std::is_same_v<Area, core::VFolderOps>)
        return lib.vfolders();
    else if constexpr (std::is_same_v<Area, core::XmpOps>)
        return lib.xmp();
    else
        static_assert(sizeof(Area) == 0, "an area the rows do not use");
}

// The records and rows live in a namespace of their own: their short names would otherwise meet
// the helpers of other command files built in the same batch.
namespace bound_args {

using Names = std::vector<std::string>;

struct NoArgs {
    static constexpr auto keys() { return StaticList<>{}; }
};

struct Id {
    std::int64_t id = 0;
    static constexpr auto keys() { return StaticList{key("id", &Id::id)}; }
};

struct IdName {
    std::int64_t id = 0;
    std::string name;
    static constexpr auto keys() { return StaticList{key("id", &IdName::id), key("name", &IdName::name)}; }
};

struct IdColor {
    std::int64_t id = 0;
    std::optional<std::string> color;
    static constexpr auto keys() {
        return StaticList{key("id", &IdColor::id), key("color", &IdColor::color)};
    }
};

struct IdNames {
    std::int64_t id = 0;
    Names names;
    static constexpr auto keys() {
        return StaticList{key("id", &IdNames::id), key("names", &IdNames::names)};
    }
};

struct NameColor {
    std::string name;
    std::optional<std::string> color;
    static constexpr auto keys() {
        return StaticList{key("name", &NameColor::name), key("color", &NameColor::color)};
    }
};

struct NamesStarred {
    Names names;
    bool starred = false;
    static constexpr auto keys() {
        return StaticList{key("names", &NamesStarred::names), key("starred", &NamesStarred::starred)};
    }
};

struct ParentName {
    std::optional<std::int64_t> parent_id;
    std::string name;
    static constexpr auto keys() {
        return StaticList{key("parentId", &ParentName::parent_id), key("name", &ParentName::name)};
    }
};

// A folder's new place: its id, the new parent (none: the top level) and the index there.
struct Move {
    std::int64_t id = 0;
    std::optional<std::int64_t> parent_id;
    std::int64_t index = 0;
    static constexpr auto keys() {
        return StaticList{key("id", &Move::id), key("parentId", &Move::parent_id),
                          key("index", &Move::index)};
    }
};

struct SortChildren {
    std::optional<std::int64_t> parent_id;
    bool recursive = false;
    bool asc = true;
    static constexpr auto keys() {
        return StaticList{key("parentId", &SortChildren::parent_id),
                          key("recursive", &SortChildren::recursive), key("asc", &SortChildren::asc)};
    }
};

struct IdProps {
    std::int64_t id = 0;
    core::VFolderProps props;
    static constexpr auto keys() {
        return StaticList{key("id", &IdProps::id), key("props", &IdProps::props)};
    }
};

struct NewSmartFolder {
    std::optional<std::int64_t> parent_id;
    std::string name;
    bool is_group = false;
    std::optional<core::SmartNode> rules;
    static constexpr auto keys() {
        return StaticList{key("parentId", &NewSmartFolder::parent_id), key("name", &NewSmartFolder::name),
                          key("isGroup", &NewSmartFolder::is_group), key("rules", &NewSmartFolder::rules)};
    }
};

struct SmartFolderChange {
    std::int64_t id = 0;
    std::optional<std::string> name;
    std::optional<core::SmartNode> rules;
    static constexpr auto keys() {
        return StaticList{key("id", &SmartFolderChange::id), key("name", &SmartFolderChange::name),
                          key("rules", &SmartFolderChange::rules)};
    }
};

struct Rules {
    core::SmartNode rules;
    static constexpr auto keys() { return StaticList{key("rules", &Rules::rules)}; }
};

struct Query {
    core::ItemQuery query;
    static constexpr auto keys() { return StaticList{key("query", &Query::query)}; }
};

struct QueryFacet {
    core::ItemQuery query;
    core::Facet facet{};
    static constexpr auto keys() {
        return StaticList{key("query", &QueryFacet::query), key("facet", &QueryFacet::facet)};
    }
};

struct FolderId {
    std::int64_t folder_id = 0;
    static constexpr auto keys() { return StaticList{key("folderId", &FolderId::folder_id)}; }
};

// No folder: every folder.
struct Settings {
    core::XmpSettings settings;
    static constexpr auto keys() { return StaticList{key("settings", &Settings::settings)}; }
};

struct Path {
    std::string path;
    static constexpr auto keys() { return StaticList{key("path", &Path::path)}; }
};

using G = RowGroup;

// The store's NotFound of an unknown id; FolderLocked of a structural edit inside a closed folder.
constexpr auto kMissing = refusals<RefusalCode::not_found>;
constexpr auto kMissingOrLocked = refusals<RefusalCode::not_found, RefusalCode::folder_locked>;
// The store's SameLibrary of a merge from this library's own file.
constexpr auto kSameLibrary = refusals<RefusalCode::same_library>;

constexpr BoundRow kRows[] = {
    // Tags and tag groups: stars and groups belong to the tags alone, no event, no sidecar.
    row<NamesStarred, &core::TagOps::set_tag_starred>("set_tag_starred", G::Tags),
    row<NoArgs, &core::GroupOps::tag_groups>("list_tag_groups", G::Tags),
    row<NameColor, &core::GroupOps::create_tag_group>("create_tag_group", G::Tags),
    row<IdName, &core::GroupOps::rename_tag_group>("rename_tag_group", G::Tags, kMissing),
    row<IdColor, &core::GroupOps::set_tag_group_color>("set_tag_group_color", G::Tags, kMissing),
    row<Id, &core::GroupOps::delete_tag_group>("delete_tag_group", G::Tags, kMissing),
    row<IdNames, &core::GroupOps::add_tags_to_group>("add_tags_to_group", G::Tags, kMissing),
    row<IdNames, &core::GroupOps::remove_tags_from_group>("remove_tags_from_group", G::Tags, kMissing),
    // The virtual-folder tree, on whatever library is current; nobody is told.
    row<ParentName, &core::VFolderOps::create_vfolder>("create_vfolder", G::VFolders, kMissing),
    row<IdName, &core::VFolderOps::rename_vfolder>("rename_vfolder", G::VFolders, kMissingOrLocked),
    row<Move, &core::VFolderOps::move_vfolder>("move_vfolder", G::VFolders, kMissingOrLocked),
    row<SortChildren, &core::VFolderOps::sort_vfolders>("sort_vfolders", G::VFolders, kMissing),
    row<Id, &core::VFolderOps::duplicate_vfolder>("duplicate_vfolder", G::VFolders, kMissingOrLocked),
    row<IdProps, &core::VFolderOps::set_vfolder_props>("set_vfolder_props", G::VFolders, kMissingOrLocked),
    // Smart folders: the library checks names, rules and the tree; the interface reloads itself.
    row<NoArgs, &core::VFolderOps::smart_folders>("list_smart_folders", G::SmartFolders),
    row<NewSmartFolder, &core::VFolderOps::create_smart_folder>("create_smart_folder", G::SmartFolders,
                                                                kMissing),
    row<SmartFolderChange, &core::VFolderOps::update_smart_folder>("update_smart_folder", G::SmartFolders,
                                                                   kMissing),
    row<Move, &core::VFolderOps::move_smart_folder>("move_smart_folder", G::SmartFolders, kMissing),
    row<Rules, &core::ListingOps::count_smart_rules>("count_smart_rules", G::SmartFolders),
    row<Id, &core::VFolderOps::delete_smart_folder>("delete_smart_folder", G::SmartFolders, kMissing),
    // Reads answered from whatever library is current when they start.
    row<Query, &core::ListingOps::count_query>("count_query", G::Query),
    row<Query, &core::ListingOps::query_ids>("query_ids", G::Query),
    row<QueryFacet, &core::ListingOps::filter_counts>("filter_counts", G::Query),
    row<FolderId, &core::FolderOps::dir_tree>("dir_tree", G::Query, kMissing),
    row<NoArgs, &core::ListingOps::sidebar_counts>("sidebar_counts", G::ItemInfo),
    // Names and counts cover every live item, locked folders included: they name no item.
    row<NoArgs, &core::ItemOps::cameras>("list_cameras", G::LibraryFacts),
    row<NoArgs, &core::ItemOps::lenses>("list_lenses", G::LibraryFacts),
    row<NoArgs, &core::HashOps::unhashed_count>("unhashed_count", G::LibraryFacts),
    row<NoArgs, &core::QuickAccessOps::quick_access>("list_quick_access", G::QuickAccess),
    row<NoArgs, &core::XmpOps::xmp_settings>("get_xmp_settings", G::Xmp),
    row<Settings, &core::XmpOps::set_xmp_settings>("set_xmp_settings", G::Xmp),
    // Feeds Recently Used; no event row, no event.
    row<Id, &core::EditOps::touch_viewed, &Id::id>("touch_viewed", G::ItemFields, kMissing),
    row<Path, &core::MergeOps::merge_preview>("merge_library_preview", G::Merge, kSameLibrary),
};

} // namespace bound_args

std::span<const BoundRow> bound_rows() {
    return bound_args::kRows;
}

Result<void, std::string> declare_with_rows(CommandRouter& router, Owner owner, RowGroup group,
                                            const CurrentLibrary& library,
                                            std::initializer_list<CommandEntry> own) {
    std::vector<CommandEntry> entries(own);
    for (const BoundRow& r : bound_args::kRows)
        if (r.group == group)
            entries.push_back(
                CommandEntry{r.contract, [library, run = r.run](CommandCall& c) { run(library, c); }});
    return router.declare(owner, entries);
}

} // namespace kesta::app::cmd
