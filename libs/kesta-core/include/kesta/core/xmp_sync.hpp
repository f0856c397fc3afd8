#pragma once
// Reading sidecar edits made in other programs back into the library: after every folder scan,
// for each file imported on its own, and on request (XmpOps::sync_xmp_folder). A sidecar newer
// than the item's xmp_mtime_ms is applied unless the library was edited after the last sync and
// after the sidecar changed; then the library wins and, with writing on, rewrites the sidecar.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"

#include <kesta/platform/file_times.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace kesta::core {

class LibraryCore;
struct Found;
struct XmpReadAhead;

// Whether sidecars are read into the library and written from it (the settings rows "xmp_read"
// and "xmp_write").
struct XmpSettings {
    bool read = false;
    bool write = false;
    friend bool operator==(const XmpSettings&, const XmpSettings&) = default;
};

// What one sync did.
struct XmpSyncReport {
    std::int64_t read = 0;      // items that took values from a sidecar or an embedded packet
    std::int64_t written = 0;   // sidecars rewritten because the library won
    std::int64_t conflicts = 0; // items edited here since their last sync, whichever side won
    std::int64_t errors = 0;    // unreadable sidecars or packets, and sidecars not rewritten
    std::int64_t elapsed_ms = 0;
    friend bool operator==(const XmpSyncReport&, const XmpSyncReport&) = default;
};

// Items applied per write transaction.
inline constexpr std::size_t kSyncGroup = 1000;

// Folder-relative directories ("" the folder itself) that a walk listed without any name that
// could be a sidecar, each with its stamp from just before the listing.
using SidecarFreeDirs = std::unordered_map<std::string, platform::ListingStamp>;

// What a scan read of the folder's rows a moment before the sync: the folder-relative directories
// of its present rows and whether any of those was never synced (the live rows the sync reads are
// among them). While `current` answers true the rows are still as read.
struct SyncRowFacts {
    std::unordered_set<std::string> dirs;
    bool unsynced = false;
    std::function<bool()> current;
};

} // namespace kesta::core

namespace kesta::core::xmp {

// The folder's present items, or only `item_id`. The caller holds the folder-operation lock.
// A stop leaves the items not yet read for the next run, which reads them again.
// `sidecar_free_dirs`: what a walk just found of the folder's directories; while a directory's
// stamp holds it is not listed again, and its items that were synced before are not read at all.
// `ahead`: what read_ahead found for files before their rows were written, taken for each row
// still as it was read for in a directory whose listing still holds. `rows`: of the whole folder;
// when they show that no row is left to read (every live row synced before and in a directory
// still without sidecars), and are still current, the rows are not read again.
Result<XmpSyncReport, CoreError>
sync_folder(LibraryCore& lib, std::int64_t folder_id, std::optional<std::int64_t> item_id,
            const std::stop_token& stop = {}, const SidecarFreeDirs* sidecar_free_dirs = nullptr,
            const XmpReadAhead* ahead = nullptr, const SyncRowFacts* rows = nullptr);

// The sidecars and embedded packets of `files` of the folder at `folder_path`, read into `out`
// as sync_folder reads them for items never synced, a block of files at a time; the directories
// of `sidecar_free_dirs` are taken as the walk found them. A stop leaves `by_rel` empty and the
// block it cut unpublished.
void read_ahead(XmpReadAhead& out, std::string_view folder_path, std::span<const Found* const> files,
                const SidecarFreeDirs* sidecar_free_dirs, const std::stop_token& stop);

// One item; failures are logged ("xmp sync item {}: {}", target "kesta_core::xmp"), never returned.
void sync_item_xmp(LibraryCore& lib, std::int64_t folder_id, std::int64_t item_id);

} // namespace kesta::core::xmp
