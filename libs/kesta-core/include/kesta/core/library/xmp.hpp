#pragma once
// XMP sidecars.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/library_core.hpp"

#include <cstdint>
#include <span>
#include <unordered_map>

namespace kesta::core {
struct XmpSettings;    // xmp_sync.hpp
struct XmpWriteCounts; // xmp_write.hpp
struct XmpSyncReport;  // xmp_sync.hpp

class XmpOps final : public LibraryArea {
public:
    // The two switches: read on and write off until stored; both rows stored in one transaction.
    Result<XmpSettings, CoreError> xmp_settings();
    Result<void, CoreError> set_xmp_settings(const XmpSettings& settings);
    // Sidecars written for the ids; 0 without reading anything else when the list is empty or
    // writing is off.
    Result<std::uint64_t, CoreError> write_xmp_for(std::span<const std::int64_t> ids);
    // Writes the sidecars of the items whatever the switches say (callers ask first) and records
    // their times. Holds the XMP lock throughout; fails before any file is touched when the items
    // cannot be read, and after the files were written when their times cannot be stored.
    Result<XmpWriteCounts, CoreError> write_xmp_inner(std::span<const std::int64_t> ids);
    // The folder sync of the whole folder under the folder-operation lock.
    Result<XmpSyncReport, CoreError> sync_xmp_folder(std::int64_t folder_id);
    // Item id -> newest "local" edit of its rating, label or tags, for the folder's items.
    Result<void, CoreError> local_edit_times(std::int64_t folder_id,
                                             std::unordered_map<std::int64_t, std::int64_t>& out);

private:
    friend class Library; // builds one per library
    explicit XmpOps(LibraryCore& core) : LibraryArea(core) {}
};

} // namespace kesta::core
