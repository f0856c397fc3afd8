#pragma once
// The JSON forms in which the library, folder and item commands answer the interface, and the
// argument records those commands read. Answers never leave a key out: none is written as null.
// The store's records themselves live beside their operations (records.hpp, listing.hpp,
// vfolders.hpp, hashes.hpp, other_library.hpp, xmp_sync.hpp) and know nothing of these forms; the
// reply-only and argument-only records, which the store never sees, are defined here.
#include "kesta/base/json.hpp"
#include "kesta/base/json_type.hpp"
#include "kesta/core/develop.hpp"
#include "kesta/core/hashes.hpp"
#include "kesta/core/item_query.hpp"
#include "kesta/core/json_documents.hpp"
#include "kesta/core/listing.hpp"
#include "kesta/core/other_library.hpp"
#include "kesta/core/records.hpp"
#include "kesta/core/smart_rules.hpp"
#include "kesta/core/vfolders.hpp"
#include "kesta/core/xmp_sync.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesta::wire {

// The camera facts one file states, as get_meta reads them.
struct ItemMeta {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t orientation = 1;
    std::optional<std::string> make;
    std::optional<std::string> model;
    std::optional<std::string> lens;
    std::optional<std::uint32_t> iso;
    std::optional<std::string> shutter;
    std::optional<float> aperture;
    std::optional<float> focal_length;
    std::optional<std::string> date_taken;
    friend bool operator==(const ItemMeta&, const ItemMeta&) = default;
};

// What a copy into another library did.
struct AddReport {
    std::uint64_t items_added = 0;
    std::uint64_t items_merged = 0;
    std::uint64_t vfolders = 0;
    std::uint64_t tags = 0;
    std::uint64_t source_folders = 0;
    std::vector<std::string> errors;
    friend bool operator==(const AddReport&, const AddReport&) = default;
};

// The flags the interface chose; an open flag (none) keeps the default.
struct DevelopExportOpts {
    std::optional<bool> tone;
    std::optional<bool> white_balance;
    std::optional<bool> color;
    std::optional<bool> curve;
    std::optional<bool> presence;
    std::optional<bool> grain_vignette;
    std::optional<bool> black_white;
    std::optional<bool> sharpen_noise;
    std::optional<bool> crop;
    std::optional<bool> rotation;
    std::optional<bool> flip;
    std::optional<bool> geometry;
    std::optional<bool> lens_profile;
    std::optional<bool> rating_label;
    std::optional<bool> masks;
    std::optional<bool> icc;
    friend bool operator==(const DevelopExportOpts&, const DevelopExportOpts&) = default;

    // `defaults` with every chosen flag replaced; the preset group is kept.
    core::develop::ExportOpts
    over(core::develop::ExportOpts defaults = core::develop::ExportOpts::defaults()) const;
};

// read_develop_settings' answer: where a picture's develop settings came from and the inspector's
// groups of them.
struct DevelopSetting {
    std::string key;
    std::string value;
    friend bool operator==(const DevelopSetting&, const DevelopSetting&) = default;
};
struct DevelopGroup {
    std::string group;
    std::vector<DevelopSetting> items;
    friend bool operator==(const DevelopGroup&, const DevelopGroup&) = default;
};
struct DevelopSummary {
    std::string source; // "Lightroom" or "CaptureOne"
    std::optional<std::string> origin;
    std::vector<DevelopGroup> groups;
    friend bool operator==(const DevelopSummary&, const DevelopSummary&) = default;

    static DevelopSummary of(const core::develop::DevelopSettings& settings);
};

} // namespace kesta::wire

