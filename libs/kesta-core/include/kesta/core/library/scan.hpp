#pragma once
// Scanning, companion pairing and importing files.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/records.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

namespace kesta::core {
struct ScanStats;     // scan.hpp
struct EnsuredSource; // scan.hpp

class ScanOps final : public LibraryArea {
public:
    // Walks the folder and brings its items in step with the files: inserts, updates, follows
    // renames, revives and marks missing; never deletes a row nor touches ratings, labels, texts
    // or tags. Walks without a lock, then holds the folder-operation lock from its first read of
    // the folder's items to its end; writes in chunks of kScanChunk.
    Result<ScanStats, CoreError> scan_folder(std::int64_t folder_id,
                                             const std::function<void(std::uint64_t)>& progress = {});
    // Re-derives which mov video of the folder is the companion of which HEIF or JPEG still and
    // writes only what changed.
    Result<void, CoreError> link_companions(std::int64_t folder_id);
    // Makes the file (inside a source folder) an item, or brings its item up to date.
    Result<Item, CoreError> import_file(const std::filesystem::path& path);
    // Each path in turn; failures are logged and skipped. Ids once each, in order of appearance.
    std::vector<std::int64_t> import_files(std::span<const std::filesystem::path> paths);
    // The source folder that covers the directory, added as a new folder when none does.
    Result<EnsuredSource, CoreError> ensure_source(const std::filesystem::path& dir);

private:
    friend class Library; // builds one per library
    explicit ScanOps(LibraryCore& core) : LibraryArea(core) {}
};

} // namespace kesta::core
