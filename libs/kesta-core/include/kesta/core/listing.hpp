#pragma once
// What the views read about items beyond a page of them: the inspector's detail of one item, the
// counts beside the filter bar's choices and the sidebar's entries, and the directory tree of a
// source folder. The operations themselves live in library/listing.hpp and library/folders.hpp.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/folder_locks.hpp"
#include "kesta/core/item_query.hpp"
#include "kesta/core/json_documents.hpp"
#include "kesta/core/records.hpp"
#include "kesta/core/sqlite.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesta::core {

// query_ids answers at most this many ids; a query matching more fails rather than hand a batch
// edit a silently shortened list.
inline constexpr std::int64_t kMaxQueryIds = 1'000'000;

// A virtual folder that holds an item directly.
struct VFolderRef {
    std::int64_t id = 0;
    std::string name;
    friend bool operator==(const VFolderRef&, const VFolderRef&) = default;
};

// The camera facts of an item, as the store's EXIF reader wrote them; any may be absent.
struct ExifSummary {
    std::optional<std::string> camera;
    std::optional<std::string> lens;
    std::optional<double> focal_mm;
    std::optional<double> aperture;
    std::optional<std::string> shutter;
    std::optional<std::int64_t> iso;
    std::optional<std::string> taken_at;
    friend bool operator==(const ExifSummary&, const ExifSummary&) = default;
};

// Everything the inspector shows about one item. Fields are in the order of the JSON object.
struct ItemDetail {
    Item item;
    std::string note;                        // empty when unset
    std::string url;                         // empty when unset
    std::vector<std::string> tags;           // NOCASE order
    std::vector<VFolderRef> vfolders;        // direct membership, by NOCASE name then id
    std::vector<json::PaletteColor> palette; // empty when absent or unreadable
    std::optional<std::int64_t> created_ms;
    std::optional<std::int64_t> viewed_at_ms;
    ExifSummary exif;
    std::optional<json::Rgb> primary;
    friend bool operator==(const ItemDetail&, const ItemDetail&) = default;
};

// One value of a facet with the number of items it would select; count is at least 1.
struct FacetCount {
    std::string key;
    std::int64_t count = 0;
    friend bool operator==(const FacetCount&, const FacetCount&) = default;
};

// The sidebar's numbers. Item numbers count live items (present, not a companion) outside closed
// folder locks; uncategorized and untagged are never below zero.
struct SidebarCounts {
    std::int64_t all = 0;
    std::int64_t uncategorized = 0;
    std::int64_t untagged = 0;
    std::int64_t recently_used = 0;
    std::int64_t trash = 0;
    std::int64_t tags = 0; // tags attached to at least one item, trashed ones included
    friend bool operator==(const SidebarCounts&, const SidebarCounts&) = default;
};

// One directory of a source folder with the live items in it and below it. Children hold at least
// one live item and come in lower-case order, names equal in lower case in byte order.
struct DirNode {
    std::string rel_path; // "/"-joined, empty for the root
    std::string name;     // for the root, the folder's name
    std::int64_t item_count = 0;
    std::vector<DirNode> children;
    friend bool operator==(const DirNode&, const DirNode&) = default;
};

// The ids of the items the query selects, in its order, on `conn`; InvalidArgument "more than
// {cap} items match" when the list would be longer than `cap`. ListingOps::query_ids uses
// kMaxQueryIds.
Result<std::vector<std::int64_t>, CoreError> ids_matching(Connection& conn, const ItemQuery& query,
                                                          LockView locks, std::int64_t cap);

} // namespace kesta::core