namespace kesta::json {

// A directory tree may be as deep as the disk's; it is written with an explicit stack so that
// depth costs heap, not the calling thread's stack.
template <>
struct Codec<core::DirNode> {
    static void write(Sink& s, const core::DirNode& root);
};
template <>
struct Described<core::DirNode> {
    static TypeInfo describe();
};

// A comment's region: exactly four JSON numbers [x, y, w, h], integers or decimals. Each is narrowed
// to single precision as it is read, so a number beyond that range arrives as infinity and the
// library refuses it with its own text. Written in the float's shortest digits, also inside a Value.
template <>
struct Codec<core::CommentRect> {
    static void read(Source& s, core::CommentRect& out);
    static void write(Sink& s, const core::CommentRect& v);
};
template <>
struct Described<core::CommentRect> {
    static TypeInfo describe() {
        TypeInfo t;
        t.shape = Shape::List;
        t.element = type_ref<float>();
        t.length = 4;
        return t;
    }
};

template <>
struct Record<core::Comment> {
    using T = core::Comment;
    static constexpr std::string_view name = "Comment";
    static constexpr auto fields = StaticList{req("id", &T::id), req("text", &T::text),
                                              opt("rect", &T::region), req("createdMs", &T::created_ms)};
};

template <>
struct Record<core::Folder> {
    using T = core::Folder;
    static constexpr std::string_view name = "Folder";
    static constexpr auto fields = StaticList{
        req("id", &T::id),
        req("path", &T::path),
        req("name", &T::name),
        req("itemCount", &T::item_count),
        req("kind", &T::kind),
        req("online", &T::online),
        req("volumeKind", &T::volume_kind),
        opt("volumeName", &T::volume_name),
    };
};

template <>
struct Record<core::Item> {
    using T = core::Item;
    static constexpr std::string_view name = "Item";
    static constexpr auto fields = StaticList{
        req("id", &T::id),
        req("folderId", &T::folder_id),
        req("path", &T::path),
        req("name", &T::name),
        req("ext", &T::ext),
        req("size", &T::size),
        req("mtimeMs", &T::mtime_ms),
        opt("width", &T::width),
        opt("height", &T::height),
        req("rating", &T::rating),
        opt("label", &T::label),
        req("fileId", &T::file_id),
        req("missing", &T::missing),
        opt("title", &T::title),
        req("addedAtMs", &T::added_at_ms),
        req("trashed", &T::trashed),
        opt("durationMs", &T::duration_ms),
        opt("companionOf", &T::companion_of),
        opt("quickHash", &T::quick_hash),
    };
};

template <>
struct Record<core::VFolderRef> {
    using T = core::VFolderRef;
    static constexpr std::string_view name = "VFolderRef";
    static constexpr auto fields = StaticList{req("id", &T::id), req("name", &T::name)};
};

template <>
struct Record<core::ExifSummary> {
    using T = core::ExifSummary;
    static constexpr std::string_view name = "ExifSummary";
    static constexpr auto fields = StaticList{
        opt("camera", &T::camera),     opt("lens", &T::lens),       opt("focalMm", &T::focal_mm),
        opt("aperture", &T::aperture), opt("shutter", &T::shutter), opt("iso", &T::iso),
        opt("takenAt", &T::taken_at),
    };
};

template <>
struct Record<core::ItemDetail> {
    using T = core::ItemDetail;
    static constexpr std::string_view name = "ItemDetail";
    static constexpr auto fields = StaticList{
        req("item", &T::item),
        req("note", &T::note),
        req("url", &T::url),
        req("tags", &T::tags),
        req("vfolders", &T::vfolders),
        req("palette", &T::palette),
        opt("createdMs", &T::created_ms),
        opt("viewedAtMs", &T::viewed_at_ms),
        req("exif", &T::exif),
        opt("primary", &T::primary),
    };
};

template <>
struct Record<core::FacetCount> {
    using T = core::FacetCount;
    static constexpr std::string_view name = "FacetCount";
    static constexpr auto fields = StaticList{req("key", &T::key), req("count", &T::count)};
};

template <>
struct Record<core::SmartFolder> {
    using T = core::SmartFolder;
    static constexpr std::string_view name = "SmartFolder";
    static constexpr auto fields = StaticList{
        req("id", &T::id),
        opt("parentId", &T::parent_id),
        req("name", &T::name),
        req("isGroup", &T::is_group),
        opt("rules", &T::rules),
        req("sortOrder", &T::sort_order),
        req("itemCount", &T::item_count),
    };
};

template <>
struct Record<core::TagCount> {
    using T = core::TagCount;
    static constexpr std::string_view name = "TagCount";
    static constexpr auto fields = StaticList{req("name", &T::name), req("count", &T::count)};
};

template <>
struct Record<core::TagInfo> {
    using T = core::TagInfo;
    static constexpr std::string_view name = "TagInfo";
    static constexpr auto fields = StaticList{req("name", &T::name), req("count", &T::count),
                                              req("starred", &T::starred), req("groupIds", &T::group_ids)};
};

template <>
struct Record<core::TagGroup> {
    using T = core::TagGroup;
    static constexpr std::string_view name = "TagGroup";
    static constexpr auto fields = StaticList{req("id", &T::id), req("name", &T::name),
                                              opt("color", &T::color), req("sortOrder", &T::sort_order)};
};

template <>
struct Record<core::VFolder> {
    using T = core::VFolder;
    static constexpr std::string_view name = "VFolder";
    static constexpr auto fields = StaticList{
        req("id", &T::id),
        opt("parentId", &T::parent_id),
        req("name", &T::name),
        req("sortOrder", &T::sort_order),
        req("itemCount", &T::item_count),
        opt("color", &T::color),
        opt("icon", &T::icon),
        req("description", &T::description),
        req("quickAccess", &T::quick_access),
        req("autoTags", &T::auto_tags),
        req("showSubfolderContent", &T::show_subfolder_content),
    };
};

template <>
struct Record<core::DuplicateGroup> {
    using T = core::DuplicateGroup;
    static constexpr std::string_view name = "DuplicateGroup";
    static constexpr auto fields = StaticList{req("hash", &T::hash), req("itemIds", &T::item_ids)};
};

template <>
struct Record<core::QuickAccessEntry> {
    using T = core::QuickAccessEntry;
    static constexpr std::string_view name = "QuickAccessEntry";
    static constexpr auto fields =
        StaticList{req("kind", &T::kind), req("id", &T::target_id), req("name", &T::name),
                   opt("icon", &T::icon), opt("color", &T::color)};
};

template <>
struct Record<core::QuickAccessKey> {
    using T = core::QuickAccessKey;
    static constexpr std::string_view name = "QuickAccessKey";
    static constexpr auto fields = StaticList{req("kind", &T::kind), req("id", &T::id)};
    static constexpr bool seq_form = true; // ["vfolder", 1] reads too
};

template <>
struct Record<core::SidebarCounts> {
    using T = core::SidebarCounts;
    static constexpr std::string_view name = "SidebarCounts";
    static constexpr auto fields = StaticList{
        req("all", &T::all),           req("uncategorized", &T::uncategorized),
        req("untagged", &T::untagged), req("recentlyUsed", &T::recently_used),
        req("trash", &T::trash),       req("tags", &T::tags),
    };
};

template <>
struct Record<wire::ItemMeta> {
    using T = wire::ItemMeta;
    static constexpr std::string_view name = "ItemMeta";
    static constexpr auto fields = StaticList{
        req("width", &T::width),
        req("height", &T::height),
        req("orientation", &T::orientation),
        opt("make", &T::make),
        opt("model", &T::model),
        opt("lens", &T::lens),
        opt("iso", &T::iso),
        opt("shutter", &T::shutter),
        opt("aperture", &T::aperture),
        opt("focalLength", &T::focal_length),
        opt("dateTaken", &T::date_taken),
    };
};

template <>
struct Record<wire::AddReport> {
    using T = wire::AddReport;
    static constexpr std::string_view name = "AddReport";
    static constexpr auto fields = StaticList{
        req("itemsAdded", &T::items_added),
        req("itemsMerged", &T::items_merged),
        req("vfolders", &T::vfolders),
        req("tags", &T::tags),
        req("sourceFolders", &T::source_folders),
        req("errors", &T::errors),
    };
};

template <>
struct Record<wire::DevelopExportOpts> {
    using T = wire::DevelopExportOpts;
    static constexpr std::string_view name = "DevelopExportOpts";
    static constexpr auto fields = StaticList{
        opt("tone", &T::tone),
        opt("whiteBalance", &T::white_balance),
        opt("color", &T::color),
        opt("curve", &T::curve),
        opt("presence", &T::presence),
        opt("grainVignette", &T::grain_vignette),
        opt("blackWhite", &T::black_white),
        opt("sharpenNoise", &T::sharpen_noise),
        opt("crop", &T::crop),
        opt("rotation", &T::rotation),
        opt("flip", &T::flip),
        opt("geometry", &T::geometry),
        opt("lensProfile", &T::lens_profile),
        opt("ratingLabel", &T::rating_label),
        opt("masks", &T::masks),
        opt("icc", &T::icc),
    };
    static constexpr bool seq_form = true; // up to sixteen flags in this order
};

template <>
struct Record<wire::DevelopSetting> {
    using T = wire::DevelopSetting;
    static constexpr std::string_view name = "DevelopSetting";
    static constexpr auto fields = StaticList{req("key", &T::key), req("value", &T::value)};
};

template <>
struct Record<wire::DevelopGroup> {
    using T = wire::DevelopGroup;
    static constexpr std::string_view name = "DevelopGroup";
    static constexpr auto fields = StaticList{req("group", &T::group), req("items", &T::items)};
};

template <>
struct Record<wire::DevelopSummary> {
    using T = wire::DevelopSummary;
    static constexpr std::string_view name = "DevelopSummary";
    static constexpr auto fields =
        StaticList{req("source", &T::source), opt("origin", &T::origin), req("groups", &T::groups)};
};

template <>
struct Record<core::other_scope::VFolder> {
    static constexpr std::string_view name = "OtherLibraryScope::VFolder";
    static constexpr auto fields = StaticList{req("id", &core::other_scope::VFolder::id)};
};

template <>
struct Record<core::other_scope::TagGroups> {
    static constexpr std::string_view name = "OtherLibraryScope::TagGroups";
    static constexpr auto fields = StaticList{req("ids", &core::other_scope::TagGroups::ids)};
};

template <>
struct Record<core::other_scope::Items> {
    static constexpr std::string_view name = "OtherLibraryScope::Items";
    static constexpr auto fields = StaticList{req("ids", &core::other_scope::Items::ids)};
};

template <>
struct Enum<core::OtherLibraryScope> {
    static constexpr std::string_view name = "OtherLibraryScope";
    static constexpr auto tagging = Tagging::Internal;
    static constexpr std::string_view tag = "kind";
    static constexpr auto variants =
        StaticList{alt<core::other_scope::VFolder>("vFolder"), alt<core::other_scope::TagGroups>("tagGroups"),
                   alt<core::other_scope::Items>("items")};
};

template <>
struct Record<core::XmpSettings> {
    using T = core::XmpSettings;
    static constexpr std::string_view name = "XmpSettings";
    static constexpr auto fields = StaticList{req("read", &T::read), req("write", &T::write)};
};

template <>
struct Record<core::XmpSyncReport> {
    using T = core::XmpSyncReport;
    static constexpr std::string_view name = "XmpSyncReport";
    static constexpr auto fields =
        StaticList{req("read", &T::read), req("written", &T::written), req("conflicts", &T::conflicts),
                   req("errors", &T::errors), req("elapsedMs", &T::elapsed_ms)};
};

template <>
struct Record<core::VFolderProps> {
    using T = core::VFolderProps;
    static constexpr std::string_view name = "VFolderProps";
    static constexpr auto fields = StaticList{
        tri("color", &T::color),
        tri("icon", &T::icon),
        opt("description", &T::description),
        opt("quickAccess", &T::quick_access),
        opt("autoTags", &T::auto_tags),
        opt("showSubfolderContent", &T::show_subfolder_content),
    };
};

} // namespace kesta::json
